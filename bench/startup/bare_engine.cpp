// The engine's floor for the start-up benchmark: one window of the program's
// size with one web view that loads the address it is given, and nothing
// else. It runs the engine as the program does on the same machine (the
// shared-memory renderer without a GPU render node, the web process in its
// sandbox), so the distance to the program is what the program adds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

static bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  bool found = false;
  if (dir == nullptr) return false;
  for (const char* name; (name = g_dir_read_name(dir)) != nullptr;)
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  if (!has_render_node()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "engine");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
