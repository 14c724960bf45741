#include "incoming_call/window.hpp"

#include <cmath>
#include <limits>

#include "permissions/imp/window_behavior.hpp"
#include "web_app/main_window.hpp"

namespace incoming_call {
namespace {

// Two's-complement wrap of a 64-bit intermediate into int32, which is what 32-bit signed
// arithmetic gives; computing in 64 bits first keeps the overflow defined.
std::int32_t wrap_i32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace

std::int32_t to_physical_i32(double value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(kMin)) return kMin;
  if (value >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(value);  // truncates toward zero
}

shell::PhysicalPosition place_call_window(const shell::Monitor& monitor) {
  const double scale = monitor.scale_factor;
  const std::int32_t width = to_physical_i32(CALL_WINDOW_WIDTH * scale);
  const std::int32_t margin = to_physical_i32(CALL_WINDOW_TOP_MARGIN * scale);
  // The work-area width is taken as a signed 32-bit value, as the rest of the arithmetic is.
  const std::int32_t area_width = wrap_i32(monitor.work_area_size.width);
  const std::int32_t difference = wrap_i32(std::int64_t{area_width} - width);
  // Integer division truncates toward zero, also for a negative odd difference.
  const std::int32_t offset = difference / 2;
  return {
      .x = wrap_i32(std::int64_t{monitor.work_area_position.x} + offset),
      .y = wrap_i32(std::int64_t{monitor.work_area_position.y} + margin),
  };
}

void show_over_full_screen_apps(const shell::Window& window) {
  auto native = shell::get_native_window(window);
  if (!native) return;  // no native window: the window still works, only not over full-screen apps
  auto behavior = permissions::imp::native_window_collection_behavior(window, *native);
  behavior |= permissions::imp::kCanJoinAllSpaces | permissions::imp::kFullScreenAuxiliary;
  // This step never fails start-up; a window manager refusing the hints leaves the window usable.
  (void)permissions::imp::set_native_window_collection_behavior(window, *native, behavior);
}

shell::Result<void> create_window(const shell::AppHandle& app) {
  shell::WindowOptions options;
  options.label = std::string(kWindowLabel);
  options.url = shell::WebviewUrl::app_page("incoming-call.html");
  options.title = "Incoming call";
  options.width = CALL_WINDOW_WIDTH;
  options.height = CALL_WINDOW_HEIGHT;
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  options.visible = false;
  options.always_on_top = true;
  options.focused = false;
  options.visible_on_all_workspaces = true;
  options.accept_first_mouse = true;
  // Sharing the main window's web process saves a whole second one.
  if (shell::find_window(app, web_app::kMainWindowLabel)) options.related_to = std::string(web_app::kMainWindowLabel);

  auto window = shell::new_webview_window(app, std::move(options));
  if (!window) return std::unexpected(std::move(window.error()));
  show_over_full_screen_apps(*window);
  return {};
}

}  // namespace incoming_call
