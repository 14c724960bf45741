/*
 * Restores the main window, found by its label; when no window has that label it does nothing.
 */
#include "app/show_main_window.hpp"

#include "web_app/main_window.hpp"

namespace app {

void show_main_window(const shell::AppHandle& app) {
  auto window = shell::find_window(app, web_app::kMainWindowLabel);
  if (!window) return;
  (void)shell::unminimize_window(*window);
  (void)shell::show_window(*window);
  (void)shell::focus_window(*window);
}

}  // namespace app
