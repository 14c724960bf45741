/*
 * Derives everything the main window needs from the web app's build-time URL: the pattern that
 * admits its pages to the capability, the script that hands the URL to the page, and the window
 * itself. create_main_window grants the capability before it makes the window, so remote pages
 * have the listed permissions from their first load. A failed grant returns before any window
 * exists.
 */
#include "web_app/main_window.hpp"

#include "app_config/config.hpp"
#include "shell/json.hpp"

namespace web_app {

url::Url parse_app_url(std::string_view setting) {
  auto parsed = url::Url::parse(setting);
  if (!parsed) shell::fatal("VEDOZ_AZO_VAV is not a valid URL: " + std::string(url::to_string(parsed.error())));
  return std::move(*parsed);
}

url::Url app_url() { return parse_app_url(app_config::kWebAppUrl); }

std::string web_app_pattern(const url::Url& web_app) {
  std::string pattern = web_app.href();
  while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
  return pattern + "/*";
}

std::string web_app_init_script(const url::Url& web_app) {
  // The URL goes through JSON serialisation, so quotes or backslashes in it stay inside a string
  // literal in the script.
  return "window.__VEDOZ_AZO_VAV__ = " + shell::Json(web_app.href()).dump() + ";";
}

shell::acl::Capability web_app_capability(const url::Url& web_app) {
  return shell::acl::Capability{
      .identifier = "web-app",
      .description = "",
      .windows = {std::string(kMainWindowLabel)},
      .webviews = {},
      .local = true,
      .remote_urls = {web_app_pattern(web_app)},
      .permissions =
          {
              "core:event:allow-listen",
              "core:event:allow-unlisten",
              "core:window:allow-request-user-attention",
              "core:app:allow-version",
              "notification:allow-is-permission-granted",
              "allow-permission-status",
              "allow-request-permission",
              "allow-open-permission-settings",
              "allow-show-notification",
              "allow-incoming-call-window",
              "allow-open-sign-in",
              "allow-check-for-update",
              "allow-install-update",
          },
  };
}

shell::Result<void> create_main_window(const shell::AppHandle& app) {
  url::Url web_app = app_url();
  if (auto granted = shell::grant_capability(app, web_app_capability(web_app)); !granted) return granted;

  shell::WindowOptions options;
  options.label = std::string(kMainWindowLabel);
  options.url = shell::WebviewUrl::app_page("desktop-launcher.html");
  options.title = "varnu.zozer";
  options.width = 1200;
  options.height = 840;
  options.background_throttling = false;
  // Injected into the main frame only, so embedded frames never get the global.
  options.initialization_script = shell::InitScript{web_app_init_script(web_app), shell::ScriptFrames::MainFrameOnly};
  auto window = shell::new_webview_window(app, std::move(options));
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace web_app
