#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/hooks.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace app {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// What `run` builds on. The executable passes the GTK engine; tests pass the testing
// engine and, to reach the fatal paths, a failing context builder or thread size, and an
// update start that starts no thread.
struct Startup {
  shell::EngineFactory engine;
  std::vector<std::string> args;  // process arguments without the program name
  std::size_t context_stack_size = kContextStackSize;
  std::function<shell::Context(const shell::PageTable&)> build_context;  // run::inner when empty
  const shell::PageTable* pages = nullptr;                               // the embedded table when null
  StartUpdates start_updates;                                            // updates::start when empty
};

// Assembles the application and runs its event loop on the calling thread until the process
// ends; answers the exit code. Failures before the loop runs end the process with status 101.
int run(Startup startup);

}  // namespace app
