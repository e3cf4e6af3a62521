// Raw tokens of an XML text with their byte spans, for tools that splice into the original bytes
// instead of writing the document anew. Lenient like the tree reader: start and end tags are not
// matched, unknown entities stay as written, namespace prefixes are not resolved, and comments,
// processing instructions and the document type declaration are passed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xmlx/tokenizer.h"

namespace blv::xmlx {

enum class RawKind { Start, End, Text };

struct RawToken {
  RawKind Kind = RawKind::Text;
  // Start, End: the name without its prefix.
  std::string_view Local;
  // Start: an empty-element tag, which stands for its start and its end.
  bool SelfClosing = false;
  // The token's bytes in the input run from Begin up to End, exclusive; a CDATA section from
  // "<![CDATA[" to after "]]>".
  std::size_t Begin = 0;
  std::size_t End = 0;
  // Text: the character data as written (a CDATA section without its markers).
  std::string_view Raw;
  unsigned Flags = 0;  // Text: decoding Raw needs (internal::kEntities, internal::kLineEnds)
};

// The character data of a Text token with the predefined entities and character references
// decoded and line ends normalised to LF.
std::string Decoded(const RawToken& t);

class RawReader {
 public:
  // text must be UTF-8 and stay alive while the reader and its tokens are used.
  explicit RawReader(std::string_view text) : tok_(text) {}

  // Reads the next token into t. Returns false at the clean end of the input, and an error
  // ("Zeile %d: %s") for anything the reader refuses, a construct cut off by the end included.
  blv::Result<bool> Next(RawToken& t);

 private:
  internal::Tokenizer tok_;
  internal::Token cur_;
};

}  // namespace blv::xmlx
