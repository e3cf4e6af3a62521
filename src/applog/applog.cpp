/*
 * Writes each log entry under one process-wide lock to the current output, which is standard error
 * until another is installed, as Setup does with a log file. Print builds the whole line first and
 * hands it over in a single Write. Writer has a lock of its own and moves the file aside before an
 * entry that would take it past the limit. Failures to write do not reach the code that logs.
 */
#include "applog/applog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/day.h"

namespace blv::applog {

namespace {

class StderrOutput : public Output {
 public:
  Result<std::size_t> Write(std::string_view bytes) override {
    std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
    return n;
  }
};

struct Logger {
  std::mutex mu;  // guards out and serialises entries
  std::shared_ptr<Output> out;
};

Logger& logger() {
  static Logger* l = new Logger{{}, std::make_shared<StderrOutput>()};  // lives to process end
  return *l;
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace

void SetOutput(std::shared_ptr<Output> out) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  // The old output may be destroyed here with the lock held, so an Output must not log from its
  // destructor.
  l.out = out ? std::move(out) : std::make_shared<StderrOutput>();
}

void Print(std::string_view message) {
  std::tm tm = localTime(std::time(nullptr));
  std::string entry = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  entry.append(message);
  // The time stamp ends in a space, so back() is valid even for an empty message, which still gets
  // its newline.
  if (entry.back() != '\n') entry.push_back('\n');
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  (void)l.out->Write(entry);  // a logger has nowhere to report its own failure
}

Result<std::shared_ptr<Writer>> Writer::Open(std::string path) {
  auto w = std::make_shared<Writer>(std::move(path));
  std::lock_guard lock(w->mu_);
  if (auto r = w->openLocked(); !r) return Fail(r.error());
  return w;
}

Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Writer::openLocked() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysError("open", path_, errno));
  struct stat st;
  fd_ = fd;
  // Bytes from earlier runs count towards the limit; if fstat fails, counting starts at 0 and
  // rotation comes later.
  size_ = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  return {};
}

Result<std::size_t> Writer::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return bytes.size();
  // The sum may equal kMaxSize. An entry larger than the limit rotates the file once and is then
  // written whole.
  if (size_ + static_cast<int64_t>(bytes.size()) > kMaxSize) {
    // Rotation errors are ignored: a failed rename leaves the old file to be reopened, and the
    // next entry tries again.
    ::close(fd_);
    fd_ = -1;
    std::string old = path_ + ".1";
    ::unlink(old.c_str());
    ::rename(path_.c_str(), old.c_str());
    if (!openLocked()) return bytes.size();  // silenced for the rest of the run
  }
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += static_cast<int64_t>(done);
  if (err != 0) return Fail(SysError("write", path_, err));
  return done;
}

Result<void> Writer::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before closing, so later writes are dropped and the destructor does not close the same
  // number again, even if close fails.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(SysError("close", path_, errno));
  return {};
}

Result<std::shared_ptr<Writer>> Setup(const std::string& path, std::string_view version) {
  auto w = Writer::Open(path);
  if (!w) return w;
  SetOutput(*w);
  Printf("Start Belvaro {} ({})", version, internal::LocalRFC3339(std::time(nullptr)));
  return w;
}

namespace internal {

std::string LocalRFC3339(std::time_t t) {
  std::tm tm = localTime(t);
  long off = LocalOffset(std::chrono::sys_seconds{std::chrono::seconds{t}});
  char sign = off < 0 ? '-' : '+';
  // The sign is taken first because the divisions below need a positive value: -12600 becomes '-'
  // and 12600, then 12600 / 3600 = 3 and 12600 / 60 % 60 = 30, giving -03:30.
  if (off < 0) off = -off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                     off / 3600, off / 60 % 60);
}

}  // namespace internal

}  // namespace blv::applog
