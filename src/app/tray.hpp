#pragma once

#include <string_view>

#include "shell/app.hpp"

namespace app {

// Builds the tray menu ("open", "permissions", "updates", "quit") and the icon "main" that
// opens it on a primary click. The first failure ends it with that error.
shell::Result<void> setup_tray(const shell::AppHandle& app);

// Carries out the chosen menu item; an unknown id changes nothing.
void handle_tray_menu_event(const shell::AppHandle& app, std::string_view item_id);

// Clicks and other events of the icon itself: the menu opens through the shell.
void handle_tray_icon_event(std::string_view event);

}  // namespace app
