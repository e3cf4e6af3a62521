/*
 * Turns environment variables and the theme setting into the store, folders and colours a start
 * needs. webviewDataDir only builds a path, while runtimeDir also creates its folder and has
 * privateDir check it.
 */
#include "startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "datadir/datadir.h"
#include "i18n/i18n.h"

namespace blv::belvaro {

std::pair<std::shared_ptr<settings::Store>, std::optional<Error>> openSettings() {
  std::string path = settings::DefaultPath();
  if (path.empty()) {
    auto [store, ignored] = settings::Store::Open("");
    return {store, i18n::MakeError("kein Datenordner")};
  }
  return settings::Store::Open(path);
}

std::string webviewDataDir() {
  std::string cache;
  // A relative value is skipped: "cache" with HOME "/home/u" gives
  // "/home/u/.cache/Belvaro/WebKit".
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') {
    cache = x;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cache = std::string(home) + "/.cache";
  }
  return cache.empty() ? std::string() : cache + "/Belvaro/WebKit";
}

namespace {
bool privateDir(const std::string& dir) {
  struct stat st {};
  // lstat doesn't follow a symbolic link, so a link to a folder fails S_ISDIR. Mode 0700 passes;
  // 0750 fails on the group bits.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
}  // namespace

Result<std::string> runtimeDir() {
  std::string base;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/' && privateDir(x)) base = x;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = datadir::internal::PrivateTemp(tmp && *tmp ? tmp : "/tmp");
  }
  if (base.empty()) return Fail(i18n::MakeError("kein privater temporärer Ordner"));
  std::string dir = base + "/Belvaro";
  ::mkdir(dir.c_str(), 0700);
  // mkdir's result is ignored because the folder may remain from an earlier run; this check
  // decides for new and existing folders alike.
  if (!privateDir(dir)) return Fail(i18n::Errorf("Ordner %s ist nicht privat", {dir}));
  return dir;
}

Theme themeFor(const std::string& setting) {
  if (setting == "dark") return {"dark", {28, 31, 36, 255}};
  if (setting == "light") return {"light", {233, 235, 239, 255}};
  // Any other setting, even an empty one, lands here with the light background.
  return {"system", {233, 235, 239, 255}};
}

}  // namespace blv::belvaro
