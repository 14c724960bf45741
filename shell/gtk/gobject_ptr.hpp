// Owning handles for GLib, GObject, GTK and WebKit objects.
#pragma once

#include <memory>
#include <string>

#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over one reference the caller already holds.
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}
// Adds a reference of its own.
template <class T>
GObjectPtr<T> retain(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

// A GObject reference that is dropped on the main loop even when the last owner lets go on
// another thread (WebKit objects are not thread-safe).
struct MainLoopUnref {
  void operator()(gpointer object) const noexcept {
    if (object == nullptr) return;
    if (g_main_context_is_owner(g_main_context_default())) {
      g_object_unref(object);
    } else {
      g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer o) -> gboolean {
        g_object_unref(o);
        return G_SOURCE_REMOVE;
      }, object, nullptr);
    }
  }
};
template <class T>
using MainLoopPtr = std::unique_ptr<T, MainLoopUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const noexcept {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* bytes) const noexcept {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* value) const noexcept {
    if (value != nullptr) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct UserScriptDeleter {
  void operator()(WebKitUserScript* script) const noexcept {
    if (script != nullptr) webkit_user_script_unref(script);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

struct SoupHeadersDeleter {
  void operator()(SoupMessageHeaders* headers) const noexcept {
    if (headers != nullptr) soup_message_headers_unref(headers);
  }
};
using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupHeadersDeleter>;

// A top-level window: GTK's list of toplevels holds it until it is destroyed.
struct WidgetDestroy {
  void operator()(GtkWidget* widget) const noexcept {
    if (widget != nullptr) gtk_widget_destroy(widget);
  }
};
using ToplevelPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

// The message of a GError, or `fallback` when there is none.
inline std::string error_text(const GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

}  // namespace shell::gtk
