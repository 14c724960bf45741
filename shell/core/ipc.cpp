// Page commands arriving from web views: who called, whether a grant allows it, and where
// it goes. Nothing of the application runs for a refused call.
#include <cstdio>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "url/url.hpp"

namespace shell {

namespace {

constexpr std::string_view kAppPageOrigin = "app://localhost";
constexpr std::string_view kEventChannelCommand = "plugin:event|channel";
constexpr std::string_view kListenCommand = "plugin:event|listen";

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
  return [body = std::move(body)](std::size_t limit) -> Result<std::string> {
    return body.substr(0, limit + 1);
  };
}

void AppCore::on_ipc_request(IpcRequest request, IpcResponder respond) { dispatch(std::move(request), std::move(respond)); }

void AppCore::dispatch(IpcRequest request, IpcResponder respond) {
  auto window = window_by_id(request.window);
  if (!window) {
    respond(failure_response("the calling window is unknown"));
    return;
  }
  Caller caller = identify_caller(request);
  if (caller.address) caller.page.url = &*caller.address;
  // Opening a document's event channel is the first step of listening, and allowed as that.
  bool channel = request.command == kEventChannelCommand;
  std::string_view checked = channel ? kListenCommand : std::string_view(request.command);
  bool allowed = caller.known && context_.access_checker &&
                 context_.access_checker->allows(checked, window->label(), window->label(), caller.page);
  if (!allowed) {
    respond(failure_response(acl::refusal_text(checked)));
    return;
  }

  if (channel) {
    open_event_channel(request, *window, respond);
    return;
  }

  // Only an allowed call's body is read, and never more of it than the bound.
  std::string body;
  if (request.read_body) {
    auto read = request.read_body(kMaxCommandBodyBytes);
    if (!read) {
      std::fprintf(stderr, "shell: %s (command %s, window %s)\n", read.error().message.c_str(),
                   request.command.c_str(), window->label().c_str());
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

  PageCommand command(handle(), *window, request.command, std::move(args), std::move(respond));
  if (!route_command(command) && !command.answered()) {
    command.answer(fail("command " + command.name() + " not found"));
  }
}

void AppCore::open_event_channel(const IpcRequest& request, const Window& window, const IpcResponder& respond) {
  if (!request.open_stream) {
    respond(failure_response("this engine cannot send events to pages"));
    return;
  }
  ChannelId id = events_.next_channel_id();
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto stream = request.open_stream([weak, id] {
    if (auto self = weak.lock()) self->events_.close_channel(id);
  });
  if (!stream) {
    respond(failure_response(stream.error().message));
    return;
  }
  std::string token = events_.add_channel(id, window.id(), *stream);
  // The first line names the channel to its document.
  (void)(*stream)->write_line("{\"channel\":\"" + token + "\"}");
}

bool AppCore::route_command(PageCommand& command) {
  if (acl::is_component_command(command.name())) {
    auto builtin = builtin_commands_.find(command.name());
    if (builtin == builtin_commands_.end()) return false;
    builtin->second(command);
    return true;
  }
  return command_handler_ && command_handler_(command);
}

std::optional<AppPageResponse> AppCore::on_app_page_request(std::string_view path) {
  if (!context_.assets) return std::nullopt;
  auto served = serve_embedded_pages(*context_.assets, path);
  if (!served) return std::nullopt;
  return AppPageResponse{std::move(served->bytes), std::move(served->mime_type)};
}

}  // namespace shell
