// The builder, the running application and the operations on windows, events and state.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <future>
#include <map>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/detail/bridge.hpp"
#include "shell/install.hpp"

namespace shell {

// Only the factory is stored here; the engine itself is not created until build_app.
AppBuilder new_app_builder(EngineFactory engine) { return AppBuilder(std::move(engine)); }

// Plugins are appended and keep their order; build_app later sets them up in that same order.
AppBuilder& add_plugin(AppBuilder& builder, Plugin plugin) {
  builder.plugins_.push_back(std::move(plugin));
  return builder;
}

// Each set_* call replaces any earlier value; it does not add a second handler.
AppBuilder& set_command_handler(AppBuilder& builder, CommandHandler handler) {
  builder.command_handler_ = std::move(handler);
  return builder;
}

AppBuilder& set_setup_hook(AppBuilder& builder, SetupHook hook) {
  builder.setup_hook_ = std::move(hook);
  return builder;
}

AppBuilder& set_window_event_hook(AppBuilder& builder, WindowEventHook hook) {
  builder.window_event_hook_ = std::move(hook);
  return builder;
}

void install_builtin_commands(AppCore& core);  // builtins.cpp

// The steps run in a fixed order: check the factory, create and initialise the engine, build the
// core from the builder's parts, record the launch arguments, install the built-in commands, then
// set up each plugin. The first failure ends the build and returns its error.
Result<AppHandle> build_app(AppBuilder builder, Context context, std::vector<std::string> launch_args) {
  if (!builder.engine_) return fail("no engine to build the application on");
  (void)launch_executable();  // pinned before an update can move the program folder
  std::unique_ptr<Engine> engine = builder.engine_();
  if (!engine) return fail("the engine could not be created");
  EngineConfig config{context.config.identifier, context.config.product_name,
                      std::string(context.package_info.package_name), launch_args};
  // The engine's own error is passed on unchanged.
  if (auto ready = engine->init(config); !ready) return std::unexpected(ready.error());
  auto core = std::make_shared<AppCore>(std::move(builder), std::move(context), std::move(engine));
  // The desktop hands links over as arguments; the deep-link component picks out the URLs.
  core->launch_urls_ = launch_args;
  core->launch_args_ = std::move(launch_args);
  install_builtin_commands(*core);
  for (const Plugin& plugin : core->plugins()) {
    if (!plugin.setup) continue;
    // The error text names the plugin, e.g. "failed to set up plugin tray: " followed by the
    // plugin's message.
    if (auto done = plugin.setup(*core); !done) {
      return fail("failed to set up plugin " + plugin.name + ": " + done.error().message);
    }
  }
  return core->handle();
}

int run_app(AppHandle app, RunEventHook hook) { return app.core().run(std::move(hook)); }

void exit_app(const AppHandle& app, int exit_code) { app.core().exit(exit_code); }

void restart_app(const AppHandle& app) { app.core().restart(); }

// The copy refers to the same core as the original handle.
AppHandle clone_app_handle(const AppHandle& app) { return app; }

std::vector<std::string> plugin_names(const AppHandle& app) {
  std::vector<std::string> names;
  for (const Plugin& plugin : app.core().plugins()) names.push_back(plugin.name);
  return names;
}

const StateRegistry& app_states(const AppHandle& app) { return app.core().states(); }

const std::string& get_config_identifier(const AppHandle& app) { return app.core().context().config.identifier; }

std::optional<Image> context_window_icon(const AppHandle& app) { return app.core().context().default_window_icon; }

const Context& app_context(const AppHandle& app) { return app.core().context(); }

Result<void> grant_capability(const AppHandle& app, const acl::Capability& capability) {
  const auto& checker = app.core().context().access_checker;
  // Grants fail unless the context carries an access checker.
  if (!checker) return fail("the application has no access checker");
  return checker->grant(capability);
}

Result<Window> new_webview_window(const AppHandle& app, WindowOptions options) {
  AppCore& core = app.core();
  // Window creation runs on the main thread through on_main; the options are moved into the job.
  return core.on_main(
      [&core, options = std::move(options)]() mutable { return core.create_window(std::move(options)); });
}

std::optional<Window> find_window(const AppHandle& app, std::string_view label) {
  return app.core().window_by_label(label);
}

namespace {
// The window's handle was resolved when the window was found; only the hop is left.
template <class F>
auto on_window(const Window& window, F&& operation) {
  // Every window operation below goes through this helper: the engine-window call runs through
  // on_main, and its Result is handed back as on_main answers it.
  return window.app().core().on_main([&window, &operation] { return operation(window.engine_window()); });
}
}  // namespace

Result<void> show_window(const Window& window) {
  return on_window(window, [](EngineWindow& handle) { return handle.show(); });
}
Result<void> hide_window(const Window& window) {
  return on_window(window, [](EngineWindow& handle) { return handle.hide(); });
}
Result<void> unminimize_window(const Window& window) {
  return on_window(window, [](EngineWindow& handle) { return handle.unminimize(); });
}
Result<void> focus_window(const Window& window) {
  return on_window(window, [](EngineWindow& handle) { return handle.focus(); });
}
Result<void> set_window_position(const Window& window, PhysicalPosition position) {
  return on_window(window, [position](EngineWindow& handle) { return handle.set_position(position); });
}
Result<bool> is_window_visible(const Window& window) {
  return on_window(window, [](EngineWindow& handle) { return handle.is_visible(); });
}
Result<void> navigate_webview(const Window& window, const std::string& url) {
  return on_window(window, [&url](EngineWindow& handle) { return handle.navigate(url); });
}
Result<NativeWindow> get_native_window(const Window& window) {
  return on_window(window, [](EngineWindow& handle) { return handle.native_window(); });
}
Result<void> set_visible_on_all_workspaces(const Window& window, bool all) {
  return on_window(window, [all](EngineWindow& handle) { return handle.set_visible_on_all_workspaces(all); });
}

Result<void> set_over_full_screen(const Window& window, bool over) {
  return on_window(window, [over](EngineWindow& handle) { return handle.set_over_full_screen(over); });
}

// This only marks the event. The window event hook receives the event by reference in
// on_window_event, and that is where this call takes effect.
void cancel_close(WindowEvent& event) { event.close_cancelled = true; }

Result<CursorPosition> get_cursor_position(const AppHandle& app) {
  AppCore& core = app.core();
  return core.on_main([&core] { return core.engine().cursor_position(); });
}
Result<std::optional<Monitor>> get_monitor_at_point(const AppHandle& app, CursorPosition point) {
  AppCore& core = app.core();
  return core.on_main([&core, point] { return core.engine().monitor_at_point(point); });
}
Result<std::optional<Monitor>> get_primary_monitor(const AppHandle& app) {
  AppCore& core = app.core();
  return core.on_main([&core] { return core.engine().primary_monitor(); });
}

Result<void> send_event_to_label(const AppHandle& app, std::string_view label, std::string_view event,
                                 const OrderedJson& payload) {
  // A label targets one window's listeners; send_event_to_all passes no target instead.
  return app.core().event_hub().emit(event, std::string(label), payload);
}

Result<void> send_event_to_all(const AppHandle& app, std::string_view event, const OrderedJson& payload) {
  return app.core().event_hub().emit(event, std::nullopt, payload);
}

Result<void> create_tray_icon(const AppHandle& app, const TrayDescription& description,
                              std::function<void(AppHandle, std::string_view)> on_menu_item,
                              std::function<void(std::string_view)> on_icon_event) {
  AppCore& core = app.core();
  // Creation and handler registration happen in the same main-thread job, and the handlers are
  // stored only after the engine created the tray successfully.
  return core.on_main([&]() -> Result<void> {
    if (auto created = core.engine().create_tray(description); !created) return created;
    // Only one tray id and one handler pair are kept, so a second tray replaces the handlers of
    // the first.
    core.set_tray_handlers(description.id, std::move(on_menu_item), std::move(on_icon_event));
    return {};
  });
}

// ---- AppCore ----

AppCore::AppCore(AppBuilder builder, Context context, std::unique_ptr<Engine> engine)
    : engine_(std::move(engine)),
      main_thread_(*engine_),
      context_(std::move(context)),
      states_(std::move(builder.states_)),
      plugins_(std::move(builder.plugins_)),
      setup_hook_(std::move(builder.setup_hook_)),
      window_event_hook_(std::move(builder.window_event_hook_)),
      event_hub_(main_thread_),
      router_(context_, windows_, std::move(builder.command_handler_)) {
  // The bridge script is always the first page script; add_page_script appends after it.
  page_scripts_.emplace_back(kBridgeScript);
}

AppCore::~AppCore() = default;

void AppCore::add_page_script(std::string source) { page_scripts_.push_back(std::move(source)); }

void AppCore::add_open_urls_handler(std::function<void(const std::vector<std::string>&)> handler) {
  open_urls_handlers_.push_back(std::move(handler));
}

void AppCore::set_tray_handlers(std::string tray_id, std::function<void(AppHandle, std::string_view)> on_menu_item,
                                std::function<void(std::string_view)> on_icon_event) {
  tray_id_ = std::move(tray_id);
  tray_menu_handler_ = std::move(on_menu_item);
  tray_icon_handler_ = std::move(on_icon_event);
}

Result<Window> AppCore::create_window(WindowOptions options) {
  // Creation fails with the window registry's own error; on success the kept parts are wrapped
  // with this core's handle.
  auto created = windows_.create(*engine_, options, page_scripts_);
  if (!created) return std::unexpected(created.error());
  return Window(handle(), created->id, std::move(created->label), std::move(created->handle));
}

// Each look-up builds a new Window value, and an unknown label answers none.
std::optional<Window> AppCore::window_by_label(std::string_view label) {
  auto kept = windows_.by_label(label);
  if (!kept) return std::nullopt;
  return Window(handle(), kept->id, std::move(kept->label), std::move(kept->handle));
}

std::optional<Window> AppCore::window_by_id(WindowId id) {
  auto kept = windows_.by_id(id);
  if (!kept) return std::nullopt;
  return Window(handle(), kept->id, std::move(kept->label), std::move(kept->handle));
}

int AppCore::run(RunEventHook hook) {
  // The hook is stored before the loop starts, because the engine calls back into on_ready,
  // on_reopen and on_exit, and those read it.
  run_event_hook_ = std::move(hook);
  int code = engine_->run(*this);
  // The loop has ended: hops still waiting for it are dropped, blocking jobs still waiting
  // are cancelled and running ones get a bounded time to return.
  main_thread_.close();
  Runtime::get().drain(kExitDrainBound);
  // restart() sets this flag before asking the loop to exit, so by the time the loop has ended it
  // is set.
  if (restart_requested_) {
    // Start the program again in place of this process: the executable at the path it was
    // started from, which after an update is the newly installed one.
    std::string program = launch_executable().string();
    // An empty program path skips exec and falls through to the failure report below.
    if (!program.empty()) {
      // argv[0] is the program path, followed by the original launch arguments and a null
      // terminator, which execv requires. The pointers stay valid because `program` and
      // launch_args_ outlive the call.
      std::vector<char*> argv;
      argv.push_back(program.data());
      for (std::string& arg : launch_args_) argv.push_back(arg.data());
      argv.push_back(nullptr);
      // execv replaces the process without flushing stdio buffers, so every open stream is flushed
      // first.
      std::fflush(nullptr);
      execv(program.c_str(), argv.data());
    }
    // Reached only when exec was skipped or failed, because execv returns only on failure.
    std::fprintf(stderr, "failed to restart the application\n");
    return 1;
  }
  return code;
}

void AppCore::exit(int exit_code) {
  // shared_from_this keeps the core alive until the posted job runs. The core is always created
  // with make_shared in build_app.
  main_thread_.post([self = shared_from_this(), exit_code] { self->engine_->request_exit(exit_code); });
}

void AppCore::restart() {
  restart_requested_ = true;
  exit(0);
  // On the main thread this returns, so the loop can go on and end; blocking here would stop it
  // forever.
  if (engine_->is_main_thread()) return;
  // The process is replaced once the loop has ended; the caller never resumes.
  std::promise<void> never;
  never.get_future().wait();
}

void AppCore::on_ready() {
  // The setup hook runs only on the first Ready. Later Ready events skip it but are still passed
  // to the run hook. A setup failure ends the process with status 1.
  if (!setup_done_) {
    setup_done_ = true;
    if (setup_hook_) {
      if (auto done = setup_hook_(handle()); !done) {
        fatal("error while running setup hook: " + done.error().message, 1);
      }
    }
  }
  if (run_event_hook_) run_event_hook_(handle(), RunEvent{RunEvent::Kind::Ready});
}

void AppCore::on_reopen(bool has_visible_windows) {
  if (run_event_hook_) run_event_hook_(handle(), RunEvent{RunEvent::Kind::Reopen, has_visible_windows});
}

void AppCore::on_open_urls(std::vector<std::string> urls) {
  for (const auto& handler : open_urls_handlers_) handler(urls);
}

void AppCore::on_window_event(WindowId id, WindowEvent& event) {
  auto window = window_by_id(id);
  // Events for ids no longer registered are ignored.
  if (!window) return;
  if (window_event_hook_) window_event_hook_(*window, event);
  // The hook sees Destroyed while the window is still registered; the window and its event
  // subscriptions are removed only afterwards.
  if (event.kind == WindowEvent::Kind::Destroyed) {
    windows_.remove(id);
    event_hub_.forget_window(id);
  }
}

void AppCore::on_page_committed(WindowId) {
  // Nothing to do: a document's listeners end with its event channel, which the engine ends
  // when the document goes.
}

void AppCore::on_web_process_ended(WindowId id) { event_hub_.forget_window(id); }

void AppCore::on_ipc_request(IpcRequest request, IpcResponder respond) {
  router_.dispatch(handle(), std::move(request), std::move(respond));
}

std::optional<AppPageResponse> AppCore::on_app_page_request(std::string_view path) {
  // Without an asset provider, every app-page request answers not found.
  if (!context_.assets) return std::nullopt;
  auto served = serve_embedded_pages(*context_.assets, path);
  if (!served) return std::nullopt;
  return AppPageResponse{std::move(served->bytes), std::move(served->mime_type)};
}

void AppCore::on_tray_icon_event(std::string_view tray_id, std::string_view event) {
  // Events for any other tray id, or arriving when no handler is set, are dropped.
  if (tray_id == tray_id_ && tray_icon_handler_) tray_icon_handler_(event);
}

void AppCore::on_tray_menu_event(std::string_view tray_id, std::string_view item_id) {
  if (tray_id == tray_id_ && tray_menu_handler_) tray_menu_handler_(handle(), item_id);
}

void AppCore::on_exit(int exit_code) {
  // The run hook sees Exit with the code before the main-thread queue closes; run() closes the
  // queue again once the loop has returned.
  if (run_event_hook_) run_event_hook_(handle(), RunEvent{RunEvent::Kind::Exit, false, exit_code});
  main_thread_.close();
}

}  // namespace shell
