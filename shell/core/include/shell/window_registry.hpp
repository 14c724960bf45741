// The windows the shell keeps: label <-> window, and each window's engine handle. The one
// place a window is looked up by label or id; what it answers is a resolved handle the
// window operations call directly.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/engine.hpp"
#include "shell/error.hpp"
#include "shell/types.hpp"

namespace shell {

// Thread-safe. Windows are created on the main thread only (the engine's rule).
class WindowRegistry {
 public:
  struct Entry {
    WindowId id = 0;
    std::string label;
    std::shared_ptr<EngineWindow> handle;
  };

  // Creates the window on `engine` and keeps it under its label. A label in use, or a window
  // to relate to that is not kept, is refused before the engine is asked.
  Result<Entry> create(Engine& engine, const WindowOptions& options, const std::vector<std::string>& page_scripts);
  // Keeps `handle` under `label`; a label or id in use is refused.
  Result<void> add(std::string label, std::shared_ptr<EngineWindow> handle);

  std::optional<Entry> by_label(std::string_view label) const;
  std::optional<Entry> by_id(WindowId id) const;
  // Forgets the window; answers what was kept, none when nothing was.
  std::optional<Entry> remove(WindowId id);
  std::size_t size() const;

 private:
  struct Kept {
    std::string label;
    std::shared_ptr<EngineWindow> handle;
  };

  mutable std::mutex mutex_;
  std::map<std::string, WindowId, std::less<>> ids_;
  std::map<WindowId, Kept> windows_;
};

}  // namespace shell
