#include "permissions/commands.hpp"

#include <exception>
#include <utility>

#include "permissions/imp/imp.hpp"
#include "shell/excerpt.hpp"
#include "shell/notification.hpp"

namespace permissions {

namespace {

// The text a query that failed (its platform call failed or was refused, or the application
// is ending) is answered with.
std::string job_failure(std::exception_ptr error) { return shell::failure_text(error, "the blocking job failed"); }

}  // namespace

shell::OrderedJson permissions_to_json(const Permissions& permissions) {
  shell::OrderedJson record = shell::OrderedJson::object();
  record["microphone"] = permissions.microphone;
  record["notifications"] = permissions.notifications;
  return record;
}

shell::Task<Permissions> permission_status(shell::AppHandle app) {
  std::string identifier = shell::get_config_identifier(app);
  try {
    // The microphone is asked first, then the notification centre.
    auto microphone_job = shell::spawn_blocking_task(imp::kPlatformCalls, [] { return imp::microphone_status(); });
    std::string_view microphone = co_await std::move(microphone_job);
    auto notifications_query = imp::notification_status(std::move(identifier));
    std::string_view notifications = co_await std::move(notifications_query);
    co_return Permissions{microphone, notifications};
  } catch (...) {
    // A status that cannot be read is not a failure of the command: the page gets "unknown".
  }
  co_return Permissions{imp::kUnknown, imp::kUnknown};
}

shell::Task<shell::Result<bool>> request_permission(shell::AppHandle app, std::string kind) {
  std::string identifier = shell::get_config_identifier(app);
  if (kind != "notifications" && kind != "microphone") {
    co_return shell::fail(std::string(imp::kUnknownPermission) + shell::excerpt(kind));
  }
  std::exception_ptr failed;
  try {
    if (kind == "notifications") {
      auto query = imp::request_notifications(std::move(identifier));
      shell::Result<bool> answer = co_await std::move(query);
      co_return answer;
    }
    auto query = imp::request_microphone();
    bool granted = co_await std::move(query);
    co_return granted;
  } catch (...) {
    failed = std::current_exception();
  }
  co_return shell::fail(job_failure(failed));
}

shell::Task<shell::Result<void>> show_notification(shell::AppHandle app, std::string title, std::string body,
                                                   std::optional<std::string> tag) {
  imp::ShowOutcome outcome;
  std::exception_ptr failed;
  try {
    auto query = imp::show_notification(title, body, std::move(tag));
    outcome = co_await std::move(query);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) co_return shell::fail(job_failure(failed));
  if (auto* result = std::get_if<shell::Result<void>>(&outcome)) co_return std::move(*result);
  // No notification centre (a development build): the component shows it, without the tag.
  auto shown = shell::show_shell_notification(std::move(app), shell::NotificationContent{title, body});
  shell::Result<void> result = co_await std::move(shown);
  co_return result;
}

shell::Result<void> open_permission_settings(std::string_view kind) { return imp::open_settings(kind); }

}  // namespace permissions
