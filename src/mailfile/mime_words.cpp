/*
 * Replaces encoded words in a header value by their UTF-8 text. DecodeWords works in two passes:
 * the first collects the position, charset and raw text of each well-formed word, the second
 * decodes them and copies what lies between. The output starts after the scan, so an unknown
 * charset can still hand back the value untouched. The collected words hold views into the value,
 * which must outlive them.
 */
#include <cctype>
#include <vector>

#include <unicode/unistr.h>

#include "base/base64.h"
#include "mailfile/mime.h"

namespace blv::mailfile::internal {

namespace {

bool asciiOnly(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// "=?charset?encoding?text?=" found at some position of a header value.
struct Word {
  std::size_t Begin = 0;
  std::size_t End = 0;
  internal::Charset Set = internal::Charset::UTF8;
  char Encoding = 0;
  std::string_view Text;
};

// Printable US-ASCII other than "?": what charset names and encoded text are made of.
bool wordChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && c != '?';
}

// The encoded word starting at v[i] ("=?"), if one does.
// charset is set to the word's character-set name.
std::optional<Word> wordAt(std::string_view v, std::size_t i, std::string_view& charset) {
  Word w;
  w.Begin = i;
  std::size_t j = i + 2;
  std::size_t start = j;
  while (j < v.size() && wordChar(v[j])) ++j;
  // The length test comes before the reads of v[j + 1] and v[j + 2], so a value cut off after the
  // charset gives no word; neither does an empty charset.
  if (j == start || j + 2 >= v.size() || v[j] != '?') return std::nullopt;
  charset = v.substr(start, j - start);
  char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(v[j + 1])));
  if ((enc != 'B' && enc != 'Q') || v[j + 2] != '?') return std::nullopt;
  w.Encoding = enc;
  j += 3;
  start = j;
  while (j < v.size() && wordChar(v[j])) ++j;
  if (j == start || j + 1 >= v.size() || v[j] != '?' || v[j + 1] != '=') return std::nullopt;
  w.Text = v.substr(start, j - start);
  // End is one past the closing "?=": "=?utf-8?Q?a?=" at position 0 gives Text "a" and End 13.
  w.End = j + 2;
  return w;
}

std::optional<std::string> decodeText(char encoding, std::string_view text) {
  if (encoding == 'B') {
    auto d = DecodeBase64(text, Base64Mode::AllOrNothing);
    if (!d.ok) return std::nullopt;
    return std::move(d.data);
  }
  // In the Q encoding "_" stands for a blank (and "=5F" for "_").
  std::string spaced(text);
  for (auto& c : spaced) {
    if (c == '_') c = ' ';
  }
  // Blanks go in before the escapes are resolved; the other way round, the "_" that "=5F" yields
  // would become a blank too.
  return UnescapeHex(spaced, '=');
}

bool linearSpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

std::optional<Charset> KnownCharset(std::string_view name) {
  if (EqualFold(name, "utf-8")) return Charset::UTF8;
  if (EqualFold(name, "iso-8859-1")) return Charset::Latin1;
  if (EqualFold(name, "us-ascii")) return Charset::ASCII;
  return std::nullopt;
}

std::string ToUTF8(Charset charset, std::string_view bytes) {
  // Bytes below 0x80 mean the same in all three charsets, so they need no conversion.
  if (asciiOnly(bytes)) return std::string(bytes);
  icu::UnicodeString u;
  auto len = static_cast<int32_t>(bytes.size());
  switch (charset) {
    case Charset::UTF8:
      u = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), len));
      break;
    case Charset::Latin1:
      u = icu::UnicodeString(bytes.data(), len, "ISO-8859-1");
      break;
    case Charset::ASCII:
      u = icu::UnicodeString(bytes.data(), len, "US-ASCII");
      break;
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string DecodeWords(std::string_view value) {
  std::vector<Word> words;
  for (std::size_t i = value.find("=?"); i != std::string_view::npos; i = value.find("=?", i)) {
    std::string_view name;
    auto w = wordAt(value, i, name);
    if (!w) {
      // Moving on by one character lets a word inside the rejected stretch be found: in
      // "=?=?utf-8?Q?a?=" it starts at 2.
      ++i;
      continue;
    }
    // RFC 2231 allows a language after the charset ("utf-8*de").
    auto cs = KnownCharset(name.substr(0, name.find('*')));
    if (!cs) return std::string(value);
    w->Set = *cs;
    words.push_back(*w);
    i = w->End;
  }
  if (words.empty()) return std::string(value);

  std::string out;
  std::size_t last = 0;
  bool previousDecoded = false;
  for (const auto& w : words) {
    std::string_view between = value.substr(last, w.Begin - last);
    auto bytes = decodeText(w.Encoding, w.Text);
    if (bytes) {
      // White space between two decoded words is dropped, so "=?utf-8?Q?a?= =?utf-8?Q?b?=" becomes
      // "ab". Next to plain text or an undecodable word it stays.
      if (!previousDecoded || !linearSpace(between)) out.append(between);
      out.append(ToUTF8(w.Set, *bytes));
    } else {
      out.append(between);
      out.append(value.substr(w.Begin, w.End - w.Begin));
    }
    previousDecoded = bytes.has_value();
    last = w.End;
  }
  out.append(value.substr(last));
  return out;
}

}  // namespace blv::mailfile::internal
