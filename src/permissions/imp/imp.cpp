#include "permissions/imp/imp.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "permissions/imp/channel.hpp"

namespace permissions::imp {

namespace {

std::mutex platform_mutex;
std::shared_ptr<Platform> installed;

// A failure text, or the value.
template <class T>
using Answer = std::variant<T, std::string>;

}  // namespace

void install_platform(std::shared_ptr<Platform> platform) {
  std::lock_guard lock(platform_mutex);
  installed = std::move(platform);
}

std::shared_ptr<Platform> platform() {
  std::lock_guard lock(platform_mutex);
  if (!installed) shell::fatal("no platform layer installed for permissions and notifications");
  return installed;
}

std::string_view microphone_status_text(std::int64_t status) {
  // Read as unsigned: a negative number is an unknown one.
  switch (static_cast<std::uint64_t>(status)) {
    case 0:
      return kNotDetermined;
    case 1:
      return kDenied;  // restricted by the system
    case 2:
      return kDenied;
    case 3:
      return kGranted;
    default:
      return kUnknown;
  }
}

std::string_view notification_status_text(std::int64_t status) {
  switch (status) {
    case 0:
      return kNotDetermined;
    case 1:
      return kDenied;
    case 2:
      return kGranted;
    case 3:
      return kGranted;  // provisional
    case 4:
      return kGranted;  // ephemeral
    default:
      return kUnknown;
  }
}

NotificationCenter* notification_center() {
  auto os = platform();
  // Only whether there is an identifier counts, not what it is.
  if (!os->main_bundle_identifier()) return nullptr;
  return os->notification_center_current();
}

std::string_view microphone_status() {
  return microphone_status_text(platform()->capture_device_authorization_status(kAudioMediaType));
}

std::string_view notification_status(std::string_view /*identifier*/) {
  NotificationCenter* center = notification_center();
  if (center == nullptr) return kUnknown;
  auto os = platform();
  OneShot<std::int64_t> channel;
  os->notification_center_get_settings(*center,
                                       [sender = channel.sender()](std::int64_t status) { sender->send(status); });
  auto status = channel.receive_for(os->wait_limit(STATUS_TIMEOUT));
  if (!status) return kUnknown;
  return notification_status_text(*status);
}

bool request_microphone() {
  auto os = platform();
  OneShot<bool> channel;
  os->capture_device_request_access(kAudioMediaType,
                                    [sender = channel.sender()](bool granted) { sender->send(granted); });
  return channel.receive_for(os->wait_limit(PROMPT_TIMEOUT)).value_or(false);
}

shell::Result<bool> request_notifications(std::string_view /*identifier*/) {
  NotificationCenter* center = notification_center();
  if (center == nullptr) return shell::fail(std::string(kNotInDevelopmentBuilds));
  auto os = platform();
  OneShot<Answer<bool>> channel;
  os->notification_center_request_authorization(
      *center, kNotificationOptions, [sender = channel.sender()](bool granted, std::optional<NativeError> error) {
        // An error wins over the answer, whatever it says.
        if (error) {
          sender->send(error_localized_description(*error).value_or(std::string(kRefusedToAsk)));
        } else {
          sender->send(granted);
        }
      });
  auto answer = channel.receive_for(os->wait_limit(PROMPT_TIMEOUT));
  if (!answer) return shell::fail(std::string(kNoAnswer));
  if (auto* text = std::get_if<std::string>(&*answer)) return shell::fail(std::move(*text));
  return std::get<bool>(*answer);
}

std::string notification_identifier(const std::optional<std::string>& tag, std::chrono::system_clock::time_point now) {
  if (tag) return *tag;
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  unsigned __int128 nanos = 0;
  if (since_epoch.count() > 0) {
    const auto whole = duration_cast<seconds>(since_epoch);
    const auto rest = duration_cast<nanoseconds>(since_epoch - whole);
    nanos = static_cast<unsigned __int128>(whole.count()) * 1'000'000'000U + static_cast<unsigned>(rest.count());
  }
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(nanos % 10)));
    nanos /= 10;
  } while (nanos != 0);
  return "varnu-" + digits;
}

ShowOutcome show_notification(const std::string& title, const std::string& body,
                              const std::optional<std::string>& tag) {
  NotificationCenter* center = notification_center();
  if (center == nullptr) return NoNotificationCenter{};
  auto os = platform();
  NotificationRequest request{notification_identifier(tag, std::chrono::system_clock::now()), title, body, true};
  OneShot<Answer<std::monostate>> channel;
  os->notification_center_add_request(*center, request, [sender = channel.sender()](std::optional<NativeError> error) {
    if (error) {
      sender->send(error_localized_description(*error).value_or(std::string(kRefusedNotification)));
    } else {
      sender->send(std::monostate{});
    }
  });
  auto answer = channel.receive_for(os->wait_limit(STATUS_TIMEOUT));
  if (!answer) return shell::Result<void>(shell::fail(std::string(kNoAnswer)));
  if (auto* text = std::get_if<std::string>(&*answer)) return shell::Result<void>(shell::fail(std::move(*text)));
  return shell::Result<void>();
}

namespace {

struct Pane {
  std::string_view kind;
  std::string_view url;
};

constexpr Pane kPanes[] = {
    {"notifications", "x-apple.systempreferences:com.apple.Notifications-Settings.extension"},
    {"microphone", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
};

}  // namespace

shell::Result<void> open_settings(std::string_view kind) {
  for (const Pane& pane : kPanes) {
    if (pane.kind == kind) return platform()->run_open_command(pane.url);
  }
  return shell::fail(std::string(kUnknownPermission) + std::string(kind));
}

}  // namespace permissions::imp
