// This user's private folders for temporary and run-time files. None of them is a shared,
// predictable name: every folder is accepted only when it is a real folder of this user that no
// one else can enter.
#pragma once

#include <string>

#include "base/error.h"

namespace blv::platform {

// $TMPDIR when set, else "/tmp".
std::string SystemTemp();

// The private folder inside tmp: tmp/belvaro-<uid>, created 0700 and accepted only as a real
// folder owned by this user with no group or world access; else a fresh folder made by mkdtemp
// (logged). Empty when neither can be had.
std::string PrivateTemp(const std::string& tmp);

// PrivateTemp of SystemTemp, worked out once per process.
std::string UserTemp();

// Creates dir when missing (missing parents too, each with mode 0700) and accepts it only as a
// real folder, not a link, owned by this user with no group or world access. The error names
// the folder.
Result<void> MakePrivateDir(const std::string& dir);

// The folder for this run's private files (attachment copies, the single-instance socket):
// $XDG_RUNTIME_DIR/Belvaro when that variable names an absolute folder of this user with mode
// 0700, else UserTemp() joined with "Belvaro"; made and checked by MakePrivateDir.
Result<std::string> RuntimeDir();

}  // namespace blv::platform
