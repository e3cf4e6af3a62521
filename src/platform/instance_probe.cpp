// Test-only: claims the one-instance lock in a folder. As holder it prints "holding", then one
// JSON line per second start it receives; otherwise it ends 0 once its start was handed over, or
// 1 with the error. Usage: instance_probe <folder> <wait ms> [arguments...], the folder "-" for
// the user's run-time folder. With
// BLV_PROBE_SPARE_FDS=n the holder can open only n descriptors beyond those it has at the start.
// With BLV_PROBE_HOLD set the holder listens only once it gets SIGUSR1, so starts wait in the
// socket's queue until then. SIGUSR2 closes the lock (which waits for the starts being served),
// then the holder prints "closed" and ends 0: the lines before it are every start it carried out.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <nlohmann/json.hpp>

#include "platform/instance.h"
#include "platform/tempdir.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  char cwd[4096];
  blv::platform::SecondStart me{{argv[0]}, getcwd(cwd, sizeof cwd) ? cwd : ""};
  me.Args.insert(me.Args.end(), argv + 3, argv + argc);
  std::string dir = argv[1];
  if (dir == "-") {
    auto runtime = blv::platform::RuntimeDir();
    if (!runtime) {
      std::printf("error: %s\n", runtime.error().Message().c_str());
      return 1;
    }
    dir = *runtime;
  }
  auto claimed = blv::platform::ClaimInstance(dir, "belvaro", me, std::chrono::milliseconds(std::atoi(argv[2])));
  if (!claimed) {
    std::printf("error: %s\n", claimed.error().Message().c_str());
    return 1;
  }
  if (!*claimed) _exit(0);
  if (const char* spare = std::getenv("BLV_PROBE_SPARE_FDS")) {
    int open = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (readdir(d)) ++open;
      closedir(d);
    }
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    open -= 3;  // ".", ".." and the listing's own descriptor
    r.rlim_cur = static_cast<rlim_t>(open + std::atoi(spare));
    if (setrlimit(RLIMIT_NOFILE, &r) != 0) return 3;
  }
  // Blocked before any thread starts, so each signal waits for sigwait below.
  sigset_t control;
  sigemptyset(&control);
  sigaddset(&control, SIGUSR1);
  sigaddset(&control, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &control, nullptr);
  auto listen = [&lock = *claimed] {
    lock->Listen([](blv::platform::SecondStart s) {
      std::printf("%s\n", nlohmann::json{{"args", s.Args}, {"cwd", s.Cwd}}.dump().c_str());
      std::fflush(stdout);
    });
  };
  bool listening = std::getenv("BLV_PROBE_HOLD") == nullptr;
  if (listening) listen();
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) {
    int sig = 0;
    if (sigwait(&control, &sig) != 0) continue;
    if (sig == SIGUSR1 && !listening) {
      listening = true;
      listen();
    } else if (sig == SIGUSR2) {
      claimed->reset();
      std::printf("closed\n");
      std::fflush(stdout);
      _exit(0);
    }
  }
}
