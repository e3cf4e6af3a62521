// Lenient streaming XML tokenizer over UTF-8 text. Character data and attribute values come as the
// raw text with flags telling what decoding they need (Decode), so nothing is copied here.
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

// Decoding that a raw text needs.
enum : unsigned { kEntities = 1, kLineEnds = 2 };

// A name as written, split at its first ":" when a non-empty prefix and local name remain.
struct QualifiedName {
  std::string_view Raw;
  std::string_view Prefix;  // empty when there is none
  std::string_view Local;
};

struct RawAttr {
  QualifiedName Name;
  std::string_view Value;  // raw; the local name for an attribute without value
  unsigned Flags = 0;      // kEntities, kLineEnds
};

struct Token {
  TokKind Kind = TokKind::Eof;
  QualifiedName Name;     // Start, End
  std::string_view Text;  // Text: raw character data (CDATA included)
  unsigned Flags = 0;     // Text: kEntities, kLineEnds
  bool SelfClosing = false;
  bool Expected = false;  // End: the name given to ExpectEnd
  int64_t Line = 1;       // Start: where the tag ends; Error, Eof: where the input stopped
  std::size_t Begin = 0;  // Start, End, Text: offset of the token's first byte; it ends at Pos()
  ErrKind Err = ErrKind::Other;
  std::string ErrText;  // ErrKind::Other: translated description
};

// Writes raw to out, decoded as flags ask: with kEntities character references and the five
// predefined entities (every other entity and every malformed reference stays as written), with
// kLineEnds CR LF and lone CR as LF. out needs raw.size() bytes (decoding never lengthens); out
// may equal raw.data(). Returns the decoded length.
std::size_t Decode(std::string_view raw, unsigned flags, char* out);

// The translated description of an Error token's cause.
std::string Describe(const Token& t);

class Tokenizer {
 public:
  // text must stay alive while the tokenizer and its views are used.
  explicit Tokenizer(std::string_view text) : b_(text.data()), n_(text.size()) {}

  // The next token. After Eof or Error it keeps returning the same kind.
  void Next(Token& t);
  // Attributes of the last Start token, in their order.
  const std::vector<RawAttr>& Attrs() const { return attrs_; }
  // The name of the innermost open element, which its end tag most likely repeats (empty for none);
  // such an end tag is matched without scanning the name again.
  void ExpectEnd(const QualifiedName& name) { expect_ = name; }
  // Bytes taken so far; all of them have been checked to be valid UTF-8.
  std::size_t Pos() const { return i_; }

 private:
  enum class Scan { Ok, Eof, BadUTF8, BadChar };

  void fail(Token& t, ErrKind k, std::string text = {});
  void failScan(Token& t, Scan s);
  // Checks b_[from, to): counts lines, sets kEntities in flags for '&' and kLineEnds for CR, refuses
  // characters XML does not allow and invalid UTF-8 (leaving i_ at the offending byte). With
  // less set it stops at the first '<' and stores its position there (to when there is none).
  Scan check(std::size_t from, std::size_t to, unsigned& flags, std::size_t* less = nullptr);
  // Position of term at or after from, or npos.
  std::size_t find(std::size_t from, std::string_view term) const;
  // Skips from i_ past term, checking what lies between.
  Scan skipPast(std::string_view term);
  // Length of the name at i_ (0 when none starts there) and the offset of its first ":" (npos).
  std::size_t nameLen(std::size_t& colon) const;
  // Takes the name at i_, which nameLen found len bytes long.
  QualifiedName takeName(std::size_t len, std::size_t colon);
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

  const char* b_;
  std::size_t n_;
  std::size_t i_ = 0;
  int64_t line_ = 1;
  bool done_ = false;
  TokKind doneKind_ = TokKind::Eof;
  ErrKind doneErr_ = ErrKind::Other;
  std::string doneText_;
  uint32_t badChar_ = 0;
  std::vector<RawAttr> attrs_;
  QualifiedName expect_;
};

}  // namespace blv::xmlx::internal
