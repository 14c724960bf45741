/*
 * An in-memory engine for tests, plus helpers that drive a built app the way a page would. Every
 * engine and window operation first goes through check, which logs it in `calls` and returns any
 * failure the test armed with `fail`; TestWindow handles then change the WindowRecord stored under
 * their id. Work from other threads goes through post into a mutex-guarded queue, which drain runs
 * on the calling thread, and run, invoke_command and send_request all drain while they wait. The
 * channel helpers keep the stream the shell opens as a MemoryStream and read its lines back: the
 * first names the channel, and later ones carry events.
 */
#include "shell/testing/engine.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <future>

#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/event_protocol.hpp"
#include "shell/excerpt.hpp"

namespace shell::testing {

TestEngine::~TestEngine() {
  // Handles the shell may still hold are marked destroyed first; then each child-watch thread is
  // joined, which blocks until its child has exited and its task is posted, all before the queue
  // member is destroyed.
  for (auto& [id, handle] : handles_) handle->forget();
  for (std::thread& watch : child_watches_) watch.join();
}

Result<void> TestEngine::check(const std::string& operation, WindowId window) {
  // The entry is the operation name, plus the window's label when the id is known:
  // check("show_window", 3) for a window labelled "main" records "show_window main". The call is
  // logged even when it then fails.
  std::string entry = operation;
  if (window != 0) {
    if (WindowRecord* record = find(window)) entry += " " + record->options.label;
  }
  calls.push_back(entry);
  // Failures are keyed by operation name alone, so an armed failure hits that operation on every
  // window.
  if (auto it = failures_.find(operation); it != failures_.end()) return shell::fail(it->second);
  return {};
}

WindowRecord* TestEngine::find(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowRecord* TestEngine::window(std::string_view label) {
  // A linear search in id order: if two windows share a label, the one with the lower id is
  // returned.
  for (auto& [id, record] : windows_) {
    if (record.options.label == label) return &record;
  }
  return nullptr;
}

void TestEngine::drain() {
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      // The task is moved out and the lock released before it runs, so a task may post more; those
      // run in this same drain, which returns only once the queue is empty.
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

std::size_t TestEngine::queued() {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

Result<void> TestEngine::init(const EngineConfig& engine_config) {
  config = engine_config;
  return check("init");
}

int TestEngine::run(EngineHost& host) {
  // The host is stored before on_ready, so send_page_command already reaches it from the ready
  // hook.
  host_ = &host;
  host.on_ready();
  drain();
  // Tests presence, not value: request_exit(0) also ends the loop.
  while (!exit_code) {
    drain();
    if (!exit_code) std::this_thread::yield();
  }
  host.on_exit(*exit_code);
  return *exit_code;
}

void TestEngine::request_exit(int code) { exit_code = code; }

void TestEngine::post(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(task));
}

// main_thread_ is the thread that constructed the engine.
bool TestEngine::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Result<std::shared_ptr<EngineWindow>> TestEngine::create_window(const WindowOptions& options,
                                                                const std::vector<std::string>& page_scripts,
                                                                EngineWindow* related) {
  if (auto ok = check("create_window"); !ok) return std::unexpected(ok.error());
  // A related window must still have a live handle here; one removed by destroy_window is refused.
  if (related != nullptr && !handles_.contains(related->id())) return shell::fail("related window not found");
  // Ids start at 1 and only grow, so an id is never reused after a window is destroyed.
  WindowId id = next_id_++;
  WindowRecord record;
  record.id = id;
  record.options = options;
  record.page_scripts = page_scripts;
  record.visible = options.visible;
  // A hidden window never starts focused; a focused new one unfocuses all others, keeping at most
  // one focused.
  record.focused = options.visible && options.focused;
  if (record.focused) {
    for (auto& [other, other_record] : windows_) other_record.focused = false;
  }
  record.sticky = options.visible_on_all_workspaces;
  record.above = options.always_on_top || options.visible_on_all_workspaces;
  record.url =
      options.url.kind == WebviewUrl::Kind::AppPage ? "app://localhost/" + options.url.value : options.url.value;
  windows_.emplace(id, std::move(record));
  stacking.push_back(id);
  auto handle = std::make_shared<TestWindow>(*this, id);
  handles_.emplace(id, handle);
  // check ran before the record existed, so it could not add the label; it is appended only on
  // success, and a failed creation stays logged bare.
  calls.back() += " " + options.label;
  return std::shared_ptr<EngineWindow>(std::move(handle));
}

Result<void> TestWindow::do_show() {
  if (auto ok = engine_.check("show_window", id()); !ok) return ok;
  // Like the other operations below, this assumes the record still exists for this handle's id.
  engine_.find(id())->visible = true;
  return {};
}

Result<void> TestWindow::do_hide() {
  if (auto ok = engine_.check("hide_window", id()); !ok) return ok;
  WindowRecord* record = engine_.find(id());
  record->visible = false;
  // A hidden window loses the focus as well.
  record->focused = false;
  return {};
}

Result<void> TestWindow::do_unminimize() {
  if (auto ok = engine_.check("unminimize_window", id()); !ok) return ok;
  engine_.find(id())->minimized = false;
  return {};
}

Result<void> TestWindow::do_focus() {
  if (auto ok = engine_.check("focus_window", id()); !ok) return ok;
  // Exactly this window ends up focused; it is also shown, unminimized and moved to the top of the
  // stacking order.
  for (auto& [other, record] : engine_.windows_) record.focused = other == id();
  WindowRecord* record = engine_.find(id());
  record->visible = true;
  record->minimized = false;
  std::erase(engine_.stacking, id());
  engine_.stacking.push_back(id());
  return {};
}

Result<void> TestWindow::do_set_position(PhysicalPosition position) {
  if (auto ok = engine_.check("set_window_position", id()); !ok) return ok;
  engine_.find(id())->position = position;
  return {};
}

Result<bool> TestWindow::do_is_visible() {
  if (auto ok = engine_.check("is_window_visible", id()); !ok) return std::unexpected(ok.error());
  return engine_.find(id())->visible;
}

Result<void> TestWindow::do_navigate(const std::string& url) {
  if (auto ok = engine_.check("navigate_webview", id()); !ok) return ok;
  engine_.find(id())->url = url;
  // Counting a new document makes answers still pending for the old one be dropped in
  // send_page_command.
  engine_.find(id())->documents++;
  return {};
}

Result<void> TestWindow::do_request_user_attention() { return engine_.check("request_user_attention", id()); }

Result<NativeWindow> TestWindow::do_native_window() {
  if (auto ok = engine_.check("native_window", id()); !ok) return std::unexpected(ok.error());
  return NativeWindow{id()};
}

Result<void> TestWindow::do_set_visible_on_all_workspaces(bool all) {
  if (auto ok = engine_.check("set_visible_on_all_workspaces", id()); !ok) return ok;
  WindowRecord* record = engine_.find(id());
  record->sticky = all;
  // Turning sticky off keeps the window above only if its options asked for always-on-top.
  record->above = all || record->options.always_on_top;
  return {};
}

Result<void> TestWindow::do_set_over_full_screen(bool over) {
  if (auto ok = engine_.check("set_over_full_screen", id()); !ok) return ok;
  engine_.find(id())->over_full_screen = over;
  return {};
}

Result<void> TestWindow::do_evaluate_script(const std::string& script) {
  if (auto ok = engine_.check("evaluate_script", id()); !ok) return ok;
  engine_.find(id())->evaluated.push_back(script);
  return {};
}

Result<CursorPosition> TestEngine::cursor_position() {
  if (auto ok = check("cursor_position"); !ok) return std::unexpected(ok.error());
  // Until the test sets `cursor`, the position fails with "no pointer".
  if (!cursor) return shell::fail("no pointer");
  return *cursor;
}

Result<std::optional<Monitor>> TestEngine::monitor_at_point(CursorPosition point) {
  if (auto ok = check("monitor_at_point"); !ok) return std::unexpected(ok.error());
  for (const Monitor& monitor : monitors) {
    double left = monitor.position.x, top = monitor.position.y;
    // Monitors are half-open rectangles: one at x 0 with width 1920 contains x 1919.5 but not
    // 1920. Where monitors overlap, the first in the vector wins.
    if (point.x >= left && point.y >= top && point.x < left + monitor.size.width &&
        point.y < top + monitor.size.height) {
      return monitor;
    }
  }
  return std::optional<Monitor>{};
}

Result<std::optional<Monitor>> TestEngine::primary_monitor() {
  if (auto ok = check("primary_monitor"); !ok) return std::unexpected(ok.error());
  // An unset or out-of-range index answers no monitor rather than an error.
  if (!primary || *primary >= monitors.size()) return std::optional<Monitor>{};
  return monitors[*primary];
}

Result<void> TestEngine::create_tray(const TrayDescription& description) {
  if (auto ok = check("create_tray"); !ok) return ok;
  trays.push_back(description);
  return {};
}

void TestEngine::show_notification(const NotificationContent& content, std::function<void(Result<void>)> done) {
  auto ok = check("show_notification");
  // The notification is kept only on success, and `done` runs before this returns.
  if (ok) notifications.push_back(content);
  done(ok);
}

void TestEngine::watch_child(int pid, std::function<void(int wait_status)> done) {
  child_watches_.emplace_back([this, pid, done = std::move(done)]() mutable {
    int status = 0;
    // waitpid is retried only when interrupted; on any other error the status stays 0 and `done`
    // is still posted.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // `done` runs on whichever thread next drains the queue, not on this watch thread.
    post([done = std::move(done), status] { done(status); });
  });
}

Context make_test_context() {
  Context context;
  context.config.product_name = "Shell Test";
  context.config.version = "1.0.3";
  context.config.identifier = "org.example.shelltest";
  context.package_info.name = "Shell Test";
  context.package_info.version = SemVer{1, 0, 3, "", ""};
  context.package_info.package_name = "shell-test";
  return context;
}

TestApp build_test_app(AppBuilder builder, Context context, std::vector<std::string> launch_args) {
  TestEngine* engine = nullptr;
  // The factory records the engine it makes; `engine` stays null if build_app never calls it.
  builder.with_engine([&engine] {
    auto created = std::make_unique<TestEngine>();
    engine = created.get();
    return created;
  });
  auto app = build_app(std::move(builder), std::move(context), std::move(launch_args));
  if (!app) fatal("test app could not be built: " + app.error().message);
  auto events = std::make_shared<std::vector<SentEvent>>();
  // The observer's copy of the shared vector keeps it alive as long as either it or the TestApp
  // holds it.
  app->core().event_hub().add_observer(
      [events](std::string_view event, const std::optional<std::string>& label, const OrderedJson& payload) {
        events->push_back(SentEvent{std::string(event), label, payload});
      });
  return TestApp{*app, engine, events};
}

Result<Json> invoke_command(const AppHandle& app, std::string_view window_label, std::string_view command, Json args) {
  auto window = find_window(app, window_label);
  if (!window) return shell::fail("no window labelled " + std::string(window_label));
  // The answer, or none when the shell dropped it (its responder went without being called).
  struct Outcome {
    std::promise<std::optional<IpcResponse>> promise;
    bool set = false;
    // Whichever owner goes last fulfils the promise with no answer if the responder was never
    // called, so the future always becomes ready.
    ~Outcome() {
      if (!set) promise.set_value(std::nullopt);
    }
  };
  auto outcome = std::make_shared<Outcome>();
  auto future = outcome->promise.get_future();
  {
    PageCommand call(app, *window, std::string(command), std::move(args), [outcome](IpcResponse response) {
      outcome->set = true;
      outcome->promise.set_value(std::move(response));
    });
    // Reaches the command handler the way an allowed page call does.
    bool handled = app.core().commands().route(call);
    // A command that no route handled and nothing answered is answered "not found" here, so the
    // wait below ends.
    if (!handled && !call.answered()) call.answer(shell::fail("command " + shell::excerpt(command) + " not found"));
  }
  // With the PageCommand gone at the end of the block, dropping this reference leaves the shell's
  // responder copies as the only owners of the outcome.
  outcome.reset();
  auto* engine = dynamic_cast<TestEngine*>(&app.core().engine());
  // Polls every millisecond, running engine tasks so answers posted to the main loop can arrive;
  // there is no time limit.
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (engine) engine->drain();
  }
  std::optional<IpcResponse> response = future.get();
  if (!response) return shell::fail("the answer was dropped");
  Json value = Json::parse(response->body, nullptr, false);
  if (response->status == 200) return value;
  // An error whose body is a JSON string uses that string as the message; any other body is used
  // as it is.
  return shell::fail(value.is_string() ? value.get<std::string>() : response->body);
}

void TestEngine::destroy_window(std::string_view label, EngineHost& host) {
  WindowRecord* record = window(label);
  // An unknown label does nothing and sends no event.
  if (record == nullptr) return;
  WindowId id = record->id;
  windows_.erase(id);
  std::erase(stacking, id);
  if (auto handle = handles_.find(id); handle != handles_.end()) {
    handle->second->forget();
    handles_.erase(handle);
  }
  WindowEvent event{WindowEvent::Kind::Destroyed};
  // The host hears of the destruction only after the record, its stacking entry and its handle are
  // gone.
  host.on_window_event(id, event);
}

void TestEngine::send_page_command(WindowId window, IpcRequest request) {
  WindowRecord* record = find(window);
  EngineHost* host = host_.load();
  // Without the window or a host (run not yet called), the request is dropped unanswered.
  if (record == nullptr || host == nullptr) return;
  request.window = window;
  // The document count at sending time; an answer is kept only while the window still shows this
  // same document.
  std::size_t document = record->documents;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  host->on_ipc_request(std::move(request), [this, window, document, answered](IpcResponse response) {
    // exchange lets only the first answer through, even when answers race from several threads.
    if (answered->exchange(true)) return;  // the first answer counts
    post([this, window, document, response = std::move(response)]() mutable {
      WindowRecord* current = find(window);
      // Answers arrive only through drain, and are dropped when the window is gone, has navigated
      // since, or the response is streamed.
      if (current == nullptr || current->documents != document || response.streamed) return;
      current->answers.push_back(std::move(response.body));
    });
  });
}

Result<void> MemoryStream::write_line(std::string_view line) {
  // An armed failure takes precedence over everything else; once the stream has ended, lines are
  // silently discarded but the write still succeeds.
  if (failure) return shell::fail(*failure);
  if (finished) return shell::fail("a line was written after the answer was finished");
  if (!ended) lines.emplace_back(line);
  return {};
}

void MemoryStream::end() {
  if (ended) return;
  ended = true;
  // on_gone is moved out before it is called, so it runs at most once even if it calls end again.
  auto on_gone = std::move(on_gone_);
  if (on_gone) on_gone();
}

std::vector<Json> PageChannel::received() const {
  std::vector<Json> out;
  for (std::size_t i = 1; i < stream->lines.size(); ++i) {
    Json line = Json::parse(stream->lines[i]);
    for (const Json& handler : line.at("handlers")) {
      out.push_back(
          Json{{"handler", handler.at(0)},
               {"message", {{"event", line.at("event")}, {"id", handler.at(1)}, {"payload", line.at("payload")}}}});
    }
  }
  return out;
}

std::uint64_t PageChannel::bytes_written() const {
  std::uint64_t bytes = 0;
  // Each line counts with its newline: lines "ab" and "c" make 5 bytes.
  for (const std::string& line : stream->lines) bytes += line.size() + 1;
  return bytes;
}

namespace {

// Sends a request through the shell's request path and waits for its answer.
IpcResponse send_request(const AppHandle& app, IpcRequest request) {
  auto* engine = dynamic_cast<TestEngine*>(&app.core().engine());
  std::optional<IpcResponse> answer;
  app.core().on_ipc_request(std::move(request), [&answer](IpcResponse response) { answer = std::move(response); });
  // Drains at most 1000 times, and not at all when the engine is not a TestEngine; with no answer
  // by then, status 0 with an empty body is returned.
  for (int i = 0; i < 1000 && !answer && engine; ++i) engine->drain();
  return answer.value_or(IpcResponse{0, ""});
}

Result<Json> answer_of(const IpcResponse& response) {
  // Parses without throwing; turns a non-200 answer into an error in the same way invoke_command
  // does.
  Json value = Json::parse(response.body, nullptr, false);
  if (response.status == 200) return value;
  return shell::fail(value.is_string() ? value.get<std::string>() : response.body);
}

}  // namespace

Result<PageChannel> open_event_channel(const AppHandle& app, std::string_view window_label, std::string origin) {
  auto window = find_window(app, window_label);
  if (!window) return shell::fail("no window labelled " + std::string(window_label));
  IpcRequest request;
  request.window = window->id();
  request.command = std::string(event_protocol::kChannelCommand);
  request.origin = std::move(origin);
  std::shared_ptr<MemoryStream> stream;
  // The shell opens the stream through this callback only when it accepts the channel; otherwise
  // the answer it gave is turned into the error.
  request.open_stream = [&stream](std::function<void()> on_gone) -> Result<std::shared_ptr<PageStream>> {
    stream = std::make_shared<MemoryStream>(std::move(on_gone));
    return stream;
  };
  IpcResponse refused = send_request(app, std::move(request));
  if (!stream) return std::unexpected(answer_of(refused).error());
  if (stream->lines.empty()) return shell::fail("the channel was not named");
  // The first line must be a JSON object whose "channel" member is a string.
  return PageChannel{Json::parse(stream->lines.front()).at("channel").get<std::string>(), stream};
}

Result<PageChannel> attach_event_channel(const AppHandle& app, std::string_view window_label, std::string origin) {
  auto window = find_window(app, window_label);
  if (!window) return shell::fail("no window labelled " + std::string(window_label));
  std::shared_ptr<MemoryStream> stream;
  std::optional<IpcResponse> refused;
  PageCommand command(
      app, *window, std::string(event_protocol::kChannelCommand), Json::object(),
      [&refused](IpcResponse response) {
        // Streamed responses are ignored here because their content arrives through the stream;
        // only a plain refusal is kept.
        if (!response.streamed) refused = std::move(response);
      },
      std::move(origin),
      [&stream](std::function<void()> on_gone) -> Result<std::shared_ptr<PageStream>> {
        stream = std::make_shared<MemoryStream>(std::move(on_gone));
        return stream;
      });
  // Goes straight to the event hub, so no access check applies and no engine tasks are drained.
  app.core().event_hub().open_channel(command);
  if (!stream) return std::unexpected(answer_of(refused.value_or(IpcResponse{0, ""})).error());
  if (stream->lines.empty()) return shell::fail("the channel was not named");
  return PageChannel{Json::parse(stream->lines.front()).at("channel").get<std::string>(), stream};
}

Result<std::uint64_t> listen_on(const AppHandle& app, std::string_view window_label, const PageChannel& channel,
                                std::string_view event, std::uint64_t handler, Json target, std::string origin) {
  auto window = find_window(app, window_label);
  if (!window) return shell::fail("no window labelled " + std::string(window_label));
  IpcRequest request;
  request.window = window->id();
  request.command = std::string(event_protocol::kListenCommand);
  request.origin = std::move(origin);
  Json args = {{"event", event}, {"handler", handler}, {"channel", channel.name}, {"target", std::move(target)}};
  // The arguments travel as the JSON request body; a successful answer must be an unsigned
  // integer, the listener id.
  request.read_body = body_in_memory(args.dump());
  auto answer = answer_of(send_request(app, std::move(request)));
  if (!answer) return std::unexpected(answer.error());
  return answer->get<std::uint64_t>();
}

}  // namespace shell::testing
