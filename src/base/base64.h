// Strict standard Base64 (RFC 4648 section 4: standard alphabet, groups of four, "=" padding).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace blv {

enum class Base64Mode {
  // On a fault, keep the bytes of the complete groups decoded before the faulty group.
  KeepDecoded,
  // On a fault, keep nothing.
  AllOrNothing,
};

struct Base64Decoded {
  std::string data;
  bool ok = false;
  // On a fault, the offset in the input of the first character that breaks the form, or the
  // input's length when it ends inside a group; 0 when ok.
  std::size_t faultAt = 0;
};

// Decodes s, which must hold nothing but the alphabet and its padding (strip white space first).
// The empty text decodes to zero bytes.
Base64Decoded DecodeBase64(std::string_view s, Base64Mode mode);

// The error of a failed decoding, naming the offset of the fault: "ungültiges Base64 an Stelle %d"
// (not translated, as the base library has no catalogue).
Error Base64Error(const Base64Decoded& d);

// Standard Base64 with padding.
std::string EncodeBase64(std::string_view data);

}  // namespace blv
