#include "gtk_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include <gdk/gdkx.h>

#include "shell/gtk/engine.hpp"
#include "status_notifier_item.hpp"
#include "view_settings.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kWindowIdKey = "shell-window-id";
// How long a window must have gone without a load before a view sharing its web process
// loads its first page. A start page that probes the network and then replaces itself is
// quiet for a round trip in between; the other view's page must not land in that gap, where
// it would hold the shared web process while the replacing page loads.
constexpr guint kIdleBeforeRelatedLoadMs = 1000;

WindowId id_of(GtkWidget* widget) {
  return static_cast<WindowId>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), kWindowIdKey)));
}

// Whenever there is an X server (DISPLAY set: an X11 session, or XWayland beside a Wayland
// compositor) the windows go to it: only there can a window be kept above the others and on
// every workspace, be placed where it asks, and read the pointer's position on the screen; a
// Wayland compositor decides all of these itself. Wayland stays the fallback when the X server
// cannot be reached. A backend the user chose (GDK_BACKEND) is left as it is.
void prefer_x11_backend() {
  const char* chosen = g_getenv("GDK_BACKEND");
  const char* x_display = g_getenv("DISPLAY");
  if ((chosen != nullptr && *chosen != '\0') || x_display == nullptr || *x_display == '\0') return;
  gdk_set_allowed_backends("x11,*");
}

std::string first_page_address(const WebviewUrl& url) {
  if (url.kind == WebviewUrl::Kind::External) return url.value;
  std::string_view path = url.value;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return "app://localhost/" + std::string(path);
}

void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                     WebKitUserContentInjectedFrames frames) {
  UserScriptPtr script(
      webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace

GtkEngine::GtkEngine() : main_thread_(std::this_thread::get_id()), life_(std::make_shared<EngineLife>()) {
  life_->engine = this;
}

GtkEngine::~GtkEngine() {
  life_->engine = nullptr;
  if (recovery_ != 0) g_source_remove(recovery_);
  // Windows still open at the end are taken down quietly: the host may be gone already.
  // Handles the shell still holds answer "window not found" from here on.
  for (auto& [id, state] : windows_) {
    g_signal_handlers_disconnect_by_data(state->window.get(), this);
    if (state->view != nullptr) g_signal_handlers_disconnect_by_data(state->view, this);
    state->forget();
    state->window.reset();
  }
  windows_.clear();
  trays_.clear();
  if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
}

Result<void> GtkEngine::init(const EngineConfig& config) {
  if (initialized_) return fail("the engine is already initialised");
  if (!g_application_id_is_valid(config.application_id.c_str())) {
    return fail("invalid application id: \"" + config.application_id + "\"");
  }
  choose_renderer_for_machine();
  prefer_x11_backend();
  // Both are checked here so that a missing display or bus ends the start as a failure to
  // build the application, instead of GTK's own warning and exit later in the loop.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = gdk_get_display_arg_name();
    if (name == nullptr) name = g_getenv("DISPLAY");
    return fail("cannot open display: " + std::string(name != nullptr ? name : ""));
  }
  GError* raw = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr bus_error(raw);
  if (!bus) return fail("cannot reach the session bus: " + error_text(bus_error.get(), "no address"));
  config_ = config;
  app_ = adopt(gtk_application_new(config_.application_id.c_str(), G_APPLICATION_HANDLES_OPEN));
  if (!app_) return fail("cannot create the application");
  g_signal_connect(app_.get(), "startup", G_CALLBACK(&GtkEngine::on_startup), this);
  g_signal_connect(app_.get(), "activate", G_CALLBACK(&GtkEngine::on_activate), this);
  g_signal_connect(app_.get(), "open", G_CALLBACK(&GtkEngine::on_open), this);
  if (!config_.product_name.empty()) g_set_application_name(config_.product_name.c_str());
  initialized_ = true;
  return {};
}

int GtkEngine::run(EngineHost& host) {
  if (!initialized_) {
    std::fputs("shell: the engine was run before it was initialised\n", stderr);
    return 1;
  }
  main_thread_ = std::this_thread::get_id();
  host_ = &host;

  if (g_get_prgname() == nullptr && !config_.program_name.empty()) g_set_prgname(config_.program_name.c_str());
  std::string program = g_get_prgname() != nullptr ? g_get_prgname() : "shell";
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), config_.launch_args.begin(), config_.launch_args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args.size()), argv.data());
  if (held_) {
    held_ = false;
    g_application_release(G_APPLICATION(app_.get()));
  }

  if (!ready_) return status;  // a second instance: the primary got our arguments
  int code = exit_code_.value_or(status);
  host.on_exit(code);
  return code;
}

void GtkEngine::request_exit(int exit_code) {
  exit_code_ = exit_code;
  if (app_) g_application_quit(G_APPLICATION(app_.get()));
}

void GtkEngine::post(std::function<void()> task) { post_to_main_loop(std::move(task)); }

void post_to_main_loop(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  // An idle source rather than g_main_context_invoke: a task posted from the main thread
  // must still wait for its turn instead of running inside the caller.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "shell: a posted task failed: %s\n", e.what());
        } catch (...) {
          std::fputs("shell: a posted task failed\n", stderr);
        }
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkEngine::handle_user_action(guint32 time, const std::function<void()>& handle) {
  guint32 outer = std::exchange(user_action_time_, time);
  struct Restore {
    guint32& time;
    guint32 outer;
    ~Restore() { time = outer; }
  } restore{user_action_time_, outer};
  handle();
}

void GtkEngine::hide_at_turn_end(WindowId window) {
  post([life = std::weak_ptr<EngineLife>(life_), window] {
    auto alive = life.lock();
    if (!alive || alive->engine == nullptr) return;
    GtkEngine& engine = *alive->engine;
    GtkEngineWindow* state = engine.find(window);
    if (state != nullptr && std::exchange(state->hide_pending, false)) gtk_widget_hide(state->window.get());
    // KWin, for one, still gives the focus of the window unmapped now to the window used
    // before it, although a request for another window came first: a focus request made
    // meanwhile is made again, with its own time, once the unmap is on its way.
    if (auto request = std::exchange(engine.focus_after_hide_, std::nullopt)) {
      GtkEngineWindow* focused = engine.find(request->first);
      if (focused != nullptr && gtk_widget_get_visible(focused->window.get())) {
        gtk_window_present_with_time(GTK_WINDOW(focused->window.get()), request->second);
      }
    }
  });
}

void GtkEngine::note_focus_request(WindowId window, guint32 time) {
  for (const auto& [id, state] : windows_) {
    if (state->hide_pending) {
      focus_after_hide_.emplace(window, time);
      return;
    }
  }
}

bool GtkEngine::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkEngine::ensure_web_context() {
  if (web_context_) return;
  web_context_ = adopt(webkit_web_context_new());
  register_schemes(web_context_.get(), *this);
}

void GtkEngine::on_startup(GApplication* app, gpointer self) {
  // Only the primary instance starts up; schemes exist before any view is made. It stays up
  // with no window until asked to exit. A second instance takes no hold, so it ends as soon
  // as it has handed its arguments to the primary.
  auto* engine = static_cast<GtkEngine*>(self);
  engine->ensure_web_context();
  g_application_hold(app);
  engine->held_ = true;
}

void GtkEngine::on_activate(GApplication*, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  if (engine->host_ == nullptr) return;
  if (!engine->ready_) {
    engine->ready_ = true;
    engine->host_->on_ready();
    return;
  }
  bool any_visible = false;
  for (auto& [id, state] : engine->windows_) {
    if (gtk_widget_get_visible(state->window.get())) any_visible = true;
  }
  engine->host_->on_reopen(any_visible);
}

void GtkEngine::on_open(GApplication*, GFile** files, gint n_files, const gchar*, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  if (engine->host_ == nullptr) return;
  if (!engine->ready_) {
    // The first "open" carries our own launch arguments, which the shell already has.
    engine->ready_ = true;
    engine->host_->on_ready();
    return;
  }
  std::vector<std::string> uris;
  for (gint i = 0; i < n_files; ++i) {
    GCharPtr uri(g_file_get_uri(files[i]));
    if (uri) uris.emplace_back(uri.get());
  }
  engine->host_->on_open_urls(std::move(uris));
}

GtkEngineWindow* GtkEngine::find(WindowId window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::optional<WindowId> GtkEngine::window_of_view(const WebKitWebView* view) const {
  for (const auto& [id, state] : windows_) {
    if (state->view == view) return id;
  }
  return std::nullopt;
}

Result<std::shared_ptr<EngineWindow>> GtkEngine::create_window(const WindowOptions& options,
                                                               const std::vector<std::string>& page_scripts,
                                                               EngineWindow* related_window) {
  ensure_web_context();
  GtkEngineWindow* related_state = nullptr;
  if (related_window != nullptr) {
    related_state = find(related_window->id());
    if (related_state != related_window) {
      return fail("related window not found: \"" + options.related_to.value_or("") + "\"");
    }
  }
  WebKitWebView* related = related_state != nullptr ? related_state->view : nullptr;

  auto content = adopt(webkit_user_content_manager_new());
  for (const auto& source : page_scripts) {
    add_user_script(content.get(), source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  }
  if (options.initialization_script) {
    add_user_script(content.get(), options.initialization_script->source,
                    options.initialization_script->frames == ScriptFrames::AllFrames
                        ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                        : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }
  auto settings = make_view_settings(options);

  // A related view would inherit the other view's content manager and settings; giving it
  // its own keeps each window's scripts to itself while sharing one web process.
  GtkWidget* view_widget =
      related != nullptr
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                    content.get(), "settings", settings.get(), nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                    content.get(), "settings", settings.get(), nullptr));

  auto state = std::make_shared<GtkEngineWindow>(next_id_++, *this);
  state->label = options.label;
  state->window = ToplevelPtr(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  state->view = WEBKIT_WEB_VIEW(view_widget);
  state->minimizable = options.minimizable;
  state->maximizable = options.maximizable;
  state->always_on_top = options.always_on_top;
  state->sticky = options.visible_on_all_workspaces;

  GtkWindow* window = GTK_WINDOW(state->window.get());
  g_object_set_data(G_OBJECT(window), kWindowIdKey, GSIZE_TO_POINTER(state->id()));
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, std::max(1, static_cast<int>(options.width)),
                              std::max(1, static_cast<int>(options.height)));
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  if (!options.minimizable && !options.maximizable) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  }
  if (!options.focused) gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_keep_above(window, options.always_on_top);
  if (options.always_on_top && !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
    std::fprintf(stderr,
                 "shell: on Wayland the window \"%s\" cannot be kept on top of other windows; "
                 "through XWayland (DISPLAY set, GDK_BACKEND unset) it can\n",
                 options.title.c_str());
  }
  if (options.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  gtk_widget_show(view_widget);

  g_signal_connect(window, "realize", G_CALLBACK(&GtkEngine::on_realize), this);
  g_signal_connect(window, "map-event", G_CALLBACK(&GtkEngine::on_map_event), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkEngine::on_delete), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(&GtkEngine::on_key_press), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkEngine::on_destroy), this);
  g_object_set_data(G_OBJECT(state->view), kWindowIdKey, GSIZE_TO_POINTER(state->id()));
  g_signal_connect(state->view, "load-changed", G_CALLBACK(&GtkEngine::on_load_changed), this);
  g_signal_connect(state->view, "web-process-terminated", G_CALLBACK(&GtkEngine::on_web_process_terminated), this);

  state->first_address = first_page_address(options.url);
  // Views that share a web process take turns in it: a related view loads its first page
  // once the window it shares with is done loading, so that window's pages come first.
  if (related_state != nullptr &&
      (!related_state->first_load_finished || webkit_web_view_is_loading(related_state->view))) {
    state->waits_for = related_state->id();
    state->deferred_address = state->first_address;
  } else {
    webkit_web_view_load_uri(state->view, state->first_address.c_str());
  }

  windows_.emplace(state->id(), state);
  if (options.visible) {
    gtk_widget_show(state->window.get());
    state->apply_workspace_state();
  }
  return std::shared_ptr<EngineWindow>(std::move(state));
}

void GtkEngine::on_realize(GtkWidget* widget, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  GtkEngineWindow* state = engine->find(id_of(widget));
  if (state == nullptr) return;
  state->apply_window_type();
  if (state->minimizable && state->maximizable) return;
  // The functions offered, listed one by one: some window managers ignore the "all but"
  // form (GDK_FUNC_ALL with the bits to take away).
  int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (gtk_window_get_resizable(GTK_WINDOW(widget))) functions |= GDK_FUNC_RESIZE;
  if (state->minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (state->maximizable) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

gboolean GtkEngine::on_map_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  GtkEngineWindow* state = static_cast<GtkEngine*>(self)->find(id_of(widget));
  if (state != nullptr && std::exchange(state->focus_when_mapped, false)) {
    gtk_window_present_with_time(GTK_WINDOW(widget), state->focus_time);
  }
  return FALSE;
}

void GtkEngine::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  auto id = static_cast<WindowId>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), kWindowIdKey)));
  GtkEngineWindow* state = engine->find(id);
  if (state != nullptr) state->last_load_change_us = g_get_monotonic_time();
  if (event == WEBKIT_LOAD_FINISHED) {  // also after a failed load
    if (state == nullptr) return;
    state->first_load_finished = true;
    engine->load_views_waiting_for_idle(id);
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (engine->host_ != nullptr && id != 0) engine->host_->on_page_committed(id);
}

void GtkEngine::load_views_waiting_for_idle(WindowId window) {
  bool waited_for = false;
  for (auto& [id, state] : windows_) waited_for = waited_for || state->waits_for == window;
  if (!waited_for) return;
  // A page that has just finished often goes straight on to the next one (a start page that
  // replaces itself): the views wait until the window has stayed without a load for a moment.
  struct Check {
    std::weak_ptr<EngineLife> life;
    WindowId window;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kIdleBeforeRelatedLoadMs,
      +[](gpointer data) -> gboolean {
        auto* check = static_cast<Check*>(data);
        auto life = check->life.lock();
        if (!life || life->engine == nullptr) return G_SOURCE_REMOVE;
        GtkEngineWindow* state = life->engine->find(check->window);
        // Loading again, or loaded again since: its latest "finished" checks again.
        if (state != nullptr &&
            (webkit_web_view_is_loading(state->view) ||
             g_get_monotonic_time() - state->last_load_change_us < gint64{kIdleBeforeRelatedLoadMs} * 1000)) {
          return G_SOURCE_REMOVE;
        }
        life->engine->load_views_waiting_for(check->window);
        return G_SOURCE_REMOVE;
      },
      new Check{life_, window}, +[](gpointer data) { delete static_cast<Check*>(data); });
}

void GtkEngine::load_views_waiting_for(WindowId window) {
  for (auto& [id, state] : windows_) {
    if (state->waits_for != window) continue;
    state->waits_for = 0;
    webkit_web_view_load_uri(state->view, std::exchange(state->deferred_address, {}).c_str());
  }
}

void GtkEngine::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  auto id = static_cast<WindowId>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), kWindowIdKey)));
  if (engine->find(id) == nullptr) return;
  // Its documents are gone, and with them their listeners.
  if (engine->host_ != nullptr) engine->host_->on_web_process_ended(id);
  if (std::find(engine->ended_.begin(), engine->ended_.end(), id) == engine->ended_.end()) engine->ended_.push_back(id);
  // Views sharing the process report one after another: one recovery, and one line, for all.
  if (engine->recovery_ != 0) return;
  // WebKitGTK 2.50 ends this process (a fatal "readPIDFromPeer" error) when a web process it
  // launches dies before it has sent its process id, up to about 150 ms after the launch, with
  // or without the sandbox. So no web process is launched right after one died: whatever ended
  // it (a crash at start, a process killer going round) would likely end the next one in that
  // time. The first reload waits half a second (less than a page takes to load); crashes soon
  // after a recovery wait twice as long each time.
  constexpr guint kFirstDelayMs = 500, kMaxDelayMs = 60000;
  constexpr gint64 kSteadyUs = 30 * G_USEC_PER_SEC;
  bool soon_again = engine->last_recovery_us_ != 0 && g_get_monotonic_time() - engine->last_recovery_us_ < kSteadyUs;
  engine->recovery_delay_ms_ =
      soon_again ? std::clamp(engine->recovery_delay_ms_ * 2, kFirstDelayMs, kMaxDelayMs) : kFirstDelayMs;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was terminated";
  std::fprintf(stderr, "shell: the web process %s; its windows load their first page again in %u ms\n", why,
               engine->recovery_delay_ms_);
  engine->recovery_ = g_timeout_add(engine->recovery_delay_ms_, &GtkEngine::on_recover, engine);
}

gboolean GtkEngine::on_recover(gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  engine->recovery_ = 0;
  engine->last_recovery_us_ = g_get_monotonic_time();
  for (WindowId id : std::exchange(engine->ended_, {})) {
    GtkEngineWindow* state = engine->find(id);
    if (state == nullptr) continue;
    state->waits_for = 0;  // no longer waits for a first load of its own
    state->deferred_address.clear();
    webkit_web_view_load_uri(state->view, state->first_address.c_str());
  }
  return G_SOURCE_REMOVE;
}

gboolean GtkEngine::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  WindowId id = id_of(widget);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (engine->host_ != nullptr) engine->host_->on_window_event(id, event);
  // The "destroy" handler lets go of the handle and tells the host.
  if (!event.close_cancelled && engine->find(id) != nullptr) gtk_widget_destroy(widget);
  return TRUE;  // the engine decides; GTK's default would destroy the window itself
}

gboolean GtkEngine::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  // The default application menu's shortcuts come before the page, as a menu bar's would:
  // Ctrl+W is the window's close button, Ctrl+Q quits. Every other key (the editing
  // shortcuts among them) goes on to the web view.
  GdkModifierType modifiers = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  guint key = gdk_keyval_to_lower(event->keyval);
  auto* engine = static_cast<GtkEngine*>(self);
  if (key == GDK_KEY_w) {
    on_delete(widget, nullptr, self);
    return TRUE;
  }
  if (key == GDK_KEY_q) {
    engine->request_exit(0);
    return TRUE;
  }
  return FALSE;
}

void GtkEngine::on_destroy(GtkWidget* widget, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  WindowId id = id_of(widget);
  auto it = engine->windows_.find(id);
  if (it == engine->windows_.end()) return;
  // GTK is destroying it already; only forget it.
  (void)it->second->window.release();
  it->second->forget();
  engine->windows_.erase(it);
  engine->load_views_waiting_for(id);  // nothing to wait for any more
  WindowEvent event{WindowEvent::Kind::Destroyed};
  if (engine->host_ != nullptr) engine->host_->on_window_event(id, event);
}

void GtkEngineWindow::apply_workspace_state() {
  GtkWindow* native = GTK_WINDOW(window.get());
  if (sticky) {
    gtk_window_stick(native);
    gtk_window_set_keep_above(native, TRUE);
  } else {
    gtk_window_set_keep_above(native, always_on_top);
  }
}

Result<void> GtkEngineWindow::do_show() {
  // A window shown before its turn in the shared web process loads its page now.
  if (waits_for != 0) {
    waits_for = 0;
    webkit_web_view_load_uri(view, std::exchange(deferred_address, {}).c_str());
  }
  // Never "present", and no focus on map either: a window created to take the focus (the
  // default) would otherwise take it from the focused window each time it is shown again.
  focus_when_mapped = false;
  hide_pending = false;
  gtk_window_set_focus_on_map(GTK_WINDOW(window.get()), FALSE);
  // GDK writes a user time of 0 ("do not focus on map") only when that setting changes, and a
  // click in the window since its last show has made that click its user time: shown with it,
  // the window manager would give it the focus again. 0 again before every map.
  GdkWindow* native = gtk_widget_get_window(window.get());
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) gdk_x11_window_set_user_time(native, 0);
  gtk_widget_show(window.get());
  apply_workspace_state();
  return {};
}

Result<void> GtkEngineWindow::do_hide() {
  focus_when_mapped = false;
  // A window that has the focus is unmapped only after what the loop handles now is done: the
  // window manager gives the focus of an unmapped focused window to another window at once, and
  // that window's answer could come after, and win over, a focus request for one of our windows
  // made in the same turn (the main window after a click on Answer). Asked first, that request
  // moves the focus before this window goes.
  if (engine_ != nullptr && gtk_window_is_active(GTK_WINDOW(window.get()))) {
    if (!std::exchange(hide_pending, true)) engine_->hide_at_turn_end(id());
    return {};
  }
  gtk_widget_hide(window.get());
  return {};
}

Result<void> GtkEngineWindow::do_unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window.get()));
  return {};
}

Result<void> GtkEngineWindow::do_focus() {
  // "present" only shows a hidden window, which then takes no focus when shown without it
  // before: the focus is asked for again once the window manager has mapped it.
  hide_pending = false;
  focus_when_mapped = !gtk_widget_get_visible(window.get());
  // Asked with the time of the user's action being handled, if the engine knows one; else
  // GTK takes the client's own last user time (a key or click in its windows, or the time in
  // the startup id of a later launch).
  focus_time = engine_ != nullptr ? engine_->user_action_time() : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window.get()), focus_time);
  apply_workspace_state();
  if (engine_ != nullptr) engine_->note_focus_request(id(), focus_time);
  return {};
}

Result<bool> GtkEngineWindow::do_is_visible() { return gtk_widget_get_visible(window.get()) && !hide_pending; }

Result<void> GtkEngineWindow::do_navigate(const std::string& url) {
  waits_for = 0;  // a page asked for replaces one still waiting its turn
  deferred_address.clear();
  webkit_web_view_load_uri(view, url.c_str());
  return {};
}

Result<void> GtkEngineWindow::do_request_user_attention() {
  gtk_window_set_urgency_hint(GTK_WINDOW(window.get()), TRUE);
  return {};
}

Result<NativeWindow> GtkEngineWindow::do_native_window() { return NativeWindow{id()}; }

Result<void> GtkEngineWindow::do_set_visible_on_all_workspaces(bool all) {
  sticky = all;
  if (!all) gtk_window_unstick(GTK_WINDOW(window.get()));
  apply_workspace_state();
  return {};
}

void GtkEngineWindow::apply_window_type() {
  GdkWindow* native = gtk_widget_get_window(window.get());
  if (native == nullptr || !GDK_IS_X11_WINDOW(native) || !over_full_screen) return;
  // KWin keeps a focused full-screen window above the windows that only ask to be kept above;
  // the windows it puts over that one are of KDE's "critical notification" type. A window
  // manager takes the first type of the list that it knows: the others keep the type GTK gave
  // the window (it sets a single one when the window is realised, and not again).
  GdkAtom types[] = {
      gdk_atom_intern_static_string("_KDE_NET_WM_WINDOW_TYPE_CRITICAL_NOTIFICATION"),
      gdk_atom_intern_static_string(gtk_window_get_type_hint(GTK_WINDOW(window.get())) == GDK_WINDOW_TYPE_HINT_DIALOG
                                        ? "_NET_WM_WINDOW_TYPE_DIALOG"
                                        : "_NET_WM_WINDOW_TYPE_NORMAL"),
  };
  gdk_property_change(native, gdk_atom_intern_static_string("_NET_WM_WINDOW_TYPE"),
                      gdk_atom_intern_static_string("ATOM"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(types), G_N_ELEMENTS(types));
}

Result<void> GtkEngineWindow::do_set_over_full_screen(bool over) {
  // Window managers read the type when they take a window on, that is when it is shown: a
  // shown window keeps its type until it is hidden and shown again.
  if (std::exchange(over_full_screen, over) == over) return {};
  GdkWindow* native = gtk_widget_get_window(window.get());
  if (over) {
    apply_window_type();
  } else if (native != nullptr) {
    gdk_window_set_type_hint(native, gtk_window_get_type_hint(GTK_WINDOW(window.get())));
  }
  return {};
}

Result<void> GtkEngineWindow::do_evaluate_script(const std::string& script) {
  // The result is not wanted: events into pages are fire-and-forget.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

Result<void> GtkEngine::create_tray(const TrayDescription& description) {
  auto tray = Tray::create(description, *this);
  if (!tray) return std::unexpected(tray.error());
  trays_.push_back(std::move(*tray));
  return {};
}

std::unique_ptr<shell::Engine> create_engine() { return std::make_unique<GtkEngine>(); }

}  // namespace shell::gtk
