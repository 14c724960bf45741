// Microphone and notification authorisation, native notifications and the settings panes,
// over the operating system's services (platform.hpp). The queries are run-time tasks: the
// platform calls run on the blocking pool (kPlatformCalls), and the wait for the operating
// system's answer, at most STATUS_TIMEOUT or PROMPT_TIMEOUT, holds no thread: the answer, or
// the end of the wait, resumes the task.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "permissions/imp/platform.hpp"
#include "shell/error.hpp"
#include "shell/runtime.hpp"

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

// The platform calls themselves. They return at once, handing over a completion handler, but
// may block briefly (the first connection to the session bus): two threads are plenty. As many
// may wait behind them as one query may await answers, so a page's burst of queries fits even
// when it comes faster than the calls are made; more mean the platform is stuck, and are
// refused.
inline constexpr shell::BlockingKind kPlatformCalls{"platform", 2, 256};

// How many answers of the operating system each query (notifications, notification statuses,
// microphone prompts, notification prompts) may await at once. A wait holds no thread, but it
// holds its command and its page's arguments until it ends (5 s for a notification): a page
// posting notifications to a server that has stopped answering is refused past this instead of
// piling them up. Each query has its own count, so one that piles up leaves the others alone.
// Far above what a page asks for in normal use.
inline constexpr std::size_t kMaxAwaitedAnswers = 256;

// Thrown to a query when kMaxAwaitedAnswers of its answers are already awaited; `what` names
// the answers ("notification").
struct TooManyAwaitedAnswers : std::runtime_error {
  explicit TooManyAwaitedAnswers(std::string_view what);
};

// The mappings of the operating system's status numbers.
std::string_view microphone_status_text(std::int64_t status);
std::string_view notification_status_text(std::int64_t status);

// The notification centre, or none when the process does not run from a bundle with an
// identifier (a development build) or the platform has no centre. Not owned by the caller.
// Blocking: called on the blocking pool.
NotificationCenter* notification_center();

// Answers at once, without waiting. Blocking: called on the blocking pool.
std::string_view microphone_status();

// The queries below are tasks on the run time. Besides their results, they throw what the
// blocking job of their platform calls throws (a failed call, a refusal of kPlatformCalls, the
// application ending) and TooManyAwaitedAnswers.

// `identifier` is the configured identifier; it does not change the result.
shell::Task<std::string_view> notification_status(std::string identifier);
// True only when access was granted within PROMPT_TIMEOUT.
shell::Task<bool> request_microphone();
// Whether notifications were granted, or a failure text.
shell::Task<shell::Result<bool>> request_notifications(std::string identifier);

// The outcome of show_notification when the process has no notification centre.
struct NoNotificationCenter {};
using ShowOutcome = std::variant<NoNotificationCenter, shell::Result<void>>;

// The notification's identifier: the tag when there is one (even empty), else "varnu-" and the
// nanoseconds from the Unix epoch to `now` (0 for a time before it).
std::string notification_identifier(const std::optional<std::string>& tag, std::chrono::system_clock::time_point now);

// Posts a notification with the title, the body and the default sound, delivered at once.
shell::Task<ShowOutcome> show_notification(std::string title, std::string body, std::optional<std::string> tag);

// Opens the settings pane of `kind` ("microphone" or "notifications") without waiting for it.
shell::Result<void> open_settings(std::string_view kind);

}  // namespace permissions::imp
