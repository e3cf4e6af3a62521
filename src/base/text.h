// Small text helpers shared by packages that do not depend on one another.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blv {

// Removes every tab, line feed, carriage return and blank anywhere in the text.
std::string StripSpace(std::string_view s);

// The longest prefix of s of at most maxBytes bytes that does not end inside a UTF-8 sequence.
// Bytes that are not valid UTF-8 count as single characters.
std::string_view CutUTF8(std::string_view s, std::size_t maxBytes);

// The first n code points of s; each ill-formed UTF-8 sequence counts as one code point.
std::string_view CutRunes(std::string_view s, std::size_t n);

// The extension of a file name or path: the text from the last "." that follows the last "/" or
// "\" (both are separators here), "" when there is none. "a.b/c" has none, "x.tar.gz" has ".gz".
std::string_view Extension(std::string_view name);

// s without leading and trailing Unicode white space (White_Space property: tab, line breaks,
// no-break space, ideographic space, ...). Invalid UTF-8 counts as non-space.
std::string_view TrimSpace(std::string_view s);

// True when s is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool ValidUTF8(std::string_view s);

// s with every run of bytes that are not valid UTF-8 (as ValidUTF8 judges) replaced by one
// U+FFFD; valid text, an encoded U+FFFD included, is kept as it is.
std::string ToValidUTF8(std::string_view s);

// True for the bidirectional embedding, override and isolate controls U+202A to U+202E and
// U+2066 to U+2069, which reorder the text that follows them on screen.
constexpr bool BidiControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// True for a character that steers a terminal instead of showing: a C0 control but tab, DEL, a C1
// control, or a bidirectional control (see BidiControl).
constexpr bool TerminalControl(char32_t c) {
  return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || BidiControl(c);
}

// s fit for a terminal line: every character that steers a terminal (see TerminalControl) and
// every run of bytes that are not valid UTF-8 replaced by one U+FFFD each.
std::string ReplaceControls(std::string_view s);

// s fit for a document's metadata (a PDF's title, author, subject), which readers show in title
// bars and lists: every character that steers a terminal (see TerminalControl) dropped, every run
// of bytes that are not valid UTF-8 replaced by one U+FFFD.
std::string DropControls(std::string_view s);

// s without its bidirectional controls (see BidiControl); everything else, invalid UTF-8
// included, kept as it is.
std::string StripBidiControls(std::string_view s);

// The words of s: its maximal runs of characters that are not Unicode white space (as for
// TrimSpace; invalid UTF-8 counts as non-space), in order.
std::vector<std::string_view> Words(std::string_view s);

// s with each code point replaced by its simple upper-case (lower-case) mapping, one code point
// for one ("ß" stays "ß"); bytes that are not valid UTF-8 are kept as they are.
std::string UpperEach(std::string_view s);
std::string LowerEach(std::string_view s);
// s with each code point replaced by its simple case folding (one code point for one), so that two
// texts that differ only in case fold to the same text; invalid UTF-8 kept as it is.
std::string FoldEach(std::string_view s);

// s with the ASCII letters A-Z and a-z mapped to the other case; every other byte unchanged.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

// A "/"-separated path cleaned by its text alone: empty and "." steps dropped, each ".." taking
// away the step before it (kept at the start of a relative path, dropped at the root "/"); "."
// when nothing is left. "a//b/./../c" gives "a/c", "../x" stays "../x", "/../x" gives "/x".
std::string CleanPath(std::string_view path);

// The value of a hexadecimal digit (either case), or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// s with every escape character followed by two hexadecimal digits replaced by that byte
// ("%41" with '%' gives "A"); nullopt when an escape character is not followed by two.
std::optional<std::string> UnescapeHex(std::string_view s, char escape);

}  // namespace blv
