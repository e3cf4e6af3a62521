// Test-only program: a small window at the top left of the screen (200 × 200) that a user drags
// files from, as from a file manager. Arguments: the absolute paths it offers as text/uri-list.
// It prints "shown" once its window is up, then "dropped" or "failed" when a drag ends, and quits.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;
bool failed = false;

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& u : uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  failed = true;
  std::puts("failed");
  std::fflush(stdout);
  return TRUE;
}

void onEnd(GtkWidget*, GdkDragContext*, gpointer) {
  if (!failed) std::puts("dropped");
  std::fflush(stdout);
  gtk_main_quit();
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("shown");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) return 2;
    uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Rechnung"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(onFailed), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(onEnd), nullptr);  // after drag-failed
  g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
