// The GTK engine on its own, in a real X session (run through tests/e2e/harness/session.sh):
// page commands over the ipc scheme from an app page and from an http origin, a related
// web view, window operations, close requests, monitors, and a screenshot.
//
//   engine_e2e SCREENSHOT.png
//
// Exits 0 when every check held; prints each failed check on standard error.
#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "page_server.hpp"
#include "shell/gtk/engine.hpp"

#include "checks.hpp"

namespace {

using nlohmann::json;
using shell::WindowId;

using e2e::expect;
using e2e::failures;

// Passes only when the result is an error with exactly this message. The failure line also says
// what actually came back, e.g. "(it succeeded)" when a value was returned.
template <class T>
void expect_error(const shell::Result<T>& result, const std::string& text, const std::string& what) {
  expect(!result.has_value() && result.error().message == text,
         what + " fails with \"" + text + "\"" +
             (result.has_value() ? " (it succeeded)" : " (got \"" + result.error().message + "\")"));
}

// Both pages run the same steps; the answers come back through a second command, "report".
constexpr const char* kPageScript = R"JS(
(async () => {
  const report = (data) => fetch('ipc://localhost/report', { method: 'POST', body: JSON.stringify(data) });
  try {
    const answer = await fetch('ipc://localhost/' + encodeURIComponent(COMMAND), {
      method: 'POST',
      headers: { 'Shell-Frame-Url': location.href },
      body: JSON.stringify({ hello: 'world' }),
    });
    const text = await answer.text();
    const get = await fetch('ipc://localhost/x', { method: 'GET' }).then((r) => r.status, (e) => 'error ' + e);
    await fetch('ipc://localhost/no-cors', { method: 'POST', mode: 'no-cors', body: '{}' });
    await report({ stage: STAGE, status: answer.status, text, cache: answer.headers.get('cache-control'),
                   get, init: typeof window.__MAIN_INIT__, page: window.__PAGE_SCRIPT__ ?? null });
  } catch (e) {
    await report({ stage: STAGE, error: String(e) });
  }
})();
)JS";

// STAGE and COMMAND are inserted between single quotes as JavaScript string literals, with no
// escaping, so neither value may contain a quote or backslash. The stage is also the document
// title and heading.
std::string page(const std::string& stage, const std::string& command) {
  return "<!doctype html><html><head><title>" + stage +
         "</title></head><body style='background:#3b6;font:32px sans-serif'><h1>" + stage +
         " page</h1><script>const STAGE = '" + stage + "'; const COMMAND = '" + command + "';" + kPageScript +
         "</script></body></html>";
}

// Sends the "hold" command, whose answer the host keeps back; it is loaded only into the window
// labelled "doomed".
constexpr const char* kHoldPage =
    "<!doctype html><body><script>fetch('ipc://localhost/hold', {method: 'POST', body: '{}'})"
    "</script></body>";

// If several toplevels share the title, the last one in the list wins; returns null if none match.
// Only the list is freed; the windows are not owned here.
GtkWindow* toplevel_titled(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t != nullptr && title == t) found = GTK_WINDOW(it->data);
  }
  g_list_free(all);
  return found;
}

// What a click on the close button sends.
void send_delete(GtkWindow* window) {
  // The event takes its own reference on the GdkWindow, which gdk_event_free drops, and the widget
  // must already be realized. gtk_main_do_event dispatches at once, so close handling has finished
  // when this returns; check_close_requests inspects destroyed_ right afterwards.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Calls `probe` every 50 ms until it answers true or `seconds` pass; then `done(ok)`.
void poll_until(std::function<bool()> probe, int seconds, std::function<void(bool)> done) {
  struct Poll {
    std::function<bool()> probe;
    std::function<void(bool)> done;
    gint64 deadline;
  };
  // The Poll is owned by the timeout source, and the destroy notify deletes it when the source is
  // removed. The first probe runs after 50 ms, not at once. With a probe that always answers false
  // and 1 second, this is simply a one-second delay that ends in done(false).
  auto* state = new Poll{std::move(probe), std::move(done), g_get_monotonic_time() + seconds * G_USEC_PER_SEC};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        bool ok = p->probe();
        if (!ok && g_get_monotonic_time() < p->deadline) return G_SOURCE_CONTINUE;
        p->done(ok);
        return G_SOURCE_REMOVE;
      },
      state, +[](gpointer data) { delete static_cast<Poll*>(data); });
}

// An asynchronous D-Bus call whose reply (null on error) goes to `done`.
void call(GDBusConnection* bus, const std::string& dest, const std::string& path, const char* iface, const char* method,
          GVariant* params, std::function<void(GVariant*)> done) {
  // The callback is moved to the heap, and the reply handler takes it back in a unique_ptr, so it
  // is freed after exactly one call. A failed call is counted as a failed check, and done still
  // runs, with null. The floating params are consumed by the call; the timeout is 10 s.
  auto* heap = new std::function<void(GVariant*)>(std::move(done));
  g_dbus_connection_call(
      bus, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(GVariant*)>> fn(static_cast<std::function<void(GVariant*)>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          expect(false, std::string("D-Bus call failed: ") + error->message);
          g_error_free(error);
        }
        (*fn)(reply);
        if (reply != nullptr) g_variant_unref(reply);
      },
      heap);
}

// Stands in for the desktop's tray host: owns the watcher name on a connection of its own
// and, once an item registers, reads it and chooses a menu item.
class TrayHostStandIn {
 public:
  // If the connection fails, construction stops early; the destructor skips every member still
  // null or 0.
  explicit TrayHostStandIn(std::function<void(const std::string&, const std::string&)> on_item)
      : on_item_(std::move(on_item)) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    expect(bus_ != nullptr, "the stand-in tray host connects to the bus");
    if (error != nullptr) g_error_free(error);
    if (bus_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    // Static because the registration keeps a pointer to the vtable. The borrowed strings from
    // "(&s)" live only as long as params, so they are copied before the handler returns. The
    // registration call gets its empty reply before on_item_ starts issuing calls back to the
    // item.
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* path = nullptr;
          g_variant_get(params, "(&s)", &path);
          std::string item_path = path, item_sender = sender;
          g_dbus_method_invocation_return_value(invocation, nullptr);
          static_cast<TrayHostStandIn*>(self)->on_item_(item_sender, item_path);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is owned, so a call that arrives as soon as the
    // name appears finds a handler.
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  // Releases in reverse order of acquisition: name, node info, then connection.
  ~TrayHostStandIn() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  GDBusConnection* bus() const { return bus_; }

 private:
  std::function<void(const std::string&, const std::string&)> on_item_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
};

// Runs every check from on_ready. Each asynchronous step adds its name to pending_ and removes it
// through finished(); when the set empties, a screenshot is saved and the engine is asked to exit.
// A 90 s timeout reports whatever is still pending.
class TestHost final : public shell::EngineHost {
 public:
  TestHost(shell::Engine& engine, std::string screenshot) : engine_(engine), screenshot_(std::move(screenshot)) {}
  // Responder and worker threads are joined only after run() has returned, since they capture this
  // or responders.
  ~TestHost() override {
    for (auto& t : threads_) t.join();
  }

  // Set by on_exit; main compares it with what run() returns.
  std::optional<int> exit_seen;

  void on_ready() override {
    ready_count_++;
    expect(ready_count_ == 1, "on_ready runs once");
    expect(engine_.is_main_thread(), "the loop runs on the main thread");
    // Pages report through the ipc scheme, not to this server, so its report callback does
    // nothing.
    server_ = std::make_unique<e2e::RoutedServer>([](std::string) {});
    server_->add_page("/page.html", page("remote", "remote"));
    g_timeout_add_seconds(
        90,
        +[](gpointer self) -> gboolean {
          static_cast<TestHost*>(self)->give_up();
          return G_SOURCE_REMOVE;
        },
        this);
    // Each asynchronous step registers its pending name before anything can call finished() for
    // it, so pending_ cannot empty early. Nothing here calls finished() synchronously.
    check_post();
    check_monitors();
    create_page_windows();
    check_visibility();
    check_close_requests();
    check_position();
    check_answer_to_closed_view();
    check_tray();
  }
  void on_reopen(bool) override { expect(false, "no reopen in this test"); }
  void on_open_urls(std::vector<std::string>) override { expect(false, "no links in this test"); }

  void on_page_committed(WindowId) override {}
  void on_web_process_ended(WindowId) override {}
  // Cancelling is done by flagging the event itself; only keep_ is cancelled.
  void on_window_event(WindowId window, shell::WindowEvent& event) override {
    if (event.kind == shell::WindowEvent::Kind::CloseRequested && window == keep_) {
      event.close_cancelled = true;
    }
    if (event.kind == shell::WindowEvent::Kind::Destroyed) destroyed_.insert(window);
    // The held answer is sent from another thread only after its view is gone. The step then
    // finishes a second later, giving the late answer time to cause harm if it were going to.
    if (event.kind == shell::WindowEvent::Kind::Destroyed && window == held_window_ && held_) {
      // The view of the waiting command is gone: a late answer must be harmless.
      auto respond = std::move(*held_);
      // Reset before answering, so the same responder is never used twice from here.
      held_.reset();
      threads_.emplace_back([respond] { respond({200, "null"}); });
      poll_until([] { return false; }, 1, [this](bool) { finished("late answer"); });
    }
  }

  // Reads at most kMaxCommandBodyBytes. Gives an empty string when there is no body reader or the
  // read fails.
  static std::string body_of(const shell::IpcRequest& request) {
    if (!request.read_body) return "";
    auto body = request.read_body(shell::kMaxCommandBodyBytes);
    return body ? *body : "";
  }

  void on_ipc_request(shell::IpcRequest request, shell::IpcResponder respond) override {
    expect(engine_.is_main_thread(), "page commands arrive on the main thread");
    const std::string& command = request.command;
    if (command == "plugin:echo|cmd") {
      expect(request.window == main_, "the app page's command names its window");
      expect(request.origin == "app://localhost", "an app page's Origin is app://localhost");
      expect(request.frame_url == "app://localhost/index.html", "the frame URL header is read");
      // With exceptions off, bad JSON parses to a discarded value that differs from the object, so
      // the check fails instead of throwing.
      expect(json::parse(body_of(request), nullptr, false) == json{{"hello", "world"}}, "the body arrives whole");
      // Answered from another thread, twice: only the first answer may count.
      threads_.emplace_back([respond] {
        respond({200, R"({"echo":"world"})"});
        respond({400, R"("second answer")"});
      });
    } else if (command == "remote") {
      expect(request.window == remote_, "the remote page's command names its window");
      expect(request.origin == server_->origin(),
             "an http page gets its own Origin (" + request.origin.value_or("none") + ")");
      // A refusal, so the remote page shows it can read both a 400 status and its text.
      respond({400, R"("refused")"});
    } else if (command == "no-cors") {
      expect(!request.origin.has_value(), "a no-cors fetch arrives without Origin");
      respond({200, "null"});
    } else if (command == "report") {
      // Answered before checking, because check_report may finish the last step.
      respond({200, "null"});
      check_report(json::parse(body_of(request), nullptr, false));
    } else if (command == "hold") {
      // The answer is kept, not sent. Closing the window that carries this page then leads to the
      // Destroyed event, which finds held_ set.
      held_ = std::move(respond);
      held_window_ = request.window;
      GtkWindow* doomed = toplevel_titled("doomed");
      expect(doomed != nullptr, "the doomed window exists");
      if (doomed != nullptr) send_delete(doomed);
    } else {
      expect(false, "unexpected command " + command);
      respond({400, R"("unknown")"});
    }
  }

  // Only two app pages exist. Every other path, including the "none.html" of the helper windows,
  // gets nullopt.
  std::optional<shell::AppPageResponse> on_app_page_request(std::string_view path) override {
    std::string html;
    if (path == "/index.html")
      html = page("app", "plugin:echo|cmd");
    else if (path == "/doomed.html")
      html = kHoldPage;
    else
      return std::nullopt;
    return shell::AppPageResponse{{html.begin(), html.end()}, "text/html"};
  }
  void on_tray_icon_event(std::string_view, std::string_view) override {}
  // The click that read_tray sends through the menu interface must arrive here as item "quit" of
  // tray "main".
  void on_tray_menu_event(std::string_view tray, std::string_view item) override {
    expect(tray == "main" && item == "quit", "the chosen tray item reaches the host");
    finished("tray");
  }
  void on_exit(int exit_code) override { exit_seen = exit_code; }

 private:
  // The label is also the title, so toplevel_titled can find a window by its label.
  shell::WindowOptions options(std::string label, shell::WebviewUrl url) {
    shell::WindowOptions o;
    o.label = label;
    o.title = label;
    o.url = std::move(url);
    o.width = 480;
    o.height = 320;
    return o;
  }

  // Returns 0 when creation fails, which callers treat as "no window". Every window except main
  // and remote counts as a helper and is hidden before the screenshot.
  WindowId create(const shell::WindowOptions& o, const std::vector<std::string>& scripts = {},
                  shell::EngineWindow* related = nullptr) {
    auto made = engine_.create_window(o, scripts, related);
    expect(made.has_value(), "window " + o.label + " is created" + (made ? "" : ": " + made.error().message));
    if (!made) return 0;
    WindowId id = (*made)->id();
    handles_[id] = *made;
    if (o.label != "main" && o.label != "remote") helpers_.push_back(id);
    return id;
  }

  // The handle of a window this test created.
  shell::EngineWindow& window(WindowId id) { return *handles_.at(id); }

  void check_post() {
    pending_.insert("post");
    threads_.emplace_back([this] {
      expect(!engine_.is_main_thread(), "a worker is not the main thread");
      // The task is queued from the worker thread and must run on the main thread.
      engine_.post([this] {
        expect(engine_.is_main_thread(), "posted tasks run on the main thread");
        finished("post");
      });
    });
  }

  void check_monitors() {
    auto primary = engine_.primary_monitor();
    expect(primary && primary->has_value(), "there is a primary monitor");
    if (primary && *primary) {
      const shell::Monitor& m = **primary;
      // The session is expected to provide one 1920x1080 screen at scale 1; (5000, 5000) then lies
      // beyond every monitor.
      expect(m.size == shell::PhysicalSize{1920, 1080} && m.scale_factor == 1.0,
             "the primary monitor is the 1920x1080 screen");
      expect(m.work_area_size.width > 0 && m.work_area_size.height > 0, "the work area is known");
    }
    auto inside = engine_.monitor_at_point({100, 100});
    expect(inside && inside->has_value(), "a point on the screen has a monitor");
    auto outside = engine_.monitor_at_point({5000, 5000});
    expect(outside && !outside->has_value(), "a point beyond every monitor has none");
    auto cursor = engine_.cursor_position();
    expect(cursor && cursor->x >= 0 && cursor->x < 1920 && cursor->y >= 0 && cursor->y < 1080,
           "the cursor is on the screen");
  }

  // Both report steps are pending before the pages load. The page script list goes to both
  // windows; the initialisation script goes to main only, which the remote report checks as
  // "undefined".
  void create_page_windows() {
    pending_.insert("app report");
    pending_.insert("remote report");
    std::vector<std::string> scripts{"window.__PAGE_SCRIPT__ = 'yes';"};
    auto main = options("main", shell::WebviewUrl::app_page("index.html"));
    main.initialization_script = shell::InitScript{"window.__MAIN_INIT__ = true;", shell::ScriptFrames::MainFrameOnly};
    main_ = create(main, scripts);
    // Related to the first: one web process, but its own scripts and settings.
    auto remote = options("remote", shell::WebviewUrl::external(server_->origin() + "/page.html"));
    remote.related_to = "main";
    remote.width = 640;
    // Created without a related window if main failed.
    remote_ = create(remote, scripts, main_ != 0 ? &window(main_) : nullptr);
    if (main_ != 0)
      expect(window(main_).native_window().value_or(shell::NativeWindow{}).id == main_, "native_window answers the id");
  }

  // value() falls back to its default when a key is missing. "get" defaults to null, so a missing
  // field fails the 405 check.
  void check_report(const json& report) {
    std::string stage = report.value("stage", "");
    expect(!report.contains("error"), stage + " page ran without error: " + report.value("error", ""));
    if (stage == "app") {
      expect(report.value("status", 0) == 200, "the app page gets status 200");
      expect(report.value("text", "") == R"({"echo":"world"})", "the app page gets the first answer");
      expect(report.value("cache", "") == "no-store", "answers are not cached");
      expect(report.value("get", json()) == 405, "a GET command is answered 405");
      expect(report.value("init", "") == "boolean", "the initialisation script ran in its window");
      expect(report.value("page", "") == "yes", "page scripts run in the app page");
      finished("app report");
    } else if (stage == "remote") {
      expect(report.value("status", 0) == 400, "the remote page can read a 400 answer");
      expect(report.value("text", "") == R"("refused")", "the remote page reads the failure text");
      expect(report.value("init", "") == "undefined", "a related view does not get the other window's script");
      expect(report.value("page", "") == "yes", "page scripts run in the related view");
      finished("remote report");
    } else {
      expect(false, "report of an unknown stage " + report.dump());
    }
  }

  // Everything here is synchronous; the hidden window stays a helper and is hidden again before
  // the screenshot.
  void check_visibility() {
    auto hidden = options("hidden", shell::WebviewUrl::app_page("none.html"));
    hidden.visible = false;
    hidden.focused = false;
    WindowId id = create(hidden);
    expect(window(id).is_visible() == false, "a window created hidden is not visible");
    expect(window(id).show().has_value() && window(id).is_visible() == true, "show_window shows it");
    expect(window(id).set_visible_on_all_workspaces(true).has_value(), "it can be kept on every workspace");
    expect(window(id).hide().has_value() && window(id).is_visible() == false, "hide_window hides it");
    expect(window(id).hide().has_value(), "hiding a hidden window succeeds");
    expect(window(id).show().has_value() && window(id).is_visible() == true, "it shows again");
    expect(window(id).focus().has_value() && window(id).unminimize().has_value() &&
               window(id).request_user_attention().has_value(),
           "focus, unminimize and user attention succeed");
  }

  // Relies on send_delete being handled synchronously, so each result can be checked on the next
  // line.
  void check_close_requests() {
    keep_ = create(options("keep", shell::WebviewUrl::app_page("none.html")));
    WindowId closable = create(options("closable", shell::WebviewUrl::app_page("none.html")));
    send_delete(toplevel_titled("keep"));
    expect(window(keep_).is_visible() == true, "a cancelled close keeps the window");
    expect(!destroyed_.contains(keep_), "a cancelled close destroys nothing");
    send_delete(toplevel_titled("closable"));
    expect(destroyed_.contains(closable), "a close that is not cancelled destroys the window");
    // Its handle stays with the shell; every operation fails and changes nothing.
    shell::EngineWindow& gone = window(closable);
    expect(gone.destroyed(), "the handle of a destroyed window says so");
    expect_error(gone.show(), "window not found", "show on a destroyed window");
    expect_error(gone.hide(), "window not found", "hide on a destroyed window");
    expect_error(gone.focus(), "window not found", "focus on a destroyed window");
    expect_error(gone.is_visible(), "window not found", "is_visible on a destroyed window");
    expect_error(gone.set_position({10, 10}), "window not found", "set_position on a destroyed window");
    expect_error(gone.navigate("about:blank"), "window not found", "navigate on a destroyed window");
    expect_error(gone.evaluate_script("1"), "window not found", "evaluate_script on a destroyed window");
    expect_error(gone.native_window(), "window not found", "native_window on a destroyed window");
    auto orphan = options("orphan", shell::WebviewUrl::app_page("index.html"));
    orphan.related_to = "closable";
    expect(!engine_.create_window(orphan, {}, &gone).has_value(), "a window related to a destroyed one is refused");
  }

  // Placement is asynchronous, so the on-screen origin of the real window is polled for up to 20
  // s.
  void check_position() {
    pending_.insert("position");
    WindowId id = create(options("placed", shell::WebviewUrl::app_page("none.html")));
    expect(window(id).set_position({300, 200}).has_value(), "set_window_position succeeds");
    poll_until(
        [] {
          GtkWindow* w = toplevel_titled("placed");
          if (w == nullptr || gtk_widget_get_window(GTK_WIDGET(w)) == nullptr) return false;
          int x = -1, y = -1;
          gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
          return x == 300 && y == 200;
        },
        20,
        [this](bool ok) {
          expect(ok, "the window lands at 300,200");
          finished("position");
        });
  }

  // Only starts a chain: the page sends "hold", on_ipc_request closes this window, and the
  // Destroyed event answers late and finishes the step.
  void check_answer_to_closed_view() {
    pending_.insert("late answer");
    create(options("doomed", shell::WebviewUrl::app_page("doomed.html")));
  }

  void check_tray() {
    pending_.insert("tray");
    // A 2x1 image takes these 8 bytes, 4 per pixel; the 2x2 variant below claims 16 with the same
    // 8 bytes.
    static const std::uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
    shell::TrayDescription description;
    description.id = "main";
    description.tooltip = "Tray tip";
    description.icon = shell::Image{pixels, 2, 1};
    using Entry = shell::TrayMenuEntry;
    // The checked layout shows the mnemonic underscore of "Open_it" doubled as "Open__it", and the
    // shortcut given as [['Control', 'Q']].
    description.menu = {{Entry::Kind::Item, "open", "Open_it", ""},
                        {Entry::Kind::Separator, "", "", ""},
                        {Entry::Kind::Item, "quit", "Quit", "CmdOrCtrl+Q"}};
    shell::TrayDescription bad = description;
    bad.icon = shell::Image{pixels, 2, 2};
    expect(!engine_.create_tray(bad).has_value(), "a tray icon with too few pixels is refused");
    auto made = engine_.create_tray(description);
    expect(made.has_value(), "the tray is created" + (made ? "" : ": " + made.error().message));
    // The tray host starts after the item: the item registers when it appears.
    tray_host_ = std::make_unique<TrayHostStandIn>(
        [this](const std::string& sender, const std::string& path) { read_tray(sender, path); });
  }

  // Three calls, each started from the previous reply: read the item's properties, fetch the menu
  // layout, then send a click. The result of the click is seen in on_tray_menu_event.
  void read_tray(const std::string& sender, const std::string& path) {
    GDBusConnection* bus = tray_host_->bus();
    call(bus, sender, path, "org.freedesktop.DBus.Properties", "GetAll",
         g_variant_new("(s)", "org.kde.StatusNotifierItem"), [this, bus, sender](GVariant* reply) {
           if (reply == nullptr) return;
           GVariant* props = g_variant_get_child_value(reply, 0);
           const char* id = nullptr;
           const char* menu = nullptr;
           gboolean is_menu = FALSE;
           g_variant_lookup(props, "Id", "&s", &id);
           g_variant_lookup(props, "Menu", "&o", &menu);
           g_variant_lookup(props, "ItemIsMenu", "b", &is_menu);
           expect(g_strcmp0(id, "main") == 0 && is_menu, "the tray item has its id and opens its menu");
           GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
           bool icon_ok = false;
           if (pixmaps != nullptr && g_variant_n_children(pixmaps) == 1) {
             gint32 w = 0, h = 0;
             GVariant* bytes = nullptr;
             g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
             gsize n = 0;
             auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
             std::vector<std::uint8_t> argb(data, data + n);
             // In each 4-byte pixel the last byte moves to the front: 1,2,3,4 becomes 4,1,2,3.
             icon_ok = w == 2 && h == 1 && argb == std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7};
             g_variant_unref(bytes);
           }
           expect(icon_ok, "the icon is sent as ARGB32 in network byte order");
           if (pixmaps != nullptr) g_variant_unref(pixmaps);
           // Copied before props is released, since menu points into it; "/" is used when the
           // property is missing.
           std::string menu_path = menu != nullptr ? menu : "/";
           g_variant_unref(props);
           call(bus, sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                [this, bus, sender, menu_path](GVariant* layout) {
                  if (layout == nullptr) return;
                  // Child 1 of the reply is the root item. Its child 2 holds the entries, each
                  // boxed in a variant whose member 1 is the property dictionary.
                  GVariant* root = g_variant_get_child_value(layout, 1);
                  GVariant* children = g_variant_get_child_value(root, 2);
                  std::vector<std::string> rows;
                  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
                    GVariant* boxed = g_variant_get_child_value(children, i);
                    GVariant* child = g_variant_get_variant(boxed);
                    GVariant* props = g_variant_get_child_value(child, 1);
                    const char* label = nullptr;
                    const char* type = nullptr;
                    g_variant_lookup(props, "label", "&s", &label);
                    g_variant_lookup(props, "type", "&s", &type);
                    // A row is the label, else the type (a separator has only that), else "?",
                    // followed by any printed shortcut.
                    std::string row = label != nullptr ? label : (type != nullptr ? type : "?");
                    if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
                      gchar* text = g_variant_print(keys, FALSE);
                      row += std::string(" ") + text;
                      g_free(text);
                      g_variant_unref(keys);
                    }
                    rows.push_back(row);
                    g_variant_unref(props);
                    g_variant_unref(child);
                    g_variant_unref(boxed);
                  }
                  g_variant_unref(children);
                  g_variant_unref(root);
                  expect(rows == std::vector<std::string>{"Open__it", "separator", "Quit [['Control', 'Q']]"},
                         "the menu layout lists the entries in order");
                  // The reply is ignored.
                  call(bus, sender, menu_path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u), [](GVariant*) {});
                });
         });
  }

  // Unknown step names are ignored by erase. done_ makes the screenshot and exit request happen
  // once, even if later steps call again.
  void finished(const std::string& step) {
    pending_.erase(step);
    if (!pending_.empty() || done_) return;
    done_ = true;
    // Only the two page windows stay in the picture.
    for (WindowId id : helpers_) (void)window(id).hide();
    // Give the pages a moment to paint before the picture is taken.
    poll_until([] { return false; }, 1,
               [this](bool) {
                 GdkWindow* root = gdk_get_default_root_window();
                 GdkPixbuf* shot =
                     gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
                 GError* error = nullptr;
                 expect(shot != nullptr && gdk_pixbuf_save(shot, screenshot_.c_str(), "png", &error, nullptr),
                        "the screenshot is saved to " + screenshot_);
                 if (error != nullptr) g_error_free(error);
                 if (shot != nullptr) g_object_unref(shot);
                 // The exit code reflects only the failures counted so far.
                 engine_.request_exit(failures == 0 ? 0 : 1);
               });
  }

  // Lists each step still pending, e.g. " [tray]", in the failure text before exiting with 1.
  void give_up() {
    std::string left;
    for (const auto& step : pending_) left += " [" + step + "]";
    expect(pending_.empty(), "time-out; still waiting for" + left);
    engine_.request_exit(1);
  }

  shell::Engine& engine_;
  std::string screenshot_;
  std::unique_ptr<e2e::RoutedServer> server_;
  std::unique_ptr<TrayHostStandIn> tray_host_;
  std::vector<std::thread> threads_;
  std::set<std::string> pending_;
  std::set<WindowId> destroyed_;
  std::map<WindowId, std::shared_ptr<shell::EngineWindow>> handles_;
  std::vector<WindowId> helpers_;
  std::optional<shell::IpcResponder> held_;
  WindowId held_window_ = 0;
  WindowId main_ = 0;
  WindowId remote_ = 0;
  WindowId keep_ = 0;
  int ready_count_ = 0;
  bool done_ = false;
};

}  // namespace

// Returns 2 on wrong usage, before any engine exists.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: engine_e2e SCREENSHOT.png\n", stderr);
    return 2;
  }
  auto engine = shell::gtk::create_engine();
  // The first engine only checks that an invalid id is refused; the real run uses a fresh one.
  expect(!engine->init({"not a valid id", "x", "x", {}}).has_value(), "an invalid application id is refused");
  auto fresh = shell::gtk::create_engine();
  auto ready = fresh->init({"zozer.varnu.EngineTest", "Engine test", "engine-test", {}});
  expect(ready.has_value(), "init succeeds");
  int code = 1;
  {
    TestHost host(*fresh, argv[1]);
    code = fresh->run(host);
    expect(host.exit_seen == code, "the host hears the exit code");
  }
  expect(code == (failures == 0 ? 0 : 1) || failures > 0, "run answers the requested code");
  std::fprintf(stderr, "%s (%d failed checks)\n", failures == 0 ? "PASSED" : "FAILED", failures);
  // Succeeds only when no check failed and run() itself returned 0.
  return failures == 0 && code == 0 ? 0 : 1;
}
