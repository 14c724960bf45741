/*
 * Keeps every page's event channels and listeners under one mutex, with flow control for each
 * channel. A channel counts the bytes written to its stream and the bytes the page has
 * acknowledged; lines that would exceed the unread bound wait in a queue until acknowledge frees
 * room. A channel is dropped when its stream closes, a write fails, its waiting queue overflows or
 * its window is forgotten, and dropping it removes its listeners. Streams are written and ended
 * only after the lock is released.
 */
#include "shell/events.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

namespace shell {
namespace {

// 128 random bits in hex: a document's channel can be named only by the document that holds it.
std::string new_token() {
  std::random_device random;
  std::string token;
  constexpr char kHex[] = "0123456789abcdef";
  // Eight draws of 16 bits, four hex digits each, give 32 characters; the cast keeps only the low
  // 16 bits of each draw.
  for (int i = 0; i < 8; ++i) {
    auto bits = static_cast<std::uint16_t>(random());
    for (int shift = 12; shift >= 0; shift -= 4) token += kHex[(bits >> shift) & 0xF];
  }
  return token;
}

std::string bound_text(std::string_view what, std::size_t bound) {
  return "too many " + std::string(what) + " (at most " + std::to_string(bound) + ")";
}

}  // namespace

ChannelId EventRegistry::next_channel_id() {
  std::lock_guard lock(mutex_);
  return next_channel_++;
}

// The limits refuse at equality: a window already holding the maximum number of channels gets no
// further one, whatever its origin.
Result<void> EventRegistry::admit_channel(WindowId window, std::string_view origin) const {
  std::lock_guard lock(mutex_);
  std::size_t in_window = 0, of_origin = 0;
  for (const auto& [id, channel] : channels_) {
    if (channel.window != window) continue;
    ++in_window;
    if (channel.origin == origin) ++of_origin;
  }
  if (in_window >= kMaxChannelsPerWindow) {
    return fail(bound_text("event channels in this window", kMaxChannelsPerWindow));
  }
  if (of_origin >= kMaxChannelsPerOrigin) {
    return fail(bound_text("event channels of this origin in this window", kMaxChannelsPerOrigin));
  }
  return {};
}

std::string EventRegistry::add_channel(ChannelId id, WindowId window, std::string origin,
                                       std::shared_ptr<PageStream> stream) {
  // The token is drawn before taking the lock, so the random source is never read while other
  // threads wait on the mutex.
  std::string token = new_token();
  std::lock_guard lock(mutex_);
  Channel& channel = channels_[id];
  channel.window = window;
  channel.origin = std::move(origin);
  channel.token = token;
  channel.stream = std::move(stream);
  return token;
}

// Must be called with the lock held; the stream is handed back so the caller can release it after
// unlocking.
std::shared_ptr<PageStream> EventRegistry::drop_channel(std::map<ChannelId, Channel>::iterator it) {
  ChannelId id = it->first;
  std::shared_ptr<PageStream> stream = std::move(it->second.stream);
  channels_.erase(it);
  std::erase_if(listeners_, [id](const Listener& listener) { return listener.channel == id; });
  return stream;
}

void EventRegistry::close_channel(ChannelId id) {
  // Declared before the lock guard, so it is destroyed after the guard has unlocked.
  std::shared_ptr<PageStream> stream;  // ended outside the lock
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  stream = drop_channel(it);
}

// Moves waiting lines into the unread window. A line is always taken when nothing is unread, even
// one larger than kMaxUnreadBytes, so one big line cannot stall the channel. For example, with 900
// bytes unread and a 199-byte line waiting (200 with its newline), it is taken only if the bound
// is at least 1100.
std::vector<std::string> EventRegistry::take_writable(Channel& channel) {
  std::vector<std::string> lines;
  while (!channel.waiting.empty()) {
    const std::uint64_t unread = channel.written - channel.read;
    const std::uint64_t size = channel.waiting.front().size() + 1;  // the stream ends the line
    if (unread > 0 && unread + size > kMaxUnreadBytes) break;
    channel.written += size;
    channel.waiting_bytes -= size;
    lines.push_back(std::move(channel.waiting.front()));
    channel.waiting.pop_front();
  }
  return lines;
}

// Runs without the lock; on a failed line the rest are not written, because close_channel takes
// the lock itself.
Result<void> EventRegistry::write(ChannelId id, const std::shared_ptr<PageStream>& stream,
                                  std::vector<std::string> lines) {
  for (std::string& line : lines) {
    auto written = stream->write_line(line);
    // A line lost on the way would leave the document a gap it cannot see: the channel ends.
    if (!written) {
      close_channel(id);
      return written;
    }
    std::string().swap(line);  // the stream holds its own copy now
  }
  return {};
}

// Queues the line, takes what the unread window allows under the lock, then writes outside it.
Result<void> EventRegistry::send(ChannelId id, std::string_view line) {
  std::shared_ptr<PageStream> stream;
  std::vector<std::string> lines;
  {
    std::unique_lock lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return {};  // its document went meanwhile
    Channel& channel = it->second;
    const std::size_t size = line.size() + 1;
    // The overflow check applies only when lines already wait; a line arriving at an empty queue
    // is always accepted.
    if (!channel.waiting.empty() && channel.waiting_bytes + size > kMaxWaitingBytes) {
      // Not accepted: what was accepted before still reaches the document, then the channel
      // ends. Its listeners and its name go at once, so nothing more is accepted for it.
      std::deque<std::string> accepted = std::move(channel.waiting);
      // Dropping under the lock removes the token and listeners at once, so later listen,
      // acknowledge and send calls for this channel find nothing.
      std::shared_ptr<PageStream> ended = drop_channel(it);
      lock.unlock();
      std::fprintf(stderr, "shell: a page stopped reading its events; its event channel ends\n");
      for (std::string& waiting : accepted) {
        if (!ended->write_line(waiting)) break;
        std::string().swap(waiting);
      }
      ended->finish();
      return {};
    }
    channel.waiting.emplace_back(line);
    channel.waiting_bytes += size;
    lines = take_writable(channel);
    // The stream is copied under the lock so it stays usable after unlocking, even if the channel
    // closes meanwhile.
    stream = channel.stream;
  }
  return write(id, stream, std::move(lines));
}

// The channel is found by window and token, so a page can only acknowledge its own window's
// channel.
Result<void> EventRegistry::acknowledge(WindowId window, std::string_view token, std::uint64_t read) {
  ChannelId id = 0;
  std::shared_ptr<PageStream> stream;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    auto channel = std::find_if(channels_.begin(), channels_.end(), [&](const auto& entry) {
      return entry.second.window == window && entry.second.token == token;
    });
    if (channel == channels_.end()) return fail("the page's event channel is closed");
    if (read > channel->second.written) return fail("the page acknowledged more than its event channel carried");
    // A smaller count than before is ignored: acknowledgements of 300 then 200 leave read at 300.
    channel->second.read = std::max(channel->second.read, read);
    id = channel->first;
    stream = channel->second.stream;
    lines = take_writable(channel->second);
  }
  (void)write(id, stream, std::move(lines));  // a failed write ends the channel; the page reads the end
  return {};
}

std::size_t EventRegistry::channel_count() const {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

Result<std::uint64_t> EventRegistry::listen(std::string event, EventTarget target, WindowId window,
                                            std::string_view token, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto channel = std::find_if(channels_.begin(), channels_.end(), [&](const auto& entry) {
    return entry.second.window == window && entry.second.token == token;
  });
  if (channel == channels_.end()) return fail("the page's event channel is closed");
  if (channel->second.listeners >= kMaxListenersPerChannel) {
    return fail(bound_text("listeners on this page's event channel", kMaxListenersPerChannel));
  }
  // Listener ids come from one counter for all channels, so an id is unique across the registry.
  std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(target), window, channel->first, handler});
  ++channel->second.listeners;
  return id;
}

bool EventRegistry::unlisten(std::string_view event, std::uint64_t id, WindowId window, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& listener) {
    // Id, event, window and token must all match; the token check keeps one page from removing
    // another channel's listener in the same window.
    if (listener.id != id || listener.event != event || listener.window != window) return false;
    auto channel = channels_.find(listener.channel);
    return channel != channels_.end() && channel->second.token == token;
  });
  if (found == listeners_.end()) return false;
  // at() cannot throw here because the predicate only matched a listener whose channel exists.
  --channels_.at(found->channel).listeners;
  listeners_.erase(found);
  return true;
}

// Copies are returned so the caller can use them after the lock is released.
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

// Both texts are serialised once and shared by every channel's line; dump throws, for example on a
// string that is not valid UTF-8, and that becomes the failure.
Result<std::vector<Delivery>> EventRegistry::deliveries(std::string_view event, const std::optional<std::string>& label,
                                                        const OrderedJson& payload) const {
  std::vector<Listener> listeners = recipients(event, label);
  std::vector<Delivery> out;
  if (listeners.empty()) return out;
  std::string event_text, payload_text;
  try {
    event_text = OrderedJson(std::string(event)).dump();
    payload_text = payload.dump();
  } catch (const OrderedJson::exception& error) {
    return fail(std::string("the event payload cannot be sent: ") + error.what());
  }
  // The handlers of each channel, in the order their listeners were registered.
  std::vector<std::pair<ChannelId, std::string>> handlers;
  // Groups listeners by channel in first-seen order; listeners (handler 4, id 7) and (handler 5,
  // id 9) on one channel give "[4,7],[5,9]".
  for (const Listener& listener : listeners) {
    auto same = std::find_if(handlers.begin(), handlers.end(),
                             [&](const auto& entry) { return entry.first == listener.channel; });
    if (same == handlers.end()) same = handlers.insert(handlers.end(), {listener.channel, ""});
    if (!same->second.empty()) same->second += ',';
    same->second += "[" + std::to_string(listener.handler) + "," + std::to_string(listener.id) + "]";
  }
  for (auto& [channel, list] : handlers) {
    std::string line;
    line.reserve(event_text.size() + list.size() + payload_text.size() + 40);
    // For event "a", one listener and no payload this builds
    // {"event":"a","handlers":[[4,7]],"payload":null}.
    line.append("{\"event\":").append(event_text).append(",\"handlers\":[").append(list).append("],\"payload\":");
    line.append(payload_text).append("}");
    out.push_back(Delivery{channel, std::move(line)});
  }
  return out;
}

void EventRegistry::forget_window(WindowId window) {
  // Declared before the lock guard, so these streams are released after it unlocks; their close
  // callbacks later find no channel and return.
  std::vector<std::shared_ptr<PageStream>> ended;  // ended outside the lock
  std::lock_guard lock(mutex_);
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (it->second.window == window) {
      ended.push_back(std::move(it->second.stream));
      it = channels_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.window == window; });
}

}  // namespace shell
