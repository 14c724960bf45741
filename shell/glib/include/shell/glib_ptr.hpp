// Owning handles for GLib, GObject and GIO objects: one template, GPtr<T>, that lets go of
// its object the way T's library says (`release<T>`). Libraries above GLib (GTK, WebKit)
// add their own types by specialising `release` for them.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>

namespace shell::glib {

// How an object of type T is let go. GObject types drop a reference; the GLib and GIO types
// that are not GObjects name their own function below.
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
inline void release<GMainContext>(GMainContext* context) {
  g_main_context_unref(context);
}
template <>
inline void release<GMainLoop>(GMainLoop* loop) {
  g_main_loop_unref(loop);
}

// A GObject reference that is dropped on the main loop even when the last owner lets go on
// another thread (for objects that are not thread-safe, such as WebKit's).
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

}  // namespace shell::glib
