// Page commands as the command handler sees them, reading their arguments and answering them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/error.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

namespace shell {

// The failure a page gets for a command released without an answer.
std::string dropped_command_text(std::string_view name);

// One call from a page: its name, its arguments, the calling window and a one-time answer.
// Every command is answered exactly once: one released without an answer answers the failure
// "command <name> was dropped without an answer" and says so on standard error.
class PageCommand {
 public:
  // `origin` is the calling document's engine-set origin; `open_stream` answers the request
  // with a stream (none: this engine cannot).
  PageCommand(AppHandle app, Window window, std::string name, Json args, IpcResponder respond,
              std::optional<std::string> origin = std::nullopt, PageStreamOpener open_stream = nullptr);
  PageCommand(PageCommand&& other) noexcept;
  // The command assigned to answers first if it has not been answered.
  PageCommand& operator=(PageCommand&& other) noexcept;
  ~PageCommand();

  const std::string& name() const { return name_; }
  // The page's arguments; anything but a JSON object means the page sent no readable arguments.
  const Json& args() const { return args_; }
  const Window& window() const { return window_; }
  const AppHandle& app() const { return app_; }
  const std::optional<std::string>& origin() const { return origin_; }

  // Answers the page once; later calls do nothing. Callable from any thread: the answer
  // reaches the page through the main thread, and is dropped when the calling window has
  // closed meanwhile or the event loop has ended.
  void answer(const Result<OrderedJson>& result);
  // Answers the page with a stream that stays open (main thread only): the stream is the one
  // answer. `on_gone` runs once, on the main thread, when the document no longer reads it. A
  // stream that cannot be opened answers its failure and is answered.
  Result<std::shared_ptr<PageStream>> answer_with_stream(std::function<void()> on_gone);
  bool answered() const { return !respond_; }

 private:
  AppHandle app_;
  Window window_;
  std::string name_;
  Json args_;
  IpcResponder respond_;
  std::optional<std::string> origin_;
  PageStreamOpener open_stream_;
};

// How a type is read from a command's arguments. Specialise for records of the system.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const Json& value);
  static constexpr std::string_view expected = "a string";
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const Json& value);
  static constexpr std::string_view expected = "a boolean";
};
// Any JSON value, read in place: a value from a page is never copied, because a copy
// recurses once per level of nesting.
class JsonView {
 public:
  explicit JsonView(const Json& value) : value_(&value) {}
  const Json& operator*() const { return *value_; }
  const Json* operator->() const { return value_; }

 private:
  const Json* value_;
};

template <>
struct ArgReader<JsonView> {
  // The view is valid as long as the command's arguments.
  static Result<JsonView> read(const Json& value) { return JsonView(value); }
  static constexpr std::string_view expected = "a value";
};

namespace detail {
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

// Reads argument `key` of `command` as T. A missing key or a value of another type is a
// failure naming the command and the key. std::optional<T>: a missing key or null is none.
template <class T>
Result<T> read_command_arg(const PageCommand& command, std::string_view key) {
  const Json& args = command.args();
  if (!args.is_object()) {
    return fail(detail::arg_error(command.name(), key, "the arguments must be a JSON object"));
  }
  auto it = args.find(key);
  if constexpr (IsOptional<T>::value) {
    using Inner = typename IsOptional<T>::Inner;
    if (it == args.end() || it->is_null()) return T{};
    auto value = ArgReader<Inner>::read(*it);
    if (!value) return fail(detail::arg_error(command.name(), key, value.error().message));
    return T{std::move(*value)};
  } else {
    if (it == args.end()) return fail(detail::arg_error(command.name(), key, "missing required key"));
    auto value = ArgReader<T>::read(*it);
    if (!value) return fail(detail::arg_error(command.name(), key, value.error().message));
    return value;
  }
}

// Answers a synchronous command with its result.
void answer_command(PageCommand& command, const Result<OrderedJson>& result);

// Moves `command` into a task on the shell's run time; the task runs `body` and answers with
// its result, or with the text of a std::exception that `body` throws (anything else thrown
// releases the command, which then answers as dropped). Returns at once.
void answer_command_async(PageCommand command, std::function<Task<Result<OrderedJson>>(PageCommand&)> body);

}  // namespace shell
