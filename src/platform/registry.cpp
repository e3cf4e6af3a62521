#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/atomic_file.h"
#include "base/json_decode.h"

namespace blv::platform {

namespace {

using nlohmann::json;

// Lower-cased ASCII: the form in which value names are compared.
std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A key path as compared: folded, without surrounding "\".
std::string foldPath(std::string_view s) {
  while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return fold(s);
}

bool isPolicyKey(const std::string& folded) {
  constexpr std::string_view kPolicies = "software\\policies";
  return folded.starts_with(kPolicies) &&
         (folded.size() == kPolicies.size() || folded[kPolicies.size()] == '\\');
}

// The file's content; nothing when it cannot be read or, with adminOnly, when the user could
// have written it. The check is made on the opened file, so it cannot be swapped in between.
std::optional<std::string> readHive(const std::string& path, bool adminOnly) {
  if (path.empty()) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (adminOnly && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    return std::nullopt;
  }
  auto data = ReadAll(fd, path);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// A value entry in its registry type; nothing for any other form.
std::optional<Value> readValue(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto type = v.find("type");
  auto data = v.find("data");
  if (type == v.end() || data == v.end() || !type->is_string()) return std::nullopt;
  const std::string& t = type->get_ref<const std::string&>();
  Value out;
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    if (!data->is_string()) return std::nullopt;
    out.Type = t == "REG_SZ" ? ValueType::String : ValueType::ExpandString;
    out.Text = data->get<std::string>();
    return out;
  }
  if (!data->is_number_integer()) return std::nullopt;
  if (t == "REG_DWORD") {
    if (data->is_number_unsigned() ? data->get<uint64_t>() > UINT32_MAX
                                   : data->get<int64_t>() < 0 ||
                                         data->get<int64_t>() > int64_t{UINT32_MAX}) {
      return std::nullopt;
    }
    out.Type = ValueType::DWord;
    out.Number = data->get<int64_t>();
    return out;
  }
  if (t == "REG_QWORD") {
    out.Type = ValueType::QWord;
    // A value above the signed range reads as its two's-complement number, as a cast would.
    out.Number = data->is_number_unsigned() ? static_cast<int64_t>(data->get<uint64_t>())
                                            : data->get<int64_t>();
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* res = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr &&
      res->pw_dir != nullptr && *res->pw_dir != '\0') {
    return res->pw_dir;
  }
  return {};
}

std::string UserConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return x;
  std::string home = HomeDir();
  if (home.empty()) return {};
  return home + "/.config";
}

Hive UserHive() {
  std::string dir = UserConfigDir();
  if (dir.empty()) return {};
  return {dir + "/belvaro/registry.json"};
}

Hive MachineHive() { return {"/etc/belvaro/registry.json"}; }

std::optional<std::string> Key::String(std::string_view name) const {
  auto it = values_.find(fold(name));
  if (it == values_.end()) return std::nullopt;
  if (it->second.Type != ValueType::String && it->second.Type != ValueType::ExpandString) {
    return std::nullopt;
  }
  return it->second.Text;
}

std::optional<int64_t> Key::Integer(std::string_view name) const {
  auto it = values_.find(fold(name));
  if (it == values_.end()) return std::nullopt;
  if (it->second.Type != ValueType::DWord && it->second.Type != ValueType::QWord) {
    return std::nullopt;
  }
  return it->second.Number;
}

std::optional<Key> OpenKey(const Hive& hive, std::string_view path) {
  std::string want = foldPath(path);
  auto text = readHive(hive.Path, isPolicyKey(want));
  if (!text) return std::nullopt;
  auto parsed = ParseJSON<json>(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& root = *parsed;
  bool found = false;
  Key key;
  // Keys written in different letter case are one key; the first entry of a value name wins.
  for (const auto& [name, values] : root.items()) {
    if (foldPath(name) != want || !values.is_object()) continue;
    found = true;
    for (const auto& [valueName, v] : values.items()) {
      if (auto val = readValue(v)) key.values_.emplace(fold(valueName), std::move(*val));
    }
  }
  if (!found) return std::nullopt;
  return key;
}

}  // namespace blv::platform
