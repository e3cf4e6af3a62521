// Registry stand-in: hives kept as JSON files whose values keep their registry types.
//
// A hive file is one JSON object from key path to an object of values; each value is an object
// {"type": T, "data": D} with T one of "REG_SZ" (string), "REG_EXPAND_SZ" (expandable string,
// never expanded here), "REG_DWORD" (integer 0 to 4294967295) or "REG_QWORD" (64-bit integer).
// Entries of any other form are ignored. Key paths use "\" as separator; key paths and value
// names match ignoring ASCII letter case, as on Windows:
//
//   {"Software\\Belvaro": {"DataDir": {"type": "REG_EXPAND_SZ", "data": "$HOME/Belege"}}}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace blv::platform {

// One hive file.
struct Hive {
  std::string Path;
};

// The user's home folder: $HOME when set and not empty, else the password database's; empty when
// neither is known.
std::string HomeDir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config (home from $HOME, else the password database); empty when neither is known.
std::string UserConfigDir();

// The current user's hive: UserConfigDir() + "/belvaro/registry.json" (empty path when there is
// no configuration folder).
Hive UserHive();
// The machine's hive: "/etc/belvaro/registry.json".
Hive MachineHive();

enum class ValueType { String, ExpandString, DWord, QWord };

struct Value {
  ValueType Type = ValueType::String;
  std::string Text;    // String, ExpandString
  int64_t Number = 0;  // DWord, QWord
};

// The values of one key as read from one hive (a snapshot; the file is closed).
class Key {
 public:
  // The text of a plain or expandable string value as stored; nothing for a missing value or a
  // value of another type.
  std::optional<std::string> String(std::string_view name) const;
  // The number of a 32- or 64-bit integer value; nothing for a missing value or another type.
  std::optional<int64_t> Integer(std::string_view name) const;

 private:
  friend std::optional<Key> OpenKey(const Hive& hive, std::string_view path);
  std::map<std::string, Value> values_;  // by lower-cased name
};

// Opens the key at path (such as "Software\\Belvaro") of hive for reading. Nothing when the hive
// file is missing, unreadable or not a JSON object, or has no such key.
//
// Keys below "Software\Policies" open only from a hive file that the user cannot write, as only
// administrators can write them on Windows: the file must be owned by root and be neither group-
// nor world-writable; otherwise the key counts as missing.
std::optional<Key> OpenKey(const Hive& hive, std::string_view path);

}  // namespace blv::platform
