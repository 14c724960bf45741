#include "permissions/imp/linux/desktop_platform.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "permissions/imp/imp.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/install.hpp"

namespace permissions::imp::desktop {

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr std::string_view kNotificationsPane = "x-apple.systempreferences:com.apple.Notifications-Settings.extension";
constexpr std::string_view kMicrophonePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
// How many tags keep the notification they name, to replace it; the least recently used are
// forgotten first. Each is kept as its digest (tag_digest), so the memory they take is bounded
// whatever the tags' lengths.
constexpr std::size_t kRememberedTags = 256;

using shell::glib::adopt;
using shell::glib::GErrorPtr;
using shell::glib::GObjectPtr;
using shell::glib::GPtr;

// The server did not answer in time: what the waiting function treats as no answer at all.
bool timed_out(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// A D-Bus call's time-out: `limit` rounded up to whole milliseconds.
int timeout_ms(std::chrono::nanoseconds limit) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 1, G_MAXINT));
}

std::string dbus_error_text(GError* error) {
  if (error == nullptr) return "the notification service failed";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

std::string utf8(const std::string& text) {
  auto valid = adopt(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(valid.get());
}

// The SHA-256 of a tag, in hex: two tags collide only if SHA-256 does.
std::string tag_digest(const std::string& tag) {
  auto hex =
      adopt(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(tag.data()), tag.size()));
  return std::string(hex.get());
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

class Center final : public NotificationCenter {
 public:
  explicit Center(GDBusConnection* bus) : bus_(bus) {}
  GDBusConnection* bus() const { return bus_.get(); }

 private:
  GObjectPtr<GDBusConnection> bus_;
};

class DesktopPlatform final : public Platform {
 public:
  DesktopPlatform(std::string identifier, std::string app_name, std::optional<std::chrono::nanoseconds> wait)
      : identifier_(std::move(identifier)),
        app_name_(std::move(app_name)),
        wait_(wait),
        installed_(shell::installed_copy(identifier_).has_value()),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_.get(), FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_.get());
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
  }

  ~DesktopPlatform() override {
    // Quit from inside the loop: a quit before the loop has started running would be lost.
    g_main_context_invoke(
        context_.get(),
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get());
    thread_.join();
  }

  std::optional<std::string> main_bundle_identifier() override {
    if (!installed_) return std::nullopt;
    return identifier_;
  }

  NotificationCenter* notification_center_current() override {
    std::lock_guard lock(mutex_);
    if (center_) return center_.get();
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr error(raw);
    if (bus == nullptr) return nullptr;  // no session bus: no centre, asked again next time
    center_ = std::make_unique<Center>(bus);
    return center_.get();
  }

  std::int64_t capture_device_authorization_status(std::string_view /*media_type*/) override {
    return 3;  // authorised: nothing stands between an unsandboxed process and the microphone
  }

  void capture_device_request_access(std::string_view /*media_type*/, AccessHandler handler) override { handler(true); }

  void notification_center_get_settings(NotificationCenter& center, SettingsHandler handler) override {
    // Notifications are allowed wherever a notification server answers; no answer, no status.
    server_information(center, wait_limit(STATUS_TIMEOUT), [handler = std::move(handler)](GError* error) {
      if (error == nullptr) handler(2);
    });
  }

  void notification_center_request_authorization(NotificationCenter& center, std::uint64_t /*options*/,
                                                 AuthorizationHandler handler) override {
    // There is no prompt to show: the answer is whether a notification server is there. A
    // server that does not answer in time gives no answer, not an error.
    server_information(center, wait_limit(PROMPT_TIMEOUT), [handler = std::move(handler)](GError* error) {
      if (error == nullptr) {
        handler(true, std::nullopt);
      } else if (!timed_out(error)) {
        handler(false, NativeError{dbus_error_text(error)});
      }
    });
  }

  void notification_center_add_request(NotificationCenter& center, const NotificationRequest& request,
                                       AddRequestHandler handler) override {
    // A page's tag is remembered by its digest: what it costs is fixed, whatever its length.
    NotificationRequest kept{request.repeatable ? tag_digest(request.identifier) : request.identifier, request.title,
                             request.body, request.default_sound, request.repeatable};
    auto outgoing = std::make_shared<Outgoing>(
        Outgoing{bus_of(center), std::move(kept), std::move(handler), Clock::now() + wait_limit(STATUS_TIMEOUT)});
    on_layer([this, outgoing] { post(std::move(*outgoing)); });
  }

  std::chrono::nanoseconds wait_limit(std::chrono::seconds limit) override { return wait_.value_or(limit); }

  shell::Result<void> run_open_command(std::string_view url) override {
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    auto program = settings_program(url, current == nullptr ? "" : current);
    if (!program) return std::unexpected(program.error());
    std::string name = program->candidates.front();
    for (const std::string& candidate : program->candidates) {
      if (!adopt(g_find_program_in_path(candidate.c_str()))) continue;
      name = candidate;
      break;
    }
    std::vector<gchar*> argv;
    argv.push_back(name.data());
    for (std::string& argument : program->arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD the program is started through an intermediate child
    // that is reaped at once: nothing is left to wait for, and no zombie stays behind.
    GError* raw = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
    gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &raw);
    GErrorPtr error(raw);
    if (!started) return shell::fail(error ? error->message : "the settings program could not be started");
    return {};
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Reply = std::function<void(GVariant* reply, GError* error)>;
  using BusRef = std::shared_ptr<GDBusConnection>;

  // A notification on its way to the server, with the handler that gets the server's answer
  // and the end of the wait for it.
  struct Outgoing {
    BusRef bus;
    NotificationRequest request;
    AddRequestHandler handler;
    Clock::time_point deadline;
  };

  static BusRef bus_of(NotificationCenter& center) {
    return BusRef(shell::glib::retain(static_cast<Center&>(center).bus()));
  }

  // Runs `task` on the layer's thread, after the tasks handed over before it. The tasks pass
  // through a queue of ours rather than as the data of a GLib source, so that the hand-over is
  // one that ThreadSanitizer sees (GLib's own locks are invisible to it).
  void on_layer(std::function<void()> task) {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(std::move(task));
    }
    g_main_context_invoke(
        context_.get(),
        +[](gpointer self) -> gboolean {
          static_cast<DesktopPlatform*>(self)->run_tasks();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  // On the layer's thread: calls a method of the notification server, which has `limit` to
  // answer; `reply` runs on this thread with the answer or the error.
  static void call(GDBusConnection* bus, const char* method, GVariant* arguments, const GVariantType* reply_type,
                   std::chrono::nanoseconds limit, Reply reply) {
    g_dbus_connection_call(
        bus, kNotifications, kNotificationsPath, kNotifications, method, arguments, reply_type, G_DBUS_CALL_FLAGS_NONE,
        timeout_ms(limit), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
          GError* raw = nullptr;
          auto value = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          GErrorPtr error(raw);
          (*reply)(value.get(), error.get());
        },
        new Reply(std::move(reply)));
  }

  void server_information(NotificationCenter& center, std::chrono::nanoseconds limit,
                          std::function<void(GError*)> answer) {
    on_layer([bus = bus_of(center), limit, answer = std::move(answer)] {
      call(bus.get(), "GetServerInformation", g_variant_new("()"), G_VARIANT_TYPE("(ssss)"), limit,
           [answer](GVariant*, GError* error) { answer(error); });
    });
  }

  // The rest runs on the layer's thread only.

  // A notification of a tag whose last one still waits for the server's answer is held back
  // until that answer, so that it replaces the one the answer names; others go at once.
  void post(Outgoing outgoing) {
    if (outgoing.request.repeatable) {
      auto [held, first] = held_.try_emplace(outgoing.request.identifier);
      if (!first) {
        held->second.push_back(std::move(outgoing));
        return;
      }
    }
    send(std::move(outgoing));
  }

  // Sends a notification that nothing holds back, unless its wait has already ended: nobody
  // awaits its answer any more, and the handler goes uncalled.
  void send(Outgoing outgoing) {
    const auto left = outgoing.deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      std::string identifier = std::move(outgoing.request.identifier);
      bool repeatable = outgoing.request.repeatable;
      outgoing = {};
      if (repeatable) send_next(identifier);
      return;
    }
    const NotificationRequest& request = outgoing.request;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const std::string entry = utf8(identifier_);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
    if (request.default_sound) {
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(std::string(kDefaultSound).c_str()));
    }
    const guint32 replaces = request.repeatable ? remembered(request.identifier) : 0;
    const std::string app_name = utf8(app_name_), title = utf8(request.title), body = utf8(request.body);
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces, entry.c_str(), title.c_str(),
                                        body.c_str(), &actions, &hints, -1);
    GDBusConnection* bus = outgoing.bus.get();
    auto shared = std::make_shared<Outgoing>(std::move(outgoing));
    call(bus, "Notify", arguments, G_VARIANT_TYPE("(u)"), left, [this, shared](GVariant* reply, GError* error) {
      Outgoing done = std::move(*shared);
      if (error == nullptr) {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        if (done.request.repeatable) remember(done.request.identifier, id);
        done.handler(std::nullopt);
      } else if (!timed_out(error)) {
        done.handler(NativeError{dbus_error_text(error)});
      }
      // A time-out is no answer: the handler goes uncalled.
      if (done.request.repeatable) send_next(done.request.identifier);
    });
  }

  // The notification of `tag` that was in flight has its answer: the next one held back goes.
  void send_next(const std::string& tag) {
    auto held = held_.find(tag);
    if (held == held_.end()) return;
    while (!held->second.empty()) {
      Outgoing next = std::move(held->second.front());
      held->second.pop_front();
      if (next.deadline > Clock::now()) return send(std::move(next));
      // Its wait has ended while it was held back: dropped, its handler uncalled.
    }
    held_.erase(held);
  }

  guint32 remembered(const std::string& tag) const {
    auto found = shown_.find(tag);
    return found == shown_.end() ? 0 : found->second;
  }

  void remember(const std::string& tag, guint32 id) {
    shown_.insert_or_assign(tag, id);
    order_.erase(std::remove(order_.begin(), order_.end(), tag), order_.end());
    order_.push_back(tag);
    while (order_.size() > kRememberedTags) {
      shown_.erase(order_.front());
      order_.pop_front();
    }
  }

  const std::string identifier_;
  const std::string app_name_;
  const std::optional<std::chrono::nanoseconds> wait_;
  const bool installed_;
  const GPtr<GMainContext> context_;
  const GPtr<GMainLoop> loop_;
  std::thread thread_;
  std::mutex mutex_;  // guards center_
  std::unique_ptr<Center> center_;
  std::mutex tasks_mutex_;                   // guards tasks_
  std::deque<std::function<void()>> tasks_;  // for the layer's thread, in order
  // The layer's thread's alone:
  // By the digests of the tags: the server's id of the last notification of each tag, and the
  // tags least recently used first.
  std::map<std::string, guint32> shown_;
  std::deque<std::string> order_;
  // Tags (digests) with a notification in flight, and the notifications held back behind it.
  std::map<std::string, std::deque<Outgoing>> held_;
};

}  // namespace

shell::Result<SettingsProgram> settings_program(std::string_view url, std::string_view current_desktop) {
  enum class Pane { Notifications, Microphone };
  Pane pane;
  if (url == kNotificationsPane) {
    pane = Pane::Notifications;
  } else if (url == kMicrophonePane) {
    pane = Pane::Microphone;
  } else {
    return shell::fail("no settings pane is known for " + std::string(url));
  }
  const bool notifications = pane == Pane::Notifications;
  // XDG_CURRENT_DESKTOP lists the desktop and the ones it derives from, most specific first.
  std::string_view rest = current_desktop;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string name = lower(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (name == "gnome" || name == "unity" || name.starts_with("gnome-")) {
      return SettingsProgram{{"gnome-control-center"}, {notifications ? "notifications" : "sound"}};
    }
    if (name == "kde") {
      return SettingsProgram{{"systemsettings", "systemsettings5"},
                             {notifications ? "kcm_notifications" : "kcm_pulseaudio"}};
    }
    if (name == "xfce") {
      if (notifications) return SettingsProgram{{"xfce4-notifyd-config"}, {}};
      return SettingsProgram{{"pavucontrol"}, {"--tab=4"}};  // the input devices
    }
  }
  const std::string which = notifications ? "notification" : "microphone";
  if (current_desktop.empty()) {
    return shell::fail("There are no " + which +
                       " settings to open: the desktop is not known (XDG_CURRENT_DESKTOP is not set).");
  }
  return shell::fail("There are no " + which + " settings to open on this desktop (" + std::string(current_desktop) +
                     ").");
}

std::shared_ptr<Platform> make_platform(std::string identifier, std::string app_name,
                                        std::optional<std::chrono::nanoseconds> wait) {
  return std::make_shared<DesktopPlatform>(std::move(identifier), std::move(app_name), wait);
}

}  // namespace permissions::imp::desktop
