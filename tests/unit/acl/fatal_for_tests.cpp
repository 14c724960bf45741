// The shell's fatal-error exit, for test programs that link the access rules without the rest
// of the shell. Weak, so the shell's own definition wins wherever it is linked in.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

[[gnu::weak]] void fatal(std::string_view message, int status) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace shell
