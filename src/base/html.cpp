/*
 * Rewrites text byte by byte for one place in a page, replacing the bytes that could act as syntax
 * there. The two URL escapers share one percent encoder and differ only in the bytes they keep.
 * The script hash changes no text: it passes the raw digest to the Base64 encoder.
 */
#include "base/html.h"

#include <openssl/sha.h>

#include "base/base64.h"

namespace blv {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// Plain ranges rather than std::isalnum, whose answer depends on the locale.
bool asciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string EscapeHTML(std::string_view s, QuoteRef quote) {
  const std::string_view dquote = quote == QuoteRef::Numeric ? "&#34;" : "&quot;";
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += dquote; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// s with every byte for which keep is false written as %XX.
template <typename Keep>
std::string percentEncode(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // char may be signed; unsigned, byte 0xC3 gives the indexes 12 and 3, hence "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string EscapeURLComponent(std::string_view s) {
  return percentEncode(s, [](unsigned char c) {
    return asciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

std::string EscapePathSegment(std::string_view s) {
  return percentEncode(s, [](unsigned char c) {
    // The view ends before the literal's closing zero, so a zero byte is not found and becomes
    // "%00".
    return asciiAlnum(c) || std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) !=
                                std::string_view::npos;
  });
}

std::string EscapeCSSString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == ' ' || asciiAlnum(c)) {
      out += ch;
      continue;
    }
    // "\" and the code point in hex; the blank ends the escape, so a following hex digit or
    // blank is read as itself.
    out += '\\';
    // No leading zero: a line feed is written "\a ", a quotation mark "\22 ".
    if (c >= 0x10) out += kHexLower[c >> 4];
    out += kHexLower[c & 0xF];
    out += ' ';
  }
  return out;
}

std::string ScriptHashSource(std::string_view s) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  // The length is given because a digest may contain zero bytes.
  return "'sha256-" + EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
}

}  // namespace blv
