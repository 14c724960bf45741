// An in-memory engine for unit tests of the system's logic: windows are records, the pointer
// and monitors are set by the test, and any operation can be made to fail on demand.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/engine.hpp"

namespace shell::testing {

struct WindowRecord {
  WindowId id = 0;
  WindowOptions options;
  std::vector<std::string> page_scripts;
  bool visible = false;
  bool minimized = false;
  bool focused = false;                      // holds the input focus; at most one window does
  bool sticky = false;                       // on every workspace
  bool above = false;                        // kept above other windows
  bool over_full_screen = false;             // also over a focused full-screen window
  std::optional<PhysicalPosition> position;  // none until moved
  std::string url;                           // last page loaded
  std::size_t documents = 1;                 // documents loaded in the main frame, page scripts run in each
  std::vector<std::string> evaluated;        // scripts run in it
  // The bodies of the answers its documents received to the page commands they sent
  // (TestEngine::send_page_command), in order.
  std::vector<std::string> answers;
};

class TestEngine;

// A window's handle: operations reach the engine's record of the window.
class TestWindow final : public EngineWindow {
 public:
  TestWindow(TestEngine& engine, WindowId id) : EngineWindow(id), engine_(engine) {}
  // The engine took the window away.
  void forget() { mark_destroyed(); }

 private:
  Result<void> do_show() override;
  Result<void> do_hide() override;
  Result<void> do_unminimize() override;
  Result<void> do_focus() override;
  Result<void> do_set_position(PhysicalPosition position) override;
  Result<bool> do_is_visible() override;
  Result<void> do_navigate(const std::string& url) override;
  Result<void> do_request_user_attention() override;
  Result<NativeWindow> do_native_window() override;
  Result<void> do_set_visible_on_all_workspaces(bool all) override;
  Result<void> do_set_over_full_screen(bool over) override;
  Result<void> do_evaluate_script(const std::string& script) override;

  TestEngine& engine_;
};

class TestEngine final : public Engine {
 public:
  TestEngine() = default;
  ~TestEngine() override;
  // Operation names accepted by `fail`: "init", "create_window", "show_window", "hide_window",
  // "unminimize_window", "focus_window", "set_window_position", "is_window_visible",
  // "navigate_webview", "request_user_attention", "native_window", "evaluate_script",
  // "cursor_position", "monitor_at_point", "primary_monitor", "create_tray", "show_notification".
  void fail(std::string operation, std::string text = "engine failure") {
    failures_[std::move(operation)] = std::move(text);
  }
  void succeed(const std::string& operation) { failures_.erase(operation); }

  std::optional<CursorPosition> cursor;
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;  // index into monitors
  std::vector<std::string> calls;      // "show_window incoming-call", in call order
  std::vector<TrayDescription> trays;
  std::vector<WindowId> stacking;  // bottom to top

  WindowRecord* window(std::string_view label);
  const std::map<WindowId, WindowRecord>& windows() const { return windows_; }

  // Runs the queued main-loop tasks (tasks posted from other threads).
  void drain();
  // How many main-loop tasks wait to run.
  std::size_t queued();
  // Takes the window away as a user closing it would, and tells `host` it is gone.
  void destroy_window(std::string_view label, EngineHost& host);
  // Sends `request` to the host from the window's current document, as its page would. As
  // engine.hpp says, the first answer counts and reaches the loop through `post`, and there
  // the window's `answers` unless the document has gone meanwhile (the window closed, or a
  // navigation replaced it). The answer must come while the engine lives.
  void send_page_command(WindowId window, IpcRequest request);
  // The host the shell installed when `run` was called.
  EngineHost* host() const { return host_.load(); }

  // Engine
  Result<void> init(const EngineConfig& config) override;
  int run(EngineHost& host) override;  // calls on_ready, then drains until exit is requested
  void request_exit(int exit_code) override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  Result<std::shared_ptr<EngineWindow>> create_window(const WindowOptions& options,
                                                      const std::vector<std::string>& page_scripts,
                                                      EngineWindow* related) override;
  Result<CursorPosition> cursor_position() override;
  Result<std::optional<Monitor>> monitor_at_point(CursorPosition point) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<void> create_tray(const TrayDescription& description) override;
  // Answers at once: success, or the failure set for "show_notification".
  void show_notification(const NotificationContent& content, std::function<void(Result<void>)> done) override;
  std::vector<NotificationContent> notifications;  // every notification shown
  // Waits for the child on a thread of its own and posts `done` to the main-loop queue.
  void watch_child(int pid, std::function<void(int wait_status)> done) override;

  EngineConfig config;
  std::optional<int> exit_code;

 private:
  friend class TestWindow;
  Result<void> check(const std::string& operation, WindowId window = 0);
  WindowRecord* find(WindowId id);

  std::map<std::string, std::string> failures_;
  std::map<WindowId, WindowRecord> windows_;
  std::map<WindowId, std::shared_ptr<TestWindow>> handles_;
  WindowId next_id_ = 1;
  std::atomic<EngineHost*> host_{nullptr};  // read by test threads waiting for the loop
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::vector<std::thread> child_watches_;  // joined when the engine goes
};

// An event the shell sent to pages, as tests observe it.
struct SentEvent {
  std::string event;
  std::optional<std::string> label;  // none: sent to all
  OrderedJson payload;
};

// A built application over a TestEngine, ready as if the event loop had started.
struct TestApp {
  AppHandle app;
  TestEngine* engine = nullptr;                    // owned by the app
  std::shared_ptr<std::vector<SentEvent>> events;  // every event sent, in order
};

// A context with a neutral test identity and no access rules or pages; enough for logic tests.
Context make_test_context();

// Builds `builder` over a new TestEngine. The setup hook does not run: call
// `app.core().on_ready()` (or the hook itself) when a test wants it. `launch_args` are the
// process arguments the app is built with (where launch links come from).
TestApp build_test_app(AppBuilder builder = new_app_builder(nullptr), Context context = make_test_context(),
                       std::vector<std::string> launch_args = {});

// Calls a command through the shell's command handler, as a page of `window_label` would,
// and answers the page's result (an error for a refusal; "the answer was dropped" when the
// shell dropped it). Skips the access check. Runs the engine's queued tasks while it waits.
Result<Json> invoke_command(const AppHandle& app, std::string_view window_label, std::string_view command, Json args);

// The answer stream of a page's event channel, kept in memory.
class MemoryStream final : public PageStream {
 public:
  explicit MemoryStream(std::function<void()> on_gone) : on_gone_(std::move(on_gone)) {}
  Result<void> write_line(std::string_view line) override;
  void finish() override { finished = true; }

  std::vector<std::string> lines;      // every line written, the channel's name first
  std::optional<std::string> failure;  // set: writes fail with this text
  bool ended = false;
  bool finished = false;  // the shell ended the answer after its last line
  // The document goes, as when it navigates away or its frame is removed.
  void end();

 private:
  std::function<void()> on_gone_;
};

// A document's event channel as the page bridge holds it.
struct PageChannel {
  std::string name;
  std::shared_ptr<MemoryStream> stream;
  // The events received so far, as the document's listeners receive them: {handler, message},
  // one for each handler a line names.
  std::vector<Json> received() const;
  // Every byte written into the channel, as the page's bridge counts what it reads.
  std::uint64_t bytes_written() const;
};

// Opens an event channel for a document of `window_label` with origin `origin`, through the
// shell's request path (the access check included).
Result<PageChannel> open_event_channel(const AppHandle& app, std::string_view window_label,
                                       std::string origin = "app://localhost");

// Opens an event channel for a document of `window_label` directly through the event hub, as
// the shell does for a caller it has let through (no access check): for tests of an
// application whose context carries no access rules.
Result<PageChannel> attach_event_channel(const AppHandle& app, std::string_view window_label,
                                         std::string origin = "app://localhost");

// Registers a listener on `channel`, as the bridge's listen does (through the access check);
// answers the listener id.
Result<std::uint64_t> listen_on(const AppHandle& app, std::string_view window_label, const PageChannel& channel,
                                std::string_view event, std::uint64_t handler, Json target = nullptr,
                                std::string origin = "app://localhost");

}  // namespace shell::testing
