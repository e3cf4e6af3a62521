// printf-style formatting of catalogue texts: %s %d %v %q %w %% with flags, widths and precision
// (widths and precisions count characters, not bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace blv::i18n {

// One argument of a catalogue format.
class Arg {
 public:
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(const std::string& s) : v_(s) {}
  Arg(const char* s) : v_(std::string(s)) {}
  Arg(int v) : v_(int64_t{v}) {}
  Arg(long v) : v_(int64_t{v}) {}
  Arg(long long v) : v_(int64_t{v}) {}
  Arg(unsigned v) : v_(int64_t{v}) {}
  Arg(unsigned long v) : v_(static_cast<int64_t>(v)) {}
  Arg(unsigned long long v) : v_(static_cast<int64_t>(v)) {}
  Arg(double v) : v_(v) {}
  Arg(bool v) : v_(v) {}
  Arg(const Error& e) : v_(e) {}

  const std::variant<std::string, int64_t, double, bool, Error>& Value() const { return v_; }

 private:
  std::variant<std::string, int64_t, double, bool, Error> v_;
};

// Formats format with args in order. Verbs: %s text, %d integer, %v any value in its default form,
// %q Go-quoted text, %w error message, %x/%X hexadecimal integer or bytes, %f float, %% percent
// sign; flags '-' (pad right) and '0' (zeros after the sign), a width and a .precision.
// A verb without an argument writes "%!v(MISSING)", a surplus argument is appended as
// "%!(EXTRA ...)", a wrong type as "%!d(string=...)".
std::string Sprintf(std::string_view format, const std::vector<Arg>& args);

// The first error argument consumed by a %w verb of format, if any.
std::optional<Error> WrappedError(std::string_view format, const std::vector<Arg>& args);

}  // namespace blv::i18n
