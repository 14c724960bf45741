/* The reference of the start-up benchmark: a bare WebKitGTK window (1200x840) showing the
 * launcher page from the build's page folder, with the web-app URL set as the client sets it.
 *
 *   bare_webview PAGE_DIR WEB_APP_URL
 *
 * The page refers to its scripts by absolute paths ("/assets/..."), which a file:// address
 * would resolve against the file system's root, so the folder is served under a scheme of
 * its own, read from disk on each request: the least a WebKitGTK program needs to show it. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>

static const char* page_dir;

static void serve_page_file(WebKitURISchemeRequest* request, gpointer user_data) {
  (void)user_data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || strstr(path, "..") != NULL) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "bad path");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  char* file = g_build_filename(page_dir, path, NULL);
  char* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(file, &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  const char* type = g_str_has_suffix(file, ".html")  ? "text/html"
                     : g_str_has_suffix(file, ".js")  ? "text/javascript"
                     : g_str_has_suffix(file, ".css") ? "text/css"
                                                      : "application/octet-stream";
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, type);
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: bare_webview PAGE_DIR WEB_APP_URL\n");
    return 2;
  }
  page_dir = argv[1];
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve_page_file, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

  char* quoted = g_strescape(argv[2], NULL);
  char* source = g_strdup_printf("window.__VEDOZ_AZO_VAV__ = \"%s\";", quoted);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(source);
  g_free(quoted);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 840);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/desktop-launcher.html");
  gtk_widget_show_all(window);

  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
