/*
 * Moves one index forward and one backward past white space, decoding one UTF-8 character per
 * step, and returns the view between them without copying.
 */
#include "model/unicode_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace blv::model::internal {

std::string_view TrimSpace(std::string_view s) {
  // ICU's UTF-8 macros index with int32_t: decode through windows of at most one sequence.
  const char* p = s.data();
  std::size_t b = 0;
  while (b < s.size()) {
    int32_t n = static_cast<int32_t>(std::min<std::size_t>(s.size() - b, U8_MAX_LENGTH));
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(p + b, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    b += static_cast<std::size_t>(i);
  }
  std::size_t e = s.size();
  while (e > b) {
    // Four bytes hold the longest UTF-8 sequence, so a window that ends at e covers its last
    // character. U8_PREV moves i back from k, and k - i is that character's length.
    int32_t k = static_cast<int32_t>(std::min<std::size_t>(e - b, U8_MAX_LENGTH));
    const char* w = p + e - k;
    int32_t i = k;
    UChar32 c;
    U8_PREV(w, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    e -= static_cast<std::size_t>(k - i);
  }
  return s.substr(b, e - b);
}

}  // namespace blv::model::internal
