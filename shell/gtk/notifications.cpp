// The notification component's desktop notifications: org.freedesktop.Notifications on the
// session bus, called asynchronously from the main loop.
#include "gtk_engine.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// A notification server that never answers must not keep the caller waiting long.
constexpr int kNotifyTimeoutMs = 5000;

using Done = std::function<void(Result<void>)>;

std::string dbus_error_text(GError* error) {
  if (error == nullptr) return "the notification service failed";
  // "GDBus.Error:<name>: <text>" carries the error's name before the service's own text.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// D-Bus strings must be UTF-8; anything else is shown with replacement characters.
GCharPtr utf8(const std::string& text) {
  return GCharPtr(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

}  // namespace

void GtkEngine::show_notification(const NotificationContent& content, std::function<void(Result<void>)> done) {
  // The session bus is reached without blocking the main loop: the first connection may take
  // as long as the bus does, and the Notify call has its own limit.
  GCharPtr app_name = utf8(config_.product_name), title = utf8(content.title), body = utf8(content.body);
  struct Pending {
    GCharPtr app_name, title, body;
    Done done;
  };
  auto* pending = new Pending{std::move(app_name), std::move(title), std::move(body), std::move(done)};
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw = nullptr;
        auto bus = adopt(g_bus_get_finish(result, &raw));
        GErrorPtr error(raw);
        if (!bus) {
          pending->done(fail("notifications are not available: " + error_text(error.get(), "no session bus")));
          return;
        }
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        GVariant* arguments = g_variant_new("(susssasa{sv}i)", pending->app_name.get(), 0U, "", pending->title.get(),
                                            pending->body.get(), &actions, &hints, -1);
        g_dbus_connection_call(
            bus.get(), kNotifications, kNotificationsPath, kNotifications, "Notify", arguments, G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Done> done(static_cast<Done*>(data));
              GError* raw = nullptr;
              GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
              GErrorPtr error(raw);
              if (!reply) {
                (*done)(fail(dbus_error_text(error.get())));
                return;
              }
              (*done)(Result<void>());
            },
            new Done(std::move(pending->done)));
      },
      pending);
}

}  // namespace shell::gtk
