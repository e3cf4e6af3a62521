#include "pdftext/pdftext.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include "i18n/i18n.h"
#include "pdftext/internal.h"

namespace blv::pdftext {

namespace internal {

namespace {

Error unreadable(std::string_view why) { return i18n::Errorf("PDF-Text nicht lesbar: %v", {std::string(why)}); }

// The whole size of an answer once its head has arrived, else 0.
std::size_t answerSize(std::string_view got) {
  if (got.size() < kAnswerHead) return 0;
  const uint64_t text = GetU64(got.substr(1));
  return text > std::numeric_limits<std::size_t>::max() - kAnswerHead ? std::numeric_limits<std::size_t>::max()
                                                                       : kAnswerHead + text;
}

}  // namespace

platform::Limits LimitsFor(std::size_t size) {
  using namespace std::chrono_literals;
  // A sound 30-page PDF takes well under a second and under 100 MiB here.
  return platform::Limits{30s, (1ULL << 30) + 2 * static_cast<uint64_t>(size), kTextMax + 1};
}

Result<std::string> Workers::Extract(std::string_view pdf, const platform::Limits& limits) {
  std::string request;
  request.reserve(kRequestHead + pdf.size());
  PutU64(request, pdf.size());
  PutU64(request, limits.Memory);
  PutU64(request, static_cast<uint64_t>(limits.Time.count()));
  request.append(pdf);
  const platform::Limits answerLimits{limits.Time, 0, limits.Output > 0 ? kAnswerHead + limits.Output : 0};

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<platform::Child> w;
    {
      const std::lock_guard lock(mu_);
      while (!w && !idle_.empty()) {
        w = std::move(idle_.back());
        idle_.pop_back();
        if (w->Ended()) w.reset();
      }
    }
    const bool reused = w != nullptr;
    if (!w) {
      auto started = platform::Child::Start(argv_);
      if (!started) return Fail(unreadable(started.error().Message()));
      w = std::move(*started);
    }
    const int pid = w->Pid();
    {
      const std::lock_guard lock(mu_);
      busy_.insert(pid);
    }
    std::string answer;
    std::optional<platform::Exit> end = w->Exchange(request, answer, answerLimits, answerSize);
    // More than one answer is a worker out of step: it does not serve again. Nor does one that
    // stopped a reading in the middle.
    bool keep = !end && answer.size() == answerSize(answer) && pdf.size() <= kKeepAfterMax &&
                !EndsWorker(static_cast<unsigned char>(answer[0]));
    bool ended;
    {
      const std::lock_guard lock(mu_);
      ended = ended_;
      keep = keep && !ended && idle_.size() < kIdleMax;
      if (keep) idle_.push_back(std::move(w));
    }
    w.reset();  // a worker not kept is ended and waited for here
    {
      const std::lock_guard lock(mu_);
      busy_.erase(pid);
    }
    done_.notify_all();
    if (end) {
      // A worker that ended between two callers gets one successor for the same PDF.
      if (reused && attempt == 0 && !end->TimedOut && !end->OutputCut && !ended) continue;
      return Fail(unreadable(end->Describe(limits)));
    }
    const int status = static_cast<unsigned char>(answer[0]);
    std::string text = answer.substr(kAnswerHead, answerSize(answer) - kAnswerHead);
    switch (status) {
      case kTextRead: return text;
      case kOpenFailed: return Fail(Error(std::move(text)));
      case kNoPages: return Fail(i18n::MakeError("PDF ohne Seiten"));
      case kAborted:
      case kContentLimit:
      case kWorkLimit: return Fail(unreadable(text));
      default: return Fail(unreadable("unknown answer " + std::to_string(status)));
    }
  }
}

std::vector<int> Workers::Idle() const {
  const std::lock_guard lock(mu_);
  std::vector<int> pids;
  for (const auto& w : idle_) pids.push_back(w->Pid());
  return pids;
}

void Workers::End() {
  std::vector<std::unique_ptr<platform::Child>> idle;
  std::unique_lock lock(mu_);
  ended_ = true;
  idle.swap(idle_);
  for (int pid : busy_) ::kill(-pid, SIGKILL);
  lock.unlock();
  idle.clear();  // each is killed and waited for
  lock.lock();
  done_.wait_for(lock, std::chrono::seconds(5), [this] { return busy_.empty(); });
}

Result<std::string> ExtractWith(const std::vector<std::string>& argv, std::string_view pdf,
                                const platform::Limits& limits) {
  return Workers(argv).Extract(pdf, limits);
}

const std::string& WorkerPath() {
  static const std::string path = [] {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      auto beside = self.parent_path() / "blv-pdftext";
      if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    }
    return std::string(BLV_PDFTEXT_WORKER);
  }();
  return path;
}

}  // namespace internal

namespace {

// One set of workers for the whole process, never destroyed; ended at the process's exit.
internal::Workers* workers = nullptr;
std::once_flag workersMade;
pid_t workersOwner = 0;
// Set by EndWorkers (also at exit); no PDF is read afterwards.
std::atomic<bool> workersEnded = false;

void endAtExit() {
  workersEnded = true;
  // A forked child that exits leaves its parent's workers alone.
  if (workers != nullptr && ::getpid() == workersOwner) workers->End();
}

}  // namespace

Result<std::string> Extract(std::string_view pdf) {
  if (!workersEnded) {
    std::call_once(workersMade, [] {
      workers = new internal::Workers({internal::WorkerPath()});
      workersOwner = ::getpid();
      std::atexit(endAtExit);
    });
  }
  if (workersEnded || workers == nullptr) return Fail(i18n::MakeError("Die PDF-Textauslese ist beendet"));
  return workers->Extract(pdf, internal::LimitsFor(pdf.size()));
}

void EndWorkers() {
  std::call_once(workersMade, [] {});
  endAtExit();
}

}  // namespace blv::pdftext
