#include "updates/schedule.hpp"

#include <cstdio>
#include <thread>

#include "shell/runtime.hpp"
#include "shell/thread.hpp"
#include "updates/find_update.hpp"
#include "web_app/main_window.hpp"

namespace updates {

namespace {
// The check's answer; a check the run time gave up on (the application is ending) is a
// failure like any other, never an exception that would end the thread and the process.
shell::Result<std::optional<UpdateInfo>> check_once(const shell::AppHandle& app) {
  try {
    return shell::block_on_future(find_update(app));
  } catch (const std::exception& error) {
    return shell::fail(error.what());
  }
}
}  // namespace

void run_check_cycle(const shell::AppHandle& app) {
  auto found = check_once(app);
  if (!found) {
    std::string line = "Checking for an update failed: " + found.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  if (*found) {
    // A page that is not listening yet misses this announcement; the release stays pending.
    (void)shell::send_event_to_label(app, web_app::kMainWindowLabel, "desktop-update:available",
                                     update_info_to_json(**found));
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
