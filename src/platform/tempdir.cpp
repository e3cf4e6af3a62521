/*
 * Chooses and checks the folders for temporary and run-time files. PrivateTemp and MakePrivateDir
 * create first and ask isPrivateDir afterwards, so an entry that was already there is judged like
 * a new one. RuntimeDir tries the runtime variable, then the cache folder, then UserTemp if the
 * path is too long for a socket, and passes its choice through MakePrivateDir.
 */
#include "platform/tempdir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "applog/applog.h"
#include "base/atomic_file.h"
#include "i18n/i18n.h"
#include "platform/registry.h"

namespace blv::platform {

namespace {

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// A real folder (lstat: a link is refused) of this user without group or world access.
bool isPrivateDir(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // 077 covers the group and world bits: 0700 passes, 0750 fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The fixed name of this user's folder inside tmp.
std::string userTemp(const std::string& tmp) {
  return join(tmp, "belvaro-" + std::to_string(::geteuid()));
}

}  // namespace

std::string SystemTemp() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

std::string PrivateTemp(const std::string& tmp) {
  std::string dir = userTemp(tmp);
  ::mkdir(dir.c_str(), 0700);  // an existing entry is checked next
  if (isPrivateDir(dir)) return dir;
  std::string tmpl = join(tmp, "belvaro-XXXXXX");
  // mkdtemp replaces the X's in place, so tmpl names the new folder afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    applog::Printf("Kein privater temporärer Ordner in {}: kein Datenordner", tmp);
    return {};
  }
  applog::Printf("Temporärer Ordner {} ist nicht privat; dieser Lauf verwendet {}", dir, tmpl);
  return tmpl;
}

// The static is set once even when threads race here, and an empty result is kept for the run as
// well.
std::string UserTemp() {
  // One folder for the whole run, even when it had to be made afresh.
  static const std::string dir = PrivateTemp(SystemTemp());
  return dir;
}

Result<void> MakePrivateDir(const std::string& dir) {
  if (auto made = MakeDirs(dir, 0700); !made) {
    return Fail(i18n::Errorf("Ordner %s kann nicht angelegt werden: %w", {dir, made.error()}));
  }
  // MakeDirs succeeds on an existing folder whatever its mode, hence this check.
  if (!isPrivateDir(dir)) return Fail(i18n::Errorf("Ordner %s ist nicht privat", {dir}));
  return {};
}

std::string UserCacheDir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && x[0] == '/') return x;
  std::string home = HomeDir();
  if (home.empty() || home[0] != '/') return {};
  return join(home, ".cache");
}

Result<std::string> RuntimeDir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && x[0] == '/' && isPrivateDir(x)) {
    std::string dir = join(x, "Belvaro");
    // Once the runtime folder is accepted, a failure below it ends the call; the cache folder is
    // not tried.
    if (auto ok = MakePrivateDir(dir); !ok) return Fail(ok.error());
    return dir;
  }
  std::string dir;
  if (std::string cache = UserCacheDir(); !cache.empty()) dir = join(join(cache, "Belvaro"), "run");
  // A folder of 90 bytes still fits, as 90 + 1 + 16 = 107; one of 91 does not.
  if (dir.empty() || dir.size() + 1 + kSocketNameMax > kSocketPathMax) {
    std::string base = UserTemp();
    if (base.empty()) return Fail(i18n::MakeError("kein privater temporärer Ordner"));
    std::string shorter = join(base, "Belvaro");
    // Said once per folder, not at every attachment copy.
    static std::mutex mu;
    static std::string said;
    std::lock_guard lock(mu);
    // Only the last pair of folders is remembered, so a change in either is logged again.
    if (said != dir + "\n" + shorter) {
      said = dir + "\n" + shorter;
      applog::Printf("Laufzeitordner {} ist für einen Socket zu lang oder unbekannt; verwendet wird {}",
                     dir.empty() ? "~/.cache/Belvaro/run" : dir, shorter);
    }
    dir = std::move(shorter);
  }
  if (auto ok = MakePrivateDir(dir); !ok) return Fail(ok.error());
  return dir;
}

}  // namespace blv::platform
