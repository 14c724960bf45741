// Native events for pages: the documents that may receive them (one event channel each),
// their listeners, and the rule that decides who receives an event.
//
// A document that listens first opens an event channel: one long-lived answer to a page
// command that carries, line by line, the events of that document's listeners. A listener
// belongs to the channel it was registered on; when the document goes (navigation, reload,
// frame removed, window closed, web process ended) its channel ends and its listeners go with
// it at once. Events are written only into the channel of the listener they are for, so no
// other document, frame or page that later fills the window can receive them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/engine.hpp"
#include "shell/json.hpp"
#include "shell/types.hpp"

namespace shell {

// Whom a page listener wants events for: any target, or events sent to one label.
struct EventTarget {
  enum class Kind { Any, Label };
  Kind kind = Kind::Any;
  std::string label;
};

using ChannelId = std::uint64_t;

struct Listener {
  std::uint64_t id = 0;
  std::string event;
  EventTarget target;
  WindowId window = 0;        // where the document that listens lives
  ChannelId channel = 0;      // the document's event channel
  std::uint64_t handler = 0;  // the page's callback id, private to that document
};

// One event for one listener, ready to be written into its channel.
struct Delivery {
  std::shared_ptr<PageStream> stream;
  std::string line;
};

// The shell's event hub. Thread-safe; channels are written on the main thread only.
class EventRegistry {
 public:
  // Registers the channel of a document of `window`, written through `stream`; answers the
  // secret by which that document names its channel in later commands.
  std::string add_channel(ChannelId id, WindowId window, std::shared_ptr<PageStream> stream);
  ChannelId next_channel_id();
  // The document of channel `id` has gone: the channel and its listeners are dropped.
  void close_channel(ChannelId id);
  std::size_t channel_count() const;

  // Adds a listener of the document that holds channel `token` in `window`; fails when no
  // such channel is open (it ended, or belongs to another window).
  Result<std::uint64_t> listen(std::string event, EventTarget target, WindowId window, std::string_view token,
                               std::uint64_t handler);
  // Drops listener `id` of `event` registered on channel `token` of `window`; answers whether
  // one was dropped.
  bool unlisten(std::string_view event, std::uint64_t id, WindowId window, std::string_view token);
  // Listeners that an event sent to `label` (none: to all) reaches.
  std::vector<Listener> recipients(std::string_view event, const std::optional<std::string>& label) const;
  // The lines that deliver `event` with `payload` to those listeners, each for its channel.
  Result<std::vector<Delivery>> deliveries(std::string_view event, const std::optional<std::string>& label,
                                           const OrderedJson& payload) const;
  // The window is gone, or every document in it is (its web process ended).
  void forget_window(WindowId window);

 private:
  struct Channel {
    WindowId window = 0;
    std::string token;
    std::shared_ptr<PageStream> stream;
  };

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  ChannelId next_channel_ = 1;
  std::map<ChannelId, Channel> channels_;
  std::vector<Listener> listeners_;
};

}  // namespace shell
