// The notification component: show_shell_notification, the page commands
// "plugin:notification|notify", "|is_permission_granted" and "|request_permission", and a page
// script that gives pages a `Notification` that goes through those commands.
#include "shell/notification.hpp"

#include <algorithm>

#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

// Compared against each registered plugin's name to tell whether this component was added.
constexpr std::string_view kName = "notification";

// A desktop process that is not sandboxed may always show notifications: nobody is asked.
constexpr std::string_view kPermission = "granted";

// Replaces the page's `Notification` with one that shows through the component: the
// permission is read once at start and after each request; `new Notification(title, {body})`
// shows the title and body.
constexpr std::string_view kPageScript = R"JS((() => {
  if (window.__SHELL_NOTIFICATION__ || !window.__SHELL__) return;
  Object.defineProperty(window, "__SHELL_NOTIFICATION__", { value: true });
  const invoke = (command, args) => window.__SHELL__.invoke("plugin:notification|" + command, args || {});
  let permission = "default";
  const refresh = () => invoke("is_permission_granted").then((granted) => {
    permission = granted === true ? "granted" : granted === false ? "denied" : "default";
  }, () => {});
  refresh();
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      const opts = options || {};
      this.title = String(title);
      this.body = opts.body === undefined ? "" : String(opts.body);
      this.tag = opts.tag === undefined ? "" : String(opts.tag);
      this.onclick = this.onshow = this.onerror = this.onclose = null;
      invoke("notify", { options: { title: this.title, body: this.body } }).then(
        () => { const e = new Event("show"); this.dispatchEvent(e); if (this.onshow) this.onshow(e); },
        () => { const e = new Event("error"); this.dispatchEvent(e); if (this.onerror) this.onerror(e); });
    }
    close() {}
    static get permission() { return permission; }
    static requestPermission(callback) {
      return invoke("request_permission").then((answer) => {
        permission = answer;
        if (typeof callback === "function") callback(answer);
        return answer;
      }, () => permission);
    }
  }
  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
})();
)JS";

bool registered(AppCore& core) {
  const auto& plugins = core.plugins();
  return std::any_of(plugins.begin(), plugins.end(), [](const Plugin& plugin) { return plugin.name == kName; });
}

// Reads the "options" argument as an object and copies `title` and `body`. For
// {"title":"Hi","body":null} the title becomes "Hi" and the body keeps its default. For
// {"title":5} the call fails with "`title` must be a string".
Result<NotificationContent> read_content(const PageCommand& command) {
  auto read = read_command_arg<JsonView>(command, "options");
  if (!read) return std::unexpected(read.error());
  const Json& options = **read;
  if (!options.is_object()) return fail(detail::arg_error(command.name(), "options", "expected an object"));
  NotificationContent content;
  for (auto [key, field] : {std::pair{"title", &content.title}, std::pair{"body", &content.body}}) {
    auto value = options.find(key);
    // An absent or null key leaves the field at its default.
    if (value == options.end() || value->is_null()) continue;
    if (!value->is_string()) {
      return fail(detail::arg_error(command.name(), "options", std::string("`") + key + "` must be a string"));
    }
    *field = value->get<std::string>();
  }
  return content;
}

Result<void> setup(AppCore& core) {
  // Answers true unconditionally, in line with kPermission.
  core.add_builtin_command("plugin:notification|is_permission_granted",
                           [](PageCommand& command) { command.answer(OrderedJson(true)); });
  core.add_builtin_command("plugin:notification|request_permission",
                           [](PageCommand& command) { command.answer(OrderedJson(kPermission)); });
  // The options are checked at once, so a bad call is answered before any asynchronous work
  // starts.
  core.add_builtin_command("plugin:notification|notify", [](PageCommand& command) {
    auto content = read_content(command);
    if (!content) return command.answer(std::unexpected(content.error()));
    // The content is moved into the task, which awaits the engine's report and answers null on
    // success or the engine's error.
    answer_command_async(std::move(command),
                         [content = std::move(*content)](PageCommand& call) -> Task<Result<OrderedJson>> {
                           auto task = show_shell_notification(call.app(), content);
                           Result<void> shown = co_await std::move(task);
                           if (!shown) co_return std::unexpected(shown.error());
                           co_return OrderedJson(nullptr);
                         });
  });
  // Installs the `Notification` replacement in pages, so page code reaches the three commands
  // above.
  core.add_page_script(std::string(kPageScript));
  return {};
}

}  // namespace

Plugin notification_plugin() { return Plugin{std::string(kName), Json::object(), setup}; }

// Refused unless the component is registered. Otherwise it hops to the engine's thread to show the
// notification, then resumes this coroutine on its own executor with the engine's result.
Task<Result<void>> show_shell_notification(AppHandle app, NotificationContent content) {
  AppCore& core = app.core();
  if (!registered(core)) co_return fail("the notification component is not registered");
  // The executor the coroutine runs on, where the completion is posted back.
  auto executor = co_await asio::this_coro::executor;
  auto init = [app, content = std::move(content), executor](auto handler) mutable {
    // The handler is held through a shared pointer, so the closures that carry it into the engine
    // and back stay copyable.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    app.core().engine().post([app, content = std::move(content), executor, shared] {
      app.core().engine().show_notification(content, [executor, shared](Result<void> result) {
        // Posting to the captured executor resumes the coroutine there, not on the engine's thread
        // that reported the result.
        asio::post(executor, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
      });
    });
  };
  // async_initiate with use_awaitable turns `init` into an awaitable that completes with the
  // Result<void> passed to the handler.
  auto shown =
      asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<void>)>(std::move(init), asio::use_awaitable);
  Result<void> result = co_await std::move(shown);
  co_return result;
}

}  // namespace shell
