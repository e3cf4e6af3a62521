#include "startup.h"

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
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') {
    cache = x;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cache = std::string(home) + "/.cache";
  }
  return cache.empty() ? std::string() : cache + "/Belvaro/WebKit";
}

Theme themeFor(const std::string& setting) {
  if (setting == "dark") return {"dark", {28, 31, 36, 255}};
  if (setting == "light") return {"light", {233, 235, 239, 255}};
  return {"system", {233, 235, 239, 255}};
}

}  // namespace blv::belvaro
