#include "permissions/commands.hpp"

#include <exception>
#include <utility>

#include "permissions/imp/imp.hpp"
#include "shell/notification.hpp"

namespace permissions {

namespace {

// The text a failed blocking job is answered with.
std::string job_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "the blocking job failed";
  }
}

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
    auto job = [identifier = std::move(identifier)] {
      std::string_view microphone = imp::microphone_status();
      std::string_view notifications = imp::notification_status(identifier);
      return Permissions{microphone, notifications};
    };
    auto task = shell::spawn_blocking_task(std::move(job));
    Permissions permissions = co_await std::move(task);
    co_return permissions;
  } catch (...) {
    // A status that cannot be read is not a failure of the command: the page gets "unknown".
  }
  co_return Permissions{imp::kUnknown, imp::kUnknown};
}

shell::Task<shell::Result<bool>> request_permission(shell::AppHandle app, std::string kind) {
  std::string identifier = shell::get_config_identifier(app);
  std::exception_ptr failed;
  try {
    auto job = [kind = std::move(kind), identifier = std::move(identifier)]() -> shell::Result<bool> {
      if (kind == "notifications") return imp::request_notifications(identifier);
      if (kind == "microphone") return imp::request_microphone();
      return shell::fail(std::string(imp::kUnknownPermission) + kind);
    };
    auto task = shell::spawn_blocking_task(std::move(job));
    shell::Result<bool> answer = co_await std::move(task);
    co_return answer;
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
    auto job = [title, body, tag] { return imp::show_notification(title, body, tag); };
    auto task = shell::spawn_blocking_task(std::move(job));
    outcome = co_await std::move(task);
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
