/*
 * Carries one page call from the router to its handler and makes sure the page's request gets at
 * most one response. The responder is one-shot: answer and answer_with_stream exchange it for null
 * before replying, and the move operations exchange it away from their source, so later calls find
 * nothing to send. A command destroyed while still holding its responder answers with the dropped
 * text, so a handler that never answers still ends the request. answer_command_async moves the
 * command into a shared_ptr that a coroutine on the Runtime keeps alive, and answers with the
 * body's result or a thrown std::exception's message.
 */
#include "shell/commands.hpp"

#include <cstdio>
#include <utility>

#include "shell/detail/app_core.hpp"

namespace shell {

PageCommand::PageCommand(AppHandle app, Window window, std::string name, Json args, IpcResponder respond,
                         std::optional<std::string> origin, PageStreamOpener open_stream)
    : app_(std::move(app)),
      window_(std::move(window)),
      name_(std::move(name)),
      args_(std::move(args)),
      respond_(std::move(respond)),
      origin_(std::move(origin)),
      open_stream_(std::move(open_stream)) {}

// The responder and stream opener are exchanged rather than moved, so the source is left holding
// null and its destructor does not answer as dropped; a moved-from std::function is otherwise in
// an unspecified state.
PageCommand::PageCommand(PageCommand&& other) noexcept
    : app_(std::move(other.app_)),
      window_(std::move(other.window_)),
      name_(std::move(other.name_)),
      args_(std::move(other.args_)),
      respond_(std::exchange(other.respond_, nullptr)),
      origin_(std::move(other.origin_)),
      open_stream_(std::exchange(other.open_stream_, nullptr)) {}

// The current command is moved into a local first, so a responder it still holds answers as
// dropped when that local is destroyed at return, instead of being overwritten without a reply.
PageCommand& PageCommand::operator=(PageCommand&& other) noexcept {
  if (this == &other) return *this;
  PageCommand previous(std::move(*this));  // answers as dropped when it goes
  app_ = std::move(other.app_);
  window_ = std::move(other.window_);
  name_ = std::move(other.name_);
  args_ = std::move(other.args_);
  respond_ = std::exchange(other.respond_, nullptr);
  origin_ = std::move(other.origin_);
  open_stream_ = std::exchange(other.open_stream_, nullptr);
  return *this;
}

std::string dropped_command_text(std::string_view name) {
  return "command " + std::string(name) + " was dropped without an answer";
}

PageCommand::~PageCommand() {
  if (!respond_) return;
  try {
    std::string text = dropped_command_text(name_);
    std::fprintf(stderr, "shell: %s\n", text.c_str());
    answer(fail(std::move(text)));
  } catch (...) {
    // Out of memory while answering: the page's request ends with its web view instead.
  }
}

// A result is sent as its dump with status 200 and an error as a JSON string with status 400; the
// replace handler substitutes invalid UTF-8 instead of throwing.
void PageCommand::answer(const Result<OrderedJson>& result) {
  if (!respond_) return;
  IpcResponder respond = std::exchange(respond_, nullptr);
  IpcResponse response =
      result ? IpcResponse{200, result->dump(-1, ' ', false, Json::error_handler_t::replace)}
             : IpcResponse{400, Json(result.error().message).dump(-1, ' ', false, Json::error_handler_t::replace)};
  if (!app_.valid()) return respond(std::move(response));
  // The one window check of an answer; the engine's responder makes its one hop to the main
  // loop (engine.hpp). The window closed while the command ran, or the loop has ended: the
  // answer has nowhere to go.
  if (!app_.core().windows().by_id(window_.id()) || app_.core().main_thread().closed()) return;
  respond(std::move(response));
}

// open_stream_ can be used only once. On success, the page gets a response marked streamed with no
// body, and the caller writes to the returned stream. Any failure is answered as an ordinary
// error.
Result<std::shared_ptr<PageStream>> PageCommand::answer_with_stream(std::function<void()> on_gone) {
  if (!respond_) return fail("the command " + name_ + " was answered already");
  if (!open_stream_) {
    Error error{"this engine cannot stream answers to pages"};
    answer(std::unexpected(error));
    return std::unexpected(error);
  }
  auto stream = std::exchange(open_stream_, nullptr)(std::move(on_gone));
  if (!stream) {
    answer(std::unexpected(stream.error()));
    return stream;
  }
  IpcResponse streamed;
  streamed.streamed = true;
  std::exchange(respond_, nullptr)(std::move(streamed));
  return stream;
}

Result<std::string> ArgReader<std::string>::read(const Json& value) {
  if (!value.is_string()) return fail("expected a string");
  return value.get<std::string>();
}

Result<bool> ArgReader<bool>::read(const Json& value) {
  if (!value.is_boolean()) return fail("expected a boolean");
  return value.get<bool>();
}

namespace detail {
// For example, arg_error("open", "path", "expected a string") yields: invalid args `path` for
// command `open`: expected a string.
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}
}  // namespace detail

void answer_command(PageCommand& command, const Result<OrderedJson>& result) { command.answer(result); }

void answer_command_async(PageCommand command, std::function<Task<Result<OrderedJson>>(PageCommand&)> body) {
  auto shared = std::make_shared<PageCommand>(std::move(command));
  Runtime::get().spawn([shared, body = std::move(body)]() -> Task<void> {
    Result<OrderedJson> result = fail("command failed");
    try {
      result = co_await body(*shared);
    } catch (const std::exception& error) {
      result = fail(error.what());
    }
    shared->answer(result);
  });
}

}  // namespace shell
