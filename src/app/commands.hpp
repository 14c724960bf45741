#pragma once

#include "shell/commands.hpp"

namespace app {

// The page-command handler: finds the command by its exact name, reads its arguments in
// order and runs it (synchronous ones here, asynchronous ones as tasks). Answers false for
// a name that is not one of the application's commands.
bool dispatch_command(shell::PageCommand& command);

}  // namespace app
