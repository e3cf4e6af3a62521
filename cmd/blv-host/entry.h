// The bridge host's entry: version query, log file, UI language, finding and starting belvaro,
// and serving the mail client's requests on standard input and output.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace blv::bridge {

// Size above which the log file is emptied at start.
inline constexpr long kMaxLogSize = 524288;

// Runs the bridge host with its arguments (the program name first); the exit code.
int Main(const std::vector<std::string>& args);

// Makes the log file at path the process logger's output, each line led by "blv-host <version> ";
// emptied first when larger than kMaxLogSize, created with mode 0600. When it cannot be opened,
// lines go to standard error without the lead. From the second argument on (args without the
// program name), the arguments are logged as "gestartet für …".
void logTo(const std::string& path, const std::vector<std::string>& args);

// The UI language from the member "language" of the settings file (a text only; anything else,
// an unreadable file or no JSON counts as not set), resolved as the desktop program does.
std::string uiLanguage(const std::string& settingsPath);

// belvaro beside this program's own executable (links resolved) when it exists and is no folder;
// else the first regular executable belvaro in an absolute PATH entry; else "".
std::string appPath();

// Starts argv detached, in a session of its own or not.
using StartFunc = std::function<Result<void>(const std::vector<std::string>& argv, bool newSession)>;

// Starts app with the files as its arguments through start: first in a session of its own, then
// once more without one; the second attempt's error when both fail.
Result<void> launch(const std::string& app, const std::vector<std::string>& files, const StartFunc& start);

}  // namespace blv::bridge
