#include "incoming_call/commands.hpp"

#include <utility>

#include "app/show_main_window.hpp"
#include "incoming_call/window.hpp"
#include "web_app/main_window.hpp"

namespace incoming_call {
namespace {

constexpr std::string_view kUpdateEvent = "incoming-call:update";
constexpr std::string_view kActionEvent = "incoming-call:action";

// The monitor under the pointer, else the primary one; none when neither can be found.
std::optional<shell::Monitor> choose_monitor(const shell::AppHandle& app) {
  if (auto cursor = shell::get_cursor_position(app)) {
    auto under_pointer = shell::get_monitor_at_point(app, *cursor);
    if (under_pointer && *under_pointer) return std::move(**under_pointer);
  }
  auto primary = shell::get_primary_monitor(app);
  if (primary && *primary) return std::move(**primary);
  return std::nullopt;
}

}  // namespace

shell::Result<void> incoming_call_window(const shell::AppHandle& app, CurrentCall& state,
                                         std::optional<IncomingCall> call, bool show) {
  auto window = shell::find_window(app, kWindowLabel);
  if (!window) return shell::fail(std::string(kWindowMissingText));

  // The copy is made before locking; the lock only swaps it in.
  std::optional<IncomingCall> stored = call;
  auto replaced = state.with_lock([&](std::optional<IncomingCall>& slot) { slot = std::move(stored); });
  if (!replaced) return shell::fail(std::string(shell::kPoisonedLockText));

  // The call is stored whatever the page hears; a page that missed the update asks for the
  // call itself when it loads.
  (void)shell::send_event_to_label(app, kWindowLabel, kUpdateEvent, incoming_call_to_json(call));

  if (!call) return shell::hide_window(*window);
  if (!show) return {};

  // A window already shown keeps its place (also one the user dragged it to). A failed query
  // counts as hidden, so the call is shown rather than lost.
  auto visible = shell::is_window_visible(*window);
  if (visible && *visible) return {};

  if (auto monitor = choose_monitor(app)) {
    // Shown where it already is when it cannot be moved.
    (void)shell::set_window_position(*window, place_call_window(*monitor));
  }
  return shell::show_window(*window);
}

shell::Result<void> incoming_call_action(const shell::AppHandle& app, CurrentCall& state, const std::string& action) {
  auto taken = state.with_lock([](std::optional<IncomingCall>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken) return shell::fail(std::string(shell::kPoisonedLockText));
  if (!*taken) return shell::fail(std::string(kNoIncomingCallText));

  // The choice is reported even when the call window is gone or will not hide.
  if (auto window = shell::find_window(app, kWindowLabel)) (void)shell::hide_window(*window);

  if (action == "answer") app::show_main_window(app);

  const Action payload{.action = action, .call_id = std::move((*taken)->call_id)};
  return shell::send_event_to_label(app, web_app::kMainWindowLabel, kActionEvent, action_to_json(payload));
}

std::optional<IncomingCall> current_incoming_call(CurrentCall& state) {
  auto copy = state.with_lock([](std::optional<IncomingCall>& slot) { return slot; });
  // A poisoned lock reads as no call: the page then simply shows nothing.
  if (!copy) return std::nullopt;
  return std::move(*copy);
}

}  // namespace incoming_call
