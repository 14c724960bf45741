/*
 * Creates the tray icon and its menu, and carries out the menu's choices. setup_tray builds four
 * items and two separators into one menu. It registers the icon with handle_tray_menu_event and
 * handle_tray_icon_event as its callbacks. The item ids given here are the strings
 * handle_tray_menu_event compares against.
 */
#include "app/tray.hpp"

#include <vector>

#include "app/show_main_window.hpp"
#include "shell/tray.hpp"
#include "web_app/main_window.hpp"

namespace app {

shell::Result<void> setup_tray(const shell::AppHandle& app) {
  auto open = shell::create_menu_item(app, "open", "Open varnu.zozer");
  if (!open) return std::unexpected(open.error());
  auto permissions = shell::create_menu_item(app, "permissions", "Permissions\u2026");
  if (!permissions) return std::unexpected(permissions.error());
  auto updates = shell::create_menu_item(app, "updates", "Check for Updates\u2026");
  if (!updates) return std::unexpected(updates.error());
  // The fourth argument gives only this item the shortcut CmdOrCtrl+Q.
  auto quit = shell::create_menu_item(app, "quit", "Quit varnu.zozer", "CmdOrCtrl+Q");
  if (!quit) return std::unexpected(quit.error());

  auto menu =
      shell::create_menu(app, {*open, shell::menu_separator(), *permissions, *updates, shell::menu_separator(), *quit});
  if (!menu) return std::unexpected(menu.error());

  shell::TrayDescription tray;
  // The tray uses the main window's label as its id.
  tray.id = std::string(web_app::kMainWindowLabel);
  tray.tooltip = "varnu.zozer";
  tray.menu = std::move(*menu);
  tray.menu_on_left_click = true;
  // The icon is the context's default window icon, the RGBA image set in run::inner.
  tray.icon = shell::context_window_icon(app);
  return shell::create_tray_icon(
      app, tray, [](shell::AppHandle handle, std::string_view item_id) { handle_tray_menu_event(handle, item_id); },
      handle_tray_icon_event);
}

void handle_tray_menu_event(const shell::AppHandle& app, std::string_view item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quit") {
    shell::exit_app(app, 0);
  } else if (item_id == "updates") {
    // The main window is shown first. The check event then goes to that window alone, while
    // "open-permissions" below goes to every window.
    show_main_window(app);
    // Whether the web app listens is its own business; a failed send changes nothing here.
    (void)shell::send_event_to_label(app, web_app::kMainWindowLabel, "desktop-update:check", nullptr);
  } else if (item_id == "permissions") {
    show_main_window(app);
    (void)shell::send_event_to_all(app, "open-permissions", nullptr);
  }
}

void handle_tray_icon_event(std::string_view) {}

}  // namespace app
