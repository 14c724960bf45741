// Page commands from web views, from request to answer: who calls (the engine-set origin and
// the frame's own address), whether a grant allows it, the bounded read of the arguments, then
// the shell's own commands ("plugin:" keys, among them the event protocol's) or the
// application's handler. Nothing of the application runs for a refused call, and every
// request is answered exactly once (a streamed answer counts as that one answer).
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "shell/context.hpp"
#include "shell/engine.hpp"
#include "shell/window_registry.hpp"

namespace shell {

class AppHandle;
class PageCommand;

class CommandRouter {
 public:
  using BuiltinCommand = std::function<void(PageCommand&)>;
  // The application's handler: answers true when it handled (or will answer) the command.
  using Handler = std::function<bool(PageCommand&)>;

  CommandRouter(const Context& context, WindowRegistry& windows, Handler handler);

  // Registers a command of the shell or a component under its full key ("plugin:x|y").
  void add_builtin(std::string key, BuiltinCommand command);

  // Takes a request from a page of `app` on the main thread; `respond` is called exactly once,
  // now or later.
  void dispatch(const AppHandle& app, IpcRequest request, IpcResponder respond);

  // Hands an allowed command to the shell's own command or to the application's handler;
  // answers whether one took it. A handler that throws leaves the command to be answered as
  // dropped.
  bool route(PageCommand& command);

 private:
  const Context& context_;
  WindowRegistry& windows_;
  Handler handler_;
  std::unordered_map<std::string, BuiltinCommand> builtins_;
};

}  // namespace shell
