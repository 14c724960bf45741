// The run-time "web-app" capability exactly as the main window grants it.
#pragma once

#include <string_view>

#include "shell/acl.hpp"
#include "web_app/main_window.hpp"

namespace acl_test {

inline shell::acl::Capability web_app_capability(std::string_view web_app_url) {
  return web_app::web_app_capability(web_app::parse_app_url(web_app_url));
}

}  // namespace acl_test
