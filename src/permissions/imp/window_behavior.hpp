// The collection behaviour of a native window: on which workspaces it appears and whether it
// may sit over full-screen applications. The bits are those of the macOS window collection
// behaviour; on Linux they map to the window manager's "sticky" and "keep above" hints and,
// for full-screen applications, a window type (see the engine's set_over_full_screen).
#pragma once

#include <cstdint>

#include "shell/app.hpp"

namespace permissions::imp {

using CollectionBehavior = std::uint64_t;

// The window appears on every workspace.
inline constexpr CollectionBehavior kCanJoinAllSpaces = 1U << 0;
// The window may be shown over an application in full-screen mode.
inline constexpr CollectionBehavior kFullScreenAuxiliary = 1U << 8;

// Reads the window's collection behaviour. `native` is what get_native_window answered.
CollectionBehavior native_window_collection_behavior(const shell::Window& window, const shell::NativeWindow& native);

// Sets the window's collection behaviour. On Linux either bit makes the window sticky and kept
// above (the engine applies both again whenever the window is shown); neither bit clears them.
// kFullScreenAuxiliary also asks to be shown over a focused full-screen window, which needs a
// window type that window managers read when the window is shown: set it before the first show.
// Answers the shell's failure when the window manager hints cannot be set.
shell::Result<void> set_native_window_collection_behavior(const shell::Window& window,
                                                          const shell::NativeWindow& native,
                                                          CollectionBehavior behavior);

}  // namespace permissions::imp
