#include "shell/events.hpp"

#include <algorithm>

namespace shell {

std::uint64_t EventRegistry::listen(std::string event, EventTarget target, WindowId window, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(target), window, handler, generations_[window]});
  return id;
}

bool EventRegistry::unlisten(std::string_view event, std::uint64_t id, WindowId window) {
  std::lock_guard lock(mutex_);
  auto removed = std::erase_if(listeners_, [&](const Listener& listener) {
    return listener.id == id && listener.event == event && listener.window == window;
  });
  return removed > 0;
}

std::vector<Listener> EventRegistry::recipients(std::string_view event, const std::optional<std::string>& label) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> found;
  for (const Listener& listener : listeners_) {
    if (listener.event != event) continue;
    // An event for one label reaches listeners for that label and listeners for any target.
    bool reached = !label || listener.target.kind == EventTarget::Kind::Any || listener.target.label == *label;
    if (reached) found.push_back(listener);
  }
  return found;
}

void EventRegistry::forget_window(WindowId window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.window == window; });
  generations_.erase(window);
}

void EventRegistry::page_committed(WindowId window) {
  std::lock_guard lock(mutex_);
  std::uint64_t generation = ++generations_[window];
  std::erase_if(listeners_, [&](const Listener& listener) {
    return listener.window == window && listener.generation + 1 < generation;
  });
}

}  // namespace shell
