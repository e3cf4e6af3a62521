/*
 * Puts one WebKitGTK view into a GTK window and carries the traffic between its page and the
 * host's callbacks. Page loads arrive over the blv scheme and page calls as script messages; host
 * code runs on detached threads, and the answers come back through postUI, because GTK and WebKit
 * objects belong to the main thread. Dialogs go the other way: a worker waits in onUI while the
 * main loop shows the chooser. The signal handlers share one Impl through a raw pointer, and its
 * window field turns null once the window is destroyed. Create comes first, then Run, which drives
 * the loop that posted work depends on.
 */
#include "platform/shell_gtk.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "i18n/i18n.h"
#include "platform/process.h"
#include "platform/runtime.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace blv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Gives up one reference, so a GPtr may only wrap a pointer whose reference was handed over, such
// as the result of a _new function; a borrowed pointer would lose a reference that belongs to
// someone else.
template <typename T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

// GLib strings come from g_malloc and have to go back through g_free, not delete.
struct GFreeStr {
  void operator()(char* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFreeStr>;

// Queues fn on the default main context (the UI thread). GLib hands the source over under its own
// futex lock, which ThreadSanitizer cannot see; the release and acquire show it the hand-over.
void postUI(std::function<void()> fn) {
  // GLib carries a bare pointer, so the callable moves to the heap; the destroy notify below
  // deletes it, captures included, after its single run.
  auto* heap = new std::function<void()>(std::move(fn));
#if defined(__SANITIZE_THREAD__)
  __tsan_release(heap);
#endif
  // Default priority instead of the lower one idle sources normally get, so that answers are not
  // held back behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(p);
#endif
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs fn on the UI thread and waits for its result; for worker threads only.
template <typename T>
T onUI(std::function<T()> fn) {
  // Shared for two reasons: std::function needs a copyable callable while a promise can only be
  // moved, and the promise must outlive set_value even if the waiter has already woken.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  postUI([fn = std::move(fn), done] { done->set_value(fn()); });
  // On the UI thread this would wait for a task that only the same thread can run, and so never
  // return.
  return result.get();
}

// Page addresses the view may show; everything else is refused or handed to the desktop.
bool inPage(std::string_view uri) {
  return uri.starts_with("blv://app/") || uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("blob:");
}
// Addresses that onPolicy may pass to xdg-open, and then only after a user gesture; file: and
// other schemes are not among them.
bool forDesktop(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

// A mask that matches both letter cases: "*.xml" → "*.[xX][mM][lL]"; "*.*" matches every file.
std::string caseless(std::string_view mask) {
  // As a glob, *.* would demand a dot and hide a name like README.
  if (mask == "*.*") return "*";
  std::string out;
  for (char c : mask) {
    // Only ASCII letters become a bracket pair. Dots, digits, wildcards and the bytes of UTF-8
    // characters pass unchanged, so an umlaut still matches in its own case only.
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Text for the log line and for a failed print answer. The return after the switch covers values
// that have no case here.
std::string terminationReason(WebKitWebProcessTerminationReason r) {
  switch (r) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "abgestürzt";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "Speichergrenze überschritten";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "vom Programm beendet";
  }
  return "unbekannt";
}

// How long a document to print may take to lay out its pages.
constexpr auto kPrintReadyWait = std::chrono::seconds(30);

}  // namespace

// The fields carry no lock: the options stay as Create set them, and the rest is written on the UI
// thread. Workers copy the callback they need before they start and do not touch this struct.
struct GtkShell::Impl {
  WindowOptions opt;
  // Set to null by the destroy handler, which is how later tasks learn that the window has closed.
  GtkWindow* window = nullptr;
  // Owned by the window's container once it has been added there, not by this struct.
  WebKitWebView* view = nullptr;
  // An own reference, released in the destructor. Print views are built on the same context and so
  // get the blv scheme as well.
  WebKitWebContext* context = nullptr;
  // True between onDragDrop, which asks for the file list, and onDragData, which receives it.
  bool dropPending = false;
  // Has a meaning only once reloaded is true; onTerminated uses the two together to limit reloads.
  Clock::time_point lastReload{};
  bool reloaded = false;
  // The value last given to applyTheme; anything except dark and light means following the
  // desktop.
  std::string theme;
  // Set when the session bus has answered; from then on followPortal returns at once.
  GDBusConnection* bus = nullptr;
  guint portalSignal = 0;
  GtkPrintSettings* printSettings = nullptr;  // the print dialog's last choices, kept for the run

  void log(std::string line) const {
    if (opt.Log) opt.Log(std::move(line));
  }

  // --- pages through the custom scheme ---
  static void onScheme(WebKitURISchemeRequest* req, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    // The ENCODED flag leaves percent escapes as written, so an escaped slash or question mark
    // does not become a separator before the handler sees it.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    // A malformed address and a host other than app end alike, as a not-found error; g_strcmp0
    // also accepts the null host of an address that has none.
    if (parsed == nullptr || g_strcmp0(g_uri_get_host(parsed), "app") != 0) {
      if (parsed) g_uri_unref(parsed);
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown address");
      webkit_uri_scheme_request_finish_error(req, e);
      g_error_free(e);
      return;
    }
    WebRequest wr;
    wr.Method = webkit_uri_scheme_request_get_http_method(req) ? webkit_uri_scheme_request_get_http_method(req) : "GET";
    wr.Target = g_uri_get_path(parsed);
    if (wr.Target.empty()) wr.Target = "/";
    if (const char* q = g_uri_get_query(parsed)) wr.Target += std::string("?") + q;
    g_uri_unref(parsed);

    // The runtime script is answered right here and never reaches the host's handler. Path and
    // query are compared together.
    if (wr.Target == kRuntimePath) {
      WebResponse r;
      r.Headers = {{"Content-Type", "text/javascript; charset=utf-8"}, {"Cache-Control", "no-store"}};
      r.Body = std::make_shared<const std::string>(RuntimeScript());
      finish(req, r);
      return;
    }
    // The worker holds the handler and the request, never the shell; the answer goes only to a
    // view that still exists (a print job's hidden view may be gone by then).
    g_object_ref(req);
    // A request may come without a view. The weak reference is null then too, so fromView tells
    // this case from a view that has died in the meantime.
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(req);
    // On the heap because a GWeakRef must keep its address while in use, whereas lambda captures
    // are moved about.
    auto* view = new GWeakRef;
    g_weak_ref_init(view, from);
    // One thread per request keeps the UI responsive while a page is produced. Requests may
    // overlap and finish out of order, so Pages has to stand concurrent calls; without a Pages
    // callback the answer is 404.
    std::thread([pages = self->opt.Pages, req, view, fromView = from != nullptr, wr = std::move(wr)] {
      WebResponse r = pages ? pages(wr) : WebResponse{404, {{"Content-Type", "text/plain"}}, {}};
      postUI([req, view, fromView, r = std::move(r)] {
        // g_weak_ref_get returns either null or a strong reference, so a view found alive here
        // stays alive until finish is done.
        GPtr<GObject> alive(static_cast<GObject*>(g_weak_ref_get(view)));
        if (alive || !fromView) finish(req, r);
        g_weak_ref_clear(view);
        delete view;
        // Balances the reference taken before the thread started, whether or not an answer was
        // sent.
        g_object_unref(req);
      });
    }).detach();
  }

  // Sends r as the answer to req; UI thread only. The body's bytes are shared, not copied, and a
  // response without a body is sent as an empty one.
  static void finish(WebKitURISchemeRequest* req, const WebResponse& r) {
    auto body = r.Body ? r.Body : std::make_shared<const std::string>();
    // This extra shared_ptr belongs to the GBytes. WebKit reads the stream after finish has
    // returned, and the body must live until the last reader lets go.
    auto* keep = new std::shared_ptr<const std::string>(body);
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                               keep);
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes.
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
    webkit_uri_scheme_response_set_status(resp.get(), static_cast<guint>(r.Status),
                                          soup_status_get_phrase(static_cast<guint>(r.Status)));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.Headers) {
      // HTTP header names ignore case, so content-type counts too. The value sets the response's
      // type and is still appended to the header list with the others.
      if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(resp.get(), v.c_str());
      }
      // Append keeps a repeated name as separate entries, where a replace would leave only the
      // last.
      soup_message_headers_append(headers, k.c_str(), v.c_str());
    }
    // The response takes ownership of the header list, so it is not freed here.
    webkit_uri_scheme_response_set_http_headers(resp.get(), headers);
    webkit_uri_scheme_request_finish_with_response(req, resp.get());
  }

  // --- page calls ---
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // TRUE, returned on every path of this handler, tells WebKit that the reply is given here, now
    // or later; the page's promise stays open until then.
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "invalid page message");
      return TRUE;
    }
    GStr text(jsc_value_to_string(value));
    auto msg = ParsePageMessage(text.get());
    if (!msg) {
      webkit_script_message_reply_return_error_message(reply, msg.error().Message().c_str());
      return TRUE;
    }
    // The message's context stays referenced until the answer is given, which is made on the UI
    // thread (JavaScriptCore objects are never touched off it).
    JSCContext* js = jsc_value_get_context(value);
    if (auto* pf = std::get_if<PrintFrame>(&*msg)) {
      // printFrame takes references of its own to reply and js, since the answer comes long after
      // this handler has returned.
      self->printFrame(pf->Address, reply, js);
      return TRUE;
    }
    if (auto* clip = std::get_if<ClipboardText>(&*msg)) {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clip->Text.c_str(),
                             static_cast<gint>(clip->Text.size()));
      // The page receives the text null as a string, in the same form as a call's result, and not
      // a JavaScript null.
      reply_(js, reply, "null");
      return TRUE;
    }
    // The worker holds the dispatcher, not the shell.
    webkit_script_message_reply_ref(reply);
    // Both references travel to the worker and back, and the posted task drops them on the UI
    // thread after it has answered.
    g_object_ref(js);
    // Each call gets its own thread, so a slow one blocks neither the window nor other calls.
    // Calls must therefore allow concurrent use, and answers may arrive in another order than the
    // questions.
    std::thread([calls = self->opt.Calls, call = std::get<PageCall>(std::move(*msg)), reply, js] {
      Result<std::string> out = calls ? calls(call.Name, call.Args) : Result<std::string>(Fail(Error("no calls")));
      postUI([out = std::move(out), reply, js] {
        // An error reply rejects the page's promise; a result resolves it with the text.
        if (out) {
          reply_(js, reply, *out);
        } else {
          webkit_script_message_reply_return_error_message(reply, out.error().Message().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    }).detach();
    return TRUE;
  }

  // Answers reply with text as a string value made in js; UI thread only.
  static void reply_(JSCContext* js, WebKitScriptMessageReply* reply, const std::string& text) {
    // The text passes as a null-terminated UTF-8 string, so it must not contain a null byte.
    GPtr<JSCValue> v(jsc_value_new_string(js, text.c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
  }

  // --- printing a document frame ---
  // The frame's address loaded into a hidden view (no message handler, so the document cannot call
  // the program), printed once its pages are laid out.
  struct PrintJob {
    // Not owned. The polling steps check its window before they go on, as the program may be
    // closing.
    Impl* shell = nullptr;
    // Gives the view a window to be laid out in without anything appearing on the screen.
    GtkWidget* offscreen = nullptr;
    WebKitWebView* view = nullptr;
    WebKitPrintOperation* op = nullptr;
    // Own references to reply and js, given up together in finishPrint.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    Clock::time_point deadline;
    // Source id of the poll, or 0 when there is none left for finishPrint to remove.
    guint timer = 0;
    // polling: a question to the page is under way. printing: runPrint has begun, and load errors
    // no longer end the job. done: the page has its answer.
    bool polling = false, printing = false, done = false;
    bool report = false;  // a comparison report: 12 mm margins of the paper's own
    // Noted by the operation's failed signal and read by finished, which follows it; empty counts
    // as success.
    std::string failure;
  };
  using Job = std::shared_ptr<PrintJob>;

  // Callback data holding the job alive until the callback has run.
  static gpointer hold(const Job& job) { return new Job(job); }
  // Frees one held copy. Each handler, timer and script question has its own, so the job lives as
  // long as the last of them.
  static void release(gpointer p) { delete static_cast<Job*>(p); }

  // Starts a print job and returns at once: the hidden view loads the address, pollReady waits for
  // the layout, runPrint shows the dialog and finishPrint answers the page.
  void printFrame(const std::string& address, WebKitScriptMessageReply* reply, JSCContext* js) {
    auto job = std::make_shared<PrintJob>();
    job->shell = this;
    job->reply = webkit_script_message_reply_ref(reply);
    job->js = JSC_CONTEXT(g_object_ref(js));
    // Counted from here, so loading and layout share the 30 seconds.
    job->deadline = Clock::now() + kPrintReadyWait;
    job->report = address.starts_with("blv://app/cmp/");
    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Context and settings are the main view's, so blv addresses are served by onScheme here too.
    // The new widget's reference is floating until the container below takes it.
    job->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content.get(), "settings", webkit_web_view_get_settings(view), nullptr));
    // Navigation and permissions follow the same rules as in the visible view.
    g_signal_connect(job->view, "decide-policy", G_CALLBACK(&Impl::onPolicy), this);
    g_signal_connect(job->view, "permission-request", G_CALLBACK(&Impl::onPermission), this);
    // TRUE suppresses the dialog that the document's own window.print() would open; the job prints
    // through runPrint instead.
    g_signal_connect(job->view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                       return TRUE;
                     }),
                     nullptr);
    // The handler's copy keeps the job alive, while the job only points at the view. Destroying
    // the hidden window in finishPrint ends this tie: the handlers go, and the notify frees their
    // copies.
    g_signal_connect_data(
        job->view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* e, gpointer p) -> gboolean {
          const Job& job = *static_cast<Job*>(p);
          // Once the operation runs, its own signals decide the outcome, and a late load error is
          // passed over.
          if (!job->printing) finishPrint(job, e && e->message ? e->message : "load failed");
          return FALSE;
        }),
        hold(job), [](gpointer p, GClosure*) { release(p); }, GConnectFlags(0));
    g_signal_connect_data(
        job->view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer p) {
          // A dead web process can no longer answer the polls, so the job ends now instead of at
          // the deadline.
          finishPrint(*static_cast<Job*>(p), terminationReason(r));
        }),
        hold(job), [](gpointer p, GClosure*) { release(p); }, GConnectFlags(0));
    job->offscreen = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(job->offscreen), 900, 1200);
    gtk_container_add(GTK_CONTAINER(job->offscreen), GTK_WIDGET(job->view));
    gtk_widget_show_all(job->offscreen);
    webkit_web_view_load_uri(job->view, address.c_str());
    // A tick every 200 ms against a limit of 30 s makes about 150 rounds at most.
    job->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, 200, &Impl::pollReady, hold(job), &Impl::release);
  }

  // Asks the hidden view whether its pages are laid out; gives up after kPrintReadyWait.
  static gboolean pollReady(gpointer p) {
    const Job& job = *static_cast<Job*>(p);
    if (job->done) return G_SOURCE_REMOVE;
    // With the window closed there is no parent for a dialog. The empty failure answers the page
    // as if the job were done.
    if (job->shell->window == nullptr) {
      // Zeroed before finishPrint, so that the source ends in one way alone, through the return
      // value.
      job->timer = 0;
      finishPrint(job, "");
      return G_SOURCE_REMOVE;
    }
    // Tested ahead of polling, so that a question the page never answers cannot hold the job past
    // its limit.
    if (Clock::now() > job->deadline) {
      job->timer = 0;
      finishPrint(job, i18n::T("Zeitüberschreitung"));
      return G_SOURCE_REMOVE;
    }
    // One question at a time; otherwise a slow page would collect a new one with each tick.
    if (job->polling) return G_SOURCE_CONTINUE;
    job->polling = true;
    // The strict comparison yields false, not undefined, while the flag is unset. A failed
    // evaluation gives null and also counts as not ready, so the next tick asks again.
    webkit_web_view_evaluate_javascript(
        job->view, "window.__ovnReady === true", -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          // Copied before release deletes the held pointer, because the rest of the callback still
          // needs the job.
          Job job = *static_cast<Job*>(data);
          release(data);
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          bool ready = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
          if (v) g_object_unref(v);
          job->polling = false;
          // The job may have timed out or failed while the script was running.
          if (!ready || job->done || job->printing) return;
          if (job->shell->window == nullptr) return finishPrint(job, "");  // closed meanwhile: nothing to show
          // The poll has to stop before the dialog opens. The dialog runs a nested main loop in
          // which the ticks would go on, and the deadline would end the job while the user is
          // still choosing.
          if (job->timer) g_source_remove(job->timer);
          job->timer = 0;
          runPrint(job);
        },
        hold(job));
    return G_SOURCE_CONTINUE;
  }

  // A4 portrait without margins, the document's sheets carrying their own; a comparison report is A4
  // landscape with 12 mm margins of the paper's own. WebKitGTK prints a landscape orientation as an
  // empty sheet, so the report's sheet is an upright paper 297 mm wide and 210 mm high. Paper and
  // orientation go into both the page setup and the print settings before the operation runs, so
  // the dialog's last choices cannot turn the sheet.
  static void runPrint(const Job& job) {
    Impl* self = job->shell;
    // Set before the nested loop of the dialog can deliver a late load error.
    job->printing = true;
    job->op = webkit_print_operation_new(job->view);
    const GtkPageOrientation orientation = GTK_PAGE_ORIENTATION_PORTRAIT;
    GPtr<GtkPageSetup> setup(gtk_page_setup_new());
    GtkPaperSize* a4 = job->report ? gtk_paper_size_new_custom("iso_a4_landscape", "A4", 297, 210, GTK_UNIT_MM)
                                   : gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(setup.get(), a4);
    gtk_page_setup_set_orientation(setup.get(), orientation);
    // With 12 mm on each side, the report's sheet of 297 by 210 mm leaves 273 by 186 mm for its
    // content.
    const double margin = job->report ? 12 : 0;
    gtk_page_setup_set_top_margin(setup.get(), margin, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup.get(), margin, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup.get(), margin, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup.get(), margin, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(job->op, setup.get());
    // A copy, so that setting paper and orientation below does not alter the stored choices. The
    // first print of a run starts with empty settings.
    GPtr<GtkPrintSettings> settings(self->printSettings ? gtk_print_settings_copy(self->printSettings) : gtk_print_settings_new());
    gtk_print_settings_set_paper_size(settings.get(), a4);
    gtk_print_settings_set_orientation(settings.get(), orientation);
    // Page setup and settings have taken over the values, so the paper size itself is no longer
    // needed.
    gtk_paper_size_free(a4);
    webkit_print_operation_set_print_settings(job->op, settings.get());
    g_signal_connect_data(
        job->op, "failed",
        G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer p) {
          (*static_cast<Job*>(p))->failure = e && e->message ? e->message : "failed";
        }),
        hold(job), [](gpointer p, GClosure*) { release(p); }, GConnectFlags(0));
    g_signal_connect_data(
        job->op, "finished",
        G_CALLBACK(+[](WebKitPrintOperation*, gpointer p) {
          const Job& job = *static_cast<Job*>(p);
          finishPrint(job, job->failure);
        }),
        hold(job), [](gpointer p, GClosure*) { release(p); }, GConnectFlags(0));
    // Blocks in a nested main loop until the dialog closes, so posted tasks and the window's
    // destroy handler can run meanwhile. Printing may go on after the return; the finished signal
    // then ends the job.
    WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(job->op, self->window);
    // The getter only lends its object, hence the extra reference. The next job starts from these
    // choices.
    if (GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(job->op)) {
      if (self->printSettings) g_object_unref(self->printSettings);
      self->printSettings = GTK_PRINT_SETTINGS(g_object_ref(chosen));
    }
    // Cancelling starts no printing, so the page gets its answer here instead of from the finished
    // signal.
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) finishPrint(job, "");  // cancelled: nothing to report
  }

  // Answers the page (empty failure: done) once and destroys the hidden view afterwards.
  static void finishPrint(const Job& job, const std::string& failure) {
    // Several endings can meet, such as a load error and a terminated process; the first one
    // answers, and later ones change nothing.
    if (job->done) return;
    job->done = true;
    if (job->timer) g_source_remove(job->timer);
    job->timer = 0;
    if (failure.empty()) {
      reply_(job->js, job->reply, "null");
    } else {
      webkit_script_message_reply_return_error_message(job->reply, failure.c_str());
    }
    webkit_script_message_reply_unref(job->reply);
    g_object_unref(job->js);
    job->reply = nullptr;
    job->js = nullptr;
    // Not inside the view's or the operation's own signal.
    postUI([job] {
      // The captured job keeps the struct alive until this task has run.
      if (job->op) g_object_unref(job->op);
      job->op = nullptr;
      if (job->offscreen) gtk_widget_destroy(job->offscreen);  // also the view
      job->offscreen = nullptr;
      job->view = nullptr;
    });
  }

  // --- window title, drops, policies ---
  static void onTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* t = webkit_web_view_get_title(view);
    // A missing or empty page title falls back to the one from the options.
    gtk_window_set_title(self->window, t && *t ? t : self->opt.Title.c_str());
  }

  // Claims file drops from other programs and asks for their URI list, which arrives in
  // onDragData. FALSE leaves a drop to WebKit, as for drags within the page or data without such a
  // list.
  static gboolean onDragDrop(GtkWidget* w, GdkDragContext* dc, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (gtk_drag_get_source_widget(dc) != nullptr) return FALSE;  // a drag inside the page
    GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    if (g_list_find(gdk_drag_context_list_targets(dc), uris) == nullptr) return FALSE;
    self->dropPending = true;
    gtk_drag_get_data(w, dc, uris, time);
    // Keeps the view's own handler from treating the same drop a second time.
    g_signal_stop_emission_by_name(w, "drag-drop");
    return TRUE;
  }

  static void onDragData(GtkWidget* w, GdkDragContext* dc, gint, gint, GtkSelectionData* sel, guint, guint time,
                         gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Data that WebKit asked for itself comes through the same signal and passes on untouched.
    if (!self->dropPending) return;
    self->dropPending = false;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(sel)) {
      for (gchar** u = uris; *u; ++u) {
        // An address that names no local file, such as an http one, gives null and is skipped.
        if (GStr p{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(p.get());
      }
      g_strfreev(uris);
    }
    // A drop that was taken over has to be finished, also when it yielded no paths, or the source
    // is left waiting. FALSE tells it not to delete the originals.
    gtk_drag_finish(dc, !paths.empty(), FALSE, time);
    if (!paths.empty() && self->opt.FilesDropped) {
      // A separate thread lets the callback take its time and call OpenFiles or SaveFile, which
      // would deadlock on the UI thread.
      std::thread([fn = self->opt.FilesDropped, paths = std::move(paths)] { fn(paths); }).detach();
    }
  }

  void openOnDesktop(const std::string& uri) const {
    // A failed start is only logged; the page is not told.
    if (auto r = StartDetached({"xdg-open", uri}); !r) log("xdg-open: " + r.error().Message());
  }

  // Decides on navigations, new windows and responses for the main view and the print views. TRUE
  // means the decision has been made here.
  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d))) {
        webkit_policy_decision_ignore(d);  // would be a download
      } else {
        webkit_policy_decision_use(d);
      }
      return TRUE;
    }
    // This cast fits navigation and new-window decisions alike; responses, which have another
    // type, have returned above.
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    // Only navigation in place is allowed. A request for a new window falls through and is ignored
    // even for a page address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && inPage(uri)) {
      webkit_policy_decision_use(d);
      return TRUE;
    }
    // The gesture test keeps a script from opening the browser by itself: a clicked https link
    // goes out, the same address set by a timer does not.
    if (forDesktop(uri) && webkit_navigation_action_is_user_gesture(a)) self->openOnDesktop(uri);
    webkit_policy_decision_ignore(d);
    return TRUE;
  }

  // Leaves the editing, copying and spelling entries and removes the rest, such as reload or
  // opening a link; separators have no stock action and go as well.
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // The loop walks a copy, because removing an item changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
          break;
        default:
          webkit_context_menu_remove(menu, item);
      }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
  }

  // Requests such as camera, location or notifications are denied without asking the user.
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
    webkit_permission_request_deny(r);
    return TRUE;
  }

  // Connected to the shared context, so it cancels downloads from the print views too.
  static void onDownload(WebKitWebContext*, WebKitDownload* d, gpointer) { webkit_download_cancel(d); }

  // Loads the start page again after the web process has ended, at most once a minute, so that a
  // page which crashes while loading does not do so in an endless loop.
  static void onTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->log(fmt::format("Seitenprozess beendet: {}", terminationReason(reason)));
    auto now = Clock::now();
    // A crash at 0 s reloads, one at 40 s does not, and one at 70 s does again, since skipped
    // crashes leave lastReload as it was. The flag is needed because a default time point may lie
    // less than a minute before now.
    if (self->reloaded && now - self->lastReload < std::chrono::minutes(1)) return;
    self->reloaded = true;
    self->lastReload = now;
    webkit_web_view_load_uri(view, self->opt.Start.c_str());
  }

  // --- theme ---
  void preferDark(bool dark) const {
    // Applies to the whole process, so dialogs change along with the window.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }

  // color-scheme of the desktop portal: 1 prefers dark, 0 and 2 do not.
  void portalScheme(GVariant* v) const {
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) v = g_variant_get_variant(v);  // Read wraps twice
    // A fixed theme wins over the portal: the subscription stays after a switch to dark or light,
    // and its news must then have no effect.
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) && theme != "dark" && theme != "light") {
      preferDark(g_variant_get_uint32(v) == 1);
    }
  }

  // Connects to the session bus, subscribes to changes and asks for the current value. Each step
  // continues in a callback, so the UI does not wait for the bus.
  void followPortal() {
    if (bus != nullptr) return;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          GDBusConnection* c = g_bus_get_finish(res, nullptr);
          if (c == nullptr) return;  // no session bus: GTK's value stays
          self->bus = c;
          // Subscribed before the Read below, so that a change between the two is not missed.
          self->portalSignal = g_dbus_connection_signal_subscribe(
              c, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
              "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
              [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
                const gchar *ns = nullptr, *key = nullptr;
                GVariant* value = nullptr;
                // The & formats lend strings that live in params, while v gives a new reference,
                // released below.
                g_variant_get(params, "(&s&sv)", &ns, &key, &value);
                if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
                  static_cast<Impl*>(data)->portalScheme(value);
                }
                if (value) g_variant_unref(value);
              },
              self, nullptr);
          // The signal reports changes only, so the value now in force has to be asked for. An
          // error or no answer within 2000 ms leaves GTK's setting as it is.
          g_dbus_connection_call(
              c, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
              "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
              [](GObject* src, GAsyncResult* res, gpointer data) {
                GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
                if (r == nullptr) return;  // no portal
                GVariant* v = nullptr;
                g_variant_get(r, "(v)", &v);
                static_cast<Impl*>(data)->portalScheme(v);
                g_variant_unref(r);
              },
              self);
        },
        this);
  }

  // The new value is stored before anything else, as portalScheme checks it when the portal's
  // answer arrives later.
  void applyTheme(const std::string& t) {
    theme = t;
    if (t == "dark") {
      preferDark(true);
    } else if (t == "light") {
      preferDark(false);
    } else {
      followPortal();
    }
  }
};

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The window goes first, because its destroy handler writes to impl_, which must still exist then.
// After a close by the user the pointer is already null and this step is skipped.
GtkShell::~GtkShell() {
  if (impl_->window) gtk_widget_destroy(GTK_WIDGET(impl_->window));
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->printSettings) g_object_unref(impl_->printSettings);
}

// Builds the shell on the calling thread, which must be the one that later runs the loop. Without
// a display it returns an error; the window stays hidden until Run.
Result<std::unique_ptr<GtkShell>> GtkShell::Create(WindowOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return Fail(Error("GTK kann nicht starten: keine Anzeige"));
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  // The handlers keep this raw pointer. It stays valid when impl moves into the shell at the end,
  // since only the ownership moves and not the object.
  Impl* self = impl.get();

  if (self->opt.Log) {
    // Replaces the log writer for the whole process, which GLib allows once per program.
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) -> GLogWriterOutput {
          // HANDLED without writing anything drops the message, so informational and debug output
          // does not reach the log.
          if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0) {
            return G_LOG_WRITER_HANDLED;
          }
          std::string domain = "glib", message;
          for (gsize i = 0; i < n; ++i) {
            std::string_view key = fields[i].key;
            // A negative length marks a null-terminated string; other fields may hold binary data
            // and are not read as text.
            if (fields[i].length < 0 && fields[i].value) {
              if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
              if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
            }
          }
          (*static_cast<std::function<void(std::string)>*>(data))(
              fmt::format("level={} domain={} msg={}", (level & G_LOG_LEVEL_WARNING) ? "WARN" : "ERROR", domain, message));
          return G_LOG_WRITER_HANDLED;
        },
        // Any thread may log, also after the shell has gone: the writer keeps a copy of the log
        // function for the life of the process (GLib never removes a writer).
        new std::function<void(std::string)>(self->opt.Log), nullptr);
  }

  GPtr<WebKitWebsiteDataManager> data;
  if (!self->opt.DataDir.empty()) {
    std::string cache = self->opt.DataDir + "/cache";
    g_mkdir_with_parents(cache.c_str(), 0700);
    // The mode given to mkdir applies only to directories it creates; chmod also narrows a data
    // directory that existed before.
    g_chmod(self->opt.DataDir.c_str(), 0700);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    data.reset(webkit_website_data_manager_new("base-data-directory", self->opt.DataDir.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // An empty DataDir leaves the context with WebKit's default storage.
  self->context = data ? webkit_web_context_new_with_website_data_manager(data.get()) : webkit_web_context_new();
  // The view parses senders' PDFs and pages: keep the web process in its bubblewrap sandbox.
  webkit_web_context_set_sandbox_enabled(self->context, TRUE);
  // Registered on the context and therefore valid for print views too. This and the sandbox
  // setting have to come before the first view starts a web process.
  webkit_web_context_register_uri_scheme(self->context, "blv", &Impl::onScheme, self, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(self->context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "blv");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "blv");
  g_signal_connect(self->context, "download-started", G_CALLBACK(&Impl::onDownload), self);

  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Connected before the name is registered, so that no message can arrive without a receiver.
  g_signal_connect(content.get(), "script-message-with-reply-received::blv", G_CALLBACK(&Impl::onMessage), self);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "blv", nullptr);

  GPtr<WebKitSettings> settings(webkit_settings_new());
  g_object_set(settings.get(), "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               nullptr);

  self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context,
                                            "user-content-manager", content.get(), "settings", settings.get(), nullptr));
  // GdkRGBA wants 0 to 1, the options count to 255: a channel of 51 becomes 0.2.
  GdkRGBA bg{self->opt.Background.R / 255.0, self->opt.Background.G / 255.0, self->opt.Background.B / 255.0,
             self->opt.Background.A / 255.0};
  webkit_web_view_set_background_color(self->view, &bg);
  g_signal_connect(self->view, "notify::title", G_CALLBACK(&Impl::onTitle), self);
  g_signal_connect(self->view, "drag-drop", G_CALLBACK(&Impl::onDragDrop), self);
  g_signal_connect(self->view, "drag-data-received", G_CALLBACK(&Impl::onDragData), self);
  g_signal_connect(self->view, "decide-policy", G_CALLBACK(&Impl::onPolicy), self);
  g_signal_connect(self->view, "context-menu", G_CALLBACK(&Impl::onContextMenu), self);
  g_signal_connect(self->view, "permission-request", G_CALLBACK(&Impl::onPermission), self);
  g_signal_connect(self->view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                     return TRUE;  // documents print through the program, never through the view
                   }),
                   nullptr);
  g_signal_connect(self->view, "web-process-terminated", G_CALLBACK(&Impl::onTerminated), self);

  self->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(self->window, self->opt.Title.c_str());
  gtk_window_set_default_size(self->window, self->opt.Width, self->opt.Height);
  GdkGeometry min{};
  min.min_width = self->opt.MinWidth;
  min.min_height = self->opt.MinHeight;
  gtk_window_set_geometry_hints(self->window, nullptr, &min, GDK_HINT_MIN_SIZE);
  if (!self->opt.Icon.empty()) {
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    // Has to precede the first write, as the loader scales while it decodes.
    gdk_pixbuf_loader_set_size(loader.get(), 256, 256);
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(self->opt.Icon.data()),
                                      self->opt.Icon.size(), nullptr);
    // A loader must be closed even after a failed write; with close on the left of &&, it is
    // called in either case. The icon is used only if both steps succeeded.
    ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
    if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
      // The pixbuf belongs to the loader, and the window takes its own reference.
      gtk_window_set_icon(self->window, icon);
    }
  }
  gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
  g_signal_connect(self->window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     // A print dialog runs a loop of its own: cancel it so the program ends.
                     GList* all = gtk_window_list_toplevels();
                     for (GList* l = all; l; l = l->next) {
                       auto* top = GTK_WINDOW(l->data);
                       if (GTK_IS_DIALOG(top) && top != GTK_WINDOW(w)) {
                         gtk_dialog_response(GTK_DIALOG(top), GTK_RESPONSE_CANCEL);
                       }
                     }
                     g_list_free(all);
                     // Cleared before the loop ends, so that tasks which still run see that the
                     // window is gone.
                     static_cast<Impl*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   self);
  // Ahead of the first load, so a fixed theme is in force when the page first paints; the portal's
  // value arrives later.
  self->applyTheme(self->opt.Theme);
  // Only starts the load; the scheme requests are served once Run drives the loop.
  webkit_web_view_load_uri(self->view, self->opt.Start.c_str());
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

Result<void> GtkShell::Run() {
  // Without a window no destroy handler would ever quit the loop, so Run refuses to start it.
  if (impl_->window == nullptr) return Fail(Error("das Fenster ist geschlossen"));
  if (impl_->opt.Show) gtk_widget_show_all(GTK_WIDGET(impl_->window));
  gtk_main();
  return {};
}

// Sends an event to the page. Text is checked and copied on the calling thread, then handed over
// on the UI thread, so the call returns before the page has seen it.
void GtkShell::Emit(std::string_view event, std::string_view payload) {
  std::string name(event), text(payload);
  // g_variant_new_string demands valid UTF-8. With an explicit length a null byte is refused as
  // well, which matters because c_str() below would cut the text there.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    impl_->log("Ereignis verworfen: kein UTF-8");
    return;
  }
  Impl* self = impl_.get();
  postUI([self, name = std::move(name), text = std::move(text)] {
    if (self->view == nullptr) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(text.c_str()));
    // name and payload go in as function arguments and not as script text, so quotes in a payload
    // need no escaping. A page that has not defined __blvEmit yet ignores the event.
    webkit_web_view_call_async_javascript_function(
        self->view, "if (typeof globalThis.__blvEmit === 'function') globalThis.__blvEmit(name, payload);", -1,
        g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// Returns at once even when called on the UI thread; fn runs in a later turn of the loop.
void GtkShell::Post(std::function<void()> fn) { postUI(std::move(fn)); }

namespace {

// failed means that no dialog could be made. A cancelled dialog is no failure and just has no
// paths.
struct DialogAnswer {
  bool failed = false;
  std::vector<std::string> paths;
};

// Shows the desktop's native chooser and waits for it in a nested main loop; UI thread only.
DialogAnswer runDialog(GtkWindow* parent, GtkFileChooserAction action, const DialogOptions& o) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Speichern" : "_Öffnen";
  GtkFileChooserNative* d = gtk_file_chooser_native_new(o.Title.c_str(), parent, action, accept, nullptr);
  if (d == nullptr) return {true, {}};
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  for (const auto& f : o.Filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.Label.c_str());
    // A pattern of *.xml;*.pdf gives two masks; an empty piece, as after a closing semicolon, is
    // skipped below.
    gchar** masks = g_strsplit(f.Pattern.c_str(), ";", -1);
    for (gchar** m = masks; *m; ++m) {
      if (**m) gtk_file_filter_add_pattern(filter, caseless(*m).c_str());
    }
    g_strfreev(masks);
    // The chooser takes over the filter's floating reference, so there is nothing to release.
    gtk_file_chooser_add_filter(fc, filter);
  }
  if (!o.Folder.empty()) gtk_file_chooser_set_current_folder(fc, o.Folder.c_str());
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!o.Name.empty()) gtk_file_chooser_set_current_name(fc, o.Name.c_str());
  }
  if (action != GTK_FILE_CHOOSER_ACTION_OPEN) gtk_file_chooser_set_create_folders(fc, o.CreateFolders);
  // Several files make sense for opening only, since SaveFile and PickFolder return a single path.
  gtk_file_chooser_set_select_multiple(fc, action == GTK_FILE_CHOOSER_ACTION_OPEN && o.Multiple);
  // The answer consists of file names, which a remote location may not have.
  gtk_file_chooser_set_local_only(fc, TRUE);
  DialogAnswer answer;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(fc);
    for (GSList* l = names; l; l = l->next) answer.paths.emplace_back(static_cast<char*>(l->data));
    g_slist_free_full(names, g_free);
  }
  g_object_unref(d);
  return answer;
}

}  // namespace

// Blocks the calling worker until the user has answered. Cancelling gives an empty list and not an
// error.
Result<std::vector<std::string>> GtkShell::OpenFiles(const DialogOptions& options) {
  Impl* self = impl_.get();
  auto a = onUI<DialogAnswer>([self, options] { return runDialog(self->window, GTK_FILE_CHOOSER_ACTION_OPEN, options); });
  if (a.failed) return Fail(Error("Dialog kann nicht angezeigt werden"));
  return a.paths;
}

// An empty string means that the user cancelled. The file is only named here, not written.
Result<std::string> GtkShell::SaveFile(const DialogOptions& options) {
  Impl* self = impl_.get();
  auto a = onUI<DialogAnswer>([self, options] { return runDialog(self->window, GTK_FILE_CHOOSER_ACTION_SAVE, options); });
  if (a.failed) return Fail(Error("Dialog kann nicht angezeigt werden"));
  return a.paths.empty() ? std::string() : a.paths.front();
}

// Follows SaveFile in waiting on a worker thread and in returning an empty string on cancel.
Result<std::string> GtkShell::PickFolder(const DialogOptions& options) {
  Impl* self = impl_.get();
  auto a = onUI<DialogAnswer>(
      [self, options] { return runDialog(self->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options); });
  if (a.failed) return Fail(Error("Dialog kann nicht angezeigt werden"));
  return a.paths.empty() ? std::string() : a.paths.front();
}

// Restores a minimised window, shows a hidden one and then raises it. The work is posted, so the
// window may have closed by the time it runs.
void GtkShell::BringToFront() {
  Impl* self = impl_.get();
  postUI([self] {
    if (self->window == nullptr) return;
    gtk_window_deiconify(self->window);
    gtk_widget_show(GTK_WIDGET(self->window));
    gtk_window_present(self->window);
  });
}

namespace internal {
std::unique_ptr<WindowOps> NewGtkWindowOps(GtkWindow* window);
}

WindowOps& GtkShell::Placement() {
  // The first call builds the object with the window as it is at that moment, and later calls
  // return the same one. No lock guards this, so calls belong on one thread.
  if (!placement_) placement_ = internal::NewGtkWindowOps(impl_->window);
  return *placement_;
}

// Posted because the theme state belongs to the UI thread; the change takes effect after this
// returns.
void GtkShell::SetTheme(std::string theme) {
  Impl* self = impl_.get();
  postUI([self, theme = std::move(theme)] { self->applyTheme(theme); });
}

// Adds path to the desktop's list of recent files. A relative path has no URI and is skipped
// silently.
void AddRecentFile(const std::string& path) {
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (uri) gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri.get());
}

// Asks the file manager over D-Bus to show path selected, and opens its folder if that fails. It
// waits for the answer, so the caller can be held for some seconds.
Result<void> RevealFile(const std::string& path) {
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return Fail(Error(fmt::format("kein absoluter Pfad: {}", path)));
  if (GStr address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)}) {
    // A connection of its own and not GLib's shared one, so it ends with this call. The message
    // bus flag makes it register with the bus, which is needed before calls are routed.
    GPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address.get(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    if (bus) {
      const gchar* uris[] = {uri.get(), nullptr};
      // In the format, ^as takes the null-terminated array of addresses and the last s the startup
      // id.
      GVariant* r = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                                                nullptr, nullptr);
      // Null stands for any failure, such as no file manager offering the service or no answer
      // within 3000 ms; control then falls through to the folder.
      if (r) {
        g_variant_unref(r);
        return {};
      }
    }
  }
  // Opens the folder without selecting the file: for /data/in/a.pdf that is /data/in.
  GStr folder(g_path_get_dirname(path.c_str()));
  return StartDetached({"xdg-open", folder.get()});
}

}  // namespace blv::platform
