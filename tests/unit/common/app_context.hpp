// The application's generated context as the unit tests build it.
#pragma once

#include "app/context.hpp"
#include "shell/app.hpp"

namespace test_support {

// What run::inner builds, over an empty page table. The context refers to its page table
// for as long as it lives (the program's own table is constant data), so the table here lives
// as long as the test program too.
inline shell::Context app_context() {
  static const shell::PageTable no_pages{};
  return run::inner(no_pages);
}

// In place of updates::start in tests of the setup hook: starts no update thread, so that a
// unit test reaches no update server and leaves no thread running behind it.
inline void no_update_thread(shell::AppHandle) {}

}  // namespace test_support
