// The page commands of permissions and notifications: read and request the microphone and
// notification permissions, show a notification, open a settings pane.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

namespace permissions {

// Both permission statuses, as permission_status answers them.
struct Permissions {
  std::string_view microphone;
  std::string_view notifications;
};

// {"microphone": ..., "notifications": ...}, in this order.
shell::OrderedJson permissions_to_json(const Permissions& permissions);

// Asks afresh. Never fails: a query that fails gives "unknown" twice. None of these commands
// holds a thread while the operating system takes its time to answer.
shell::Task<Permissions> permission_status(shell::AppHandle app);

// Prompts for `kind` ("microphone" or "notifications", exactly); the user's answer, or a
// failure text. May wait up to the prompt time limit.
shell::Task<shell::Result<bool>> request_permission(shell::AppHandle app, std::string kind);

// Posts the notification; a development build shows the title and body through the shell's
// notification component instead, and the tag is dropped.
shell::Task<shell::Result<void>> show_notification(shell::AppHandle app, std::string title, std::string body,
                                                   std::optional<std::string> tag);

// Opens the settings pane of `kind`; answers as soon as the opener has started.
shell::Result<void> open_permission_settings(std::string_view kind);

}  // namespace permissions
