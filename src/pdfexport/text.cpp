/*
 * Decodes UTF-8 into code points, filters them and encodes them again, and writes cent amounts as
 * text. clean and oneLine send text through runes, cleanRunes and utf8, except that clean returns
 * plain ASCII as it is. Line feeds survive clean, while oneLine folds them into spaces.
 * formatCents stands apart from this path and always uses German separators; the table passes its
 * result through Num.
 */
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

#include "pdfexport/internal.h"

namespace blv::pdfexport {

std::u32string runes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  for (std::size_t pos = 0; pos < s.size();) {
    // ICU's macros index with int32_t: decode through a window of at most one sequence.
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(s.size() - pos, U8_MAX_LENGTH));
    int32_t i = 0;
    UChar32 c;
    // Malformed input yields a negative c and becomes U+FFFD. i moves on by at least one byte each
    // time, so the loop ends.
    U8_NEXT(p + pos, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    pos += static_cast<std::size_t>(i);
  }
  return out;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

std::u32string cleanRunes(std::string_view s) {
  std::u32string out = runes(s);
  std::size_t k = 0;
  for (char32_t c : out) {
    // Filters in place: k never passes the read position, so no unread code point is overwritten.
    if (c == U'\t') {
      out[k++] = U' ';
    } else if ((c < 0x20 && c != U'\n') || c > 0xFFFF || c == U'\uFE0F') {
      continue;
    } else {
      out[k++] = c;
    }
  }
  out.resize(k);
  return out;
}

std::string clean(std::string_view s) {
  // Most texts need no change: plain printable ASCII passes as it is.
  bool plain = true;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(s);
  return utf8(cleanRunes(s));
}

std::u32string oneLineRunes(std::string_view s) {
  std::u32string t = cleanRunes(s);
  if (t.find(U'\n') == std::u32string::npos) return t;
  std::u32string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != U'\n') {
      out.push_back(t[i]);
      continue;
    }
    while (!out.empty() && (out.back() == U' ' || out.back() == U'\n')) out.pop_back();
    while (i + 1 < t.size() && (t[i + 1] == U' ' || t[i + 1] == U'\n')) ++i;
    // Blanks and line feeds on both sides are gone by now, so "a \n\n b" becomes "a b".
    out.push_back(U' ');
  }
  return out;
}

std::string oneLine(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return clean(s);
  return utf8(oneLineRunes(s));
}

std::string formatCents(int64_t cents) {
  // The magnitude as unsigned, so the most negative value has one too.
  const uint64_t mag = cents < 0 ? uint64_t{0} - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const std::string units = std::to_string(mag / 100);
  std::string grouped;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A dot goes in wherever a multiple of three digits remains: 1234567 cents give units "12345"
    // and the result "12.345,67".
    if (i > 0 && (units.size() - i) % 3 == 0) grouped.push_back('.');
    grouped.push_back(units[i]);
  }
  const uint64_t rest = mag % 100;
  std::string out = cents < 0 ? "\u2212" : "";
  out += grouped + "," + (rest < 10 ? "0" : "") + std::to_string(rest);
  return out;
}

}  // namespace blv::pdfexport
