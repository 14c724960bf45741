// The WebKitSettings of one web view, made from its window's options.
#pragma once

#include "gobject_ptr.hpp"
#include "shell/types.hpp"

namespace shell::gtk {

// Picks how the engine renders on this machine, before anything of WebKit is set up (it reads
// its choice once per process). Without a GPU, pages are painted in shared memory: the DMA-BUF
// path would bring up GL in this process too, through the software rasteriser, for nothing.
// A choice already made in the environment is kept.
void choose_renderer_for_machine();

// New settings for a view of a window created with `options`. Unknown run-time features (an
// engine that has none of that name) are left as the engine has them.
GObjectPtr<WebKitSettings> make_view_settings(const WindowOptions& options);

}  // namespace shell::gtk
