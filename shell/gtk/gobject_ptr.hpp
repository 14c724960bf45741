// Owning handles for GLib, GObject, GTK and WebKit objects: one template, GPtr<T>, that lets
// go of its object the way T's library says (`release<T>`).
#pragma once

#include <memory>
#include <string>

#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::gtk {

// How an object of type T is let go. GObject types drop a reference; the GLib, GIO, WebKit
// and libsoup types that are not GObjects name their own function below.
template <class T>
void release(T* object) {
  g_object_unref(object);
}
template <>
inline void release<gchar>(gchar* text) {
  g_free(text);
}
template <>
inline void release<GError>(GError* error) {
  g_error_free(error);
}
template <>
inline void release<GBytes>(GBytes* bytes) {
  g_bytes_unref(bytes);
}
template <>
inline void release<GVariant>(GVariant* value) {
  g_variant_unref(value);
}
template <>
inline void release<GDBusNodeInfo>(GDBusNodeInfo* info) {
  g_dbus_node_info_unref(info);
}
template <>
inline void release<WebKitUserScript>(WebKitUserScript* script) {
  webkit_user_script_unref(script);
}
template <>
inline void release<WebKitFeatureList>(WebKitFeatureList* list) {
  webkit_feature_list_unref(list);
}
template <>
inline void release<SoupMessageHeaders>(SoupMessageHeaders* headers) {
  soup_message_headers_unref(headers);
}

// A GObject reference that is dropped on the main loop even when the last owner lets go on
// another thread (WebKit objects are not thread-safe).
template <class T>
void release_on_main_loop(T* object) {
  if (g_main_context_is_owner(g_main_context_default())) {
    g_object_unref(object);
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer o) -> gboolean {
        g_object_unref(o);
        return G_SOURCE_REMOVE;
      },
      object, nullptr);
}

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* object) const noexcept {
    if (object != nullptr) Release(object);
  }
};

// Owns one reference to (or the whole of) a T, let go with `Release`.
template <class T, auto Release = &release<T>>
using GPtr = std::unique_ptr<T, Releaser<Release>>;

template <class T>
using GObjectPtr = GPtr<T>;
template <class T>
using MainLoopPtr = GPtr<T, &release_on_main_loop<T>>;
using GCharPtr = GPtr<gchar>;
using GErrorPtr = GPtr<GError>;
using GBytesPtr = GPtr<GBytes>;
using GVariantPtr = GPtr<GVariant>;
using UserScriptPtr = GPtr<WebKitUserScript>;
using SoupHeadersPtr = GPtr<SoupMessageHeaders>;
// A top-level window: GTK's list of toplevels holds it until it is destroyed.
using ToplevelPtr = GPtr<GtkWidget, &gtk_widget_destroy>;

// Takes over one reference (or the object) the caller already holds.
template <class T>
GPtr<T> adopt(T* object) {
  return GPtr<T>(object);
}
// Adds a reference of its own to a GObject.
template <class T>
GPtr<T> retain(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GPtr<T>(object);
}

// The message of a GError, or `fallback` when there is none.
inline std::string error_text(const GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

}  // namespace shell::gtk
