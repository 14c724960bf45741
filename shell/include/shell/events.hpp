// Page listeners of native events and the rule that decides who receives an event.
#pragma once

#include <cstdint>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace shell {

// Whom a page listener wants events for: any target, or events sent to one label.
struct EventTarget {
  enum class Kind { Any, Label };
  Kind kind = Kind::Any;
  std::string label;
};

struct Listener {
  std::uint64_t id = 0;
  std::string event;
  EventTarget target;
  WindowId window = 0;        // where the page that listens lives
  std::uint64_t handler = 0;  // the page's callback id
  std::uint64_t generation = 0;  // how many documents the window had committed at registration
};

class EventRegistry {
 public:
  std::uint64_t listen(std::string event, EventTarget target, WindowId window, std::uint64_t handler);
  // Drops listener `id` of `event` registered from `window`; answers whether one was dropped.
  bool unlisten(std::string_view event, std::uint64_t id, WindowId window);
  // Listeners that an event sent to `label` (none: to all) reaches.
  std::vector<Listener> recipients(std::string_view event, const std::optional<std::string>& label) const;
  void forget_window(WindowId window);
  // A new document replaced the window's main-frame document. A page may subscribe before the
  // engine reports its commit, so the listeners are dropped one commit later: those
  // registered before the previous commit belong to documents that are certainly gone.
  void page_committed(WindowId window);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<Listener> listeners_;
  std::map<WindowId, std::uint64_t> generations_;
};

}  // namespace shell
