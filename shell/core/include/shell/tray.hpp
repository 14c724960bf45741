// Menus for the tray icon: items and separators, built one by one and then put together.
// `create_tray_icon` (app.hpp) shows the icon with its menu.
#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// A plain, enabled menu item. `accelerator` is shown beside the text, e.g. "CmdOrCtrl+Q"
// (Ctrl+Q here); empty for none. Fails for an empty id or text, or an accelerator that names
// no key.
Result<TrayMenuEntry> create_menu_item(const AppHandle& app, std::string id, std::string text,
                                       std::string accelerator = {});
TrayMenuEntry menu_separator();

// The menu of `entries`, top to bottom. Fails when two items share an id, since a chosen
// item is reported by its id.
Result<std::vector<TrayMenuEntry>> create_menu(const AppHandle& app, std::vector<TrayMenuEntry> entries);

}  // namespace shell
