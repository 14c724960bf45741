// The running application behind every AppHandle. Only the shell's own code and its
// components use this class directly; the system uses the free functions of app.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "shell/command_router.hpp"
#include "shell/event_hub.hpp"
#include "shell/main_thread.hpp"
#include "shell/window_registry.hpp"

namespace shell {

// Wires the shell's parts together (the window registry, the event hub and the command
// router), hosts the plug-ins and the tray's handlers, and runs, ends and restarts the loop.
class AppCore final : public EngineHost, public std::enable_shared_from_this<AppCore> {
 public:
  using BuiltinCommand = CommandRouter::BuiltinCommand;

  AppCore(AppBuilder builder, Context context, std::unique_ptr<Engine> engine);
  ~AppCore() override;

  Engine& engine() { return *engine_; }
  const Context& context() const { return context_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }
  const StateRegistry& states() const { return states_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }

  WindowRegistry& windows() { return windows_; }
  EventHub& event_hub() { return event_hub_; }
  CommandRouter& commands() { return router_; }

  // Hops to the main thread (callback, awaitable and blocking forms); see main_thread.hpp.
  MainThread& main_thread() { return main_thread_; }
  // Runs `task` on the main thread and waits for its result; in place when already there.
  // Once the loop has ended it answers the failure "the event loop has ended" at once
  // (see MainThread::call). Run-time tasks should `co_await main_thread().hop(task)` instead.
  template <class F>
  auto on_main(F&& task) -> std::invoke_result_t<F> {
    return main_thread_.call(std::forward<F>(task));
  }

  // For plug-ins: a command of the shell or a component under its full key ("plugin:x|y").
  void add_builtin_command(std::string key, BuiltinCommand command) {
    router_.add_builtin(std::move(key), std::move(command));
  }
  // Adds a script run at document start in every frame of every window created afterwards.
  void add_page_script(std::string source);

  // Creates a window on the main thread and keeps it under its label.
  Result<Window> create_window(WindowOptions options);
  std::optional<Window> window_by_label(std::string_view label);
  std::optional<Window> window_by_id(WindowId id);

  // How long the end of the application waits for running blocking jobs.
  static constexpr std::chrono::milliseconds kExitDrainBound{3000};

  int run(RunEventHook hook);
  // Asks the loop to end with `exit_code`; callable from any thread, returns at once.
  void exit(int exit_code);
  // Asks the loop to end and the program to start again in place of this process. From the
  // main thread it returns and the loop ends once control is back there; from any other
  // thread it never returns.
  void restart();

  // EngineHost
  void on_ready() override;
  void on_reopen(bool has_visible_windows) override;
  void on_open_urls(std::vector<std::string> urls) override;
  void on_window_event(WindowId window, WindowEvent& event) override;
  void on_page_committed(WindowId window) override;
  void on_web_process_ended(WindowId window) override;
  void on_ipc_request(IpcRequest request, IpcResponder respond) override;
  std::optional<AppPageResponse> on_app_page_request(std::string_view path) override;
  void on_tray_icon_event(std::string_view tray_id, std::string_view event) override;
  void on_tray_menu_event(std::string_view tray_id, std::string_view item_id) override;
  void on_exit(int exit_code) override;

  // Handlers for links handed to the process, in the order they were added.
  void add_open_urls_handler(std::function<void(const std::vector<std::string>&)> handler);
  const std::vector<std::string>& launch_urls() const { return launch_urls_; }

  void set_tray_handlers(std::string tray_id, std::function<void(AppHandle, std::string_view)> on_menu_item,
                         std::function<void(std::string_view)> on_icon_event);

 private:
  std::unique_ptr<Engine> engine_;
  MainThread main_thread_;
  Context context_;
  StateRegistry states_;
  std::vector<Plugin> plugins_;
  SetupHook setup_hook_;
  WindowEventHook window_event_hook_;
  RunEventHook run_event_hook_;
  // Declared after the engine: window handles go before the engine that made them.
  WindowRegistry windows_;
  EventHub event_hub_;
  CommandRouter router_;
  std::vector<std::string> page_scripts_;
  std::vector<std::function<void(const std::vector<std::string>&)>> open_urls_handlers_;
  std::vector<std::string> launch_urls_;
  std::string tray_id_;
  std::function<void(AppHandle, std::string_view)> tray_menu_handler_;
  std::function<void(std::string_view)> tray_icon_handler_;

  bool setup_done_ = false;
  std::atomic<bool> restart_requested_{false};
  friend Result<AppHandle> build_app(AppBuilder, Context, std::vector<std::string>);
  std::vector<std::string> launch_args_;
};

}  // namespace shell
