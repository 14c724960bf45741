#pragma once

#include "shell/state.hpp"
#include "shell/updater.hpp"

namespace updates {

// The update handle left by the last check that completed: empty at start, emptied by a
// check that finds no newer release, taken by install_update.
struct PendingUpdate : shell::Slot<shell::Update> {};

}  // namespace updates
