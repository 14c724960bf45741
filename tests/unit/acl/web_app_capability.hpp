// The run-time "web-app" capability as the main window grants it, built here so the tests
// can check what it resolves to before the application code that grants it exists.
#pragma once

#include <string>
#include <string_view>

#include "shell/acl.hpp"

namespace acl_test {

// `web_app_url` is the parsed web-app URL's serialisation; the pattern is that text with
// every trailing "/" removed, followed by "/*".
inline shell::acl::Capability web_app_capability(std::string_view web_app_url) {
  std::string pattern(web_app_url);
  while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
  pattern += "/*";
  return shell::acl::Capability{
      .identifier = "web-app",
      .description = "",
      .windows = {"main"},
      .webviews = {},
      .local = true,
      .remote_urls = {pattern},
      .permissions = {"core:event:allow-listen", "core:event:allow-unlisten",
                      "core:window:allow-request-user-attention", "core:app:allow-version",
                      "notification:allow-is-permission-granted", "allow-permission-status",
                      "allow-request-permission", "allow-open-permission-settings",
                      "allow-show-notification", "allow-incoming-call-window", "allow-open-sign-in",
                      "allow-check-for-update", "allow-install-update"},
  };
}

}  // namespace acl_test
