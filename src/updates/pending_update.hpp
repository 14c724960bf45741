#pragma once

#include <string>

#include "shell/state.hpp"

namespace updates {

// What an update check found for a newer release.
struct UpdateHandle {
  std::string version;
  std::string current_version;
  std::string notes;
};

// The update left by the last completed check; empty at start.
struct PendingUpdate : shell::Slot<UpdateHandle> {};

}  // namespace updates
