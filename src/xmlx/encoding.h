// Character-set handling before tokenizing: the encoding declaration and Windows-1252 decoding.
#pragma once

#include <string>
#include <string_view>

namespace blv::xmlx::internal {

// The encoding name declared in the first 300 bytes of data ("<?xml ... encoding='name'", any
// case); empty when there is none.
std::string DeclaredEncoding(std::string_view data);

// data decoded as Windows-1252 into UTF-8. Latin-1 names share the table; the five bytes that
// Windows-1252 leaves unassigned (81, 8D, 8F, 90, 9D) become U+0081, U+008D, U+008F, U+0090 and
// U+009D, so every byte has a character and decoding cannot fail.
std::string DecodeWindows1252(std::string_view data);

}  // namespace blv::xmlx::internal
