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
// The bounds below keep one page from exhausting the client: a channel holds two file
// descriptors and whatever its document has not read yet.
#pragma once

#include <cstddef>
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

// Open channels of one window, and of one origin in one window. The engine cannot tell two
// documents of one origin in one window apart, so the second bound is the finest it can hold:
// a page and its frames of its own origin share it, and leave the rest of the window's room
// to documents of other origins.
inline constexpr std::size_t kMaxChannelsPerWindow = 16;
inline constexpr std::size_t kMaxChannelsPerOrigin = 8;
// Listeners registered on one channel at once.
inline constexpr std::size_t kMaxListenersPerChannel = 512;
// Bytes written to a channel that its document has not yet acknowledged reading: an event that
// would take them past this bound ends the channel instead, unless everything before it was
// read (so one event larger than the bound still reaches a document that keeps up).
inline constexpr std::size_t kMaxUnreadBytes = 8 * 1024 * 1024;
// Event names and listener target labels are kept with each listener.
inline constexpr std::size_t kMaxEventNameBytes = 256;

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

  // Writes one line into channel `id` (main thread only), counting it as unread until the
  // document acknowledges it. A line that would take the unread bytes past kMaxUnreadBytes
  // ends the channel instead, as if its document had gone. A channel that is gone is skipped.
  Result<void> send(ChannelId id, std::string_view line);
  // The document that holds channel `token` in `window` has read `read` bytes of it in all.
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
  };

  // Drops channel `it` and its listeners; answers its stream, to be released outside the lock.
  std::shared_ptr<PageStream> drop_channel(std::map<ChannelId, Channel>::iterator it);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  ChannelId next_channel_ = 1;
  std::map<ChannelId, Channel> channels_;
  std::vector<Listener> listeners_;
};

}  // namespace shell
