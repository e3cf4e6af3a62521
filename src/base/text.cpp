/*
 * Cleans, cuts, splits and maps text byte by byte or by UTF-8 character. Two decoders are at work:
 * seqLen judges strictly and leaves its callers to step over a bad byte singly, while ICU's macros
 * take an ill-formed sequence as one unit with a negative code point. Functions that return a
 * string_view, or a vector of them, point into the caller's text, which must outlive the result.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace blv {

std::string StripSpace(std::string_view s) {
  // Every byte is written and the cursor moves on only past kept ones: no branch per byte, and no
  // zero-filling of the buffer first.
  std::string out;
  // The input length is the upper bound, and the returned count becomes the string's size. For "a
  // b" the blank lands at index 1, is overwritten by b, and 2 is returned.
  out.resize_and_overwrite(s.size(), [s](char* buf, std::size_t) {
    char* p = buf;
    for (char c : s) {
      *p = c;
      p += static_cast<int>(c != '\t' && c != '\n' && c != '\r' && c != ' ');
    }
    return static_cast<std::size_t>(p - buf);
  });
  return out;
}

std::string_view CutRunes(std::string_view s, std::size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // ICU's macros index with int32_t: walk through windows of at most one sequence.
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < s.size(); ++count) {
    int32_t len = static_cast<int32_t>(std::min<std::size_t>(s.size() - pos, U8_MAX_LENGTH));
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(p + pos, i, len, c);
    // U8_NEXT moves i by at least one byte, also on ill-formed input, so the walk ends.
    pos += static_cast<std::size_t>(i);
  }
  return s.substr(0, pos);
}

std::string_view Extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::size_t sep = name.find_last_of("/\\");
  // A point before the last separator belongs to a directory name.
  if (sep != std::string_view::npos && sep > dot) return {};
  return name.substr(dot);
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none starts there.
std::size_t seqLen(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // The limits hold for the second byte only and are narrowed for four lead bytes. Below A0 after
  // E0, or below 90 after F0, the form would be overlong; above 9F after ED it would be a
  // surrogate, and above 8F after F4 it would exceed U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes cannot start a sequence, C0 and C1 could only start overlong forms, and
    // F5 upwards would exceed U+10FFFF.
    return 0;
  }
  // Must come before the reads of b(i + 1) and beyond, which would otherwise run past the end.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string_view CutUTF8(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = seqLen(s, i);
    if (n == 0) n = 1;
    // Stops before the character that would cross the limit. Two euro signs are 6 bytes; with
    // maxBytes 5, i is 3 after the first, 3 + 3 exceeds 5, and 3 bytes remain.
    if (i + n > maxBytes) break;
    i += n;
  }
  return s.substr(0, i);
}

std::string_view TrimSpace(std::string_view s) {
  // ICU's UTF-8 macros index with int32_t: decode through windows of at most one sequence.
  const char* p = s.data();
  std::size_t b = 0;
  while (b < s.size()) {
    int32_t n = static_cast<int32_t>(std::min<std::size_t>(s.size() - b, U8_MAX_LENGTH));
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(p + b, i, n, c);
    // The sign is tested first because an ill-formed sequence has no code point to look up.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    b += static_cast<std::size_t>(i);
  }
  std::size_t e = s.size();
  // The bound b keeps this walk from crossing the first, so text of white space alone ends with e
  // equal to b and gives an empty view.
  while (e > b) {
    int32_t k = static_cast<int32_t>(std::min<std::size_t>(e - b, U8_MAX_LENGTH));
    const char* w = p + e - k;
    int32_t i = k;
    UChar32 c;
    U8_PREV(w, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    // k - i is the length of the character stepped over. With a no-break space at the end and k at
    // 4, U8_PREV leaves i at 2, and e shrinks by 2.
    e -= static_cast<std::size_t>(k - i);
  }
  return s.substr(b, e - b);
}

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = seqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  // Only a starting size: a lone bad byte grows from one byte to three.
  out.reserve(s.size());
  bool inRun = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = seqLen(s, i);
    if (n == 0) {
      // Written for the first byte of a run only; the next valid sequence clears inRun, so a later
      // run gets its own U+FFFD.
      if (!inRun) out += "\xEF\xBF\xBD";
      inRun = true;
      ++i;
      continue;
    }
    inRun = false;
    out.append(s, i, n);
    i += n;
  }
  return out;
}

namespace {

// Calls visit(code point or a negative value for a byte that is no UTF-8, start, length) for each
// character of s. ICU's macros index with int32_t, so they see one window of a sequence at a time.
template <typename F>
void eachChar(std::string_view s, F visit) {
  std::size_t b = 0;
  while (b < s.size()) {
    int32_t n = static_cast<int32_t>(std::min<std::size_t>(s.size() - b, U8_MAX_LENGTH));
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s.data() + b, i, n, c);
    visit(c, b, static_cast<std::size_t>(i));
    b += static_cast<std::size_t>(i);
  }
}

// Rebuilds s through map. The encoded length may change, as when "İ" (two bytes) becomes "i"
// (one). U8_APPEND_UNSAFE does not check its argument, so map must return a valid code point, and
// ill-formed bytes are copied before map is reached.
template <typename Map>
std::string mapEach(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  eachChar(s, [&](UChar32 c, std::size_t at, std::size_t len) {
    if (c < 0) {
      out.append(s.substr(at, len));
      return;
    }
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, map(c));
    out.append(buf, static_cast<std::size_t>(n));
  });
  return out;
}

}  // namespace

namespace {

// s made valid UTF-8 with each character that steers a terminal written as replacement.
std::string swapControls(std::string_view s, std::string_view replacement) {
  // Validating first means no negative code point reaches the cast below. The offsets at and len
  // then refer to valid, not to s.
  const std::string valid = ToValidUTF8(s);
  std::string out;
  out.reserve(valid.size());
  eachChar(valid, [&](UChar32 c, std::size_t at, std::size_t len) {
    if (TerminalControl(static_cast<char32_t>(c))) {
      out += replacement;
    } else {
      out.append(valid, at, len);
    }
  });
  return out;
}

}  // namespace

std::string ReplaceControls(std::string_view s) { return swapControls(s, "\xEF\xBF\xBD"); }

std::string DropControls(std::string_view s) { return swapControls(s, ""); }

std::string StripBidiControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  eachChar(s, [&](UChar32 c, std::size_t at, std::size_t len) {
    if (c < 0 || !BidiControl(static_cast<char32_t>(c))) out.append(s.substr(at, len));
  });
  return out;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  // npos means that no word is open. For "a b", start is 0 until the blank at 1 closes "a", then
  // becomes 2.
  std::size_t start = std::string_view::npos;
  eachChar(s, [&](UChar32 c, std::size_t at, std::size_t) {
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  });
  // The last word has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters lie outside this range, and no locale is consulted.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

std::string UpperEach(std::string_view s) {
  return mapEach(s, [](UChar32 c) { return u_toupper(c); });
}

std::string LowerEach(std::string_view s) {
  return mapEach(s, [](UChar32 c) { return u_tolower(c); });
}

std::string FoldEach(std::string_view s) {
  return mapEach(s, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

std::string CleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a named step can be taken back. In "a/../../x" the first ".." removes a, the second
      // finds nothing and is kept, giving "../x"; under a root it would be dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::optional<std::string> UnescapeHex(std::string_view s, char escape) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != escape) {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must exist before they are read: for "%4", i + 2 is 2, which equals the size, so
    // the text is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the digits, so a decoded byte is never taken for an escape again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

}  // namespace blv
