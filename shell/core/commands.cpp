#include "shell/commands.hpp"

namespace shell {

PageCommand::PageCommand(AppHandle app, Window window, std::string name, Json args, IpcResponder respond)
    : app_(std::move(app)), window_(std::move(window)), name_(std::move(name)), args_(std::move(args)),
      respond_(std::move(respond)) {}

PageCommand::~PageCommand() = default;

void PageCommand::answer(const Result<OrderedJson>& result) {
  if (!respond_) return;
  IpcResponder respond = std::move(respond_);
  respond_ = nullptr;
  if (result) {
    respond(IpcResponse{200, result->dump(-1, ' ', false, Json::error_handler_t::replace)});
  } else {
    respond(IpcResponse{400, Json(result.error().message).dump(-1, ' ', false, Json::error_handler_t::replace)});
  }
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
