// JSON texts that attack a reader: numbers beyond every number type, text that is not UTF-8,
// nesting deep enough to exhaust a stack, and objects with very many keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace blv::testsupport {

// An integer of 30 digits: beyond 64 bits, so the library reads it as a double.
inline constexpr std::string_view kLongInteger = "123456789012345678901234567890";

// depth arrays, each inside the one before: "[[[...]]]".
inline std::string DeepJSON(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An object of n members "k0": 0, "k1": 1, ... written without blanks, as the library writes it.
inline std::string ManyKeysJSON(std::size_t n) {
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += ',';
    s += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return s + "}";
}

struct HostileValue {
  std::string Name;
  std::string Text;  // a JSON value to put where a reader expects one of its own
};

// The values every reader of outside or stored JSON must survive.
inline std::vector<HostileValue> HostileValues() {
  return {
      {"1e400", "1e400"},
      {"-1e400", "-1e400"},
      {"30 digits", std::string(kLongInteger)},
      {"invalid UTF-8", "\"a\xff\xfe" "b\""},
      {"nesting of 100000", DeepJSON(100'000)},
  };
}

}  // namespace blv::testsupport
