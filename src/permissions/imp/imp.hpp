// Microphone and notification authorisation, native notifications and the settings panes,
// over the operating system's services (platform.hpp). Plain blocking functions: they run on
// the run time's pool for blocking work, never on the main thread, and each waits for the
// operating system at most STATUS_TIMEOUT or PROMPT_TIMEOUT.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "permissions/imp/platform.hpp"
#include "shell/error.hpp"

namespace permissions::imp {

// The wait for a status answer and for the completion of adding a notification.
inline constexpr std::chrono::seconds STATUS_TIMEOUT{5};
// The wait for the answer to a permission prompt.
inline constexpr std::chrono::seconds PROMPT_TIMEOUT{120};

// The permission status texts of the Permissions record.
inline constexpr std::string_view kNotDetermined = "notDetermined";
inline constexpr std::string_view kDenied = "denied";
inline constexpr std::string_view kGranted = "granted";
inline constexpr std::string_view kUnknown = "unknown";

// Badge, sound and alert.
inline constexpr std::uint64_t kNotificationOptions = 7;
// The audio media type of capture devices.
inline constexpr std::string_view kAudioMediaType = "soun";

inline constexpr std::string_view kNotInDevelopmentBuilds = "Notifications can't be requested in development builds.";
inline constexpr std::string_view kNoAnswer = "No answer from macOS.";
inline constexpr std::string_view kRefusedToAsk = "macOS refused to ask for notifications.";
inline constexpr std::string_view kRefusedNotification = "macOS refused the notification.";
inline constexpr std::string_view kUnknownPermission = "unknown permission: ";

// The mappings of the operating system's status numbers.
std::string_view microphone_status_text(std::int64_t status);
std::string_view notification_status_text(std::int64_t status);

// The notification centre, or none when the process does not run from a bundle with an
// identifier (a development build) or the platform has no centre. Not owned by the caller.
NotificationCenter* notification_center();

std::string_view microphone_status();
// `identifier` is the configured identifier; it does not change the result.
std::string_view notification_status(std::string_view identifier);
// True only when access was granted within PROMPT_TIMEOUT. Never fails.
bool request_microphone();
// Whether notifications were granted, or a failure text.
shell::Result<bool> request_notifications(std::string_view identifier);

// The outcome of show_notification when the process has no notification centre.
struct NoNotificationCenter {};
using ShowOutcome = std::variant<NoNotificationCenter, shell::Result<void>>;

// The notification's identifier: the tag when there is one (even empty), else "varnu-" and the
// nanoseconds from the Unix epoch to `now` (0 for a time before it).
std::string notification_identifier(const std::optional<std::string>& tag, std::chrono::system_clock::time_point now);

// Posts a notification with the title, the body and the default sound, delivered at once.
ShowOutcome show_notification(const std::string& title, const std::string& body, const std::optional<std::string>& tag);

// Opens the settings pane of `kind` ("microphone" or "notifications") without waiting for it.
shell::Result<void> open_settings(std::string_view kind);

}  // namespace permissions::imp
