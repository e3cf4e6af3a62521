// The small output tree of the invoice writers, its exact text layout, and the number, date and
// identifier forms that every written syntax shares.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/decimal.h"

namespace blv::xrgen {

struct Node;
// An absent element is a null pointer.
using NodeP = std::unique_ptr<Node>;

struct Node {
  // Qualified name with its prefix ("ram:ID"). Kept by reference: the builders take only
  // "const char*", so the writers pass literals and no temporary string can end up here.
  std::string_view name;
  // Alternately attribute name and value, in output order.
  std::vector<std::string> attrs;
  std::string text;
  std::vector<NodeP> kids;
  // Written even when empty.
  bool keep = false;
};

// True when n is absent, or has no text, no keep flag and only empty children. Attributes do not
// count: an element that would carry only attributes is left out.
bool empty(const Node* n);

// An element with children (absent ones allowed).
NodeP el(const char* name, std::vector<NodeP> kids);
template <typename... K>
NodeP el(const char* name, K... kids) {
  std::vector<NodeP> v;
  v.reserve(sizeof...(kids));
  (v.push_back(std::move(kids)), ...);
  return el(name, std::move(v));
}
// An element whose text is the trimmed text; absent when that is empty.
NodeP tx(const char* name, std::string_view text);
// An element whose text is text unchanged; absent when text is blank.
NodeP txRaw(const char* name, std::string_view text);
// n with the attribute appended (n may be absent).
NodeP attr(NodeP n, std::string name, std::string value);
// n with its keep flag set.
NodeP kept(NodeP n);

// The XML declaration, a line feed and the tree under root: two blanks of indentation per level,
// one element per line, texts with their line feeds kept, every line ending in a line feed.
std::string render(const Node& root);

// Text for XML content: & < > " ' tab and carriage return as character references, each
// character outside the XML character range and each byte that is not valid UTF-8 as U+FFFD.
// In an attribute a line feed is written as &#xA; too.
void escapeKeepNL(std::string& out, std::string_view s);
void escapeAttr(std::string& out, std::string_view s);

// Number forms: a point as decimal separator, a leading "-", no grouping.
// A money value of amt (two decimals).
std::string amountStr(const model::Dec& d);
// A rate: rounded half away from zero to two decimals, written with exactly two.
std::string rateStr(const model::Dec& d);
// A quantity text: trailing fraction zeros removed ("1", "1.5", "-2"); "" when unreadable.
std::string qtyStr(std::string_view text);
// A price text: more than two significant decimals as they are (0.125), else exactly two (19.90);
// "" when unreadable.
std::string priceStr(std::string_view text);
// A date text with every "-" removed, trimmed: YYYYMMDD.
std::string compact(std::string_view date);
// s with every blank (U+0020) removed.
std::string withoutBlanks(std::string_view s);
// Trimmed, upper-cased, every blank removed: IBANs, BICs, VAT identifiers.
std::string clean(std::string_view s);
// The trimmed first of the texts that is not blank; "" when all are.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

}  // namespace blv::xrgen
