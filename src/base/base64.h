// Strict standard Base64 (RFC 4648 section 4: standard alphabet, groups of four, "=" padding).
#pragma once

#include <string>
#include <string_view>

namespace blv {

enum class Base64Mode {
  // On a fault, keep the bytes of the complete groups decoded before it.
  KeepDecoded,
  // On a fault, keep nothing.
  AllOrNothing,
};

struct Base64Decoded {
  std::string data;
  bool ok = false;
};

// Decodes s, which must hold nothing but the alphabet and its padding (strip white space first).
// The empty text decodes to zero bytes.
Base64Decoded DecodeBase64(std::string_view s, Base64Mode mode);

// Standard Base64 with padding.
std::string EncodeBase64(std::string_view data);

}  // namespace blv
