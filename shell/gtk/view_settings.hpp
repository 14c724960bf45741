// The WebKitSettings of one web view, made from its window's options.
#pragma once

#include "gobject_ptr.hpp"
#include "shell/types.hpp"

namespace shell::gtk {

// New settings for a view of a window created with `options`. Unknown run-time features (an
// engine that has none of that name) are left as the engine has them.
GObjectPtr<WebKitSettings> make_view_settings(const WindowOptions& options);

}  // namespace shell::gtk
