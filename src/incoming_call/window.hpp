// The small always-on-top window that announces a ringing call, and where it is placed.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/app.hpp"

namespace incoming_call {

inline constexpr std::string_view kWindowLabel = "incoming-call";

// Logical size of the window; placement uses the width constant, not the window's actual size.
inline constexpr std::int32_t CALL_WINDOW_WIDTH = 360;
inline constexpr std::int32_t CALL_WINDOW_HEIGHT = 440;
// Logical distance from the top of the work area to the top of a placed window.
inline constexpr std::int32_t CALL_WINDOW_TOP_MARGIN = 48;

// Creates the window hidden, with its page loading, then lets it appear over full-screen
// applications. Called once from the setup hook; answers the shell's failure when the window
// cannot be created (nothing else is done then).
shell::Result<void> create_window(const shell::AppHandle& app);

// Adds "join all workspaces" and "over full-screen applications" to the window's collection
// behaviour, keeping what it has. Never fails: without a native window it does nothing.
void show_over_full_screen_apps(const shell::Window& window);

// Top-left corner, in physical pixels, of the window horizontally centred on the monitor's work
// area and CALL_WINDOW_TOP_MARGIN logical pixels below its top edge.
shell::PhysicalPosition place_call_window(const shell::Monitor& monitor);

// A scaled length as a signed 32-bit integer: truncated toward zero, clamped to the int32
// range, NaN as 0.
std::int32_t to_physical_i32(double value);

}  // namespace incoming_call
