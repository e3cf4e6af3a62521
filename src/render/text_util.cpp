#include "render/text_util.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace blv::render::internal {

namespace {

struct Rune {
  UChar32 c;  // negative for a byte that is not valid UTF-8
  std::size_t len;
};

// The code point at s[pos]; ICU's macros index with int32_t, so decode through a window of at
// most one sequence.
Rune At(std::string_view s, std::size_t pos) {
  int32_t n = static_cast<int32_t>(std::min<std::size_t>(s.size() - pos, U8_MAX_LENGTH));
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s.data() + pos, i, n, c);
  return {c, static_cast<std::size_t>(i)};
}

bool IsSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string CollapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  for (std::size_t pos = 0; pos < s.size();) {
    Rune r = At(s, pos);
    if (IsSpace(r.c)) {
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(s.substr(pos, r.len));
    }
    pos += r.len;
  }
  return out;
}

}  // namespace blv::render::internal
