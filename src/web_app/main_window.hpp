#pragma once

#include <string>
#include <string_view>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace web_app {

// The main window's label, also the tray icon's id.
inline constexpr std::string_view kMainWindowLabel = "main";

// The build setting VEDOZ_AZO_VAV, parsed. A value that does not parse is fatal.
url::Url app_url();
// Parses `setting` the same way; exposed for tests of other settings.
url::Url parse_app_url(std::string_view setting);

// The remote pattern covering every page of the web app: the URL with every trailing "/"
// removed, then "/*".
std::string web_app_pattern(const url::Url& web_app);
// "window.__VEDOZ_AZO_VAV__ = <the URL as a JSON string>;"
std::string web_app_init_script(const url::Url& web_app);
// The run-time capability "web-app" for the main window.
shell::acl::Capability web_app_capability(const url::Url& web_app);

// Grants "web-app", then creates the main window on the launcher page.
shell::Result<void> create_main_window(const shell::AppHandle& app);

}  // namespace web_app
