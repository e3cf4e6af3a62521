/*
 * Splits XML text held in memory into start tags, end tags and text, checking encoding and
 * characters on the way. Next looks at the bytes after '<' and hands over to one method per
 * construct; each moves the shared position i_ past what it has read. Names and texts are views
 * into the input, and references are only flagged, to be resolved later by Decode. The line count
 * is shared too: check and skipSpace advance it, so no stretch of input may go through them twice.
 * Once an error or the end is reached, that state is kept and each further call reports it again.
 */
#include "xmlx/tokenizer.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "i18n/i18n.h"

namespace blv::xmlx::internal {

namespace {

using uchar = unsigned char;

// Bytes that need no attention inside content: printable ASCII (DEL included) except '&', and tab.
constexpr std::array<bool, 256> kPlain = [] {
  // Line ends, other control characters and bytes from 0x80 stay false, so that check stops at
  // them to count lines or validate.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '&';
  t['\t'] = true;
  return t;
}();

// kPlain without '<', for character data, which runs to the next '<'.
constexpr std::array<bool, 256> kPlainText = [] {
  std::array<bool, 256> t = kPlain;
  t['<'] = false;
  return t;
}();

// Bytes from 0x80 are let in without a look at the character, which is wider than XML's own rule;
// nameLen checks that they form valid UTF-8.
constexpr std::array<bool, 256> kNameStart = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  t['_'] = t[':'] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}();

// Also tells endTag whether a name goes on after the expected one.
constexpr std::array<bool, 256> kName = [] {
  std::array<bool, 256> t = kNameStart;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['.'] = t['-'] = true;
  return t;
}();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the valid UTF-8 sequence at p (p < end), or 0; its code point in cp.
std::size_t utf8Seq(const uchar* p, const uchar* end, UChar32& cp) {
  // Capped before the cast, since the distance to the end of a large input may not fit into 32
  // bits.
  int32_t len = static_cast<int32_t>(std::min<std::ptrdiff_t>(end - p, U8_MAX_LENGTH));
  int32_t i = 0;
  U8_NEXT(p, i, len, cp);
  // U8_NEXT reports an ill-formed or cut-off sequence as a negative code point.
  return cp < 0 ? 0 : static_cast<std::size_t>(i);
}

std::size_t utf8Seq(const uchar* p, const uchar* end) {
  UChar32 cp;
  return utf8Seq(p, end, cp);
}

// True for the code points XML allows as characters.
bool xmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes the reference that starts with '&' at s[r] (r < n) into out; returns the bytes consumed,
// or 0 when it is no predefined entity or valid character reference.
std::size_t entity(const char* s, std::size_t r, std::size_t n, char* out, std::size_t& outLen) {
  std::size_t k = r + 1;
  if (k < n && s[k] == '#') {
    ++k;
    bool hex = k < n && s[k] == 'x';
    if (hex) ++k;
    std::size_t start = k;
    uint32_t v = 0;
    // At most 8 digits, so v cannot overflow: FFFFFFFF still fits. With a ninth digit the test for
    // ';' below fails and the reference stays as written.
    while (k < n && k - start < 8) {
      char c = s[k];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        break;
      }
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      ++k;
    }
    // For "&#65;" at r = 0 the digits run from 2 to 4, v is 65, s[4] is the ';' and 5 bytes are
    // consumed. A reference to a character XML forbids, such as "&#0;", is not decoded.
    if (k == start || k >= n || s[k] != ';' || !xmlChar(v)) return 0;
    int32_t n = 0;
    U8_APPEND_UNSAFE(out, n, v);
    outLen = static_cast<std::size_t>(n);
    return k + 1 - r;
  }
  // The names include their semicolon, so "&lt" without one does not match.
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  std::string_view rest(s + k, n - k);
  for (const auto& [name, c] : kPredefined) {
    if (rest.starts_with(name)) {
      out[0] = c;
      outLen = 1;
      return 1 + name.size();
    }
  }
  return 0;
}

}  // namespace

// The result is never longer than raw, because even the shortest reference, such as "&#9;", has 4
// bytes and a character needs at most 4. So raw.size() bytes at out are enough, and out may be
// raw's own memory: the write position w never overtakes the read position r.
std::size_t Decode(std::string_view raw, unsigned flags, char* out) {
  const char* s = raw.data();
  std::size_t n = raw.size();
  if (flags == 0) {
    if (out != s) std::memcpy(out, s, n);
    return n;
  }
  std::size_t r = 0, w = 0;
  char tmp[4];
  while (r < n) {
    char c = s[r];
    if (c == '\r' && (flags & kLineEnds)) {
      out[w++] = '\n';
      ++r;
      // CR LF becomes one LF, and so does a lone CR.
      if (r < n && s[r] == '\n') ++r;
      continue;
    }
    if (c == '&' && (flags & kEntities)) {
      std::size_t len = 0;
      // When entity returns 0, the '&' is copied like any other byte and the rest follows, which
      // keeps "&foo;" as it is.
      if (std::size_t used = entity(s, r, n, tmp, len)) {
        std::memcpy(out + w, tmp, len);
        w += len;
        r += used;
        continue;
      }
    }
    out[w++] = c;
    ++r;
  }
  return w;
}

namespace {

// A character for a message: printable ASCII as itself, else its code point.
std::string showChar(uint32_t c) {
  // The space is left out and appears as U+0020, since it would be hard to see in a message.
  if (c >= 0x21 && c < 0x7F) return std::string(1, static_cast<char>(c));
  return fmt::format("U+{:04X}", c);
}

}  // namespace

// Only ErrKind::Other carries its own text; the other two kinds get theirs here.
std::string Describe(const Token& t) {
  switch (t.Err) {
    case ErrKind::Eof:
      return i18n::T("unerwartetes Dateiende");
    case ErrKind::BadUTF8:
      return i18n::T("ungültige Zeichenkodierung");
    case ErrKind::Other:
      break;
  }
  return t.ErrText;
}

// Stores the error as the final state as well as in t, so that later calls of Next repeat it
// instead of reading on.
void Tokenizer::fail(Token& t, ErrKind k, std::string text) {
  done_ = true;
  doneKind_ = TokKind::Error;
  doneErr_ = k;
  doneText_ = std::move(text);
  t.Kind = TokKind::Error;
  t.Err = k;
  t.ErrText = doneText_;
  t.Line = line_;
}

// Expects i_ and, for BadChar, badChar_ as check left them.
void Tokenizer::failScan(Token& t, Scan s) {
  switch (s) {
    case Scan::Eof:
      i_ = n_;
      fail(t, ErrKind::Eof);
      break;
    case Scan::BadUTF8:
      fail(t, ErrKind::BadUTF8);
      break;
    case Scan::BadChar:
      fail(t, ErrKind::Other, i18n::T("ungültiges Zeichen %s", {fmt::format("U+{:04X}", badChar_)}));
      break;
    case Scan::Ok:
      break;
  }
}

// Validates the bytes from from up to to, counts their line ends and adds to flags what Decode
// will have to do. With less set it stops at the first '<' and stores its position there, or to
// when there is none. On failure i_ is moved to the offending byte; on success it is unchanged and
// the caller must advance it.
Tokenizer::Scan Tokenizer::check(std::size_t from, std::size_t to, unsigned& flags, std::size_t* less) {
  const auto* b = reinterpret_cast<const uchar*>(b_);
  const bool* plain = less ? kPlainText.data() : kPlain.data();
  if (less) *less = to;
  std::size_t k = from;
  while (k < to) {
    uchar c = b[k];
    if (plain[c]) {
      ++k;
      continue;
    }
    if (c == '<') {  // only stops here with less set: plain has '<' otherwise
      *less = k;
      break;
    }
    if (c == '\n') {
      ++line_;
    } else if (c == '&') {
      flags |= kEntities;
    } else if (c == '\r') {
      flags |= kLineEnds;
      // The CR of a CR LF is not counted, as its LF will be: "a\r\nb\rc" adds 2 lines. The look
      // ahead goes by n_, because the LF may lie beyond to.
      if (k + 1 >= n_ || b[k + 1] != '\n') ++line_;
    } else if (c < 0x80) {
      // Only control characters other than tab, LF and CR get here.
      i_ = k;
      badChar_ = c;
      return Scan::BadChar;
    } else {
      UChar32 cp;
      std::size_t len = utf8Seq(b + k, b + n_, cp);
      if (len == 0) {
        i_ = k;
        return Scan::BadUTF8;
      }
      // Besides surrogates, which already fail as invalid UTF-8, these are the only code points
      // from 0x80 on that XML forbids.
      if (cp == 0xFFFE || cp == 0xFFFF) {
        i_ = k;
        badChar_ = static_cast<uint32_t>(cp);
        return Scan::BadChar;
      }
      k += len;
      continue;
    }
    ++k;
  }
  return Scan::Ok;
}

std::size_t Tokenizer::find(std::size_t from, std::string_view term) const {
  return std::string_view(b_, n_).find(term, from);
}

Tokenizer::Scan Tokenizer::skipPast(std::string_view term) {
  std::size_t e = find(i_, term);
  unsigned f = 0;
  // Checked even when term is missing, so that a bad byte is reported in preference to the end of
  // the input.
  Scan s = check(i_, e == std::string_view::npos ? n_ : e, f);
  if (s != Scan::Ok) return s;
  if (e == std::string_view::npos) return Scan::Eof;
  i_ = e + term.size();
  return Scan::Ok;
}

// Measures the name at i_ without moving. Returns 0 when none starts there; colon is the offset of
// the first ':' within the name, or npos.
std::size_t Tokenizer::nameLen(std::size_t& colon) const {
  const auto* b = reinterpret_cast<const uchar*>(b_);
  std::size_t k = i_;
  colon = std::string_view::npos;
  if (k >= n_ || !kNameStart[b[k]]) return 0;
  while (k < n_ && kName[b[k]]) {
    if (b[k] < 0x80) {
      if (b[k] == ':' && colon == std::string_view::npos) colon = k - i_;
      ++k;
      continue;
    }
    std::size_t len = utf8Seq(b + k, b + n_);
    // An ill-formed sequence ends the name here; the caller then trips over it and failAt reports
    // the encoding.
    if (len == 0) break;
    k += len;
  }
  return k - i_;
}

QualifiedName Tokenizer::takeName(std::size_t len, std::size_t colon) {
  QualifiedName q;
  q.Raw = std::string_view(b_ + i_, len);
  // Split only with something on both sides: "a:b" gives "a" and "b", while ":b" and "a:" stay
  // whole as the local name.
  if (colon != std::string_view::npos && colon >= 1 && colon + 1 < len) {
    q.Prefix = q.Raw.substr(0, colon);
    q.Local = q.Raw.substr(colon + 1);
  } else {
    q.Local = q.Raw;
  }
  i_ += len;
  return q;
}

// Reports the end of the input or invalid UTF-8 at i_ if that is the cause, and text only
// otherwise.
void Tokenizer::failAt(Token& t, std::string text) {
  const auto* b = reinterpret_cast<const uchar*>(b_);
  if (i_ >= n_) {
    fail(t, ErrKind::Eof);
  } else if (b[i_] >= 0x80 && utf8Seq(b + i_, b + n_) == 0) {
    fail(t, ErrKind::BadUTF8);
  } else {
    fail(t, ErrKind::Other, std::move(text));
  }
}

void Tokenizer::skipSpace() {
  while (i_ < n_ && isSpace(b_[i_])) {
    // Counts as check does, which never sees the space between the parts of a tag.
    if (b_[i_] == '\n' || (b_[i_] == '\r' && (i_ + 1 >= n_ || b_[i_ + 1] != '\n'))) ++line_;
    ++i_;
  }
}

void Tokenizer::text(Token& t) {
  std::size_t start = i_;
  std::size_t end;
  unsigned f = 0;
  // Without a '<' the text runs to the end of the input, and the next call reports the end.
  if (Scan s = check(start, n_, f, &end); s != Scan::Ok) return failScan(t, s);
  i_ = end;
  t.Kind = TokKind::Text;
  t.Text = std::string_view(b_ + start, end - start);
  t.Flags = f;
}

void Tokenizer::startTag(Token& t) {
  ++i_;
  std::size_t colon;
  std::size_t nl = nameLen(colon);
  if (nl == 0) return failAt(t, i18n::T("Elementname nach „<“ erwartet"));
  t.Name = takeName(nl, colon);
  // One list serves all start tags, so attributes must be used before the next start tag is read.
  attrs_.clear();
  for (;;) {
    skipSpace();
    if (i_ >= n_) return fail(t, ErrKind::Eof);
    char c = b_[i_];
    if (c == '>' || (c == '/' && i_ + 1 < n_ && b_[i_ + 1] == '>')) {
      t.SelfClosing = c == '/';
      i_ += t.SelfClosing ? 2 : 1;
      t.Kind = TokKind::Start;
      t.Line = line_;
      return;
    }
    // A '/' as the very last byte is a cut-off tag, not an unexpected character.
    if (c == '/' && i_ + 1 >= n_) return fail(t, ErrKind::Eof);
    std::size_t al = nameLen(colon);
    if (al == 0) {
      return failAt(t, i18n::T("unerwartetes Zeichen %q im Tag <%s>",
                               {showChar(static_cast<uchar>(c)), std::string(t.Name.Raw)}));
    }
    QualifiedName an = takeName(al, colon);
    skipSpace();
    if (i_ >= n_ || b_[i_] != '=') {
      attrs_.push_back({an, an.Local, 0});  // an attribute without value has its name as value
      continue;
    }
    ++i_;
    skipSpace();
    if (i_ >= n_) return fail(t, ErrKind::Eof);
    char q = b_[i_];
    std::size_t start, end;
    if (q == '"' || q == '\'') {
      start = ++i_;
      end = start;
      while (end < n_ && b_[end] != q && b_[end] != '<') ++end;
    } else {
      start = end = i_;
      // A '/' ends an unquoted value only right before '>': in "<a b=x/y/>" the value is "x/y" and
      // the tag is self-closing.
      while (end < n_ && !isSpace(b_[end]) && b_[end] != '>' && b_[end] != '<' && b_[end] != '"' && b_[end] != '\'' &&
             !(b_[end] == '/' && end + 1 < n_ && b_[end + 1] == '>')) {
        ++end;
      }
      if (end == start) return failAt(t, i18n::T("Wert des Attributs %s fehlt", {std::string(an.Raw)}));
    }
    unsigned f = 0;
    // Comes before the test for the end, so a bad character in a cut-off value is the error
    // reported. It also counts the lines within the value.
    if (Scan s = check(start, end, f); s != Scan::Ok) return failScan(t, s);
    if (end >= n_) return failScan(t, Scan::Eof);
    if (q == '"' || q == '\'') {
      if (b_[end] == '<') {
        i_ = end;
        return fail(t, ErrKind::Other, i18n::T("„<“ im Wert des Attributs %s", {std::string(an.Raw)}));
      }
      i_ = end + 1;
    } else {
      i_ = end;
    }
    attrs_.push_back({an, std::string_view(b_ + start, end - start), f});
  }
}

void Tokenizer::endTag(Token& t) {
  i_ += 2;
  std::size_t len = expect_.Raw.size();
  // Shortcut for the name the caller expects, off while expect_ is empty. The length test
  // guarantees a byte after the name, and that byte must not continue it: with "a" expected,
  // "</ab>" takes the normal path.
  if (len > 0 && n_ - i_ > len && std::memcmp(b_ + i_, expect_.Raw.data(), len) == 0 &&
      !kName[static_cast<uchar>(b_[i_ + len])]) {
    t.Name = expect_;
    t.Expected = true;
    i_ += len;
  } else {
    std::size_t colon;
    std::size_t nl = nameLen(colon);
    if (nl == 0) return failAt(t, i18n::T("Elementname nach „</“ erwartet"));
    t.Name = takeName(nl, colon);
  }
  skipSpace();
  if (i_ >= n_) return fail(t, ErrKind::Eof);
  if (b_[i_] != '>') return failAt(t, i18n::T("ungültiges End-Tag </%s>", {std::string(t.Name.Raw)}));
  ++i_;
  t.Kind = TokKind::End;
  t.Line = line_;
}

// Returns true when t holds a token or an error, and false when the construct was passed over and
// Next has to go on.
bool Tokenizer::bang(Token& t) {
  std::string_view rest(b_ + i_, n_ - i_);
  // 2: rest begins with lit; 1: rest is a proper beginning of lit; 0: neither.
  auto begins = [&](std::string_view lit, bool anyCase) {
    std::size_t m = std::min(lit.size(), rest.size());
    for (std::size_t k = 0; k < m; ++k) {
      char a = rest[k];
      if (anyCase && a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (a != lit[k]) return 0;
    }
    return rest.size() >= lit.size() ? 2 : 1;
  };
  int comment = begins("<!--", false), cdata = begins("<![CDATA[", false), dtd = begins("<!DOCTYPE", true);
  if (comment == 2) {
    i_ += 4;
    if (Scan s = skipPast("-->"); s != Scan::Ok) failScan(t, s);
    // done_ is set here only if failScan has just run.
    return done_;
  }
  if (cdata == 2) {
    i_ += 9;
    std::size_t start = i_;
    std::size_t e = find(start, "]]>");
    unsigned f = 0;
    if (Scan s = check(start, e == std::string_view::npos ? n_ : e, f); s != Scan::Ok) {
      failScan(t, s);
      return true;
    }
    if (e == std::string_view::npos) {
      failScan(t, Scan::Eof);
      return true;
    }
    i_ = e + 3;
    t.Kind = TokKind::Text;
    t.Text = std::string_view(b_ + start, e - start);
    t.Flags = f & kLineEnds;  // no entities inside CDATA
    return true;
  }
  if (dtd == 2) {
    i_ += 9;
    return doctype(t);
  }
  // The input ends within one of the three openings, as in "<!DOC", so it is cut off rather than
  // wrong.
  if (comment == 1 || cdata == 1 || dtd == 1) {
    failScan(t, Scan::Eof);
    return true;
  }
  fail(t, ErrKind::Other, i18n::T("ungültige Markierung nach „<!“"));
  return true;
}

// Passes over a document type declaration, an internal subset included; nothing in it is acted on.
bool Tokenizer::doctype(Token& t) {
  std::string_view all(b_, n_);
  std::size_t k = i_;
  bool subset = false;
  // The quote character that is open, or 0. Brackets and '>' inside quotes do not count.
  char q = 0;
  while (k < n_) {
    char c = b_[k];
    if (q) {
      if (c == q) q = 0;
      ++k;
      continue;
    }
    if (subset) {
      // Comments and processing instructions are jumped over whole, since an apostrophe in one
      // would otherwise open a quote and hide the end of the declaration.
      if (all.substr(k, 4) == "<!--" || all.substr(k, 2) == "<?") {
        bool com = b_[k + 1] == '!';
        std::size_t e = all.find(com ? "-->" : "?>", k + (com ? 4 : 2));
        k = e == std::string_view::npos ? n_ : e + (com ? 3 : 2);
        continue;
      }
      if (c == ']') subset = false;
    } else if (c == '[') {
      // Within the subset a '>' only closes a single declaration, so the end is not looked for
      // until ']' has been passed.
      subset = true;
    } else if (c == '>') {
      break;
    }
    if (c == '"' || c == '\'') q = c;
    ++k;
  }
  unsigned f = 0;
  // The loop above only looked for the end; this single pass validates the stretch and counts its
  // lines. The flags are dropped, as no text comes of it.
  if (Scan s = check(i_, std::min(k, n_), f); s != Scan::Ok) {
    failScan(t, s);
    return true;
  }
  if (k >= n_) {
    failScan(t, Scan::Eof);
    return true;
  }
  i_ = k + 1;
  return false;
}

// Loops until a construct yields a token, so comments, processing instructions and doctypes never
// reach the caller. In "<x>a</x>" the calls give a start tag at 0, text at 3 and an end tag at 4,
// then the end on each further call.
void Tokenizer::Next(Token& t) {
  t.SelfClosing = false;
  t.Expected = false;
  t.Name = {};
  t.Text = {};
  t.Flags = 0;
  for (;;) {
    if (done_) {
      t.Kind = doneKind_;
      t.Err = doneErr_;
      t.ErrText = doneText_;
      t.Line = line_;
      return;
    }
    if (i_ >= n_) {
      done_ = true;
      doneKind_ = TokKind::Eof;
      // Goes round once more so that the branch above reports the end.
      continue;
    }
    // Set anew for each construct, so a token does not include what was skipped before it.
    t.Begin = i_;
    if (b_[i_] != '<') return text(t);
    if (i_ + 1 >= n_) return failScan(t, Scan::Eof);
    char c = b_[i_ + 1];
    if (c == '/') return endTag(t);
    if (c == '!') {
      if (bang(t)) return;
      continue;
    }
    if (c == '?') {
      i_ += 2;
      if (Scan s = skipPast("?>"); s != Scan::Ok) return failScan(t, s);
      continue;
    }
    return startTag(t);
  }
}

}  // namespace blv::xmlx::internal
