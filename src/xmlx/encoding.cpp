/*
 * Finds the encoding name in an XML declaration by regular expression, and turns Windows-1252 into
 * UTF-8 in two passes, the first of which only counts the bytes the second will write.
 */
#include "xmlx/encoding.h"

#include <re2/re2.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace blv::xmlx::internal {

namespace {

// Code points of the bytes 80 to 9F; A0 to FF equal their code points.
constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const RE2& declarationPattern() {
  // Compiled on the first call and then shared.
  static const RE2 re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);  // bytes, whatever the file's encoding
    o.set_case_sensitive(false);
    o.set_log_errors(false);
    return RE2(R"(<\?xml[^>]*encoding\s*=\s*['"]([^'"]+)['"])", o);
  }();
  return re;
}

}  // namespace

std::string DeclaredEncoding(std::string_view data) {
  std::string name;
  // Without a match name stays empty.
  RE2::PartialMatch(data.substr(0, 300), declarationPattern(), &name);
  return name;
}

std::string DecodeWindows1252(std::string_view data) {
  std::size_t size = data.size();
  for (unsigned char c : data) {
    // Counts the bytes beyond the first: 80 becomes U+20AC with three bytes and adds 2, while E4
    // becomes U+00E4 with two and adds 1.
    if (c >= 0x80) size += (c < 0xA0 && kHigh[c - 0x80] >= 0x800) ? 2 : 1;
  }
  std::string out;
  out.resize(size);
  char* w = out.data();
  for (unsigned char c : data) {
    UChar32 cp = c < 0x80 ? c : c < 0xA0 ? kHigh[c - 0x80] : c;
    int32_t n = 0;
    // Checks no bounds, so the size counted above must be exact.
    U8_APPEND_UNSAFE(w, n, cp);
    w += n;
  }
  return out;
}

}  // namespace blv::xmlx::internal
