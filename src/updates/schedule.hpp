#pragma once

#include <chrono>

#include "shell/app.hpp"

namespace updates {

// The pause between the end of one check and the start of the next.
inline constexpr std::chrono::seconds CHECK_INTERVAL{14'400};

// Starts the update thread (detached, for the life of the process) and returns at once.
// A thread the system refuses to start ends the process.
void start(shell::AppHandle app);

// One cycle of the update thread: check, then announce a newer release to the main window
// with "desktop-update:available" or write the failure as one line on standard error.
void run_check_cycle(const shell::AppHandle& app);

// The update thread's body: a cycle at once, then one after each CHECK_INTERVAL. Never returns.
[[noreturn]] void update_check_loop(shell::AppHandle app);

}  // namespace updates
