#include "shell/command_router.hpp"

#include <cstdio>
#include <exception>

#include "shell/commands.hpp"
#include "shell/event_protocol.hpp"
#include "shell/excerpt.hpp"
#include "url/url.hpp"

namespace shell {

namespace {

constexpr std::string_view kAppPageOrigin = "app://localhost";

IpcResponse failure_response(std::string_view text, int status = 400) {
  return IpcResponse{status, Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

bool is_http_address(const url::Url& address) {
  std::string_view scheme = address.scheme();
  return scheme == "http" || scheme == "https";
}

// The calling page as the access checker sees it. The Origin header is set by the engine for
// the calling frame; the bridge's frame URL is used only when it is an http(s) address on that
// same origin. Documents without such an address of their own (blob:, data:, about:srcdoc
// and the like) count by their origin alone.
struct Caller {
  bool known = false;
  acl::CallerPage page;
  std::optional<url::Url> address;
};

Caller identify_caller(const IpcRequest& request) {
  Caller caller;
  if (!request.origin || request.origin->empty() || *request.origin == "null") return caller;
  if (*request.origin == kAppPageOrigin) {
    caller.known = true;
    caller.page.local = true;
    return caller;
  }
  auto origin = url::Url::parse(*request.origin);
  if (!origin || origin->origin().is_opaque() || origin->origin().serialize() != *request.origin) return caller;
  caller.address = std::move(*origin);
  if (request.frame_url) {
    auto frame = url::Url::parse(*request.frame_url);
    if (frame && is_http_address(*frame) && !frame->origin().is_opaque() &&
        frame->origin().serialize() == *request.origin) {
      caller.address = std::move(*frame);
    }
  }
  caller.known = true;
  caller.page.local = false;
  return caller;
}

}  // namespace

IpcBodyReader body_in_memory(std::string body) {
  return [body = std::move(body)](std::size_t limit) -> Result<std::string> { return body.substr(0, limit + 1); };
}

CommandRouter::CommandRouter(const Context& context, WindowRegistry& windows, Handler handler)
    : context_(context), windows_(windows), handler_(std::move(handler)) {}

void CommandRouter::add_builtin(std::string key, BuiltinCommand command) {
  builtins_[std::move(key)] = std::move(command);
}

void CommandRouter::dispatch(const AppHandle& app, IpcRequest request, IpcResponder respond) {
  auto window = windows_.by_id(request.window);
  if (!window) {
    respond(failure_response("the calling window is unknown"));
    return;
  }
  Caller caller = identify_caller(request);
  if (caller.address) caller.page.url = &*caller.address;
  // Opening a document's event channel and acknowledging what it read are part of listening,
  // and allowed as that.
  bool listening = request.command == event_protocol::kChannelCommand || request.command == event_protocol::kAckCommand;
  std::string_view checked = listening ? event_protocol::kListenCommand : std::string_view(request.command);
  bool allowed = caller.known && context_.access_checker &&
                 context_.access_checker->allows(checked, window->label, window->label, caller.page);
  if (!allowed) {
    respond(failure_response(acl::refusal_text(checked)));
    return;
  }

  // Only an allowed call's body is read, and never more of it than the bound.
  std::string body;
  if (request.read_body) {
    auto read = request.read_body(kMaxCommandBodyBytes);
    if (!read) {
      std::fprintf(stderr, "shell: %s (command %s, window %s)\n", read.error().message.c_str(), request.command.c_str(),
                   window->label.c_str());
      respond(failure_response("the arguments of command " + request.command + " could not be read"));
      return;
    }
    body = std::move(*read);
  }
  if (body.size() > kMaxCommandBodyBytes) {
    respond(failure_response("the arguments of command " + request.command + " are larger than " +
                                 std::to_string(kMaxCommandBodyBytes / (1024 * 1024)) + " MiB",
                             413));
    return;
  }
  BoundedJson parsed = parse_bounded_json(body);
  if (parsed.status == BoundedJson::Status::TooDeep) {
    respond(failure_response("the arguments of command " + request.command + " are nested more than " +
                             std::to_string(kMaxJsonDepth) + " levels deep"));
    return;
  }
  // Anything but a JSON object is kept as null, so the first argument read refuses the call.
  Json args = std::move(parsed.value);

  PageCommand command(app, Window(app, window->id, window->label, window->handle), request.command, std::move(args),
                      std::move(respond), std::move(request.origin), std::move(request.open_stream));
  if (!route(command) && !command.answered()) {
    command.answer(fail("command " + excerpt(command.name()) + " not found"));
  }
}

bool CommandRouter::route(PageCommand& command) {
  try {
    if (acl::is_component_command(command.name())) {
      auto builtin = builtins_.find(command.name());
      if (builtin == builtins_.end()) return false;
      builtin->second(command);
      return true;
    }
    return handler_ && handler_(command);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "shell: command %s failed: %s\n", command.name().c_str(), error.what());
  } catch (...) {
    std::fprintf(stderr, "shell: command %s failed\n", command.name().c_str());
  }
  // Taken, and left unanswered: the command answers as dropped when it goes.
  return true;
}

}  // namespace shell
