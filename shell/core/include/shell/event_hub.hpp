// Events to pages: the documents' event channels and their listeners (an EventRegistry) and
// the delivery of each event into the channels it reaches, always on the main thread. The
// event protocol's commands (event_commands.cpp) and the rest of the shell reach channels and
// listeners through the hub alone.
#pragma once

#include <cstdint>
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

class PageCommand;

class EventHub {
 public:
  explicit EventHub(MainThread& main_thread);

  // The listeners and channels, read by tests and diagnostics.
  const EventRegistry& registry() const { return *registry_; }

  // Answers `command` (main thread) with a new event channel for its calling document, named
  // by the channel's first line; refuses it past the channel bounds.
  void open_channel(PageCommand& command);
  // Adds a listener of the document that holds channel `channel` in `window`.
  Result<std::uint64_t> listen(std::string event, EventTarget target, WindowId window, std::string_view channel,
                               std::uint64_t handler);
  // Drops listener `id` of `event` on channel `channel` of `window`; answers whether one was.
  bool unlisten(std::string_view event, std::uint64_t id, WindowId window, std::string_view channel);
  // The document of channel `channel` in `window` has read `read` bytes of it in all: events
  // waiting for room are written (main thread).
  Result<void> acknowledge(WindowId window, std::string_view channel, std::uint64_t read);
  // The window is gone, or every document in it is (its web process ended).
  void forget_window(WindowId window);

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
