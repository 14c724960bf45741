#include "app/commands.hpp"

#include <functional>
#include <map>

#include "incoming_call/commands.hpp"
#include "incoming_call/record.hpp"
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

shell::Result<shell::OrderedJson> run_open_sign_in(shell::PageCommand& command) {
  auto address = shell::read_command_arg<std::string>(command, "url");
  if (!address) return std::unexpected(address.error());
  return no_value(web_app::open_sign_in(*address));
}

using SyncCommand = shell::Result<shell::OrderedJson> (*)(shell::PageCommand&);

const std::map<std::string, SyncCommand, std::less<>>& sync_commands() {
  static const std::map<std::string, SyncCommand, std::less<>> table = {
      {"current_incoming_call", run_current_incoming_call},
      {"incoming_call_action", run_incoming_call_action},
      {"incoming_call_window", run_incoming_call_window},
      {"open_sign_in", run_open_sign_in},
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
  return false;
}

}  // namespace app
