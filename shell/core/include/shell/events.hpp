// Native events for pages: the documents that may receive them (one event channel each),
// their listeners, and the rule that decides who receives an event.
//
// A document that listens first opens an event channel: one long-lived answer to a page
// command that carries, line by line, the events of that document's listeners. A listener
// belongs to the channel it was registered on; when the document goes (navigation, reload,
// frame removed, window closed, web process ended) its channel ends and its listeners go with
// it at once. Events are written only into the channel of the listener they are for, so no
// other document, frame or page that later fills the window can receive them.
//
// The bounds (shell/event_protocol.hpp) keep one page from exhausting the client: a channel
// holds two file descriptors, what its document has not acknowledged reading and what waits
// in the client for room.
//
// Delivery rule: a channel carries its events in the order they were sent. An event is written
// at once while the bytes written and not yet acknowledged stay within kMaxUnreadBytes (or
// nothing is unread); otherwise it waits in the client, and each acknowledgement writes as
// many waiting events as then fit. An event that would take the waiting bytes past
// kMaxWaitingBytes is not accepted: the channel ends, but only after everything it accepted
// before has been written into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/engine.hpp"
#include "shell/event_protocol.hpp"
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

// One event for the listeners of one channel, ready to be written into it: one line
// {"event":..., "handlers":[[callback, listener id], ...], "payload":...}, whatever the number of
// listeners.
struct Delivery {
  ChannelId channel = 0;
  std::string line;
};

// The shell's event hub. Thread-safe; channels are written on the main thread only.
class EventRegistry {
 public:
  // Whether a document of `origin` in `window` may open one more channel; the failure is the
  // refusal its page gets.
  Result<void> admit_channel(WindowId window, std::string_view origin) const;
  // Registers the channel of a document of `origin` in `window`, written through `stream`;
  // answers the secret by which that document names its channel in later commands.
  std::string add_channel(ChannelId id, WindowId window, std::string origin, std::shared_ptr<PageStream> stream);
  ChannelId next_channel_id();
  // The document of channel `id` has gone: the channel and its listeners are dropped.
  void close_channel(ChannelId id);
  std::size_t channel_count() const;

  // Sends one line into channel `id` (main thread only) under the delivery rule above. A line
  // the channel cannot accept ends it (its listeners at once, its answer once every line it
  // accepted is written), said on standard error. A channel that is gone is skipped.
  Result<void> send(ChannelId id, std::string_view line);
  // The document that holds channel `token` in `window` has read `read` bytes of it in all;
  // writes the waiting lines that now fit (main thread only).
  Result<void> acknowledge(WindowId window, std::string_view token, std::uint64_t read);

  // Adds a listener of the document that holds channel `token` in `window`; fails when no
  // such channel is open (it ended, or belongs to another window) or it holds
  // kMaxListenersPerChannel listeners already.
  Result<std::uint64_t> listen(std::string event, EventTarget target, WindowId window, std::string_view token,
                               std::uint64_t handler);
  // Drops listener `id` of `event` registered on channel `token` of `window`; answers whether
  // one was dropped.
  bool unlisten(std::string_view event, std::uint64_t id, WindowId window, std::string_view token);
  // Listeners that an event sent to `label` (none: to all) reaches.
  std::vector<Listener> recipients(std::string_view event, const std::optional<std::string>& label) const;
  // The lines that deliver `event` with `payload` to those listeners: one per channel, the
  // payload serialised once.
  Result<std::vector<Delivery>> deliveries(std::string_view event, const std::optional<std::string>& label,
                                           const OrderedJson& payload) const;
  // The window is gone, or every document in it is (its web process ended).
  void forget_window(WindowId window);

 private:
  struct Channel {
    WindowId window = 0;
    std::string origin;
    std::string token;
    std::shared_ptr<PageStream> stream;
    std::uint64_t written = 0;  // bytes, the line ends included
    std::uint64_t read = 0;     // bytes the document acknowledged
    std::size_t listeners = 0;
    std::deque<std::string> waiting;  // accepted, not yet written: the oldest first
    std::size_t waiting_bytes = 0;    // the line ends included
  };

  // Drops channel `it` and its listeners; answers its stream, to be released outside the lock.
  std::shared_ptr<PageStream> drop_channel(std::map<ChannelId, Channel>::iterator it);
  // Takes the waiting lines of `channel` that fit under kMaxUnreadBytes, counting them written.
  static std::vector<std::string> take_writable(Channel& channel);
  // Writes `lines` into channel `id`'s stream, outside the lock; ends the channel on a failure.
  Result<void> write(ChannelId id, const std::shared_ptr<PageStream>& stream, std::vector<std::string> lines);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  ChannelId next_channel_ = 1;
  std::map<ChannelId, Channel> channels_;
  std::vector<Listener> listeners_;
};

}  // namespace shell
