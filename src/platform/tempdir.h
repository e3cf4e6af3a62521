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

// Longest name of a socket placed in RuntimeDir(), and the longest path a Unix socket can have.
inline constexpr std::size_t kSocketNameMax = 16;
inline constexpr std::size_t kSocketPathMax = 107;

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; empty
// when neither is known.
std::string UserCacheDir();

// The folder for this user's private run-time files (attachment copies, the single-instance
// socket), the same for every start of the user: $XDG_RUNTIME_DIR/Belvaro when that variable
// names an absolute folder of this user with mode 0700, else UserCacheDir() joined with "Belvaro"
// and "run". Where a socket path in that folder would not fit in kSocketPathMax bytes, UserTemp()
// joined with "Belvaro" (logged). Made and checked by MakePrivateDir; a folder others can reach
// fails the call.
Result<std::string> RuntimeDir();

}  // namespace blv::platform
