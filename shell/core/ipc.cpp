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

IpcResponse failure_response(std::string_view text) {
  return IpcResponse{400, Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// The calling page as the access checker sees it. The Origin header is set by the engine for
// the calling frame; the bridge's frame URL is used only when it lies on that same origin.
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
    if (frame && !frame->origin().is_opaque() && frame->origin().serialize() == *request.origin) {
      caller.address = std::move(*frame);
    }
  }
  caller.known = true;
  caller.page.local = false;
  return caller;
}

}  // namespace

void AppCore::on_ipc_request(IpcRequest request, IpcResponder respond) { dispatch(std::move(request), std::move(respond)); }

void AppCore::dispatch(IpcRequest request, IpcResponder respond) {
  auto window = window_by_id(request.window);
  if (!window) {
    respond(failure_response("the calling window is unknown"));
    return;
  }
  Caller caller = identify_caller(request);
  if (caller.address) caller.page.url = &*caller.address;
  bool allowed = caller.known && context_.access_checker &&
                 context_.access_checker->allows(request.command, window->label(), window->label(), caller.page);
  if (!allowed) {
    respond(failure_response(acl::refusal_text(request.command)));
    return;
  }

  // Anything but a JSON object is kept as null, so the first argument read refuses the call.
  Json args = Json::parse(request.body, nullptr, false);
  if (args.is_discarded()) args = nullptr;

  PageCommand command(handle(), *window, request.command, std::move(args), std::move(respond));
  if (!route_command(command) && !command.answered()) {
    command.answer(fail("command " + command.name() + " not found"));
  }
}

bool AppCore::route_command(PageCommand& command) {
  if (command.name().starts_with("plugin:")) {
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
