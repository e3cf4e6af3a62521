// The GTK window's side of keeping its place.
#include <gtk/gtk.h>

#include <memory>
#include <set>

#include "platform/placement.h"

namespace blv::platform::internal {

namespace {

using Fn = std::function<void()>;

// A function kept on the heap for as long as a GLib source or signal holds it.
Fn* keep(Fn fn) { return new Fn(std::move(fn)); }
// The unused second parameter lets this one function serve as the closure notify of
// g_signal_connect_data. A default argument is not part of a function pointer's type, so the GLib
// sources, whose notify takes one pointer, wrap it in a lambda.
void drop(gpointer p, GClosure* = nullptr) { delete static_cast<Fn*>(p); }

Screen screenOf(GdkMonitor* m, int number) {
  Screen s;
  const char* model = gdk_monitor_get_model(m);
  // A monitor with no model name or an empty one goes by its number, so index 1 becomes "1".
  s.Name = model && *model ? model : std::to_string(number);
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  s.Work = {r.x, r.y, r.width, r.height};
  s.Scale = gdk_monitor_get_scale_factor(m);
  s.Primary = gdk_monitor_is_primary(m);
  return s;
}

// Answers from the live GTK window through w_, which the destroy signal sets to null; it neither
// owns the window nor takes a reference to it.
class GtkWindowOps : public WindowOps {
 public:
  explicit GtkWindowOps(GtkWindow* w) : w_(w) {
    // Once the window is gone, every call does nothing and no timer of ours fires any more.
    g_signal_connect(w_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       auto* self = static_cast<GtkWindowOps*>(p);
                       self->w_ = nullptr;
                       // Removing a source also frees its kept function through drop. The ids are
                       // cleared afterwards so that the destructor does not remove them again.
                       for (guint id : self->timers_) g_source_remove(id);
                       self->timers_.clear();
                     }),
                     this);
    g_signal_connect(w_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       // The window is on screen now, so Bounds goes back to the position GTK
                       // reports.
                       static_cast<GtkWindowOps*>(p)->placed_.reset();
                       return FALSE;
                     }),
                     this);
  }
  ~GtkWindowOps() override {
    // A timer left running would call into this object after it is gone.
    for (guint id : timers_) g_source_remove(id);
  }

  void Started(Fn fn) override {
    // Default priority, above GLib's usual idle priority, so pending redraws do not hold fn back.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWindowOps::once, keep(std::move(fn)), [](gpointer p) { drop(p); });
  }
  unsigned After(std::chrono::milliseconds delay, Fn fn) override {
    if (w_ == nullptr) return 0;
    // The timer's own id is known only after it was added; the function finds it through a box.
    auto box = std::make_shared<guint>(0);
    guint id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &GtkWindowOps::once,
        keep([this, box, fn = std::move(fn)] {
          // Forgotten before fn runs: if fn cancels this id or destroys the window, the source
          // being dispatched is not removed a second time.
          timers_.erase(*box);
          fn();
        }),
        [](gpointer p) { drop(p); });
    *box = id;
    timers_.insert(id);
    return id;
  }
  void Cancel(unsigned id) override {
    // An id that has fired or was cancelled before is no longer in the set, so it is ignored and
    // g_source_remove never sees a stale one.
    if (timers_.erase(id) > 0) g_source_remove(id);
  }

  std::vector<Screen> Screens() override {
    std::vector<Screen> out;
    if (w_ == nullptr) return out;
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w_));
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(screenOf(m, i));
    }
    return out;
  }
  std::optional<Screen> OwnScreen() override {
    if (w_ == nullptr) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w_));
    // There is no GdkWindow until the widget is realised, so the screen is unknown before that.
    if (gw == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w_)), gw);
    if (m == nullptr) return std::nullopt;
    return screenOf(m, 0);
  }

  Rect Bounds() override {
    int x = 0, y = 0, w = 0, h = 0;
    if (w_ == nullptr) return {};
    gtk_window_get_position(w_, &x, &y);
    gtk_window_get_size(w_, &w, &h);
    // Until the X server has mapped the window its position reads 0,0; the place it was given
    // is where it goes.
    if (placed_) return {placed_->X, placed_->Y, w, h};
    return {x, y, w, h};
  }
  bool Minimised() override { return state() & GDK_WINDOW_STATE_ICONIFIED; }
  bool Maximised() override { return state() & GDK_WINDOW_STATE_MAXIMIZED; }
  bool Fullscreen() override { return state() & GDK_WINDOW_STATE_FULLSCREEN; }
  bool Positions() override {
    // Comparing the type's name avoids needing GDK's Wayland header, which a build of GTK may
    // lack.
    return w_ != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(gtk_widget_get_display(GTK_WIDGET(w_))), "GdkWaylandDisplay") != 0;
  }

  void SetBounds(const Rect& r, bool move) override {
    if (w_ == nullptr) return;
    if (move) {
      gtk_window_move(w_, static_cast<gint>(r.X), static_cast<gint>(r.Y));
      // Only X and Y are read back: after a move to 100,50 Bounds gives 100,50 while GTK still
      // reads 0,0. A call without move leaves the earlier place standing.
      placed_ = r;
    }
    gtk_window_resize(w_, static_cast<gint>(r.Width), static_cast<gint>(r.Height));
  }
  void Centre() override {
    if (w_) gtk_window_set_position(w_, GTK_WIN_POS_CENTER);
  }
  void Show() override {
    if (w_) gtk_widget_show_all(GTK_WIDGET(w_));
  }
  void Maximise() override {
    if (w_) gtk_window_maximize(w_);
  }

  void OnChange(Fn fn) override {
    if (w_ == nullptr) return;
    auto* f = keep(std::move(fn));
    auto handler = G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
      (*static_cast<Fn*>(p))();
      return FALSE;
    });
    g_signal_connect_data(w_, "configure-event", handler, f, &drop, GConnectFlags(0));
    // Each connection frees its own function when it goes, so the second gets a copy; sharing f
    // would delete it twice. This event also reports changes such as minimising, so fn can run
    // with the bounds unchanged.
    g_signal_connect_data(w_, "window-state-event", handler, keep(*f), &drop, GConnectFlags(0));
  }
  void OnClose(Fn fn) override {
    if (w_ == nullptr) return;
    g_signal_connect_data(w_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                            (*static_cast<Fn*>(p))();
                            return FALSE;  // the window closes as before
                          }),
                          keep(std::move(fn)), &drop, GConnectFlags(0));
  }

 private:
  static gboolean once(gpointer p) {
    (*static_cast<Fn*>(p))();
    // Ends the source, and only then does GLib call its drop, so the function stays alive while it
    // runs.
    return G_SOURCE_REMOVE;
  }
  GdkWindowState state() {
    GdkWindow* gw = w_ ? gtk_widget_get_window(GTK_WIDGET(w_)) : nullptr;
    // Without a realised window no flag is set, so Minimised, Maximised and Fullscreen all give
    // false.
    return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  }

  GtkWindow* w_;
  std::set<guint> timers_;  // pending timers of ours
  std::optional<Rect> placed_;  // the place last set
};

}  // namespace

std::unique_ptr<WindowOps> NewGtkWindowOps(GtkWindow* window) { return std::make_unique<GtkWindowOps>(window); }

}  // namespace blv::platform::internal
