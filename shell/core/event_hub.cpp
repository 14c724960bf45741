#include "shell/event_hub.hpp"

namespace shell {

EventHub::EventHub(MainThread& main_thread) : main_thread_(main_thread), registry_(std::make_shared<EventRegistry>()) {}

void EventHub::add_observer(Observer observer) { observers_.push_back(std::move(observer)); }

Result<void> EventHub::emit(std::string_view event, const std::optional<std::string>& label,
                            const OrderedJson& payload) {
  for (const auto& observer : observers_) observer(event, label, payload);
  auto deliveries = registry_->deliveries(event, label, payload);
  if (!deliveries) return std::unexpected(deliveries.error());
  if (deliveries->empty()) return {};
  if (!main_thread_.is_current()) {
    main_thread_.post([registry = registry_, deliveries = std::move(*deliveries)] {
      for (const Delivery& delivery : deliveries) (void)registry->send(delivery.channel, delivery.line);
    });
    return {};
  }
  Result<void> outcome;
  for (const Delivery& delivery : *deliveries) {
    auto sent = registry_->send(delivery.channel, delivery.line);
    if (!sent && outcome) outcome = std::unexpected(sent.error());
  }
  return outcome;
}

}  // namespace shell
