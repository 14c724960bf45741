// Owning handles for GTK and WebKit objects, beside those of GLib (shell/glib_ptr.hpp): the
// same GPtr<T>, with the WebKit and libsoup types that name their own release function.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/glib_ptr.hpp"

namespace shell::glib {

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

}  // namespace shell::glib

namespace shell::gtk {

using glib::adopt;
using glib::error_text;
using glib::GBytesPtr;
using glib::GCharPtr;
using glib::GErrorPtr;
using glib::GObjectPtr;
using glib::GPtr;
using glib::GVariantPtr;
using glib::MainLoopPtr;
using glib::release;
using glib::release_on_main_loop;
using glib::Releaser;
using glib::retain;

using UserScriptPtr = GPtr<WebKitUserScript>;
using SoupHeadersPtr = GPtr<SoupMessageHeaders>;
// A top-level window: GTK's list of toplevels holds it until it is destroyed.
using ToplevelPtr = GPtr<GtkWidget, &gtk_widget_destroy>;

}  // namespace shell::gtk
