// Handing a mail to the Thunderbird mail client: finding its executable and starting it with
// its compose command, so that a ready compose window opens. The program never waits for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::mail {

// "Thunderbird wurde nicht gefunden – …": one fixed error value, translated each time it is read.
const Error& ErrThunderbirdNotFound();

// The executable: a non-empty configured path alone (when it names a regular file), else the
// first regular executable file among the usual install folders, the Flatpak and Snap launchers
// and "thunderbird" in the folders of PATH. ErrThunderbirdNotFound when there is none.
Result<std::string> FindThunderbird(std::string_view configured);

// The compose argument: to, cc, subject, body, "format=2" and the attachments as file URLs, each
// value in apostrophes (an apostrophe inside becomes U+2019).
std::string ComposeArg(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                       std::string_view subject, std::string_view body, const std::vector<std::string>& attachments);

// Starts path with "-compose" and the compose argument as an argument vector, detached; only the
// start's error is returned.
Result<void> ComposeThunderbird(const std::string& path, const std::vector<std::string>& to,
                                const std::vector<std::string>& cc, std::string_view subject, std::string_view body,
                                const std::vector<std::string>& attachments);

}  // namespace blv::mail
