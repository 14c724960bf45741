#pragma once

#include <functional>

#include "shell/app.hpp"

namespace app {

// Starts the background update thread: updates::start in the program. Unit tests pass one
// that starts no thread, so that no test reaches an update server.
using StartUpdates = std::function<void(shell::AppHandle)>;

// The setup hook: creates what the user sees and starts background work, in order, once the
// event loop is ready. The first failing step's error is the hook's failure; the last step,
// `start_updates`, cannot fail.
shell::Result<void> setup_app(shell::AppHandle app, const StartUpdates& start_updates);
// The same with the real update thread (updates::start): the program's setup hook.
shell::Result<void> setup_app(shell::AppHandle app);

// Turns a close request on "main" or "incoming-call" into hiding: those windows live until
// the process ends. Every other event is left to the shell.
void handle_window_event(const shell::Window& window, shell::WindowEvent& event);

// Brings the main window back when the running application is activated again.
void handle_run_event(shell::AppHandle app, const shell::RunEvent& event);

}  // namespace app
