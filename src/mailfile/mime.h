// The small, strict MIME layer behind ParseEML: header reading, encoded words, media types with
// RFC 2231 parameters, the multipart splitter, transfer decoding and the date field.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace blv::mailfile::internal {

// Largest decoded content of one MIME leaf and largest stream of an Outlook message.
inline constexpr std::size_t kMaxPart = 52'428'800;

// ASCII comparison without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

using blv::HexValue;
using blv::UnescapeHex;

struct Field {
  std::string Name;
  // Unfolded (line breaks before continuation lines removed), blanks and tabs trimmed.
  std::string Value;
};

struct Entity {
  std::vector<Field> Header;
  // Everything after the empty line that ends the header; empty when there is none.
  std::string_view Body;
};

// Splits data into header fields and body. The header ends at the first empty line or at the end
// of data; lines end in CRLF or LF. Fails on a line that is neither a field ("name: value") nor a
// continuation of one.
Result<Entity> ReadEntity(std::string_view data);

// The first value of the field called name (any case); empty when there is none.
std::string_view FieldValue(const std::vector<Field>& header, std::string_view name);

enum class Charset { UTF8, Latin1, ASCII };

// UTF-8, ISO-8859-1 or US-ASCII by name (any case); nullopt for any other character set.
std::optional<Charset> KnownCharset(std::string_view name);

// bytes in charset as UTF-8; bytes that are not valid in it become U+FFFD.
std::string ToUTF8(Charset charset, std::string_view bytes);

// Decodes RFC 2047 encoded words in UTF-8, ISO-8859-1 and US-ASCII. A value holding an encoded
// word in any other character set comes back unchanged; a word whose text is broken stays as
// written; white space between two decoded words is dropped.
std::string DecodeWords(std::string_view value);

// An RFC 5322 date-time as RFC 3339 in its own offset ("2024-03-05T14:07:00+01:00", "…Z" for
// offset zero); empty when value is no date-time.
std::string FormatDate(std::string_view value);

struct MediaType {
  // "type/subtype" (or a single token such as a disposition), in lower case.
  std::string Type;
  // Parameter names in lower case; RFC 2231 continuations joined and extended values decoded
  // (UTF-8 and US-ASCII only; an extended value in another charset gives nothing).
  std::map<std::string, std::string> Params;
};

// Parses an RFC 2045 media type (or disposition) with parameters; nullopt when malformed or when
// a parameter is repeated.
std::optional<MediaType> ParseMediaType(std::string_view value);

// Walks the body parts of a multipart body. Next() gives each part's raw text in turn; it returns
// nullopt at the closing delimiter and at the first part that cannot be read (no delimiter where
// one must be, or a part that runs to the end without a delimiter after it).
class PartReader {
 public:
  PartReader(std::string_view body, std::string_view boundary);
  std::optional<std::string_view> Next();

 private:
  // Position of the next delimiter line at or after from; npos when there is none.
  std::size_t findDelimiter(std::size_t from, bool& close, std::size_t& after) const;

  std::string_view body_;
  std::string delimiter_;
  std::size_t pos_ = 0;  // start of the next part
  bool started_ = false;
  bool done_ = false;
};

// Content with its transfer encoding removed; refers to the input when nothing was decoded.
class Decoded {
 public:
  static Decoded Of(std::string_view input) { return Decoded(input, {}, false); }
  static Decoded Own(std::string bytes) { return Decoded({}, std::move(bytes), true); }

  std::string_view View() const { return owned_ ? std::string_view(bytes_) : input_; }
  // The content as a string of its own (moved out when decoded).
  std::string Take() && { return owned_ ? std::move(bytes_) : std::string(input_); }

 private:
  Decoded(std::string_view input, std::string bytes, bool owned)
      : input_(input), bytes_(std::move(bytes)), owned_(owned) {}
  std::string_view input_;
  std::string bytes_;
  bool owned_;
};

// Removes the transfer encoding named by cte (base64, quoted-printable; anything else leaves the
// body unchanged). nullopt when the encoding is broken or more than maxSize bytes come out.
std::optional<Decoded> DecodeBody(std::string_view cte, std::string_view body, std::size_t maxSize);

// UTF-16LE bytes as UTF-8: an odd last byte dropped, unpaired surrogates as U+FFFD, trailing
// U+0000 removed.
std::string UTF16LE(std::string_view bytes);

}  // namespace blv::mailfile::internal
