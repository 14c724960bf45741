#include "shell/runtime.hpp"

#include <algorithm>
#include <cstdio>

namespace shell {

Runtime::Runtime() : workers_(std::max(2u, std::thread::hardware_concurrency())) {}

Runtime& Runtime::get() {
  // Never destroyed: tasks may still be running while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<Task<void>()> task) {
  asio::co_spawn(workers_, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "task failed: %s\n", failure.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
  });
}

}  // namespace shell
