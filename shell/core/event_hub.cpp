/*
 * Connects page commands and native emitters to the shared EventRegistry and decides on which
 * thread event lines are written. open_channel checks the window and origin limits, answers the
 * command with a stream and sends the channel's name as its first line. The stream's close
 * callback holds only a weak pointer to the registry, so an open stream does not keep the registry
 * alive. emit first tells every observer, then builds one line per reached channel and writes them
 * on the main thread, posting them there when called from another thread.
 */
#include "shell/event_hub.hpp"

#include <cstdio>

#include "shell/commands.hpp"
#include "shell/event_protocol.hpp"

namespace shell {

EventHub::EventHub(MainThread& main_thread) : main_thread_(main_thread), registry_(std::make_shared<EventRegistry>()) {}

void EventHub::add_observer(Observer observer) { observers_.push_back(std::move(observer)); }

void EventHub::open_channel(PageCommand& command) {
  const WindowId window = command.window().id();
  // The router lets only a caller with an origin this far.
  std::string origin = command.origin().value_or("");
  if (auto admitted = registry_->admit_channel(window, origin); !admitted) {
    std::fprintf(stderr, "shell: %s (window %s, origin %s)\n", admitted.error().message.c_str(),
                 command.window().label().c_str(), origin.c_str());
    return command.answer(std::unexpected(admitted.error()));
  }
  // The id is taken before the stream exists so the stream's close callback can name the channel
  // it must close.
  ChannelId id = registry_->next_channel_id();
  auto stream = command.answer_with_stream([weak = std::weak_ptr<EventRegistry>(registry_), id] {
    if (auto registry = weak.lock()) registry->close_channel(id);
  });
  if (!stream) return;  // answered with the failure
  // The returned name is the channel's random token; the page passes it back as "channel" to
  // listen, unlisten and acknowledge.
  std::string name = registry_->add_channel(id, window, std::move(origin), *stream);
  (void)registry_->send(id, event_protocol::channel_line(name));
}

Result<std::uint64_t> EventHub::listen(std::string event, EventTarget target, WindowId window, std::string_view channel,
                                       std::uint64_t handler) {
  return registry_->listen(std::move(event), std::move(target), window, channel, handler);
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id, WindowId window, std::string_view channel) {
  return registry_->unlisten(event, id, window, channel);
}

Result<void> EventHub::acknowledge(WindowId window, std::string_view channel, std::uint64_t read) {
  return registry_->acknowledge(window, channel, read);
}

void EventHub::forget_window(WindowId window) { registry_->forget_window(window); }

Result<void> EventHub::emit(std::string_view event, const std::optional<std::string>& label,
                            const OrderedJson& payload) {
  // Observers see every emitted event, even one that no page listens for or one whose payload
  // later fails to serialise.
  for (const auto& observer : observers_) observer(event, label, payload);
  auto deliveries = registry_->deliveries(event, label, payload);
  if (!deliveries) return std::unexpected(deliveries.error());
  if (deliveries->empty()) return {};
  // From another thread the lines are posted and success is answered at once; a failed write there
  // is not reported to the caller.
  if (!main_thread_.is_current()) {
    main_thread_.post([registry = registry_, deliveries = std::move(*deliveries)] {
      for (const Delivery& delivery : deliveries) (void)registry->send(delivery.channel, delivery.line);
    });
    return {};
  }
  Result<void> outcome;
  for (const Delivery& delivery : *deliveries) {
    auto sent = registry_->send(delivery.channel, delivery.line);
    // Only the first failure is kept, but the remaining channels are still written.
    if (!sent && outcome) outcome = std::unexpected(sent.error());
  }
  return outcome;
}

}  // namespace shell
