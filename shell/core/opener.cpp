#include "shell/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace shell {

namespace {

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status: " + std::to_string(status);
}

}  // namespace

Result<void> open_url_in_browser(std::string_view url, const std::optional<std::string>& with) {
  std::string command = with.value_or("xdg-open");
  std::string argument(url);
  // Passed as one argument, never through a shell: the address cannot become a command.
  std::vector<char*> argv{command.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, command.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) return fail(std::strerror(spawned));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return fail("Launcher " + command + " failed with " + describe_status(status));
}

}  // namespace shell
