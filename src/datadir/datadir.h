// The data folder that holds all of the program's own files, resolved once per process, and the
// environment expansion of folder values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace blv::datadir {

// The data folder. The first call resolves it (BLV_DATA, then portable mode, then the registry
// value DataDir, then Default) and creates it with its parents, mode 0700; a failure to create
// is ignored. Every call returns the same text.
std::string Dir();

// Where the data folder comes from, as a sentence in the current UI language; looks anew on
// every call, so it can disagree with Dir when a source changed since.
std::string Source();

// Dir() joined with "Posteingang" (not created here).
std::string Inbox();

// Expands %NAME% references to existing environment variables (others stay as written), then
// $NAME and ${NAME} (unset ones become empty; a "$" without a name stays).
std::string Expand(std::string_view s);

// The portable data folder ("Daten" beside the executable when a regular file "portable" or
// "portable.txt" lies there), or empty when the program is not portable.
std::string Portable();

// $XDG_CONFIG_HOME (else ~/.config) joined with "Belvaro". Without a configuration folder: a
// private folder of this user in the temporary folder, checked for owner and mode; when that
// check fails, a fresh private folder made for this run. Empty when no safe folder can be had.
std::string Default();

namespace internal {

// The places resolution looks at, so that tests can replace the machine's.
struct Sources {
  std::string Executable;             // path of the running program; empty when unknown
  std::vector<platform::Hive> Hives;  // registry hives in lookup order
};

// The user's hive before the machine's, and the running program's path.
Sources SystemSources();

// The order of sources; nothing is created.
std::string Resolve(const Sources& src);
// folder joined with "Daten" when it holds a regular file "portable" or "portable.txt".
std::string PortableIn(const std::string& folder);
// The portable folder of the program at executable (links resolved when possible).
std::string PortableOf(const std::string& executable);
// The first non-empty string value DataDir of Software\Belvaro in hives, expanded and cleaned.
std::string FromRegistry(const std::vector<platform::Hive>& hives);
// Lexical cleaning: repeated "/" collapse, "." elements go, ".." removes the element before it,
// a trailing "/" goes; the empty text becomes ".".
std::string Clean(std::string_view path);

}  // namespace internal

}  // namespace blv::datadir
