// The GTK + WebKitGTK engine. Internal to this folder; the public factory is in
// include/shell/gtk/engine.hpp.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gobject_ptr.hpp"
#include "shell/engine.hpp"

namespace shell::gtk {

class GtkEngine;
class Tray;

// One window of the engine: a GtkWindow holding one WebKitWebView. The engine keeps it while
// the native window exists; the shell holds it as the window's handle.
class GtkEngineWindow final : public EngineWindow {
 public:
  GtkEngineWindow(WindowId id, GtkEngine& engine) : EngineWindow(id), engine_(&engine) {}

  std::string label;
  ToplevelPtr window;
  WebKitWebView* view = nullptr;  // a child of `window`
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool sticky = false;                    // kept on every workspace, applied again after each show
  bool focus_when_mapped = false;         // focus_window showed it: ask for the focus once it is mapped
  guint32 focus_time = GDK_CURRENT_TIME;  // the time focus_window asked with
  bool hide_pending = false;              // hide_window on the focused window: unmapped at the turn's end
  bool over_full_screen = false;          // typed for the window managers that keep it over full screen
  bool first_load_finished = false;
  gint64 last_load_change_us = 0;  // monotonic time of the view's last load event
  // A view sharing another window's web process waits for that window to be done loading
  // before it loads its own first page (see create_window): the window it waits for, and the
  // address to load.
  WindowId waits_for = 0;
  std::string deferred_address;
  std::string first_address;  // loaded again when the web process ends

  // The native window is gone (destroyed by GTK, or taken down with the engine).
  void forget() {
    mark_destroyed();
    view = nullptr;
    engine_ = nullptr;
  }
  // Window managers drop "sticky" when a window is hidden; both are set again after a show.
  void apply_workspace_state();
  // Writes the window's type list (_NET_WM_WINDOW_TYPE) once it has a native window.
  void apply_window_type();

 private:
  Result<void> do_show() override;
  Result<void> do_hide() override;
  Result<void> do_unminimize() override;
  Result<void> do_focus() override;
  Result<void> do_set_position(PhysicalPosition position) override;  // monitors.cpp
  Result<bool> do_is_visible() override;
  Result<void> do_navigate(const std::string& url) override;
  Result<void> do_request_user_attention() override;
  Result<NativeWindow> do_native_window() override;
  Result<void> do_set_visible_on_all_workspaces(bool all) override;
  Result<void> do_set_over_full_screen(bool over) override;
  Result<void> do_evaluate_script(const std::string& script) override;

  GtkEngine* engine_;  // the engine that holds the window; none once forgotten
};

// Lets work that outlives a call (late IPC answers) find out whether the engine still exists.
struct EngineLife {
  class GtkEngine* engine = nullptr;
};

class GtkEngine final : public Engine {
 public:
  GtkEngine();
  ~GtkEngine() override;

  Result<void> init(const EngineConfig& config) override;
  int run(EngineHost& host) override;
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
  void show_notification(const NotificationContent& content, std::function<void(Result<void>)> done) override;
  void watch_child(int pid, std::function<void(int wait_status)> done) override;  // processes.cpp

  // For the scheme handlers (schemes.cpp).
  EngineHost* host() const { return host_; }
  std::optional<WindowId> window_of_view(const WebKitWebView* view) const;
  const std::weak_ptr<EngineLife> life() const { return life_; }

  // For the tray (status_notifier_item.cpp). Runs `handle` (a call into the host) for a user's action that
  // reaches the engine other than as an event of the display: a click in the tray's menu
  // comes over D-Bus, with the display's time of the click. A window focused meanwhile asks
  // for the focus with that time, so that the window manager and the X server weigh the
  // request against the user's latest action elsewhere. A time of 0 is none (the client's
  // own last user time is taken).
  void handle_user_action(guint32 time, const std::function<void()>& handle);
  // The time of the user's action being handled, or GDK_CURRENT_TIME outside one.
  guint32 user_action_time() const { return user_action_time_; }

  // Unmaps the window once the main loop is done with what it is handling now, unless it was
  // shown or focused again meanwhile (see GtkEngineWindow::do_hide).
  void hide_at_turn_end(WindowId window);
  // A focus request for `window` with `time`: made while a hide waits for the turn's end, it
  // is made again once that window is unmapped.
  void note_focus_request(WindowId window, guint32 time);

 private:
  GtkEngineWindow* find(WindowId window);
  void ensure_web_context();
  void load_views_waiting_for(WindowId window);
  void load_views_waiting_for_idle(WindowId window);

  static void on_startup(GApplication* app, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_recover(gpointer self);
  bool held_ = false;
  static void on_activate(GApplication* app, gpointer self);
  static void on_open(GApplication* app, GFile** files, gint n_files, const gchar* hint, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);
  static gboolean on_map_event(GtkWidget* widget, GdkEvent* event, gpointer self);

  std::thread::id main_thread_;
  EngineConfig config_;
  bool initialized_ = false;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> web_context_;
  EngineHost* host_ = nullptr;
  bool ready_ = false;
  guint32 user_action_time_ = GDK_CURRENT_TIME;
  // The last focus request made while a hide was waiting for the turn's end.
  std::optional<std::pair<WindowId, guint32>> focus_after_hide_;
  std::optional<int> exit_code_;
  WindowId next_id_ = 1;
  std::map<WindowId, std::shared_ptr<GtkEngineWindow>> windows_;
  std::vector<std::unique_ptr<Tray>> trays_;
  std::shared_ptr<EngineLife> life_;

  // Windows whose web process ended, loaded again together once `recovery_` fires, never at
  // once. Crashes soon after a recovery wait longer each time instead of looping.
  std::vector<WindowId> ended_;
  guint recovery_ = 0;
  guint recovery_delay_ms_ = 0;
  gint64 last_recovery_us_ = 0;
};

// Queues `task` on the main loop from any thread, never running it inside the call: what
// GtkEngine::post does, for work that must not touch the engine object (late IPC answers).
void post_to_main_loop(std::function<void()> task);

// Registers the "app" and "ipc" schemes of `context` (schemes.cpp).
void register_schemes(WebKitWebContext* context, GtkEngine& engine);

}  // namespace shell::gtk
