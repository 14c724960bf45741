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
  for (int i = 0; i < 8; ++i) {
    auto bits = static_cast<std::uint16_t>(random());
    for (int shift = 12; shift >= 0; shift -= 4) token += kHex[(bits >> shift) & 0xF];
  }
  return token;
}

}  // namespace

ChannelId EventRegistry::next_channel_id() {
  std::lock_guard lock(mutex_);
  return next_channel_++;
}

std::string EventRegistry::add_channel(ChannelId id, WindowId window, std::shared_ptr<PageStream> stream) {
  std::string token = new_token();
  std::lock_guard lock(mutex_);
  channels_[id] = Channel{window, token, std::move(stream)};
  return token;
}

void EventRegistry::close_channel(ChannelId id) {
  std::shared_ptr<PageStream> stream;  // ended outside the lock
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  stream = std::move(it->second.stream);
  channels_.erase(it);
  std::erase_if(listeners_, [id](const Listener& listener) { return listener.channel == id; });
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
  std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(target), window, channel->first, handler});
  return id;
}

bool EventRegistry::unlisten(std::string_view event, std::uint64_t id, WindowId window, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto removed = std::erase_if(listeners_, [&](const Listener& listener) {
    if (listener.id != id || listener.event != event || listener.window != window) return false;
    auto channel = channels_.find(listener.channel);
    return channel != channels_.end() && channel->second.token == token;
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
  std::lock_guard lock(mutex_);
  for (const Listener& listener : listeners) {
    auto channel = channels_.find(listener.channel);
    if (channel == channels_.end()) continue;  // its document went meanwhile
    out.push_back(Delivery{channel->second.stream, "{\"handler\":" + std::to_string(listener.handler) +
                                                       ",\"message\":{\"event\":" + event_text +
                                                       ",\"id\":" + std::to_string(listener.id) +
                                                       ",\"payload\":" + payload_text + "}}"});
  }
  return out;
}

void EventRegistry::forget_window(WindowId window) {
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
