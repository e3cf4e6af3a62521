/*
 * Thin forwards to the platform layer, plus the folder test that decides which opened documents
 * enter the recently used files.
 */
#include "desktop.h"

#include "base/text.h"
#include "i18n/i18n.h"
#include "platform/process.h"
#include "platform/shell_gtk.h"

#include <cstdlib>

namespace blv::belvaro {

Result<void> reveal(const std::string& path) { return platform::RevealFile(path); }

bool insideAny(const std::string& path, const std::vector<std::string>& folders) {
  std::string p = CleanPath(path);
  for (const auto& f : folders) {
    if (f.empty()) continue;
    std::string dir = CleanPath(f);
    // The prefix test below would want a second slash at index 1, which "/a" lacks.
    if (dir == "/") return true;
    // The longer size keeps the index valid; "/tmpfiles" fails against "/tmp" because index 4
    // holds 'f'.
    if (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/') return true;
  }
  return false;
}

void addRecent(platform::Shell& shell, const std::string& path, const std::string& attachmentDir) {
  const char* tmp = std::getenv("TMPDIR");
  if (insideAny(path, {tmp && *tmp ? tmp : "/tmp", attachmentDir})) return;
  // Captured by value, since the posted call may outlive the caller's string.
  shell.Post([path] { platform::AddRecentFile(path); });
}

Result<void> openWithSystem(const std::string& target) { return platform::StartDetached({"xdg-open", target}); }

Result<void> openDefaultApps() { return Fail(i18n::MakeError("unter Linux nicht verfügbar")); }

}  // namespace blv::belvaro
