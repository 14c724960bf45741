#include "app/commands.hpp"

#include <functional>
#include <map>
#include <memory>

#include "incoming_call/commands.hpp"
#include "incoming_call/record.hpp"
#include "permissions/commands.hpp"
#include "updates/commands.hpp"
#include "web_app/sign_in.hpp"

namespace app {

namespace {

using incoming_call::CurrentCall;
using incoming_call::IncomingCall;

shell::Result<shell::OrderedJson> no_value(const shell::Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return shell::OrderedJson(nullptr);
}

// Synchronous commands run on the calling (main) thread. Each reads its arguments in
// order; the first that cannot be read is the answer and the command does not run.
shell::Result<shell::OrderedJson> run_incoming_call_window(shell::PageCommand& command) {
  auto& state = shell::get_state<CurrentCall>(command.app());
  auto call = shell::read_command_arg<std::optional<IncomingCall>>(command, "call");
  if (!call) return std::unexpected(call.error());
  auto show = shell::read_command_arg<bool>(command, "show");
  if (!show) return std::unexpected(show.error());
  return no_value(incoming_call::incoming_call_window(command.app(), state, std::move(*call), *show));
}

shell::Result<shell::OrderedJson> run_incoming_call_action(shell::PageCommand& command) {
  auto& state = shell::get_state<CurrentCall>(command.app());
  auto action = shell::read_command_arg<std::string>(command, "action");
  if (!action) return std::unexpected(action.error());
  return no_value(incoming_call::incoming_call_action(command.app(), state, *action));
}

shell::Result<shell::OrderedJson> run_current_incoming_call(shell::PageCommand& command) {
  auto& state = shell::get_state<CurrentCall>(command.app());
  auto call = incoming_call::current_incoming_call(state);
  return incoming_call::incoming_call_to_json(call);
}

// Runs on the main thread like the synchronous commands, but answers once the desktop's opener
// has finished, without holding the loop meanwhile.
void run_open_sign_in(shell::PageCommand command) {
  auto address = shell::read_command_arg<std::string>(command, "url");
  if (!address) return command.answer(std::unexpected(address.error()));
  shell::AppHandle app = command.app();
  auto pending = std::make_shared<shell::PageCommand>(std::move(command));
  web_app::open_sign_in(app, *address,
                        [pending](const shell::Result<void>& opened) { pending->answer(no_value(opened)); });
}

shell::Result<shell::OrderedJson> run_open_permission_settings(shell::PageCommand& command) {
  auto kind = shell::read_command_arg<std::string>(command, "kind");
  if (!kind) return std::unexpected(kind.error());
  return no_value(permissions::open_permission_settings(*kind));
}

// Asynchronous commands run as tasks on the shell's run time; their blocking work goes to
// its pool for blocking work.
shell::Task<shell::Result<shell::OrderedJson>> run_permission_status(shell::PageCommand& command) {
  // Each task is named before it is awaited: g++ 12 mishandles temporaries inside co_await.
  auto task = permissions::permission_status(command.app());
  permissions::Permissions status = co_await std::move(task);
  co_return permissions::permissions_to_json(status);
}

shell::Task<shell::Result<shell::OrderedJson>> run_request_permission(shell::PageCommand& command) {
  auto kind = shell::read_command_arg<std::string>(command, "kind");
  if (!kind) co_return std::unexpected(kind.error());
  auto task = permissions::request_permission(command.app(), std::move(*kind));
  shell::Result<bool> granted = co_await std::move(task);
  if (!granted) co_return std::unexpected(granted.error());
  co_return shell::OrderedJson(*granted);
}

shell::Task<shell::Result<shell::OrderedJson>> run_show_notification(shell::PageCommand& command) {
  auto title = shell::read_command_arg<std::string>(command, "title");
  if (!title) co_return std::unexpected(title.error());
  auto body = shell::read_command_arg<std::string>(command, "body");
  if (!body) co_return std::unexpected(body.error());
  auto tag = shell::read_command_arg<std::optional<std::string>>(command, "tag");
  if (!tag) co_return std::unexpected(tag.error());
  auto task = permissions::show_notification(command.app(), std::move(*title), std::move(*body), std::move(*tag));
  shell::Result<void> shown = co_await std::move(task);
  co_return no_value(shown);
}

// Asynchronous commands run as tasks on the run time; the page gets the task's result.
shell::Task<shell::Result<shell::OrderedJson>> run_check_for_update(shell::PageCommand& command) {
  auto task = updates::check_for_update(command.app());
  co_return co_await std::move(task);
}

// Answers only a failure: after a successful installation restart_app does not return to
// this worker, the process is replaced by the new version and the page is never answered.
shell::Task<shell::Result<shell::OrderedJson>> run_install_update(shell::PageCommand& command) {
  auto task = updates::install_update(command.app());
  shell::Result<void> installed = co_await std::move(task);
  co_return no_value(installed);
}

using SyncCommand = shell::Result<shell::OrderedJson> (*)(shell::PageCommand&);
using AsyncCommand = shell::Task<shell::Result<shell::OrderedJson>> (*)(shell::PageCommand&);

const std::map<std::string, SyncCommand, std::less<>>& sync_commands() {
  static const std::map<std::string, SyncCommand, std::less<>> table = {
      {"current_incoming_call", run_current_incoming_call},
      {"incoming_call_action", run_incoming_call_action},
      {"incoming_call_window", run_incoming_call_window},
      {"open_permission_settings", run_open_permission_settings},
  };
  return table;
}

const std::map<std::string, AsyncCommand, std::less<>>& async_commands() {
  static const std::map<std::string, AsyncCommand, std::less<>> table = {
      {"permission_status", run_permission_status},
      {"request_permission", run_request_permission},
      {"show_notification", run_show_notification},
      {"check_for_update", run_check_for_update},
      {"install_update", run_install_update},
  };
  return table;
}

}  // namespace

bool dispatch_command(shell::PageCommand& command) {
  const auto& table = sync_commands();
  auto sync = table.find(command.name());
  if (sync != table.end()) {
    shell::answer_command(command, sync->second(command));
    return true;
  }
  if (command.name() == "open_sign_in") {
    run_open_sign_in(std::move(command));
    return true;
  }
  const auto& tasks = async_commands();
  auto task = tasks.find(command.name());
  if (task != tasks.end()) {
    shell::answer_command_async(std::move(command), task->second);
    return true;
  }
  return false;
}

}  // namespace app
