// Child processes of the shell, waited for by the main loop (a GLib child watch) instead of a
// thread that blocks.
#include "gtk_engine.hpp"

namespace shell::gtk {

void GtkEngine::watch_child(int pid, std::function<void(int wait_status)> done) {
  using Done = std::function<void(int)>;
  // The source reaps the child and calls back on the default main context, the loop's own; it
  // checks at once whether the child has already ended, so one that ends before the watch
  // is added is not missed.
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, static_cast<GPid>(pid),
      +[](GPid, gint status, gpointer data) { (*static_cast<Done*>(data))(status); }, new Done(std::move(done)),
      +[](gpointer data) { delete static_cast<Done*>(data); });
}

}  // namespace shell::gtk
