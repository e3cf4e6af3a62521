// Pieces of the program start shared by belvaro and its test host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/shell_gtk.h"
#include "settings/store.h"

namespace blv::belvaro {

// The settings store of this run and the error of reading it: the data folder's settings file,
// or an unsaved store holding the defaults when the data folder is unknown (with that error).
std::pair<std::shared_ptr<settings::Store>, std::optional<Error>> openSettings();

// The web view's data folder: the user's cache folder ($XDG_CACHE_HOME, else ~/.cache) joined
// with "Belvaro" and "WebKit"; empty when neither is known.
std::string webviewDataDir();

// The folder of this run's private files (the one-window lock and socket, attachment copies):
// $XDG_RUNTIME_DIR/Belvaro when that is this user's private folder, else "Belvaro" in the data
// folder's private temporary folder.
Result<std::string> runtimeDir();

// The window theme and background colour of a theme setting.
struct Theme {
  std::string Name;  // "dark", "light" or "system"
  platform::Rgba Background;
};
Theme themeFor(const std::string& setting);

}  // namespace blv::belvaro
