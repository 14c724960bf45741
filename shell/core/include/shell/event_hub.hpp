// Sending events to pages: the listeners (an EventRegistry) and the delivery of each event
// into the event channels of the documents it reaches, always on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"
#include "shell/events.hpp"
#include "shell/json.hpp"
#include "shell/main_thread.hpp"

namespace shell {

class EventHub {
 public:
  explicit EventHub(MainThread& main_thread);

  EventRegistry& registry() { return *registry_; }
  // Ties a channel's end to the registry without keeping the registry alive.
  std::weak_ptr<EventRegistry> registry_ref() const { return registry_; }

  // Sends `event` with `payload` to the listeners an event to `label` (none: to all) reaches.
  // Callable from any thread: away from the main thread the lines are written by a hop to it,
  // which is dropped (nothing written) once the loop has ended. On the main thread a failed
  // write is answered; from elsewhere only a payload that cannot be sent is.
  Result<void> emit(std::string_view event, const std::optional<std::string>& label, const OrderedJson& payload);

  using Observer = std::function<void(std::string_view, const std::optional<std::string>&, const OrderedJson&)>;
  // Sees every event sent, before delivery; for tests and components. Added before the loop
  // runs.
  void add_observer(Observer observer);

 private:
  MainThread& main_thread_;
  std::shared_ptr<EventRegistry> registry_;
  std::vector<Observer> observers_;
};

}  // namespace shell
