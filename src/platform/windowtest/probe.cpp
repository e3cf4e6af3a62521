// Test-only program: the real window over the probe page. Argument: the theme. Environment:
//   BLV_PROBE_LOCK  folder of the one-window lock (a second start hands over and ends 0)
//   BLV_PROBE_LOG   file that receives the shell's log lines
//   BLV_PROBE_DATA  folder of the web view's data
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/shell_gtk.h"
#include "windowtest/probe_page.h"

using namespace blv;
using namespace blv::platform;

int main(int argc, char** argv) {
  std::unique_ptr<InstanceLock> lock;
  if (const char* dir = std::getenv("BLV_PROBE_LOCK")) {
    char cwd[4096];
    SecondStart me{{argv, argv + argc}, getcwd(cwd, sizeof cwd) ? cwd : ""};
    auto claimed = ClaimInstance(dir, "belvaro", me);
    if (!claimed) {
      std::fprintf(stderr, "%s\n", claimed.error().Message().c_str());
      return 1;
    }
    if (!*claimed) _exit(0);
    lock = std::move(*claimed);
  }
  std::mutex logMu;
  std::ofstream log;
  if (const char* path = std::getenv("BLV_PROBE_LOG")) log.open(path, std::ios::app);

  GtkShell* shell = nullptr;
  WindowOptions o;
  o.Theme = argc > 1 ? argv[1] : "system";
  if (const char* d = std::getenv("BLV_PROBE_DATA")) o.DataDir = d;
  o.Log = [&](std::string line) {
    std::lock_guard g(logMu);
    log << line << std::endl;
  };
  o.Pages = probe::Pages;
  o.Calls = [&](std::string_view name, std::string_view args) { return probe::Call(*shell, name, args); };
  o.FilesDropped = [&](std::vector<std::string> paths) { probe::Dropped(*shell, paths); };
  auto created = GtkShell::Create(std::move(o));
  if (!created) {
    std::fprintf(stderr, "Programmfehler: %s\n", created.error().Message().c_str());
    return 1;
  }
  shell = created->get();
  if (lock) lock->Listen([&](SecondStart s) { probe::Second(*shell, s); });
  auto ran = shell->Run();
  _exit(ran ? 0 : 1);
}
