// Lenient streaming XML tokenizer over a mutable UTF-8 buffer. Character data and attribute values
// are decoded in place (entities, line ends), so the views it hands out point into the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace blv::xmlx::internal {

enum class TokKind { Start, End, Text, Eof, Error };

// Why the tokenizer stopped with an error.
enum class ErrKind { Eof, BadUTF8, Other };

struct RawAttr {
  std::string_view Name;   // qualified name as written
  std::string_view Value;  // decoded; the local name for an attribute without value
};

struct Token {
  TokKind Kind = TokKind::Eof;
  std::string_view Name;  // Start, End: qualified name as written
  std::string_view Text;  // Text: decoded character data (CDATA included)
  bool SelfClosing = false;
  int64_t Line = 1;  // Start: where the tag ends; Error, Eof: where the input stopped
  ErrKind Err = ErrKind::Other;
  std::string ErrText;  // ErrKind::Other: translated description
};

// The part after the first ":" of a qualified name, when a non-empty prefix and local name exist;
// else the whole name.
std::string_view LocalOf(std::string_view qname);
// The prefix of a qualified name as split by LocalOf; empty when there is none.
std::string_view PrefixOf(std::string_view qname);

// Decodes character references, the five predefined entities and line ends (CR LF and lone CR
// become LF) of s in place; every other entity and every malformed reference stays as written.
// Returns the decoded length, never more than s.size().
std::size_t DecodeInPlace(char* s, std::size_t n);

class Tokenizer {
 public:
  // buf must stay alive and unmoved while the tokenizer and its views are used.
  Tokenizer(char* buf, std::size_t n) : b_(buf), n_(n) {}

  // The next token. After Eof or Error it keeps returning the same kind.
  void Next(Token& t);
  // Attributes of the last Start token, in their order.
  const std::vector<RawAttr>& Attrs() const { return attrs_; }

 private:
  enum class Scan { Ok, Eof, BadUTF8, BadChar };

  void fail(Token& t, ErrKind k, std::string text = {});
  void failScan(Token& t, Scan s);
  // Checks b_[from, to): counts lines, sets flags bit 1 for '&' and bit 2 for CR, refuses
  // characters XML does not allow and invalid UTF-8 (leaving i_ at the offending byte).
  Scan check(std::size_t from, std::size_t to, unsigned& flags);
  // Position of term at or after from, or npos.
  std::size_t find(std::size_t from, std::string_view term) const;
  // Skips from i_ past term, checking what lies between.
  Scan skipPast(std::string_view term);
  // Length of the name at i_ (0 when none starts there).
  std::size_t nameLen() const;
  // Fails t for a missing name or an unexpected byte at i_, with text for an ordinary byte.
  void failAt(Token& t, std::string text);
  void skipSpace();
  void text(Token& t);
  void startTag(Token& t);
  void endTag(Token& t);
  // Handles "<!": comments and a document type declaration are passed over, CDATA becomes a Text
  // token. True when t was filled (a token or an error).
  bool bang(Token& t);
  // Passes over a document type declaration; true when t was filled with an error.
  bool doctype(Token& t);

  char* b_;
  std::size_t n_;
  std::size_t i_ = 0;
  int64_t line_ = 1;
  bool done_ = false;
  TokKind doneKind_ = TokKind::Eof;
  ErrKind doneErr_ = ErrKind::Other;
  std::string doneText_;
  uint32_t badChar_ = 0;
  std::vector<RawAttr> attrs_;
};

}  // namespace blv::xmlx::internal
