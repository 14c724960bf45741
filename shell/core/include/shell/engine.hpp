// The engine interface: everything the shell needs from a windowing system and a web engine.
// `gtk/` implements it with GTK 3 + WebKitGTK; `testing/` implements it in memory.
// Every method except `post` and `is_main_thread` is called on the main thread only; the shell
// marshals calls from other threads before they reach an engine.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"
#include "shell/types.hpp"

namespace shell {

// What every operation on a window that is not (or no longer) there fails with.
inline constexpr std::string_view kWindowNotFoundText = "window not found";

// A page command as it arrives from a web view.
// Header in which the page bridge reports the calling frame's URL.
inline constexpr std::string_view kFrameUrlHeader = "Shell-Frame-Url";

// The largest request body a page command may carry; a longer one is answered 413 unread.
inline constexpr std::size_t kMaxCommandBodyBytes = 4 * 1024 * 1024;

// Reads the request body (the JSON arguments), stopping after `limit` + 1 bytes: a longer
// result means the body exceeds `limit` and the rest was never read. Called at most once, on
// the main thread, before the request is answered.
using IpcBodyReader = std::function<Result<std::string>(std::size_t limit)>;

// A reader over a body that is already in memory.
IpcBodyReader body_in_memory(std::string body);

// A long-lived answer to one page command: each line written reaches the calling document as
// it is written, until the document goes. Written on the main thread only.
class PageStream {
 public:
  virtual ~PageStream() = default;  // ends the answer at once, dropping what was not taken
  // Queues one line (without a newline); a failure is the engine's text. Writing into a
  // document that has gone does nothing.
  virtual Result<void> write_line(std::string_view line) = 0;
  // Ends the answer once every line written so far has been handed to the document (or the
  // document has gone). Nothing may be written after it; `on_gone` is not called for this
  // end. The engine keeps what it still has to hand over, also after its owner releases it.
  virtual void finish() = 0;
};

// Answers the request with a stream. `on_gone` runs once, on the main thread, when the calling
// document no longer reads it (it went, or it stopped reading); it may destroy the stream.
using PageStreamOpener = std::function<Result<std::shared_ptr<PageStream>>(std::function<void()> on_gone)>;

struct IpcRequest {
  WindowId window = 0;
  std::string command;                   // the command key, already percent-decoded
  std::optional<std::string> origin;     // the engine-set Origin header, absent when none
  std::optional<std::string> frame_url;  // the URL the calling frame reports of itself
  IpcBodyReader read_body;               // none: an empty body
  PageStreamOpener open_stream;          // none: this engine cannot stream answers
};

struct IpcResponse {
  // 200 with a JSON value; 400 with the failure text as a JSON string; 413 (with the text
  // too) for a body over the shell's bound.
  int status = 200;
  std::string body;
  // The request was answered with a stream when the stream opened (PageStreamOpener): the
  // engine sends nothing more for it.
  bool streamed = false;
};

using IpcResponder = std::function<void(IpcResponse)>;

// An answer for one address of the built-in app-page scheme.
struct AppPageResponse {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

struct TrayMenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  std::string accelerator;  // e.g. "CmdOrCtrl+Q"; empty for none
};

// A desktop notification of the shell's notification component.
struct NotificationContent {
  std::string title;
  std::string body;
};

// A tray icon as the engine shows it: its id, tooltip, menu, whether a primary click opens
// the menu, and its image.
struct TrayDescription {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = true;
  std::optional<Image> icon;
};

// Calls from the engine into the shell, always on the main thread.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  virtual void on_ready() = 0;
  virtual void on_reopen(bool has_visible_windows) = 0;
  // Links handed to this process (at launch, or by a later launch of the program).
  virtual void on_open_urls(std::vector<std::string> urls) = 0;
  virtual void on_window_event(WindowId window, WindowEvent& event) = 0;
  // A new document has replaced the one in the window's main frame.
  virtual void on_page_committed(WindowId window) = 0;
  // The web process that served the window's documents has ended; they are all gone. The
  // engine loads the window's first page again by itself.
  virtual void on_web_process_ended(WindowId window) = 0;
  // The road of an answer has one window check and one hop. The shell checks: it calls
  // `respond` only while the calling window is open and the loop runs. The engine hops:
  // `respond` may be called later, from any thread, and more than once (the first answer
  // counts); the engine takes the answer to the loop with its own `post`, never inside the
  // call, and there hands it to the calling document, which gets nothing when it has gone
  // meanwhile (its window closed, a new document replaced it, its web process ended).
  virtual void on_ipc_request(IpcRequest request, IpcResponder respond) = 0;
  // `path` is the request URL's path on the app-page origin, without query or fragment.
  virtual std::optional<AppPageResponse> on_app_page_request(std::string_view path) = 0;
  virtual void on_tray_icon_event(std::string_view tray_id, std::string_view event) = 0;
  virtual void on_tray_menu_event(std::string_view tray_id, std::string_view item_id) = 0;
  virtual void on_exit(int exit_code) = 0;
};

struct EngineConfig {
  std::string application_id;
  std::string product_name;
  std::string program_name;              // names the program to the desktop (window class)
  std::vector<std::string> launch_args;  // argv without the program name
};

// One window of an engine with its web view, as the engine hands it to the shell. The shell
// looks a window up by label or id once, above the engine, and then calls its handle
// directly. Called on the main thread only. Every operation of a window the engine has
// destroyed fails with "window not found" and changes nothing; that check is made here, once,
// for every engine, which implements the `do_` operations for a window it still holds.
// Positions and sizes are physical pixels of the whole virtual screen, monitor scale already
// applied. tests/conformance holds these rules against both engines.
class EngineWindow {
 public:
  explicit EngineWindow(WindowId id) : id_(id) {}
  virtual ~EngineWindow() = default;
  EngineWindow(const EngineWindow&) = delete;
  EngineWindow& operator=(const EngineWindow&) = delete;

  // The engine's id of the window, unique for the engine's life (never used again).
  WindowId id() const { return id_; }
  // Whether the engine has destroyed the window (closed by the user, or the engine ended).
  bool destroyed() const { return destroyed_.load(); }

  // Shows the window without asking for the input focus; a window kept on every workspace is
  // made so again (and kept above) after each show.
  // Showing a shown window changes nothing.
  Result<void> show() { return held() ? do_show() : not_found(); }
  // Hides the window; it and its page stay, with their state, until shown again.
  Result<void> hide() { return held() ? do_hide() : not_found(); }
  // Takes the window out of its minimised state; a hidden window stays hidden.
  Result<void> unminimize() { return held() ? do_unminimize() : not_found(); }
  // Shows the window if needed, raises it and asks for the input focus (the window manager
  // may still refuse it); workspace state is applied again as after a show.
  Result<void> focus() { return held() ? do_focus() : not_found(); }
  // Moves the window's outer frame so that its top-left corner is at `position`.
  Result<void> set_position(PhysicalPosition position) { return held() ? do_set_position(position) : not_found(); }
  // Whether the window is shown (not hidden); a minimised or covered window counts as shown.
  Result<bool> is_visible() {
    if (!held()) return not_found();
    return do_is_visible();
  }
  // Loads `url` in the main frame; the page scripts run again in the new document.
  Result<void> navigate(const std::string& url) { return held() ? do_navigate(url) : not_found(); }
  // Marks the window as wanting the user's attention (urgency); takes no focus.
  Result<void> request_user_attention() { return held() ? do_request_user_attention() : not_found(); }
  // The platform handle for the platform layer; valid while the window exists.
  Result<NativeWindow> native_window() {
    if (!held()) return not_found();
    return do_native_window();
  }
  // true: keeps the window on every workspace and above other windows, also after it is
  // hidden and shown again. false: one workspace, and keep-above as the window was created.
  Result<void> set_visible_on_all_workspaces(bool all) {
    return held() ? do_set_visible_on_all_workspaces(all) : not_found();
  }
  // true: asks the window manager to show the window also over a full-screen window that has
  // the focus, where it has a way to be asked; takes effect from the window's next show on.
  Result<void> set_over_full_screen(bool over) { return held() ? do_set_over_full_screen(over) : not_found(); }
  // Runs `script` in the main frame of the window's web view, later on the main loop; its
  // result and its failures inside the page are not reported.
  Result<void> evaluate_script(const std::string& script) { return held() ? do_evaluate_script(script) : not_found(); }

 protected:
  // Called by the engine once the native window is gone; every later operation fails.
  void mark_destroyed() { destroyed_.store(true); }

  virtual Result<void> do_show() = 0;
  virtual Result<void> do_hide() = 0;
  virtual Result<void> do_unminimize() = 0;
  virtual Result<void> do_focus() = 0;
  virtual Result<void> do_set_position(PhysicalPosition position) = 0;
  virtual Result<bool> do_is_visible() = 0;
  virtual Result<void> do_navigate(const std::string& url) = 0;
  virtual Result<void> do_request_user_attention() = 0;
  virtual Result<NativeWindow> do_native_window() = 0;
  virtual Result<void> do_set_visible_on_all_workspaces(bool all) = 0;
  virtual Result<void> do_set_over_full_screen(bool over) = 0;
  virtual Result<void> do_evaluate_script(const std::string& script) = 0;

 private:
  bool held() const { return !destroyed(); }
  static std::unexpected<Error> not_found() { return fail(std::string(kWindowNotFoundText)); }

  const WindowId id_;
  std::atomic<bool> destroyed_{false};
};

// The contract below holds for every engine; the shell's rules (labels, marshalling, access)
// live above it.
class Engine {
 public:
  virtual ~Engine() = default;

  // Prepares the engine (no window yet): a display must be open and the session bus reachable.
  // A failure means the shell cannot be built; its text says which of the two is missing.
  virtual Result<void> init(const EngineConfig& config) = 0;
  // Runs the event loop on the calling (main) thread until the process should end;
  // answers the exit code. Calls `host.on_ready()` once when the loop is ready, and
  // `host.on_exit(code)` once after the loop has ended (not for a second launch that only
  // handed its arguments to the first).
  virtual int run(EngineHost& host) = 0;
  // Ends the loop with `exit_code` once the current main-loop task returns.
  virtual void request_exit(int exit_code) = 0;
  // Queues `task` on the main loop; callable from any thread. It never runs inside `post`,
  // also when called from the main thread. Tasks queued when the loop ends may never run.
  virtual void post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  // Creates the window with its web view and starts loading `options.url`; shown at once only
  // when `options.visible`. The label is unique and `options.related_to` resolved, both above
  // the engine: `related` is that window (none when the option is unset), whose web process
  // the new view shares; a destroyed `related` is refused. `page_scripts` run at document
  // start in every frame, before `options.initialization_script` (which runs in the frames
  // it names). Window events for the new window name `id()` of the handle answered.
  virtual Result<std::shared_ptr<EngineWindow>> create_window(const WindowOptions& options,
                                                              const std::vector<std::string>& page_scripts,
                                                              EngineWindow* related) = 0;

  // The pointer's position; a failure when the engine cannot tell.
  virtual Result<CursorPosition> cursor_position() = 0;
  // The monitor whose area holds `point`, none when no monitor does.
  virtual Result<std::optional<Monitor>> monitor_at_point(CursorPosition point) = 0;
  // The monitor the desktop names primary, none when it names none.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // Shows a tray icon with its menu; item and icon events reach the host's tray callbacks.
  virtual Result<void> create_tray(const TrayDescription& description) = 0;

  // Shows a desktop notification. `done` is called once, later, on the main thread, with
  // success or the notification service's error.
  virtual void show_notification(const NotificationContent& content, std::function<void(Result<void>)> done) = 0;

  // Waits for the child process `pid` of this process to end while the loop goes on, then
  // calls `done` once, later, on the main thread, with its wait status as waitpid reports it.
  // The engine reaps the child: nothing else may wait for it. If the loop ends first, `done`
  // may never be called.
  virtual void watch_child(int pid, std::function<void(int wait_status)> done) = 0;
};

}  // namespace shell
