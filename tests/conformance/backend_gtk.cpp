// The GTK engine under the contract test, in a private X session with a window manager
// (openbox). The judges ask the X server on a connection of their own: focus is the window
// manager's active window, workspaces its _NET_WM_DESKTOP, keep-above its _NET_WM_STATE, stacking its
// stacking list, and positions those of the frame it put around the window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "backend.hpp"
#include "shell/gtk/engine.hpp"

namespace contract {
namespace {

// The X server as the window manager and the user see it.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
      std::fputs("engine contract: cannot open the X display\n", stderr);
      std::abort();
    }
  }
  ~Screen() { XCloseDisplay(display_); }

  Window root() const { return DefaultRootWindow(display_); }

  std::vector<unsigned long> property(Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, window, atom(name), 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
      }
      XFree(data);
    }
    return out;
  }

  bool has_state(Window window, const char* state) {
    auto states = property(window, "_NET_WM_STATE", XA_ATOM);
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
  }

  bool viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  // The ancestor that is a child of the root: the window manager's frame.
  std::optional<shell::PhysicalPosition> frame_origin(Window window) {
    Window current = window;
    while (true) {
      Window root_return = None, parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display_, current, &root_return, &parent, &children, &count) == 0) return std::nullopt;
      if (children != nullptr) XFree(children);
      if (parent == root_return) break;
      current = parent;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, current, &attributes) == 0) return std::nullopt;
    return shell::PhysicalPosition{attributes.x, attributes.y};
  }

  void close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_CLOSE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or taskbar: the user's own request
    XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  Display* display_;
};

Screen& screen() {
  static Screen instance;
  return instance;
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Host& host) : host_(host), engine_(shell::gtk::create_engine()) {}

  bool real() const override { return true; }
  shell::Engine& engine() override { return *engine_; }

  shell::Result<void> init() override {
    // Each test has an engine of its own, and so an application id of its own.
    static std::atomic<int> count = 0;
    std::string id = "zozer.varnu.EngineContract.Run" + std::to_string(++count);
    // No product name: GLib takes the application name once per process.
    return engine_->init({id, "", "engine-contract", {}});
  }

  bool settle(const std::function<bool()>& until, double seconds) override {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (true) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gdk_display_flush(gdk_display_get_default());
      if (until()) return true;
      if (g_get_monotonic_time() >= deadline) return false;
      g_usleep(5000);
    }
  }

  void pause(int ms) override {
    settle([] { return false; }, ms / 1000.0);
  }

  void close_as_user(const WindowRef& window) override {
    if (auto xid = x_window(window)) screen().close(*xid);
  }

  bool mapped(const WindowRef& window) override {
    auto xid = x_window(window);
    return xid && screen().viewable(*xid);
  }

  bool focused(const WindowRef& window) override {
    auto xid = x_window(window);
    auto active = screen().property(screen().root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return xid && !active.empty() && active.front() == *xid;
  }

  // On every workspace: the window manager puts it on the desktop "all" (0xFFFFFFFF).
  bool sticky(const WindowRef& window) override {
    auto xid = x_window(window);
    if (!xid) return false;
    auto desktop = screen().property(*xid, "_NET_WM_DESKTOP", XA_CARDINAL);
    return !desktop.empty() && (desktop.front() & 0xFFFFFFFFul) == 0xFFFFFFFFul;
  }

  bool above(const WindowRef& window) override {
    auto xid = x_window(window);
    return xid && screen().has_state(*xid, "_NET_WM_STATE_ABOVE");
  }

  bool stacked_above(const WindowRef& upper, const WindowRef& lower) override {
    auto up = x_window(upper), low = x_window(lower);
    if (!up || !low) return false;
    auto stack = screen().property(screen().root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    auto at_up = std::find(stack.begin(), stack.end(), *up), at_low = std::find(stack.begin(), stack.end(), *low);
    return at_up != stack.end() && at_low != stack.end() && at_up > at_low;
  }

  std::optional<shell::PhysicalPosition> frame_origin(const WindowRef& window) override {
    auto xid = x_window(window);
    if (!xid || !screen().viewable(*xid)) return std::nullopt;
    return screen().frame_origin(*xid);
  }

  std::vector<std::string> documents(const WindowRef& window) override {
    pause(50);  // reports already on their way come in
    auto it = host_.loads.find(window.id);
    return it == host_.loads.end() ? std::vector<std::string>{} : it->second;
  }

  std::optional<std::string> current_document(const WindowRef& window) override {
    static int questions = 0;
    int question = ++questions;
    std::string script =
        "fetch('ipc://localhost/document', {method: 'POST', body: JSON.stringify({kind: 'query', question: " +
        std::to_string(question) + ", token: window.__contractDocument ?? null})});";
    if (!window.handle || !window.handle->evaluate_script(script)) return std::nullopt;
    auto& answers = host_.answers[window.id];
    if (!settle([&] { return answers.contains(question); }, 10)) return std::nullopt;
    return answers[question];
  }

  void send_command(const WindowRef& window, const std::string& command) override {
    std::string script = "fetch('ipc://localhost/" + command +
                         "', {method: 'POST', body: '{}'}).then((r) => r.text()).then((body) => "
                         "fetch('ipc://localhost/document', {method: 'POST', "
                         "body: JSON.stringify({kind: 'answer', body})}));";
    if (window.handle) (void)window.handle->evaluate_script(script);
  }

  std::vector<std::string> answers(const WindowRef& window) override {
    pause(50);  // reports already on their way come in
    auto it = host_.answered.find(window.id);
    return it == host_.answered.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  // The X window of the window's toplevel (its title is its label).
  std::optional<Window> x_window(const WindowRef& window) {
    GList* all = gtk_window_list_toplevels();
    std::optional<Window> found;
    for (GList* it = all; it != nullptr; it = it->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(it->data));
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(it->data));
      if (title != nullptr && window.label == title && gdk_window != nullptr) found = GDK_WINDOW_XID(gdk_window);
    }
    g_list_free(all);
    return found;
  }

  Host& host_;
  std::unique_ptr<shell::Engine> engine_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(Host& host) { return std::make_unique<GtkBackend>(host); }

}  // namespace contract
