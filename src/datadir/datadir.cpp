/*
 * Decides which folder the program keeps its data in. Resolve tries the environment variable, a
 * folder beside a program marked as portable, the registry value and the per-user default, and the
 * first non-empty answer wins. Dir does this once per process, creates the folder and keeps the
 * path, on which Inbox builds. Source repeats the same checks in the same order to tell the user
 * where the choice came from, so a change to the order in Resolve must be made there as well.
 */
#include "datadir/datadir.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/atomic_file.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "platform/tempdir.h"

namespace blv::datadir {

namespace {

constexpr const char* kEnv = "BLV_DATA";
constexpr const char* kPortableDir = "Daten";
constexpr const char* kRegistryKey = "Software\\Belvaro";
constexpr const char* kRegistryValue = "DataDir";
constexpr const char* kDefaultName = "Belvaro";
constexpr const char* kInbox = "Posteingang";

// %NAME% with NAME of letters, digits, "_" and parentheses, so %ProgramFiles(x86)% is one name.
const RE2& percentPattern() {
  static const RE2 re(R"(%([A-Za-z0-9_()]+)%)");
  return re;
}

// $NAME or ${NAME}.
const RE2& dollarPattern() {
  static const RE2 re(R"(\$(?:([A-Za-z0-9_]+)|\{([A-Za-z0-9_]+)\}))");
  return re;
}

// Replaces every match of re in s by what value gives for its first non-empty group; a match
// for which value gives nothing stays as written.
template <typename F>
std::string replaceMatches(std::string_view s, const RE2& re, F value) {
  std::string out;
  re2::StringPiece text(s.data(), s.size());
  // Slots for the whole match and two groups. percentPattern has one group only; RE2 then leaves
  // the third slot empty.
  re2::StringPiece m[3];
  std::size_t pos = 0;
  while (pos <= s.size() && re.Match(text, pos, s.size(), RE2::UNANCHORED, m, 3)) {
    // The match points into s, so the pointer difference is its offset.
    std::size_t start = static_cast<std::size_t>(m[0].data() - s.data());
    out.append(s.substr(pos, start - pos));
    std::string name(!m[1].empty() ? m[1] : m[2]);
    if (auto v = value(name)) {
      out.append(*v);
    } else {
      out.append(m[0].data(), m[0].size());
    }
    // Continues behind the match, so inserted values are not searched again in this pass. Both
    // patterns match at least two characters, so the loop always advances.
    pos = start + m[0].size();
  }
  if (pos < s.size()) out.append(s.substr(pos));
  return out;
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

// The percent pass runs first, so a $NAME inside a percent variable's value is expanded too. Unset
// names differ: with X unset, "%X%/$X/a" becomes "%X%//a".
std::string Expand(std::string_view s) {
  std::string once = replaceMatches(s, percentPattern(), [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  return replaceMatches(once, dollarPattern(), [](const std::string& name) {
    return std::optional<std::string>(envOr(name.c_str()));
  });
}

std::string Portable() { return internal::PortableOf(internal::SystemSources().Executable); }

// Falls back to the temporary folder without a config folder, and is empty if neither is known.
std::string Default() {
  std::string config = platform::UserConfigDir();
  if (!config.empty()) return join(config, kDefaultName);
  std::string fallback = platform::UserTemp();
  if (fallback.empty()) return {};
  return join(fallback, kDefaultName);
}

std::string Dir() {
  static std::once_flag once;
  static std::string dir;
  // Concurrent first callers wait here until the path is set. Later changes to the environment or
  // registry have no effect on it.
  std::call_once(once, [] {
    dir = internal::Resolve(internal::SystemSources());
    // A folder that cannot be made is reported by the first write into it.
    if (!dir.empty()) (void)MakeDirs(dir, 0700);
  });
  return dir;
}

std::string Inbox() { return join(Dir(), kInbox); }

std::string Source() {
  if (!envOr(kEnv).empty()) return i18n::T("Umgebungsvariable BLV_DATA");
  internal::Sources src = internal::SystemSources();
  if (!internal::PortableOf(src.Executable).empty()) {
    return i18n::T("portabler Modus (Datei „portable“ neben dem Programm)");
  }
  if (!internal::FromRegistry(src.Hives).empty()) return i18n::T("bei der Installation gewählt");
  return i18n::T("Standardordner");
}

namespace internal {

Sources SystemSources() {
  Sources s;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) s.Executable = exe.string();
  // The user's hive comes first, so its value takes precedence over the machine-wide one.
  s.Hives = {platform::UserHive(), platform::MachineHive()};
  return s;
}

std::string Resolve(const Sources& src) {
  if (std::string env = envOr(kEnv); !env.empty()) return Clean(Expand(env));
  if (std::string p = PortableOf(src.Executable); !p.empty()) return p;
  if (std::string r = FromRegistry(src.Hives); !r.empty()) return r;
  return Default();
}

// Only a regular file counts as marker, not a folder of that name. The returned folder need not
// exist yet.
std::string PortableIn(const std::string& folder) {
  for (const char* marker : {"portable", "portable.txt"}) {
    struct stat st;
    if (::stat(join(folder, marker).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return join(folder, kPortableDir);
    }
  }
  return {};
}

std::string PortableOf(const std::string& executable) {
  if (executable.empty()) return {};
  std::error_code ec;
  // Resolves symbolic links, so the marker is looked for beside the real program and not beside a
  // link to it.
  std::filesystem::path exe = std::filesystem::canonical(executable, ec);
  if (ec) exe = executable;
  return PortableIn(exe.parent_path().string());
}

std::string FromRegistry(const std::vector<platform::Hive>& hives) {
  for (const auto& hive : hives) {
    auto key = platform::OpenKey(hive, kRegistryKey);
    if (!key) continue;
    auto v = key->String(kRegistryValue);
    // An empty value counts as not set, and the next hive is tried.
    if (v && !v->empty()) return Clean(Expand(*v));
  }
  return {};
}

std::string Clean(std::string_view path) { return CleanPath(path); }

}  // namespace internal

}  // namespace blv::datadir
