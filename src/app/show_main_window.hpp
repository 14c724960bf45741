#pragma once

#include "shell/app.hpp"

namespace app {

// Un-minimises, shows and focuses the window labelled "main" if there is one. Each step runs
// even when the one before failed; failures are ignored, as every caller wants the window
// back whatever state it was in.
void show_main_window(const shell::AppHandle& app);

}  // namespace app
