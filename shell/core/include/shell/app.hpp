// The application shell: builder, running application, windows by label, events and hooks.
// The free functions carry the names the rest of the program uses for each operation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "shell/context.hpp"
#include "shell/engine.hpp"
#include "shell/error.hpp"
#include "shell/json.hpp"
#include "shell/state.hpp"
#include "shell/types.hpp"

namespace shell {

class AppCore;
class PageCommand;

// A cheap, copyable handle to the running application, usable from any thread.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppCore& core() const { return *core_; }
  explicit operator bool() const = delete;
  bool valid() const { return core_ != nullptr; }

 private:
  std::shared_ptr<AppCore> core_;
};

// A window the shell keeps under its label, with its engine handle resolved when it was found.
// Once the window has closed, every operation on it fails with "window not found".
class Window {
 public:
  Window(AppHandle app, WindowId id, std::string label, std::shared_ptr<EngineWindow> handle)
      : app_(std::move(app)), id_(id), label_(std::move(label)), handle_(std::move(handle)) {}
  const std::string& label() const { return label_; }
  WindowId id() const { return id_; }
  const AppHandle& app() const { return app_; }
  // The engine's window; used on the main thread only.
  EngineWindow& engine_window() const { return *handle_; }

 private:
  AppHandle app_;
  WindowId id_;
  std::string label_;
  std::shared_ptr<EngineWindow> handle_;
};

// A shell component ("plugin"): a name, its options and what it adds to the running app.
struct Plugin {
  std::string name;
  Json options = Json::object();
  // Runs when the shell is built; may install page scripts and command handlers.
  std::function<Result<void>(AppCore&)> setup;
};

using EngineFactory = std::function<std::unique_ptr<Engine>()>;
// Answers true when it handled (or will answer) the command.
using CommandHandler = std::function<bool(PageCommand&)>;
using SetupHook = std::function<Result<void>(AppHandle)>;
using WindowEventHook = std::function<void(const Window&, WindowEvent&)>;
using RunEventHook = std::function<void(AppHandle, const RunEvent&)>;

class AppBuilder {
 public:
  explicit AppBuilder(EngineFactory engine) : engine_(std::move(engine)) {}
  // Replaces the engine the application will be built on.
  AppBuilder& with_engine(EngineFactory engine) {
    engine_ = std::move(engine);
    return *this;
  }

 private:
  friend AppBuilder& add_plugin(AppBuilder&, Plugin);
  friend AppBuilder& set_command_handler(AppBuilder&, CommandHandler);
  friend AppBuilder& set_setup_hook(AppBuilder&, SetupHook);
  friend AppBuilder& set_window_event_hook(AppBuilder&, WindowEventHook);
  template <class T>
  friend AppBuilder& manage_state(AppBuilder&, std::shared_ptr<T>);
  friend class AppCore;
  friend Result<AppHandle> build_app(AppBuilder, Context, std::vector<std::string>);

  EngineFactory engine_;
  std::vector<Plugin> plugins_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
  WindowEventHook window_event_hook_;
  StateRegistry states_;
};

AppBuilder new_app_builder(EngineFactory engine);
AppBuilder& add_plugin(AppBuilder& builder, Plugin plugin);
AppBuilder& set_command_handler(AppBuilder& builder, CommandHandler handler);
AppBuilder& set_setup_hook(AppBuilder& builder, SetupHook hook);
AppBuilder& set_window_event_hook(AppBuilder& builder, WindowEventHook hook);
// Registers a shared state by its type; registering a type twice is fatal.
template <class T>
AppBuilder& manage_state(AppBuilder& builder, std::shared_ptr<T> state) {
  builder.states_.manage<T>(std::move(state));
  return builder;
}

// Builds the application from the builder and the generated context; `launch_args` are the
// process arguments without the program name.
Result<AppHandle> build_app(AppBuilder builder, Context context, std::vector<std::string> launch_args = {});
// Runs the event loop on the calling thread: on ready, the setup hook runs once (a failure ends
// the process through the setup-failure report), then every run event goes to `hook`.
// Answers the exit code once the loop has ended.
int run_app(AppHandle app, RunEventHook hook);
// Asks the event loop to end with `exit_code`; callable from any thread, returns at once.
// Once the loop has ended, hops to it are dropped (their waiters released), waiting blocking
// jobs are cancelled and running ones get a bounded time to return before run_app returns.
void exit_app(const AppHandle& app, int exit_code);
// Ends the event loop as exit_app does and starts the program again in place of this
// process. Called from any thread but the main one, it never returns.
void restart_app(const AppHandle& app);
AppHandle clone_app_handle(const AppHandle& app);

// Registered plug-in names, in registration order.
std::vector<std::string> plugin_names(const AppHandle& app);

// The shared states registered on the builder; read from any thread.
const StateRegistry& app_states(const AppHandle& app);
// The state registered for T, or null when none was.
template <class T>
T* try_get_state(const AppHandle& app) {
  return app_states(app).try_get<T>();
}
// The state registered for T; a type never registered is fatal.
template <class T>
T& get_state(const AppHandle& app) {
  T* state = try_get_state<T>(app);
  if (state == nullptr) fatal(std::string("state not managed for type ") + typeid(T).name());
  return *state;
}

// Configuration.
const std::string& get_config_identifier(const AppHandle& app);
std::optional<Image> context_window_icon(const AppHandle& app);
const Context& app_context(const AppHandle& app);
Result<void> grant_capability(const AppHandle& app, const acl::Capability& capability);

// Windows. Called on the main thread; other threads are marshalled there.
Result<Window> new_webview_window(const AppHandle& app, WindowOptions options);
std::optional<Window> find_window(const AppHandle& app, std::string_view label);
Result<void> show_window(const Window& window);
Result<void> hide_window(const Window& window);
Result<void> unminimize_window(const Window& window);
Result<void> focus_window(const Window& window);
Result<void> set_window_position(const Window& window, PhysicalPosition position);
Result<bool> is_window_visible(const Window& window);
Result<void> navigate_webview(const Window& window, const std::string& url);
Result<NativeWindow> get_native_window(const Window& window);
Result<void> set_visible_on_all_workspaces(const Window& window, bool all);
Result<void> set_over_full_screen(const Window& window, bool over);
void cancel_close(WindowEvent& event);
Result<CursorPosition> get_cursor_position(const AppHandle& app);
Result<std::optional<Monitor>> get_monitor_at_point(const AppHandle& app, CursorPosition point);
Result<std::optional<Monitor>> get_primary_monitor(const AppHandle& app);

// Events to pages. Callable from any thread.
Result<void> send_event_to_label(const AppHandle& app, std::string_view label, std::string_view event,
                                 const OrderedJson& payload);
Result<void> send_event_to_all(const AppHandle& app, std::string_view event, const OrderedJson& payload);

// Tray.
Result<void> create_tray_icon(const AppHandle& app, const TrayDescription& description,
                              std::function<void(AppHandle, std::string_view)> on_menu_item,
                              std::function<void(std::string_view)> on_icon_event);

}  // namespace shell
