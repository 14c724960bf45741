/*
 * Tray creation that reports every request as unavailable tray icons.
 */
#include "tray.hpp"

namespace shell::gtk {

Result<std::unique_ptr<Tray>> Tray::create(const TraySpec&, GtkEngine&) {
  return fail("tray icons are not available");
}

}  // namespace shell::gtk
