#include "web_app/deep_link.hpp"

#include "app/show_main_window.hpp"
#include "app_config/config.hpp"
#include "shell/deep_link.hpp"
#include "web_app/main_window.hpp"

namespace web_app {

namespace {

constexpr std::string_view kCallbackPath = "/auth/social/callback";

bool is_sign_in_link(const url::Url& link) {
  // The scheme is not a special one, so the parser keeps the host's letter case: "AUTH" is
  // another host.
  return link.scheme() == app_config::kDeepLinkSchemes[0] && link.hostname() == "auth" &&
         link.pathname() == "/callback";
}

}  // namespace

std::optional<std::string> deep_link_target(const url::Url& link, const url::Url& web_app) {
  if (!is_sign_in_link(link)) return std::nullopt;
  url::Url target = web_app;
  target.set_pathname(kCallbackPath);
  target.set_hash("");
  target.set_search("");
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& pair : url::parse_form_urlencoded(link.query().value_or(""))) {
    if (pair.first == "code" || pair.first == "error") kept.push_back(std::move(pair));
  }
  // The query is always there, empty when nothing is kept: the address then ends in "?".
  return target.href() + "?" + url::serialize_form_urlencoded(kept);
}

void open_link(const shell::AppHandle& app, const url::Url& link) {
  if (!is_sign_in_link(link)) return;
  std::optional<std::string> target = deep_link_target(link, app_url());
  if (auto window = shell::find_window(app, kMainWindowLabel)) {
    // A navigation that fails leaves the page as it was; the window still comes forward.
    (void)shell::navigate_webview(*window, *target);
  }
  app::show_main_window(app);
}

void handle_links(const shell::AppHandle& app) {
  shell::register_deep_link_handler(app, [app](const std::vector<url::Url>& links) {
    for (const url::Url& link : links) open_link(app, link);
  });
  // No launch links, or the component cannot tell them: nothing to open.
  auto launch = shell::get_launch_urls(app);
  if (!launch || !*launch) return;
  for (const url::Url& link : **launch) open_link(app, link);
}

}  // namespace web_app
