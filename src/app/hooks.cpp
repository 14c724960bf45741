/*
 * Runs the application's life-cycle hooks. Setup creates the main window, link handling, the tray
 * and the call window before starting updates. Close and reopen events are turned into hiding and
 * showing the windows.
 */
#include "app/hooks.hpp"

#include <utility>

#include "app/show_main_window.hpp"
#include "app/tray.hpp"
#include "incoming_call/window.hpp"
#include "updates/schedule.hpp"
#include "web_app/deep_link.hpp"
#include "web_app/main_window.hpp"

namespace app {

shell::Result<void> setup_app(shell::AppHandle app, const StartUpdates& start_updates) {
  // Each failing step returns at once, so no later step runs: a main window that fails leaves no
  // tray, no call window and no update thread.
  if (auto created = web_app::create_main_window(app); !created) return created;
  web_app::handle_links(app);
  if (auto created = setup_tray(app); !created) return created;
  if (auto created = incoming_call::create_window(app); !created) return created;
  start_updates(app);
  return {};
}

shell::Result<void> setup_app(shell::AppHandle app) { return setup_app(std::move(app), updates::start); }

void handle_window_event(const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  // Windows with any other label close the usual way.
  if (window.label() != web_app::kMainWindowLabel && window.label() != incoming_call::kWindowLabel) return;
  shell::cancel_close(event);
  (void)shell::hide_window(window);  // a window that cannot hide stays as it is
}

void handle_run_event(shell::AppHandle app, const shell::RunEvent& event) {
  // Every other run event is ignored.
  if (event.kind == shell::RunEvent::Kind::Reopen) show_main_window(app);
}

}  // namespace app
