#pragma once

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace run {

// Builds the generated context from the program's constants and the embedded page table
// (held by reference: the table is constant data of the program). Throws when a constant
// does not parse, which only a wrong build can cause.
shell::Context inner(const shell::PageTable& pages);

}  // namespace run
