// Test-only: claims the one-instance lock in a folder. As holder it prints "holding", then one
// JSON line per second start it receives; otherwise it ends 0 once its start was handed over, or
// 1 with the error. Usage: instance_probe <folder> <wait ms> [arguments...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/instance.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  char cwd[4096];
  blv::platform::SecondStart me{{argv[0]}, getcwd(cwd, sizeof cwd) ? cwd : ""};
  me.Args.insert(me.Args.end(), argv + 3, argv + argc);
  auto claimed = blv::platform::ClaimInstance(argv[1], "belvaro", me, std::chrono::milliseconds(std::atoi(argv[2])));
  if (!claimed) {
    std::printf("error: %s\n", claimed.error().Message().c_str());
    return 1;
  }
  if (!*claimed) _exit(0);
  (*claimed)->Listen([](blv::platform::SecondStart s) {
    std::printf("%s\n", nlohmann::json{{"args", s.Args}, {"cwd", s.Cwd}}.dump().c_str());
    std::fflush(stdout);
  });
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) pause();
}
