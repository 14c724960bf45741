// The application's generated context as the unit tests build it.
#pragma once

#include "app/context.hpp"

namespace test_support {

// What run::inner builds, over an empty page table. The context refers to its page table
// for as long as it lives (the program's own table is constant data), so the table here lives
// as long as the test program too.
inline shell::Context app_context() {
  static const shell::PageTable no_pages{};
  return run::inner(no_pages);
}

}  // namespace test_support
