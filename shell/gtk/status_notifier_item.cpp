/*
 * Publishes a tray icon on the D-Bus session bus as two exported objects: a StatusNotifierItem at
 * the item path and a com.canonical.dbusmenu menu at the menu path. Tray::create checks the icon
 * and gets the session bus. It builds a StatusNotifierTray whose paths carry a process-wide
 * serial, then calls start(). start() parses the interface XML, registers both objects with one
 * shared vtable, and watches for the tray host's watcher name, so the item is registered each time
 * a host appears. Menu ids are 0 for the root and n for description_.menu[n-1]. Clicks reach the
 * engine's host; the destructor withdraws everything.
 */
#include "status_notifier_item.hpp"

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gtk_engine.hpp"

namespace shell::gtk {
namespace {

// The watcher's bus name and object path; the name also serves as the interface name in the
// RegisterStatusNotifierItem call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The order of the two interfaces matters: start() exports interfaces[0] at the item path and
// interfaces[1] at the menu path.
constexpr const char* kInterfaces = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>
)XML";

// dbusmenu labels use "_" for mnemonics; a literal one is doubled.
std::string menu_label(std::string_view text) {
  // Each underscore is emitted twice so hosts show it literally, e.g. "Save_As" becomes
  // "Save__As".
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// "CmdOrCtrl+Q" as dbusmenu's shortcut: [["Control", "Q"]]. Empty when there is none.
std::vector<std::string> shortcut_keys(std::string_view accelerator) {
  std::vector<std::string> keys;
  while (!accelerator.empty()) {
    // The search starts at 1 so a leading '+' is itself a key: "Ctrl++" splits into "Ctrl" and
    // "+", giving ["Control", "+"].
    std::size_t plus = accelerator.find('+', 1);
    std::string_view part = accelerator.substr(0, plus);
    // With no '+' left, the rest is emptied and the loop ends after this token.
    accelerator = plus == std::string_view::npos ? std::string_view() : accelerator.substr(plus + 1);
    std::string token(part);
    std::string lower = token;
    // Matching ignores ASCII case, but an unrecognised token is kept in its original case.
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control") {
      keys.emplace_back("Control");
    } else if (lower == "cmd" || lower == "command" || lower == "super" || lower == "meta") {
      keys.emplace_back("Super");
    } else if (lower == "alt" || lower == "option") {
      keys.emplace_back("Alt");
    } else if (lower == "shift") {
      keys.emplace_back("Shift");
    } else {
      // Plain keys pass through unchanged, e.g. "Q" in "CmdOrCtrl+Q".
      keys.push_back(token);
    }
  }
  return keys;
}

class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray(TrayDescription description, GtkEngine& engine, GObjectPtr<GDBusConnection> bus, int serial)
      : description_(std::move(description)), engine_(engine), bus_(std::move(bus)) {
    // The serial keeps the paths distinct between trays of one process: serial 1 gives
    // /StatusNotifierItem/tray1 and /MenuBar/tray1.
    item_path_ = "/StatusNotifierItem/tray" + std::to_string(serial);
    menu_path_ = "/MenuBar/tray" + std::to_string(serial);
    if (description_.icon) {
      const Image& icon = *description_.icon;
      pixmap_.reserve(icon.rgba.size());
      // Tray::create has already checked that the size is width*height*4. The i + 3 bound still
      // takes only whole pixels. For example, R=10 G=20 B=30 A=255 becomes 255, 10, 20, 30.
      for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        // Straight RGBA to ARGB32 in network byte order: A, R, G, B.
        pixmap_.push_back(icon.rgba[i + 3]);
        pixmap_.push_back(icon.rgba[i]);
        pixmap_.push_back(icon.rgba[i + 1]);
        pixmap_.push_back(icon.rgba[i + 2]);
      }
    }
  }

  // The vtable callbacks receive this object as user data, so both the watch and the registrations
  // are removed here before the object goes. This includes those made before a failed start().
  ~StatusNotifierTray() override {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    for (guint id : registrations_) g_dbus_connection_unregister_object(bus_.get(), id);
  }

  // Must run once after construction, before the host can call in. A failure leaves the
  // registrations made so far in registrations_ for the destructor.
  Result<void> start() {
    GError* raw = nullptr;
    node_.reset(g_dbus_node_info_new_for_xml(kInterfaces, &raw));
    GErrorPtr error(raw);
    if (!node_) return fail("tray icons are not available: " + error_text(error.get(), "bad interface"));
    // One static vtable serves every tray; the user data passed at registration tells them apart.
    // With no set_property handler, every property is read-only.
    static const GDBusInterfaceVTable vtable{
        &StatusNotifierTray::on_method, &StatusNotifierTray::on_property, nullptr, {}};
    // i == 0 exports the StatusNotifierItem interface at item_path_; i == 1 exports dbusmenu at
    // menu_path_.
    for (int i = 0; i < 2; ++i) {
      GError* raw_reg = nullptr;
      guint id = g_dbus_connection_register_object(bus_.get(), i == 0 ? item_path_.c_str() : menu_path_.c_str(),
                                                   node_->interfaces[i], &vtable, this, nullptr, &raw_reg);
      GErrorPtr reg_error(raw_reg);
      if (id == 0) return fail("tray icons are not available: " + error_text(reg_error.get(), "cannot export"));
      registrations_.push_back(id);
    }
    // Register now if a tray host is running, and again whenever one (re)appears.
    watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &StatusNotifierTray::on_watcher_appeared, nullptr, this, nullptr);
    return {};
  }

 private:
  // Runs on each appearance of the watcher and asks it to register the item path. The reply is
  // only checked for an error to log.
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", tray->item_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* raw = nullptr;
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          GErrorPtr error(raw);
          // No tray host to show it: the item stays exported for a later one.
          if (error) std::fprintf(stderr, "shell: tray icon not registered: %s\n", error->message);
        },
        nullptr);
  }

  // Yields an empty array when there is no icon. Otherwise it yields one (width, height, ARGB
  // bytes) entry built from pixmap_. The result is a new floating variant that the caller passes
  // on.
  GVariant* icon_pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (description_.icon) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap_.data(), pixmap_.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(description_.icon->width),
                            static_cast<gint32>(description_.icon->height), bytes);
    }
    return g_variant_builder_end(&builder);
  }

  // Expects an id accepted by valid_id. The root only declares that it has a submenu. A separator
  // carries only its type. Any other entry gets its escaped label, is always enabled and visible,
  // and may carry a shortcut.
  GVariant* item_properties(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      return g_variant_builder_end(&props);
    }
    const TrayMenuEntry& entry = description_.menu[static_cast<std::size_t>(id - 1)];
    if (entry.kind == TrayMenuEntry::Kind::Separator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
      return g_variant_builder_end(&props);
    }
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(entry.text).c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    std::vector<std::string> keys = shortcut_keys(entry.accelerator);
    // dbusmenu shortcuts are a list of key combinations; exactly one is built. For example,
    // "Ctrl+Shift+S" becomes [["Control", "Shift", "S"]].
    if (!keys.empty()) {
      GVariantBuilder combo;
      g_variant_builder_init(&combo, G_VARIANT_TYPE("as"));
      for (const auto& key : keys) g_variant_builder_add(&combo, "s", key.c_str());
      GVariantBuilder shortcut;
      g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
      g_variant_builder_add_value(&shortcut, g_variant_builder_end(&combo));
      g_variant_builder_add(&props, "{sv}", "shortcut", g_variant_builder_end(&shortcut));
    }
    return g_variant_builder_end(&props);
  }

  // Ids run from 0 (root) to menu.size(), since entries are numbered from 1. With three entries, 0
  // to 3 pass, while 4 and negative ids fail.
  bool valid_id(gint32 id) const { return id >= 0 && static_cast<std::size_t>(id) <= description_.menu.size(); }

  // Only the root has children. When the depth is not 0, every entry is listed, each built with
  // depth 0 and so without children. A non-root id, or depth 0, yields the node alone with an
  // empty child list.
  GVariant* layout(gint32 id, gint32 depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (std::size_t i = 0; i < description_.menu.size(); ++i) {
        g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i + 1), 0));
      }
    }
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id), g_variant_builder_end(&children));
  }

  // `time`: the display's time of the click, as the tray host sends it (0 when it has none).
  void menu_event(gint32 id, const gchar* event, guint32 time) {
    // Only "clicked" on an existing entry counts; the root (id 0) and other event names such as
    // "hovered" are dropped.
    if (g_strcmp0(event, "clicked") != 0 || id <= 0 || !valid_id(id)) return;
    const TrayMenuEntry& entry = description_.menu[static_cast<std::size_t>(id - 1)];
    if (entry.kind != TrayMenuEntry::Kind::Item || engine_.host() == nullptr) return;
    // The host's time of the click is handed to the engine together with the callback that reports
    // which entry was chosen.
    engine_.handle_user_action(time, [&] { engine_.host()->on_tray_menu_event(description_.id, entry.id); });
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    std::string_view name = method;
    if (g_strcmp0(interface, "org.kde.StatusNotifierItem") == 0) {
      // The call is answered before the host is told, so the reply does not wait on the host's
      // handling. ContextMenu and Scroll are answered and otherwise ignored.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (tray->engine_.host() == nullptr) return;
      if (name == "Activate") tray->engine_.host()->on_tray_icon_event(tray->description_.id, "click");
      if (name == "SecondaryActivate") tray->engine_.host()->on_tray_icon_event(tray->description_.id, "middle-click");
      return;
    }
    if (name == "GetLayout") {
      gint32 parent = 0, depth = -1;
      // The requested property names are read but not kept; every node is sent with all its
      // properties.
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      if (!tray->valid_id(parent)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such menu item");
        return;
      }
      // The revision is always 1: description_ is set only in the constructor, so the layout never
      // changes.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", 1u, tray->layout(parent, depth)));
    } else if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Ids that fail valid_id are left out of the answer without any error.
        if (tray->valid_id(id)) g_variant_builder_add(&out, "(i@a{sv})", id, tray->item_properties(id));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(params, "(i&s)", &id, &property);
      // ref_sink takes the floating result so that GVariantPtr releases it. lookup_value returns
      // its own reference, which is dropped after the reply.
      GVariantPtr props(tray->valid_id(id) ? g_variant_ref_sink(tray->item_properties(id)) : nullptr);
      GVariant* value = props ? g_variant_lookup_value(props.get(), property, nullptr) : nullptr;
      if (value == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      guint32 time = 0;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, &time);
      // Copied before replying because `event` points into `params`, which belongs to the
      // invocation that the reply releases.
      std::string event_name = event;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      tray->menu_event(id, event_name.c_str(), time);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      std::vector<std::tuple<gint32, std::string, guint32>> chosen;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 stamp = 0;
      // g_variant_iter_loop frees `data` and reuses `event` on each pass, so each valid event is
      // copied into `chosen`.
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &stamp)) {
        if (tray->valid_id(id))
          chosen.emplace_back(id, event, stamp);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_iter_free(events);
      // The reply lists only the rejected ids. The accepted events are then handled in the order
      // received, after the invocation is gone.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [item, what, time] : chosen) tray->menu_event(item, what.c_str(), time);
    } else if (name == "AboutToShow") {
      // The menu never changes, so no update is ever needed; AboutToShowGroup likewise answers
      // with two empty lists.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    }
  }

  // Title and tooltip text both come from description.tooltip. IconName is empty so hosts draw
  // IconPixmap. ItemIsMenu follows menu_on_left_click.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* property, GError** error, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    std::string_view name = property;
    if (g_strcmp0(interface, "com.canonical.dbusmenu") == 0) {
      if (name == "Version") return g_variant_new_uint32(3);
      if (name == "TextDirection") return g_variant_new_string("ltr");
      if (name == "Status") return g_variant_new_string("normal");
      if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    } else {
      const TrayDescription& description = tray->description_;
      if (name == "Category") return g_variant_new_string("ApplicationStatus");
      if (name == "Id") return g_variant_new_string(description.id.c_str());
      if (name == "Title") return g_variant_new_string(description.tooltip.c_str());
      if (name == "Status") return g_variant_new_string("Active");
      if (name == "IconName") return g_variant_new_string("");
      if (name == "IconPixmap") return tray->icon_pixmaps();
      if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", tray->icon_pixmaps(), description.tooltip.c_str(), "");
      }
      if (name == "ItemIsMenu") return g_variant_new_boolean(description.menu_on_left_click);
      if (name == "Menu") return g_variant_new_object_path(tray->menu_path_.c_str());
    }
    // Reached by any name not matched above in either interface.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown property %s", property);
    return nullptr;
  }

  TrayDescription description_;
  GtkEngine& engine_;
  GObjectPtr<GDBusConnection> bus_;
  GPtr<GDBusNodeInfo> node_;
  std::string item_path_;
  std::string menu_path_;
  std::vector<guint8> pixmap_;
  std::vector<guint> registrations_;
  guint watch_id_ = 0;
};

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(const TrayDescription& description, GtkEngine& engine) {
  if (description.icon) {
    const Image& icon = *description.icon;
    // For example, a 16x16 icon must bring exactly 1024 bytes, and a zero width or height is
    // refused.
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
      return fail("the tray icon's pixels do not match its size");
    }
  }
  GError* raw = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return fail("tray icons are not available: " + error_text(error.get(), "no session bus"));
  // Increased before use, so the first tray gets serial 1.
  static int serial = 0;
  auto tray = std::make_unique<StatusNotifierTray>(description, engine, std::move(bus), ++serial);
  // On failure the tray is destroyed here, and its destructor removes whatever start() had
  // registered.
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace shell::gtk
