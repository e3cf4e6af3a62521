#include "app/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <system_error>

#include "app/filenames.h"
#include "app/internal.h"
#include "applog/applog.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "mailfile/mailfile.h"
#include "parse/parse.h"

namespace blv::app {

namespace {

constexpr const char* kDoneFolder = "verarbeitet";
constexpr const char* kFailedFolder = "nicht verarbeitet";
constexpr int64_t kDefaultInterval = 30;

// Names with one of the handled extensions (the text from the last ".", any case).
bool handledName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name[0] == '~') return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = AsciiLower(std::string_view(name).substr(dot));
  return ext == ".xml" || ext == ".pdf" || ext == ".zip" || ext == ".eml" || ext == ".msg";
}

// The names in dir in byte order; none when it cannot be listed (or read to its end).
std::optional<std::vector<std::string>> listNames(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(d.get());
    if (!ent) {
      if (errno != 0) return std::nullopt;
      break;
    }
    std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True when path, opened without following a link, is still the regular file that st describes:
// an entry swapped for a link or another file since the listing is not handled.
bool sameRegularFile(const std::string& path, const struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat now {};
  const bool same = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  ::close(fd);
  return same;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WatchEvent& e) {
  j = nlohmann::ordered_json{{"file", e.File}, {"pdf", e.PDF}, {"error", e.Error}, {"open", e.Open}, {"printed", e.Printed}};
}

Watcher::Watcher(std::shared_ptr<Core> core, std::function<void(const WatchEvent&)> notify)
    : core_(std::move(core)), notify_(std::move(notify)) {
  // The tasks end before core_ goes (Stop in the destructor).
  Core* c = core_.get();
  // Files of the folder are opened without following a link, also when one took a file's place
  // after the listing.
  Hooks.Expand = [c](std::stop_token, const std::string& mail) { return c->ExpandMail(mail, O_NOFOLLOW); };
  Hooks.Read = [c](std::stop_token stop, const std::string& path, bool pdf) {
    return c->batchEntryOf(stop, path, parse::File(path, O_NOFOLLOW), pdf);
  };
  Hooks.Print = [c](std::stop_token stop, const entry& e, const std::string& title) {
    return c->printEntriesTo(stop, {e}, title, 0, "");
  };
}

Watcher::~Watcher() { Stop(); }

void Watcher::Restart() {
  std::lock_guard lock(mu_);
  if (current_) {
    current_->request_stop();
    current_ = nullptr;
  }
  // Tasks that have ended are joined at once; the cancelled one ends at its next check.
  std::erase_if(tasks_, [](const std::unique_ptr<Task>& t) { return t->Ended->load(); });
  const settings::Watch w = core_->Settings->Get().Watch;
  if (!w.Enabled || w.Dir.empty()) return;
  const auto interval = IntervalUnit * (w.Interval > 0 ? w.Interval : kDefaultInterval);
  auto t = std::make_unique<Task>();
  t->Ended = std::make_shared<std::atomic<bool>>(false);
  t->Thread = std::jthread([this, w, interval, ended = t->Ended](std::stop_token stop) {
    loop(stop, w, interval);
    ended->store(true);
  });
  current_ = &t->Thread;
  tasks_.push_back(std::move(t));
}

void Watcher::Stop() {
  std::vector<std::unique_ptr<Task>> tasks;
  {
    std::lock_guard lock(mu_);
    current_ = nullptr;
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->Thread.request_stop();
  for (auto& t : tasks) t->Thread.join();
}

void Watcher::loop(std::stop_token stop, const settings::Watch& w, std::chrono::milliseconds interval) {
  using clock = std::chrono::steady_clock;
  Seen seen;  // this task's own table
  const auto start = clock::now();
  std::mutex m;
  std::condition_variable_any cv;
  Scan(stop, w, seen);
  for (int64_t k = 1; !stop.stop_requested(); ++k) {
    const auto next = start + k * interval;
    const auto now = clock::now();
    if (next > now) {
      std::unique_lock lk(m);
      cv.wait_until(lk, stop, next, [] { return false; });
    } else {
      // Ticks that fell during the last pass: one pass now, the others are dropped.
      k = std::max<int64_t>(k, (now - start) / interval);
    }
    if (stop.stop_requested()) return;
    Scan(stop, w, seen);
  }
}

void Watcher::Scan(std::stop_token stop, const settings::Watch& w, Seen& seen) {
  auto names = listNames(w.Dir);
  if (!names) return;  // tried again at the next pass
  const std::string prefix = w.Dir.ends_with('/') ? w.Dir : w.Dir + "/";
  // A file taken away (by hand or by the move) is a new sighting when a file comes under its name.
  std::set<std::string> listed;
  for (const std::string& n : *names) listed.insert(prefix + n);
  std::erase_if(seen, [&](const auto& rec) { return !listed.contains(rec.first); });

  for (const std::string& name : *names) {
    if (stop.stop_requested()) return;
    if (!handledName(name)) continue;
    const std::string path = prefix + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // A link may lead out of the folder: it is left where it is, and said once.
      auto [it, first] = seen.try_emplace(path, kLink);
      if (first || it->second != kLink) {
        it->second = kLink;
        applog::Printf("Eingangsordner: {} ist ein symbolischer Verweis und bleibt liegen", name);
      }
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const int64_t size = st.st_size;
    auto [it, first] = seen.try_emplace(path, size);
    if (first || it->second == kHandled) continue;
    if (it->second != size) {
      it->second = size;
      continue;
    }
    it->second = kHandled;
    if (!sameRegularFile(path, st)) continue;
    process(stop, path, w, seen);
  }
}

void Watcher::process(std::stop_token stop, const std::string& path, const settings::Watch& w, Seen& seen) {
  if (mailfile::IsMail(path)) {
    processMail(stop, path, w, seen);
  } else {
    processFile(stop, path, w.MoveDone, w, seen);
  }
}

void Watcher::processMail(std::stop_token stop, const std::string& path, const settings::Watch& w, Seen& seen) {
  WatchEvent ev;
  ev.File = path;
  MailPaths saved = Hooks.Expand(stop, path);
  // Documents saved before a failure lie in the inbox and are handled like the others; files in
  // the inbox are never moved.
  for (const std::string& p : saved.Paths) processFile(stop, p, false, w, seen);
  if (saved.Err) ev.Error = saved.Err->Message();
  done(w, w.MoveDone, std::move(ev), path, seen);
}

void Watcher::processFile(std::stop_token stop, const std::string& path, bool move, const settings::Watch& w,
                          Seen& seen) {
  WatchEvent ev;
  ev.File = path;
  const bool prints = w.Action == "print" || w.Action == "archiveprint";
  if (prints || w.Action == "archive") {
    auto [e, item] = Hooks.Read(stop, path, w.Action != "print");
    ev.PDF = item.PDF;
    ev.Error = item.Error;
    if (prints && e && item.Error.empty()) {
      PrintResult printed = Hooks.Print(stop, *e, i18n::T("Eingangsordner"));
      if (printed.Err) {
        ev.Error = i18n::T("Drucken: %s", {printed.Err->Message()});
      } else {
        ev.Printed = true;
      }
    }
  } else {
    // Read only to learn whether it is readable: the receiver of the event opens it.
    if (auto doc = parse::File(path, O_NOFOLLOW); doc) {
      ev.Open = true;
    } else {
      ev.Error = friendlyOpenError(path, doc.error()).Message();
    }
  }
  done(w, move, std::move(ev), path, seen);
}

void Watcher::done(const settings::Watch& w, bool move, WatchEvent ev, const std::string& path, Seen& seen) {
  struct stat st {};
  // A link put in the file's place meanwhile stays where it is.
  if (move && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string folder = (w.Dir.ends_with('/') ? w.Dir : w.Dir + "/") + (ev.Error.empty() ? kDoneFolder : kFailedFolder);
    // A folder that cannot be made or a move that fails leaves the file where it is, unreported.
    if (MakeDirs(folder, 0755)) {
      const std::string target = folder + "/" + lastElement(path);
      for (int n = 1; n <= kMaxUniqueNumber; ++n) {
        const std::string candidate = NumberedPath(target, n);
        auto moved = RenameNoReplace(path, candidate);
        if (moved) {
          ev.File = candidate;
          // Whatever comes under the old name later is a new file.
          seen.erase(path);
          break;
        }
        if (moved.error().Code() != std::errc::file_exists) break;
      }
    }
  }
  if (notify_) notify_(ev);
}

}  // namespace blv::app
