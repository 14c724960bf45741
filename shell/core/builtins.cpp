// The shell's own page commands: the application version and the window's attention request.
// The event protocol's commands are in event_commands.cpp.
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"

namespace shell {

void install_event_commands(AppCore& core);  // event_commands.cpp

void install_builtin_commands(AppCore& core) {
  install_event_commands(core);
  core.add_builtin_command("plugin:app|version", [&core](PageCommand& command) {
    command.answer(OrderedJson(core.context().package_info.version.to_string()));
  });
  core.add_builtin_command("plugin:window|request_user_attention", [](PageCommand& command) {
    auto done = command.window().engine_window().request_user_attention();
    command.answer(done ? Result<OrderedJson>(nullptr) : std::unexpected(done.error()));
  });
}

}  // namespace shell
