// Plain data exchanged between the shell, its engines and the system's code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace shell {

using WindowId = std::uint64_t;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct CursorPosition {
  double x = 0;
  double y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A monitor's work area (the part of the screen available to windows) in physical pixels.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// What a web view shows first: a page of the built-in app scheme, or an absolute URL.
struct WebviewUrl {
  enum class Kind { AppPage, External };
  Kind kind = Kind::AppPage;
  std::string value;  // "desktop-launcher.html" for an app page; the whole URL otherwise

  static WebviewUrl app_page(std::string path) { return {Kind::AppPage, std::move(path)}; }
  static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
};

enum class ScriptFrames { MainFrameOnly, AllFrames };

struct InitScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::MainFrameOnly;
};

struct WindowOptions {
  std::string label;
  WebviewUrl url;
  std::string title;
  double width = 800;  // inner size in logical pixels
  double height = 600;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool visible = true;
  bool always_on_top = false;
  bool focused = true;
  bool visible_on_all_workspaces = false;
  bool accept_first_mouse = false;
  bool background_throttling = true;
  bool decorations = true;
  std::optional<InitScript> initialization_script;
  // Label of an existing window whose web view this one shares a web process with.
  std::optional<std::string> related_to;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };
  Kind kind = Kind::CloseRequested;
  bool close_cancelled = false;  // set by cancel_close during a CloseRequested event
};

struct RunEvent {
  enum class Kind { Ready, Reopen, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  bool has_visible_windows = false;  // Reopen only
  int exit_code = 0;                 // ExitRequested / Exit
};

// Straight-alpha RGBA pixels, rows top to bottom. The pixels are constant program data.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The macOS-style collection behaviour of a native window, as the platform layer maps it.
struct NativeWindow {
  WindowId id = 0;
};

}  // namespace shell
