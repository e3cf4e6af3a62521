// Internals of the catalogue shared by its implementation and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blv::i18n::internal {

// A catalogue file built into the program by its path ("locales/en.json"); nullopt when absent.
std::optional<std::string_view> EmbeddedCatalog(std::string_view name);

// One formatting directive of a catalogue format, from its '%' through its verb.
struct Directive {
  std::string_view text;  // as written, e.g. "%-8s"
  bool minus = false;     // '-': pad on the right
  bool zero = false;      // '0': pad numbers with leading zeros
  int width = -1;         // -1 when absent
  int prec = -1;          // -1 when absent
  bool badWidth = false;  // width or precision beyond the accepted bound
  bool badPrec = false;
  std::string_view verb;  // one UTF-8 character; empty when the format ends first
};

// One piece of a parsed format: literal text, or a directive when isDirective.
struct Piece {
  bool isDirective = false;
  std::string_view literal;
  Directive d;
};

// Splits format into literal runs and directives in order ("%%" is a directive with verb "%").
std::vector<Piece> Parse(std::string_view format);

// The directives of text whose verb the formatter knows (s d v q w x X f %), as written and in
// order. A percent sign followed by anything else (a blank, the end, another letter) is plain text
// for this purpose, so "USt %" has no verbs.
std::vector<std::string> Verbs(std::string_view text);

}  // namespace blv::i18n::internal
