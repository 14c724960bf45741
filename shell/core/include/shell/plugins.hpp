// The shell's four components. Each is registered with add_plugin; what a component does
// beyond its registration is added with the feature that needs it.
#pragma once

#include "shell/app.hpp"

namespace shell {

struct OpenerOptions {
  // Cancel clicks that would open a link in a new window and hand http(s), mailto and tel
  // addresses to the opener's page command instead.
  bool intercept_links = false;
};

Plugin deep_link_plugin();
Plugin opener_plugin(OpenerOptions options = {});
Plugin updater_plugin();
Plugin notification_plugin();

}  // namespace shell
