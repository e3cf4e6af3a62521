#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <thread>
#include <utility>

extern char** environ;

namespace blv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Closes its descriptor when it goes.
struct FdCloser {
  void operator()(const int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};
using OwnedFd = std::unique_ptr<int, FdCloser>;
OwnedFd own(int fd) { return OwnedFd(new int(fd)); }

Error osError(std::string_view what, int err) {
  std::error_code code(err, std::system_category());
  return Error(fmt::format("{}: {}", what, code.message()), code);
}

// Sends errno to the parent and ends the child that could not start.
[[noreturn]] void childFailed(int report) {
  int e = errno;
  ssize_t ignored = ::write(report, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

// Child side between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void child(char* const* argv, int in, int out, int err, int report, pid_t parent, const rlimit* mem,
                        const rlimit* cpu, bool tied) {
  auto fail = [report]() { childFailed(report); };
  ::setpgid(0, 0);
  // Dies with the thread that started it; a parent already gone leaves no orphan.
  if (tied && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(127);
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (mem != nullptr && ::setrlimit(RLIMIT_AS, mem) != 0) fail();
  if (cpu != nullptr && ::setrlimit(RLIMIT_CPU, cpu) != 0) fail();
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  const int from[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (from[target] == target) {
      if (::fcntl(target, F_SETFD, 0) != 0) fail();
    } else if (::dup2(from[target], target) < 0) {
      fail();
    }
  }
  // Everything else closes on exec, the report pipe included.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit files{};
    rlim_t top = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? files.rlim_cur : 65536;
    for (int fd = 3; fd < static_cast<int>(top); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(argv[0], argv, environ);
  childFailed(report);
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<int>(left);
}

// True when the child has ended; it stays unreaped.
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A started child: its process id, the writing end of its standard input and the reading end of
// the kept stream.
struct Spawned {
  pid_t pid;
  OwnedFd in;
  OwnedFd out;
};

// Starts argv in a process group of its own with standard input a socket (so that writing to a
// child that stopped reading gives EPIPE with MSG_NOSIGNAL instead of SIGPIPE), the kept stream
// a pipe and the other one on /dev/null; the memory and CPU time of limits when set. A tied child
// dies with the calling thread.
Result<Spawned> spawn(char* const* argv, bool keepErr, const Limits& limits, bool tied) {
  int inPair[2], outPipe[2], reportPipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) return Fail(osError("socketpair", errno));
  OwnedFd inParent = own(inPair[0]), inChild = own(inPair[1]);
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return Fail(osError("pipe", errno));
  OwnedFd outParent = own(outPipe[0]), outChild = own(outPipe[1]);
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) return Fail(osError("pipe", errno));
  OwnedFd reportParent = own(reportPipe[0]), reportChild = own(reportPipe[1]);
  OwnedFd null = own(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (*null < 0) return Fail(osError("/dev/null", errno));

  rlimit mem{limits.Memory, limits.Memory};
  auto cpuSeconds = static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.Time).count()) + 1;
  rlimit cpu{cpuSeconds, cpuSeconds + 1};
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return Fail(osError("fork", errno));
  if (pid == 0) {
    child(argv, *inChild, keepErr ? *null : *outChild, keepErr ? *outChild : *null, *reportChild, parent,
          limits.Memory ? &mem : nullptr, limits.Time.count() > 0 ? &cpu : nullptr, tied);
  }
  inChild.reset();
  outChild.reset();
  reportChild.reset();
  null.reset();

  // The report pipe closes on exec; an errno arrives when the child could not start.
  int startErr = 0;
  ssize_t got;
  do {
    got = ::read(*reportParent, &startErr, sizeof startErr);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof startErr) {
    ::waitpid(pid, nullptr, 0);
    return Fail(osError(argv[0], startErr));
  }
  return Spawned{pid, std::move(inParent), std::move(outParent)};
}

// Waits for the end of child pid without reaping it, until deadline; false after the deadline.
bool awaitEnd(pid_t pid, Clock::time_point deadline) {
  while (!ended(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Kills the group of pid (when kill) and reaps it; the exit code or signal go into exit.
void reap(pid_t pid, bool kill, Exit& exit) {
  if (kill) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) exit.Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.Signal = WTERMSIG(status);
}

}  // namespace

std::string Exit::Describe(const Limits& limits) const {
  if (Stopped) return "stopped by the caller";
  if (TimedOut) return fmt::format("time limit of {} ms exceeded", limits.Time.count());
  if (OutputCut) return fmt::format("more than {} bytes of output", limits.Output);
  if (Signal != 0) {
    const char* name = ::sigdescr_np(Signal);
    return fmt::format("killed by signal {} ({})", Signal, name ? name : "unknown");
  }
  if (Code != 0) return fmt::format("exit code {}", Code);
  return {};
}

Result<Exit> Run(const std::vector<std::string>& argv, std::string_view input, const Limits& limits) {
  return Run(argv, input, limits, RunOptions{});
}

Result<Exit> Run(const std::vector<std::string>& argv, std::string_view input, const Limits& limits,
                 const RunOptions& options) {
  if (argv.empty()) return Fail(osError("start", EINVAL));
  if (options.Stop.stop_requested()) {
    Exit stopped;
    stopped.Stopped = true;
    return stopped;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  auto started = spawn(args.data(), options.Stream == Keep::ErrorOutput, limits, true);
  if (!started) return Fail(started.error());
  const pid_t pid = started->pid;
  OwnedFd inParent = std::move(started->in), outParent = std::move(started->out);
  // A stop request wakes the wait below through this counter.
  OwnedFd stopEvent = own(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (*stopEvent < 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Fail(osError("eventfd", errno));
  }

  Exit exit;
  auto deadline = limits.Time.count() > 0 ? Clock::now() + limits.Time : Clock::time_point::max();
  setNonBlocking(*inParent);
  setNonBlocking(*outParent);
  std::size_t sent = 0;
  if (input.empty()) inParent.reset();
  std::stop_callback onStop(options.Stop, [fd = *stopEvent] {
    uint64_t one = 1;
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
  });
  // The child's end is watched only when the run ends with it: through a pidfd, or by looking
  // every 20 ms where the kernel has none.
  OwnedFd childEnd = own(options.EndWithChild ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
  bool watchChild = options.EndWithChild, childGone = false;
  bool kill = false;
  char buf[1 << 16];
  while (*outParent >= 0) {
    pollfd fds[4] = {{*outParent, POLLIN, 0},
                     {inParent ? *inParent : -1, POLLOUT, 0},
                     {*stopEvent, POLLIN, 0},
                     {watchChild ? *childEnd : -1, POLLIN, 0}};
    int wait = limits.Time.count() > 0 ? remainingMs(deadline) : 60'000;
    if (watchChild && *childEnd < 0) wait = std::min(wait, 20);
    int n = ::poll(fds, 4, wait);
    if (n < 0 && errno != EINTR) {
      kill = true;
      break;
    }
    if (limits.Time.count() > 0 && Clock::now() >= deadline) {
      // After the child's own end only the reading is cut short.
      if (!childGone) exit.TimedOut = kill = true;
      break;
    }
    if (options.Stop.stop_requested()) {
      exit.Stopped = kill = true;
      break;
    }
    if (watchChild && (*childEnd >= 0 ? (n > 0 && (fds[3].revents & POLLIN) != 0) : ended(pid))) {
      // The child is gone but not reaped, so its group id is still its own: end the rest of the
      // group, then read what is left of the stream until every writer is gone.
      ::kill(-pid, SIGKILL);
      watchChild = false;
      childGone = true;
    }
    if (n <= 0) continue;
    if (inParent && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t w = ::send(*inParent, input.data() + sent, std::min<std::size_t>(input.size() - sent, 1 << 16),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<std::size_t>(w);
      // A child that stops reading its input gets no more of it.
      if (sent == input.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) inParent.reset();
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      ssize_t r = ::read(*outParent, buf, sizeof buf);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
        outParent.reset();
        break;
      }
      if (r > 0) {
        if (limits.Output > 0 && exit.Out.size() + static_cast<std::size_t>(r) > limits.Output) {
          exit.Out.append(buf, limits.Output - exit.Out.size());
          exit.OutputCut = kill = true;
          break;
        }
        exit.Out.append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  if (kill) ::kill(-pid, SIGKILL);
  inParent.reset();
  outParent.reset();

  // Wait for the end without reaping, so that the group can still be killed safely: its id cannot
  // be taken by another process while the leader is unreaped.
  while (!kill) {
    if (ended(pid)) break;
    if (limits.Time.count() > 0 && Clock::now() >= deadline) {
      exit.TimedOut = kill = true;
      break;
    }
    if (options.Stop.stop_requested()) {
      exit.Stopped = kill = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Also ends whatever the child left behind in its group.
  reap(pid, true, exit);
  return exit;
}

Result<std::unique_ptr<Child>> Child::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(osError("start", EINVAL));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto started = spawn(args.data(), false, Limits{}, false);
  if (!started) return Fail(started.error());
  setNonBlocking(*started->in);
  setNonBlocking(*started->out);
  int in = *started->in, out = *started->out;
  *started->in = -1;
  *started->out = -1;
  return std::unique_ptr<Child>(new Child(started->pid, in, out));
}

Child::~Child() {
  if (!reaped_) (void)end(true);
}

bool Child::Ended() const { return reaped_ || ended(pid_); }

Exit Child::end(bool kill) {
  Exit exit;
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  in_ = out_ = -1;
  if (!reaped_) reap(pid_, kill, exit);
  reaped_ = true;
  return exit;
}

std::optional<Exit> Child::Exchange(std::string_view request, std::string& answer, const Limits& limits,
                                    const std::function<std::size_t(std::string_view)>& size) {
  answer.clear();
  if (reaped_) return end(false);
  const auto deadline = limits.Time.count() > 0 ? Clock::now() + limits.Time : Clock::time_point::max();
  std::size_t sent = 0, want = 0;
  bool writing = !request.empty();
  char buf[1 << 16];
  for (;;) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {writing ? in_ : -1, POLLOUT, 0}};
    int n = ::poll(fds, 2, limits.Time.count() > 0 ? remainingMs(deadline) : 60'000);
    if (n < 0 && errno != EINTR) return end(true);
    if (Clock::now() >= deadline) {
      Exit e = end(true);
      e.TimedOut = true;
      return e;
    }
    if (n <= 0) continue;
    if (writing && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t w = ::send(in_, request.data() + sent, std::min<std::size_t>(request.size() - sent, 1 << 16),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<std::size_t>(w);
      // A child that stops reading gets no more; its answer or its end tells the rest.
      if (sent == request.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) writing = false;
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
    ssize_t r = ::read(out_, buf, sizeof buf);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r <= 0) {
      // The output is closed: the child has ended or is about to, within the time left.
      if (!awaitEnd(pid_, deadline)) {
        Exit e = end(true);
        e.TimedOut = true;
        return e;
      }
      return end(true);
    }
    if (limits.Output > 0 && answer.size() + static_cast<std::size_t>(r) > limits.Output) {
      answer.append(buf, limits.Output - answer.size());
      Exit e = end(true);
      e.OutputCut = true;
      return e;
    }
    answer.append(buf, static_cast<std::size_t>(r));
    if (want == 0) want = size(answer);
    if (want != 0 && answer.size() >= want) return std::nullopt;
  }
}

Result<void> StartDetached(const std::vector<std::string>& argv, bool newSession) {
  if (argv.empty() || argv[0].empty()) return Fail(osError("start", EINVAL));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (err != 0) return Fail(osError(argv[0], err));
  // Nobody waits for the child; this thread reaps it when it ends.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace blv::platform
