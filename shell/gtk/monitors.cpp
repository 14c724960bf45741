// Monitors and the pointer, in physical pixels (GDK's logical geometry times the scale).
#include <cmath>

#include "gtk_engine.hpp"

namespace shell::gtk {
namespace {

// Every public call here starts with this lookup, so having no open display gives an error instead
// of a null display being passed to GDK.
Result<GdkDisplay*> display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display is open");
  return display;
}

// Converts GDK's logical geometry to physical pixels by multiplying by the integer scale: a
// monitor at logical x 1920 and width 1280 with scale 2 is reported at 3840 with width 2560, and
// its work area is scaled the same way.
Monitor describe(GdkMonitor* monitor) {
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  Monitor out;
  const char* model = gdk_monitor_get_model(monitor);
  out.name = model != nullptr ? model : "";
  out.position = {geometry.x * scale, geometry.y * scale};
  out.size = {static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale)};
  out.work_area_position = {work.x * scale, work.y * scale};
  out.work_area_size = {static_cast<std::uint32_t>(work.width * scale),
                        static_cast<std::uint32_t>(work.height * scale)};
  out.scale_factor = scale;
  return out;
}

// The monitor whose physical area holds the point; none between or beyond monitors
// (gdk_display_get_monitor_at_point would answer the nearest one).
GdkMonitor* monitor_holding(GdkDisplay* display, double x, double y) {
  // Each monitor's rectangle is scaled by its own factor, and the test is half-open: with a
  // monitor at 0 of width 1920 and scale 1, x 1920 falls outside it.
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    double left = g.x * scale, top = g.y * scale;
    if (x >= left && x < left + g.width * scale && y >= top && y < top + g.height * scale) {
      return monitor;
    }
  }
  return nullptr;
}

}  // namespace

Result<CursorPosition> GtkEngine::cursor_position() {
  auto shown = display();
  if (!shown) return std::unexpected(shown.error());
  GdkSeat* seat = gdk_display_get_default_seat(*shown);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer device");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK reports the pointer in logical pixels. They are scaled by the monitor under the pointer,
  // or by 1 when no monitor is found.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(*shown, x, y);
  int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return CursorPosition{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

Result<std::optional<Monitor>> GtkEngine::monitor_at_point(CursorPosition point) {
  auto shown = display();
  if (!shown) return std::unexpected(shown.error());
  GdkMonitor* monitor = monitor_holding(*shown, point.x, point.y);
  // A point between or beyond monitors is an empty answer, not an error.
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(describe(monitor));
}

Result<std::optional<Monitor>> GtkEngine::primary_monitor() {
  auto shown = display();
  if (!shown) return std::unexpected(shown.error());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(*shown);
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(describe(monitor));
}

Result<void> GtkEngineWindow::do_set_position(PhysicalPosition position) {
  auto shown = display();
  if (!shown) return std::unexpected(shown.error());
  GdkMonitor* monitor = monitor_holding(*shown, position.x, position.y);
  // When the target lies outside every monitor, the scale comes from the monitor holding the
  // window. Before the window is realized, it comes from the primary monitor.
  if (monitor == nullptr) {
    GdkWindow* gdk_window = gtk_widget_get_window(window.get());
    monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(*shown, gdk_window)
                                    : gdk_display_get_primary_monitor(*shown);
  }
  // A reported scale below 1 counts as 1, so the division below never divides by zero.
  int scale = monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  // Flooring rounds toward negative infinity: physical x -3 at scale 2 gives -1.5, which becomes
  // logical -2, where truncation would give -1.
  gtk_window_move(GTK_WINDOW(window.get()), static_cast<int>(std::floor(static_cast<double>(position.x) / scale)),
                  static_cast<int>(std::floor(static_cast<double>(position.y) / scale)));
  return {};
}

}  // namespace shell::gtk
