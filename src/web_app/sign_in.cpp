/*
 * Decides whether a page may open an address in the default browser. An address on the sign-in
 * origin, or the web app's /desktop-login page, is opened; anything else is refused through the
 * same done callback. Both overloads parse with the URL parser and report its error text.
 */
#include "web_app/sign_in.hpp"

#include "app_config/config.hpp"
#include "shell/opener.hpp"
#include "web_app/main_window.hpp"

namespace web_app {

namespace {

shell::Result<url::Url> parse(std::string_view text) {
  auto parsed = url::Url::parse(text);
  // Turns the parser's error into the shell's failure, so callers pass it on with std::unexpected.
  if (!parsed) return shell::fail(std::string(url::to_string(parsed.error())));
  return std::move(*parsed);
}

}  // namespace

shell::Result<std::string> sign_in_address(std::string_view address, std::string_view sign_in_origin,
                                           const url::Url& web_app) {
  auto parsed = parse(address);
  if (!parsed) return std::unexpected(parsed.error());
  return sign_in_address(*parsed, sign_in_origin, web_app);
}

shell::Result<std::string> sign_in_address(const url::Url& address, std::string_view sign_in_origin,
                                           const url::Url& web_app) {
  auto platform = parse(sign_in_origin);
  if (!platform) return std::unexpected(platform.error());
  // Opaque origins (schemes that are not special) equal nothing but themselves, so such an
  // address matches neither form.
  url::Origin origin = address.origin();
  bool accepted =
      origin == platform->origin() || (origin == web_app.origin() && address.pathname() == "/desktop-login");
  if (!accepted) return shell::fail("Not a varnu.zozer sign-in address");
  // Answers the parser's serialisation rather than the caller's text.
  return address.href();
}

void open_sign_in(const shell::AppHandle& app, std::string_view address,
                  std::function<void(shell::Result<void>)> done) {
  // The address is checked before the web app's setting is read.
  auto parsed = parse(address);
  if (!parsed) return done(std::unexpected(parsed.error()));
  auto accepted = sign_in_address(*parsed, app_config::kSignInOrigin, app_url());
  if (!accepted) return done(std::unexpected(accepted.error()));
  shell::open_url_in_browser(app, *accepted, std::move(done));
}

}  // namespace web_app
