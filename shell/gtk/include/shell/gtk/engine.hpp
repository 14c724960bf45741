// The real engine: GTK 3 windows, WebKitGTK 4.1 web views, GApplication single instance.
#pragma once

#include <memory>

#include "shell/engine.hpp"

namespace shell::gtk {

// A new engine bound to the calling thread as its main thread. Nothing is shown and no
// display is opened until `init` and `run`.
std::unique_ptr<shell::Engine> create_engine();

}  // namespace shell::gtk
