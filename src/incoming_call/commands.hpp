// The three page commands of the incoming-call window. They run on the main thread; the lock
// of CurrentCall is held only to replace, take or copy the call, never around window work or
// event sending, so a page reacting to an event already sees the new value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "incoming_call/record.hpp"
#include "shell/app.hpp"

namespace incoming_call {

inline constexpr std::string_view kWindowMissingText = "incoming call window is missing";
inline constexpr std::string_view kNoIncomingCallText = "no incoming call";

// The hosted web app announces (`call`), updates or withdraws (no `call`) the ringing call.
// Stores it, sends "incoming-call:update" to the call window, then hides the window (no call),
// leaves it (`show` false) or places and shows it (`show` true, when not already visible).
// Fails with kWindowMissingText, the poisoned-lock text, or the shell's text for hiding or
// showing.
shell::Result<void> incoming_call_window(const shell::AppHandle& app, CurrentCall& state,
                                         std::optional<IncomingCall> call, bool show);

// The call page reports the user's choice: takes the stored call, hides the call window,
// raises the main window for "answer", and sends "incoming-call:action" to "main".
// Fails with the poisoned-lock text, kNoIncomingCallText, or the shell's text for sending.
shell::Result<void> incoming_call_action(const shell::AppHandle& app, CurrentCall& state, const std::string& action);

// A copy of the stored call; none when there is none or the lock is poisoned.
std::optional<IncomingCall> current_incoming_call(CurrentCall& state);

}  // namespace incoming_call
