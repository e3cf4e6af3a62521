/*
 * Answers each HTTP request on a server pool thread: a token and Host check comes first, then one
 * router picks the runtime script, the event stream, page calls, test controls or the Pages
 * handler. Emitted events go into a growing log, and each open stream reads it from its own
 * position. Functions given to Post run in order on a separate thread that starts with the host.
 * Options are read without a lock, so they must be set before Listen. The quit flag ends both Wait
 * and the streams.
 */
#include "testhost/testhost.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/runtime.h"

namespace blv::platform {

using nlohmann::json;

struct TestHost::Impl {
  TestHostOptions opt;
  httplib::Server server;
  std::thread serving;
  int port = 0;
  std::string token;
  DialogQueue dialogs;

  // Guards everything below.
  std::mutex mu;
  // Signalled when events grows or quit is set. Streams and Wait both sleep on it, so it needs
  // notify_all.
  std::condition_variable changed;
  std::vector<std::string> events;  // every event sent, in order; subscribers keep their position
  std::vector<std::string> calls;   // names of the calls made
  std::string clipboard;
  int fronts = 0;
  bool quit = false;

  // The UI thread and its queue.
  std::deque<std::function<void()>> posted;
  std::condition_variable postedReady;
  std::thread ui;
  // Separate from quit: after /_test/quit the UI thread goes on running posted functions until the
  // destructor sets this.
  bool stopping = false;

  // Invalid UTF-8 in a string is replaced instead of making dump throw.
  static std::string dumpJSON(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  bool allowed(const httplib::Request& req) const {
    return req.get_header_value("X-Blv-Token") == token &&
           req.get_header_value("Host") == fmt::format("127.0.0.1:{}", port);
  }

  void text(httplib::Response& res, int status, std::string body, const char* type = "text/plain; charset=utf-8") {
    res.status = status;
    send(res, std::move(body), type);
  }

  // Sends the body as it is. A body of known length goes out uncompressed, as the window's own
  // scheme serves it, so that what the page measures here matches the window.
  static void send(httplib::Response& res, std::string body, const char* type) {
    // The provider runs after the handler has returned, so it must share ownership of the body.
    auto shared = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(shared->size(), type, [shared](std::size_t off, std::size_t len, httplib::DataSink& sink) {
      return sink.write(shared->data() + off, std::min(len, shared->size() - off));
    });
  }

  void events_(const httplib::Request& req, httplib::Response& res) {
    std::size_t next;
    {
      std::lock_guard lock(mu);
      next = events.size();  // a subscriber gets the events sent after it came
      // A reconnecting page resumes after the last event it got, so none is lost in between.
      std::string last = req.get_header_value("Last-Event-ID");
      // At most nine digits pass, so stoul can neither throw nor overflow. Anything else is
      // ignored and the stream starts at the present end.
      if (!last.empty() && last.size() < 10 && last.find_first_not_of("0123456789") == std::string::npos) {
        // With 10 events, a last id of 4 resumes at 5. With 3 events, a last id of 7 is clamped to
        // 3 and waits for the next one.
        next = std::min<std::size_t>(std::stoul(last) + 1, events.size());
      }
    }
    res.set_header("Cache-Control", "no-store");
    // Called again and again while the stream is open; the mutable copy of next holds this
    // subscriber's position between the calls.
    res.set_chunked_content_provider("text/event-stream", [this, next](std::size_t, httplib::DataSink& sink) mutable {
      std::unique_lock lock(mu);
      if (!changed.wait_for(lock, std::chrono::seconds(1), [&] { return quit || next < events.size(); })) {
        lock.unlock();
        return sink.write(": idle\n\n", 9);  // finds a page that went away
      }
      // Returning false ends the stream, even when events are still unsent.
      if (quit) return false;
      std::string out;
      // The id is the event's index in the log, which is what Last-Event-ID brings back. Events
      // are dumped without line breaks, so one data line holds each.
      for (; next < events.size(); ++next) out += fmt::format("id: {}\ndata: {}\n\n", next, events[next]);
      // Written without the lock, so a slow page holds up neither emit nor the other streams.
      lock.unlock();
      return sink.write(out.data(), out.size());
    });
  }

  // The parsed message, not the path, decides between clipboard and call. A message that does not
  // parse gets 400, a failed call 500.
  void call(const httplib::Request& req, httplib::Response& res) {
    auto msg = ParsePageMessage(req.body);
    if (!msg) return text(res, 400, msg.error().Message());
    if (auto* clip = std::get_if<ClipboardText>(&*msg)) {
      std::lock_guard lock(mu);
      clipboard = clip->Text;
      return text(res, 200, "null", "application/json");
    }
    const auto& c = std::get<PageCall>(*msg);
    {
      std::lock_guard lock(mu);
      // Recorded before the call runs, so failed calls are listed too. The lock ends here because
      // a call may use Emit or BringToFront, which take mu themselves.
      calls.push_back(c.Name);
    }
    auto out = opt.Calls ? opt.Calls(c.Name, c.Args) : Result<std::string>(Fail(Error("no calls")));
    if (!out) return text(res, 500, out.error().Message());
    text(res, 200, *out, "application/json");
  }

  // /_test/ controls.
  void control(const httplib::Request& req, httplib::Response& res, std::string_view what) {
    // Malformed JSON yields a discarded value, neither array nor object, so controls that need a
    // body fall through to the 404.
    json body = req.body.empty() ? json() : json::parse(req.body, nullptr, false);
    if (what == "dialog" && req.method == "POST" && body.is_array()) {
      dialogs.Push(body.get<std::vector<std::string>>());
    } else if (what == "dialogs") {
      json shown = json::array();
      for (const auto& s : dialogs.History()) {
        json filters = json::array();
        for (const auto& f : s.Options.Filters) filters.push_back({{"label", f.Label}, {"pattern", f.Pattern}});
        shown.push_back({{"kind", s.Kind}, {"title", s.Options.Title}, {"filters", filters},
                         {"folder", s.Options.Folder}, {"name", s.Options.Name}, {"multiple", s.Options.Multiple},
                         {"createFolders", s.Options.CreateFolders}});
      }
      return text(res, 200, dumpJSON(shown), "application/json");
    } else if (what == "drop" && req.method == "POST" && body.is_array()) {
      if (opt.FilesDropped) {
        // Runs on its own thread with its own copies, so the reply does not wait for the handler
        // and may come before its effects.
        std::thread([fn = opt.FilesDropped, paths = body.get<std::vector<std::string>>()] { fn(paths); }).detach();
      }
    } else if (what == "second" && req.method == "POST" && body.is_object()) {
      SecondStart s{body.value("args", std::vector<std::string>{}), body.value("cwd", std::string())};
      if (opt.SecondStarted) std::thread([fn = opt.SecondStarted, s = std::move(s)] { fn(s); }).detach();
    } else if (what == "emit" && req.method == "POST" && body.is_object() && body.contains("name")) {
      // Without a payload the event carries null.
      emit(body["name"].get<std::string>(), body.value("payload", json()).dump());
    } else if (what == "calls") {
      std::lock_guard lock(mu);
      return text(res, 200, dumpJSON(calls), "application/json");
    } else if (what == "state") {
      std::lock_guard lock(mu);
      return text(res, 200, dumpJSON({{"clipboard", clipboard}, {"front", fronts}, {"events", events.size()}}),
                  "application/json");
    } else if (what == "quit" && req.method == "POST") {
      std::lock_guard lock(mu);
      quit = true;
      changed.notify_all();
    } else {
      // Also reached by a known control with the wrong method or body shape.
      return text(res, 404, "unknown control");
    }
    text(res, 200, "null", "application/json");
  }

  void emit(std::string name, std::string payload) {
    // Kept in its order: the page sees the payload's keys as the program wrote them.
    auto p = nlohmann::ordered_json::parse(payload, nullptr, false);
    // A payload that is not valid JSON is dropped silently and takes no id.
    if (p.is_discarded()) return;
    nlohmann::ordered_json ev = nlohmann::ordered_json::object();
    ev["name"] = name;
    ev["payload"] = std::move(p);
    std::lock_guard lock(mu);
    events.push_back(dumpJSON(ev));
    changed.notify_all();
  }

  // The host's own paths are tested before Pages. A GET of /_shell/call matches none of them and
  // goes on to Pages.
  void route(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (path == kRuntimePath) {
      res.set_header("Cache-Control", "no-store");
      text(res, 200, std::string(RuntimeScript()), "text/javascript; charset=utf-8");
    } else if (path == "/_shell/events") {
      events_(req, res);
    } else if ((path == "/_shell/call" || path == "/_shell/clipboard") && req.method == "POST") {
      call(req, res);
    } else if (path.starts_with("/_test/")) {
      control(req, res, std::string_view(path).substr(7));
    } else if (!opt.Pages) {
      text(res, 404, "not found");
    } else {
      // Pages gets the target with its query, while the tests above use the path alone.
      WebResponse w = opt.Pages(WebRequest{req.method, req.target});
      res.status = w.Status;
      std::string type = "application/octet-stream";
      for (const auto& [k, v] : w.Headers) {
        // Taken out of the headers because send sets the type itself; it would otherwise go out
        // twice.
        if (strcasecmp(k.c_str(), "Content-Type") == 0) type = v;
        else res.set_header(k.c_str(), v);
      }
      send(res, w.Body ? *w.Body : std::string(), type.c_str());
    }
  }
};

TestHost::TestHost() : impl_(std::make_unique<Impl>()) {
  unsigned char raw[24];
  // Without random bytes there is no usable token, so the program ends. 24 bytes give 48 hex
  // digits.
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();
  for (unsigned char b : raw) token_ += fmt::format("{:02x}", b);
  impl_->token = token_;
  impl_->ui = std::thread([impl = impl_.get()] {
    std::unique_lock lock(impl->mu);
    for (;;) {
      impl->postedReady.wait(lock, [&] { return impl->stopping || !impl->posted.empty(); });
      // Leaves only once the queue is empty, so functions posted before the stop still run.
      if (impl->posted.empty()) return;
      auto fn = std::move(impl->posted.front());
      impl->posted.pop_front();
      // Unlocked while fn runs, since it may call Post or Emit, which lock mu.
      lock.unlock();
      fn();
      lock.lock();
    }
  });
}

// The flags come first so that open streams return and their pool threads can finish; then the
// server and the UI thread are joined, as both use Impl. It must not run on the UI thread, which
// cannot join itself.
TestHost::~TestHost() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->quit = true;
    impl_->stopping = true;
    impl_->changed.notify_all();
    impl_->postedReady.notify_all();
  }
  impl_->server.stop();
  if (impl_->serving.joinable()) impl_->serving.join();
  impl_->ui.join();
}

void TestHost::SetOptions(TestHostOptions options) { impl_->opt = std::move(options); }

Result<int> TestHost::Listen() {
  auto* impl = impl_.get();
  // An open event stream occupies a pool thread for as long as it lasts, so the pool must exceed
  // the number of open pages. The server owns the returned pool.
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Token and Host first, before a body is read; then every method to the one router.
  impl->server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (impl->allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    impl->text(res, 403, "forbidden");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto route = [impl](const httplib::Request& req, httplib::Response& res) { impl->route(req, res); };
  impl->server.Get(".*", route);
  impl->server.Post(".*", route);
  int port = impl->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return Fail(Error("cannot listen on 127.0.0.1"));
  // Set before the serving thread starts, because allowed reads it without a lock.
  impl->port = port;
  impl->serving = std::thread([impl] { impl->server.listen_after_bind(); });
  return port;
}

void TestHost::Wait() {
  std::unique_lock lock(impl_->mu);
  // Returns at once if quit was set before the wait began.
  impl_->changed.wait(lock, [&] { return impl_->quit; });
}

void TestHost::Emit(std::string_view event, std::string_view payload) {
  impl_->emit(std::string(event), std::string(payload));
}

void TestHost::Post(std::function<void()> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->posted.push_back(std::move(fn));
  impl_->postedReady.notify_one();
}

// The three dialog functions share the queue that /_test/dialog fills and /_test/dialogs reports.
Result<std::vector<std::string>> TestHost::OpenFiles(const DialogOptions& options) {
  return OpenFromQueue(impl_->dialogs, options);
}
Result<std::string> TestHost::SaveFile(const DialogOptions& options) { return SaveFromQueue(impl_->dialogs, options); }
Result<std::string> TestHost::PickFolder(const DialogOptions& options) {
  return FolderFromQueue(impl_->dialogs, options);
}

void TestHost::BringToFront() {
  std::lock_guard lock(impl_->mu);
  // Only counted; /_test/state reports the number as "front".
  ++impl_->fronts;
}

}  // namespace blv::platform
