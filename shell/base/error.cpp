#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

void fatal(std::string_view message, int status) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace shell
