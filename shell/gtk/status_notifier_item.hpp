// The tray icon: a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus.
#pragma once

#include <memory>

#include "shell/engine.hpp"

namespace shell::gtk {

class GtkEngine;

class Tray {
 public:
  virtual ~Tray() = default;
  // Exports the item and its menu; the host hears about chosen items through `engine`.
  static Result<std::unique_ptr<Tray>> create(const TrayDescription& description, GtkEngine& engine);
};

}  // namespace shell::gtk
