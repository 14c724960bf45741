#include "shell/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/detail/app_core.hpp"

extern char** environ;

namespace shell {

namespace {

// Openers started and not yet ended, in every application of the process.
std::atomic<std::size_t> running_openers = 0;

// One running opener: counted while the engine holds its callback, so an opener whose end is
// never reported (the loop ended first) does not stay counted.
struct OpenerSlot {
  OpenerSlot() { ++running_openers; }
  ~OpenerSlot() { --running_openers; }
  OpenerSlot(const OpenerSlot&) = delete;
  OpenerSlot& operator=(const OpenerSlot&) = delete;
};

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status: " + std::to_string(status);
}

}  // namespace

std::string too_many_openers_text() {
  return "the opener was refused: " + std::to_string(kMaxOpeners) + " openers are already running";
}

void open_url_in_browser(const AppHandle& app, std::string_view url, std::function<void(Result<void>)> done,
                         const std::optional<std::string>& with) {
  if (running_openers.load() >= kMaxOpeners) return done(fail(too_many_openers_text()));
  std::string command = with.value_or("xdg-open");
  std::string argument(url);
  // Passed as one argument, never through a shell: the address cannot become a command.
  std::vector<char*> argv{command.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, command.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) return done(fail(std::strerror(spawned)));
  auto slot = std::make_shared<OpenerSlot>();
  app.core().engine().watch_child(pid,
                                  [slot, command = std::move(command), done = std::move(done)](int status) mutable {
                                    slot.reset();  // counted no longer: `done` may open the next address
                                    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return done({});
                                    done(fail("Launcher " + command + " failed with " + describe_status(status)));
                                  });
}

}  // namespace shell
