// The operating-system services behind the permission and notification functions: one
// interface, a Linux implementation (linux/) and a scriptable one for tests (testing/).
//
// Completion handlers may be called on any thread, before or after the call that received them
// returns, at most once. A platform that will never call a handler should let it go: the
// waiting function then stops waiting at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace permissions::imp {

// The notification centre of the process; owned by the platform, never by its callers.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
};

// An error the platform reports to a completion handler.
struct NativeError {
  std::optional<std::string> description;  // none when the platform gives no text
};

struct NotificationRequest {
  std::string identifier;  // a repeated identifier replaces the earlier notification
  std::string title;
  std::string body;
  bool default_sound = true;
  // The identifier may come again (a page's tag). One made for this notification alone never
  // does: a platform need not keep anything to replace it later.
  bool repeatable = false;
};

using SettingsHandler = std::function<void(std::int64_t authorization_status)>;
using AccessHandler = std::function<void(bool granted)>;
using AuthorizationHandler = std::function<void(bool granted, std::optional<NativeError> error)>;
using AddRequestHandler = std::function<void(std::optional<NativeError> error)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // The identifier of the bundle the process runs from; none for a development build.
  virtual std::optional<std::string> main_bundle_identifier() = 0;
  // The current notification centre, or none.
  virtual NotificationCenter* notification_center_current() = 0;
  // Answers at once: 0 not determined, 1 restricted, 2 denied, 3 authorised.
  virtual std::int64_t capture_device_authorization_status(std::string_view media_type) = 0;
  virtual void capture_device_request_access(std::string_view media_type, AccessHandler handler) = 0;
  // The handler gets the authorisation status: 0 not determined, 1 denied, 2 authorised,
  // 3 provisional, 4 ephemeral.
  virtual void notification_center_get_settings(NotificationCenter& center, SettingsHandler handler) = 0;
  virtual void notification_center_request_authorization(NotificationCenter& center, std::uint64_t options,
                                                         AuthorizationHandler handler) = 0;
  virtual void notification_center_add_request(NotificationCenter& center, const NotificationRequest& request,
                                               AddRequestHandler handler) = 0;
  // Starts the settings opener with `url` and does not wait for it; the error text when it
  // cannot be started.
  virtual shell::Result<void> run_open_command(std::string_view url) = 0;

  // How long a wait bounded by `limit` really lasts. Only a test platform shortens it.
  virtual std::chrono::nanoseconds wait_limit(std::chrono::seconds limit) { return limit; }
};

// The text of an error, or none.
inline const std::optional<std::string>& error_localized_description(const NativeError& error) {
  return error.description;
}

// Makes `platform` the one every function of permissions::imp uses, for the life of the process
// (tests may replace it between cases).
void install_platform(std::shared_ptr<Platform> platform);
// The installed platform, kept alive for the caller; ends the process when none was installed.
std::shared_ptr<Platform> platform();

}  // namespace permissions::imp
