// Test-only program with a data race on purpose: an unguarded counter bumped by a std::thread and
// by an idle callback that GLib's main loop dispatches. A ThreadSanitizer build must report it.
#include <glib.h>

#include <thread>

int counter;

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker([] { ++counter; });
  g_idle_add(
      [](gpointer l) {
        ++counter;
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return gboolean(G_SOURCE_REMOVE);
      },
      loop);
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
}
