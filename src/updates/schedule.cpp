#include "updates/schedule.hpp"

#include <cstdio>
#include <thread>

#include "shell/runtime.hpp"
#include "shell/thread.hpp"
#include "updates/find_update.hpp"

namespace updates {

void run_check_cycle(const shell::AppHandle& app) {
  auto found = shell::block_on_future(find_update(app));
  if (!found) {
    std::string line = "Checking for an update failed: " + found.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  if (*found) {
    // A page that is not listening yet misses this announcement; the release stays pending.
    (void)shell::send_event_to_label(app, "main", "desktop-update:available", update_info_to_json(**found));
  }
}

void update_check_loop(shell::AppHandle app) {
  while (true) {
    run_check_cycle(app);
    std::this_thread::sleep_for(CHECK_INTERVAL);
  }
}

void start(shell::AppHandle app) {
  shell::AppHandle handle = shell::clone_app_handle(app);
  auto started = shell::start_detached_thread("", 0, [handle] { update_check_loop(handle); });
  if (!started) shell::fatal("failed to spawn thread: " + started.error().message);
}

}  // namespace updates
