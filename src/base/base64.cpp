/*
 * Converts between bytes and Base64 text, with one alphabet string serving both directions: the
 * encoder indexes it, and the decoder uses a reverse table built from it at compile time. Decoding
 * runs a quick loop over the groups before the last, then a careful loop that handles padding and
 * finds the exact place of a fault. Faults come back in the result, which Base64Error can turn
 * into an error.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>
#include <string>

namespace blv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  // -1 marks characters outside the alphabet, "=" included; the decoder relies on its sign bit.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr auto kTable = decodeTable();

}  // namespace

Base64Decoded DecodeBase64(std::string_view s, Base64Mode mode) {
  Base64Decoded out;
  out.ok = true;
  // Decoded straight into the result, which is not zero-filled first.
  out.data.resize_and_overwrite(s.size() / 4 * 3, [&](char* buf, std::size_t) -> std::size_t {
    char* p = buf;
    auto fail = [&](std::size_t at) -> std::size_t {
      out.ok = false;
      out.faultAt = at;
      // The value returned becomes the length of the string, so 0 discards what was already
      // decoded.
      return mode == Base64Mode::AllOrNothing ? 0 : static_cast<std::size_t>(p - buf);
    };
    auto at = [&](std::size_t k) { return kTable[static_cast<unsigned char>(s[k])]; };
    std::size_t i = 0;
    // Fast path for the groups before the last one: no padding allowed, any fault is checked below.
    for (; i + 8 <= s.size(); i += 4) {
      int a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
      // One -1 makes the whole OR negative. i still points at this group, so the careful loop
      // decodes it again and locates the fault.
      if ((a | b | c | d) < 0) break;
      uint32_t n = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
      p[0] = static_cast<char>((n >> 16) & 0xFF);
      p[1] = static_cast<char>((n >> 8) & 0xFF);
      p[2] = static_cast<char>(n & 0xFF);
      p += 3;
    }
    for (; i + 4 <= s.size(); i += 4) {
      int v[4];
      int pad = 0;
      for (int k = 0; k < 4; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if (c == '=') {
          // Padding only in the last two places of the last group.
          if (i + 4 != s.size() || k < 2) return fail(i + k);
          ++pad;
          v[k] = 0;
          continue;
        }
        // Nothing but "=" may follow a "=": "TQ=A" fails at offset 3.
        if (pad > 0 || kTable[c] < 0) return fail(i + k);
        v[k] = kTable[c];
      }
      uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
      *p++ = static_cast<char>((n >> 16) & 0xFF);
      // Each "=" drops one byte: "TQ==" has pad 2 and gives only "M".
      if (pad < 2) *p++ = static_cast<char>((n >> 8) & 0xFF);
      if (pad < 1) *p++ = static_cast<char>(n & 0xFF);
    }
    // One to three characters are left over: "TWFuTQ" stops at i = 4 and reports 6.
    if (i != s.size()) return fail(s.size());
    return static_cast<std::size_t>(p - buf);
  });
  return out;
}

Error Base64Error(const Base64Decoded& d) {
  return Error("ungültiges Base64 an Stelle " + std::to_string(d.faultAt));
}

std::string EncodeBase64(std::string_view data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(data[i])) << 16;
    // Two bytes give three characters and one "=", a single byte two and "==".
    if (rest == 2) n |= uint32_t(uint8_t(data[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace blv
