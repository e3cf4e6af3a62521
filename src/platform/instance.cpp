#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json_decode.h"
#include "i18n/i18n.h"

namespace blv::platform {

namespace {

using Clock = std::chrono::steady_clock;

Error osError(std::string_view what, int err) {
  std::error_code code(err, std::system_category());
  return Error(fmt::format("{}: {}", what, code.message()), code);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

Result<sockaddr_un> address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return Fail(osError("socket " + path, ENAMETOOLONG));
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Writes or reads all of n bytes before the deadline.
bool transfer(int fd, char* p, std::size_t n, bool out, Clock::time_point deadline) {
  while (n > 0) {
    pollfd pfd{fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
    if (::poll(&pfd, 1, msLeft(deadline)) <= 0) return false;
    ssize_t k = out ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// A socket connected to path before the deadline. A full queue of the listener (EAGAIN on a
// non-blocking Unix socket; polling never completes it) is retried every 50 ms.
Result<Fd> connectBy(const sockaddr_un& addr, Clock::time_point deadline) {
  for (;;) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) return Fail(osError("socket", errno));
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return Fd(s.release());
    const int err = errno;
    if (err != EAGAIN && err != EINTR) return Fail(osError(std::string("connect ") + addr.sun_path, err));
    if (Clock::now() >= deadline) return Fail(osError(std::string("connect ") + addr.sun_path, ETIMEDOUT));
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - Clock::now()));
  }
}

// The holder's answer to a hand-over message. The start is taken once the start has confirmed the
// answer; a holder of an earlier version answers kTaken and takes it at once.
constexpr char kReceived = 'R';
constexpr char kConfirm = 'C';
constexpr char kTaken = 'A';

// How long the holder waits for the confirmation; a start confirms as soon as the answer comes.
constexpr auto kConfirmWait = std::chrono::seconds(5);

Result<void> handOver(const sockaddr_un& addr, const std::string& message, Clock::time_point deadline) {
  auto s = connectBy(addr, deadline);
  if (!s) return Fail(s.error());
  uint32_t n = static_cast<uint32_t>(message.size());
  char head[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  std::string frame(head, 4);
  frame += message;
  char answer = 0;
  if (!transfer(s->fd, frame.data(), frame.size(), true, deadline) || !transfer(s->fd, &answer, 1, false, deadline)) {
    return Fail(Error(fmt::format("no answer from {}", addr.sun_path)));
  }
  if (answer == kTaken) return {};
  // Sent, it is in the holder's queue unless the holder has stopped reading: then it fails here.
  char confirm = kConfirm;
  if (answer != kReceived || !transfer(s->fd, &confirm, 1, true, deadline)) {
    return Fail(Error(fmt::format("start not confirmed to {}", addr.sun_path)));
  }
  return {};
}

// Whether the start on fd confirms the holder's answer before the deadline. Reading is shut down
// before the last look, so a confirmation sent later fails at the start instead of going unread.
bool confirmed(int fd, Clock::time_point deadline) {
  pollfd pfd{fd, POLLIN, 0};
  while (::poll(&pfd, 1, msLeft(deadline)) < 0 && errno == EINTR) {
  }
  ::shutdown(fd, SHUT_RD);
  char got = 0;
  return ::recv(fd, &got, 1, MSG_DONTWAIT) == 1 && got == kConfirm;
}

// Pause after a failed accept, so a lack of descriptors does not spin.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

}  // namespace

InstanceLock::InstanceLock(int lockFd, int listenFd, std::string socketPath)
    : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}

InstanceLock::~InstanceLock() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  // The serving threads use fn_; each ends within its transfer deadline plus fn_'s own run.
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return serving_ == 0; });
  }
  ::unlink(socketPath_.c_str());
  ::close(listenFd_);
  ::close(lockFd_);
}

void InstanceLock::Listen(std::function<void(SecondStart)> fn) {
  fn_ = std::move(fn);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void InstanceLock::acceptLoop() {
  for (;;) {
    {
      // A free place first: the connections beyond it wait in the socket's queue.
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return closing_ || serving_ < kMaxServing; });
      if (closing_) return;
    }
    int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      const int err = errno;
      if (closing_ || err == EBADF || err == EINVAL || err == ENOTSOCK) return;  // closed
      // A peer that left, a lack of descriptors or memory: the next start may find them again.
      if (err != EINTR && err != ECONNABORTED) std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    {
      std::lock_guard lock(mu_);
      ++serving_;
    }
    try {
      std::thread([this, conn] {
        serve(conn);
        std::lock_guard lock(mu_);
        --serving_;
        cv_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had now: this start is dropped (its sender times out), the next is taken.
      ::close(conn);
      std::lock_guard lock(mu_);
      --serving_;
    }
  }
}

void InstanceLock::serve(int conn) const {
  Fd c(conn);
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) return;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  unsigned char head[4];
  if (!transfer(c.fd, reinterpret_cast<char*>(head), 4, false, deadline)) return;
  std::size_t n = (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) | (std::size_t(head[2]) << 8) | head[3];
  if (n > kMaxHandOver) return;
  std::string body(n, '\0');
  if (!transfer(c.fd, body.data(), n, false, deadline)) return;
  auto parsed = ParseJSON<nlohmann::json>(body);
  if (!parsed) return;
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return;
  SecondStart start;
  for (const auto& a : *args) {
    if (!a.is_string()) return;
    start.Args.push_back(a.get<std::string>());
  }
  start.Cwd = cwd->get<std::string>();
  // Carried out only when the start has taken the answer: a start that gave up meanwhile reports
  // a failure and must not be opened behind its back.
  char answer = kReceived;
  if (!transfer(c.fd, &answer, 1, true, deadline) || !confirmed(c.fd, Clock::now() + kConfirmWait)) return;
  ::close(c.release());
  if (fn_) fn_(std::move(start));
}

Result<std::unique_ptr<InstanceLock>> ClaimInstance(const std::string& dir, std::string_view id,
                                                    const SecondStart& me, std::chrono::milliseconds wait) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(osError("mkdir " + dir, errno));
  // The socket's folder must be ours alone, else another user could stand in for the holder.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Fail(osError("stat " + dir, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Fail(Error(fmt::format("folder {} is not private", dir)));
  }
  const std::string lockPath = fmt::format("{}/{}.lock", dir, id);
  const std::string socketPath = fmt::format("{}/{}.sock", dir, id);
  nlohmann::json j = {{"args", me.Args}, {"cwd", me.Cwd}};
  const std::string message = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (message.size() > kMaxHandOver) return Fail(Error("arguments too long to hand over"));

  auto addr = address(socketPath);
  if (!addr) return Fail(addr.error());

  auto deadline = Clock::now() + wait;
  // In the user's words; the technical cause stays in the chain.
  auto refused = [](const Error& cause) {
    Error busy(i18n::T("das Fenster hat nicht rechtzeitig geantwortet (beschäftigt)"), cause);
    return i18n::Errorf("das laufende Programm hat den Start nicht angenommen: %w", {busy});
  };
  for (;;) {
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0) return Fail(osError("open " + lockPath, errno));
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(socketPath.c_str());  // left by a holder that was killed
      Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (s.fd < 0) return Fail(osError("socket", errno));
      mode_t old = ::umask(0077);
      int bound = ::bind(s.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
      int bindErr = errno;
      ::umask(old);
      if (bound != 0) return Fail(osError("bind " + socketPath, bindErr));
      if (::listen(s.fd, 16) != 0) return Fail(osError("listen " + socketPath, errno));
      int lockFd = lock.release();
      return std::unique_ptr<InstanceLock>(new InstanceLock(lockFd, s.release(), socketPath));
    }
    if (errno != EWOULDBLOCK) return Fail(osError("flock " + lockPath, errno));
    auto sent = handOver(*addr, message, deadline);
    if (sent) return std::unique_ptr<InstanceLock>();
    if (Clock::now() >= deadline) return Fail(refused(sent.error()));
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - Clock::now()));
  }
}

}  // namespace blv::platform
