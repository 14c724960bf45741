/*
 * Two process-level helpers: one ends the process at once with a message, the other turns a
 * captured exception into text.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

void fatal(std::string_view message, int status) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // _Exit skips atexit handlers, static destructors and stream flushing, which is why stderr is
  // flushed just before it.
  std::_Exit(status);
}

std::string failure_text(std::exception_ptr error, std::string_view otherwise) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return std::string(otherwise);
  }
}

}  // namespace shell
