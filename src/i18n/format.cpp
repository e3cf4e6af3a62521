/*
 * Turns printf-style templates and typed arguments into text, following the conventions of Go's
 * fmt, and reports mistakes inside the output instead of throwing. Parse cuts the template into
 * literal pieces and directives. Sprintf walks these pieces, handing one argument to each
 * directive that needs one, and formatArg picks a formatter by the argument's type and the verb.
 * Verbs and WrappedError run the same parser, so they see the directives exactly as Sprintf does.
 * Text is measured in code points rather than bytes when it is padded or cut.
 */
#include "i18n/format.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "i18n/internal.h"

namespace blv::i18n {

namespace internal {

namespace {

// Widths and precisions above this are refused, so a format cannot ask for huge padding.
constexpr int kMaxWidth = 1'000'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at format[i]; false when the number exceeds kMaxWidth.
bool readNumber(std::string_view format, std::size_t& i, int& out) {
  bool ok = true;
  out = 0;
  for (; i < format.size() && isDigit(format[i]); ++i) {
    if (ok) out = out * 10 + (format[i] - '0');
    // Checked after each digit, so out stays near ten times kMaxWidth at most and the int cannot
    // overflow. The loop still runs to the last digit of a refused number; otherwise the leftover
    // digits would be taken for the verb. With no digits at all the result is 0 and true, so "%.f"
    // means precision 0.
    if (out > kMaxWidth) ok = false;
  }
  if (!ok) out = -1;
  return ok;
}

// Decodes the character at s[i]: its code point (negative for a byte that is not valid UTF-8)
// and its length in bytes (1 for an invalid byte).
std::pair<UChar32, std::size_t> decode(std::string_view s, std::size_t i) {
  // Needs i < s.size(). Capping the length at one character's maximum also keeps the cast to
  // int32_t in range for very long texts.
  int32_t n = static_cast<int32_t>(std::min<std::size_t>(s.size() - i, U8_MAX_LENGTH));
  int32_t k = 0;
  UChar32 c;
  U8_NEXT(s.data() + i, k, n, c);
  // U8_NEXT may step over several bytes of a broken sequence. Going back to one byte lets callers
  // count and escape each bad byte separately.
  if (c < 0) k = 1;
  return {c, static_cast<std::size_t>(k)};
}

}  // namespace

// Splits the format into alternating work for Sprintf: "a %-5d" gives the literal "a " and a
// directive with minus set, width 5 and verb "d". Nothing is rejected here; faults are recorded in
// the directive for Sprintf to report.
std::vector<Piece> Parse(std::string_view format) {
  std::vector<Piece> out;
  std::size_t i = 0;
  while (i < format.size()) {
    std::size_t pct = format.find('%', i);
    if (pct != i) {
      std::size_t end = pct == std::string_view::npos ? format.size() : pct;
      out.push_back(Piece{false, format.substr(i, end - i), {}});
      i = end;
      continue;
    }
    Directive d;
    std::size_t j = i + 1;
    // Only '-' and '0' are flags, in any order and number. Another sign ends the loop and becomes
    // the verb itself: "%+d" is a directive with verb "+" followed by the literal "d".
    for (; j < format.size(); ++j) {
      if (format[j] == '-') {
        d.minus = true;
      } else if (format[j] == '0') {
        d.zero = true;
      } else {
        break;
      }
    }
    if (d.minus) d.zero = false;  // zero padding only on the left
    if (j < format.size() && isDigit(format[j])) d.badWidth = !readNumber(format, j, d.width);
    if (j < format.size() && format[j] == '.') {
      ++j;
      d.badPrec = !readNumber(format, j, d.prec);
    }
    // A format that ends early leaves the verb empty, which Sprintf reports as NOVERB. Otherwise
    // the verb is a whole character, so a multi-byte one is not split between this piece and the
    // next literal.
    if (j < format.size()) {
      std::size_t n = decode(format, j).second;
      d.verb = format.substr(j, n);
      j += n;
    }
    d.text = format.substr(i, j - i);
    out.push_back(Piece{true, {}, d});
    i = j;
  }
  return out;
}

// Returns whole directives in order, flags and width included, so "%5d" and "%d" compare as
// different. Unknown verbs are dropped, which keeps a plain percent sign in prose, as in "100 %
// sure", from counting as a directive; "%%" is kept.
std::vector<std::string> Verbs(std::string_view text) {
  static constexpr std::string_view kKnown = "sdvqwxXf%";
  std::vector<std::string> out;
  for (const Piece& p : Parse(text)) {
    if (!p.isDirective || p.d.verb.size() != 1) continue;
    if (kKnown.find(p.d.verb[0]) == std::string_view::npos) continue;
    out.emplace_back(p.d.text);
  }
  return out;
}

}  // namespace internal

namespace {

using internal::decode;
using internal::Directive;

// Number of characters (code points; invalid bytes count one each).
std::size_t charCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode(s, i).second) ++n;
  return n;
}

// The first n characters of s.
std::string_view firstChars(std::string_view s, std::size_t n) {
  // Stops at a character boundary, so the cut cannot split a UTF-8 sequence. A text shorter than n
  // comes back whole.
  std::size_t i = 0;
  for (; i < s.size() && n > 0; --n) i += decode(s, i).second;
  return s.substr(0, i);
}

// Appends text padded with blanks to the directive's width in characters.
void pad(std::string& out, std::string_view text, const Directive& d) {
  std::size_t n = charCount(text);
  // The comparison comes before the subtraction because the sizes are unsigned. A refused width is
  // -1 and so pads nothing.
  std::size_t fill = d.width > 0 && static_cast<std::size_t>(d.width) > n ? d.width - n : 0;
  if (!d.minus) out.append(fill, ' ');
  out.append(text);
  if (d.minus) out.append(fill, ' ');
}

// Appends sign and digits, zero-padded to the width when the directive asks for it.
void padNumber(std::string& out, bool negative, std::string_view digits, const Directive& d) {
  // Zeros go between sign and digits: -5 with "%04d" gives "-005". Parse has already cleared zero
  // when minus is set, so left-aligned numbers take the blank padding below.
  if (d.zero && d.width > 0) {
    std::size_t len = digits.size() + (negative ? 1 : 0);
    std::size_t fill = static_cast<std::size_t>(d.width) > len ? d.width - len : 0;
    if (negative) out += '-';
    out.append(fill, '0');
    out.append(digits);
    return;
  }
  std::string s = negative ? "-" : "";
  s.append(digits);
  pad(out, s, d);
}

void upperHex(std::string& s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
}

void formatInt(std::string& out, int64_t v, int base, bool upper, const Directive& d) {
  bool negative = v < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64_t, whose
  // negation would overflow as a signed value.
  uint64_t mag = negative ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, res.ptr);
  if (upper) upperHex(digits);
  // For integers the precision is a minimum digit count, and it switches zero padding off: 7 with
  // "%05.3d" gives "  007". Zero with precision 0 prints no digits, only the padding.
  if (d.prec >= 0) {
    if (d.prec == 0 && mag == 0) digits.clear();
    if (digits.size() < static_cast<std::size_t>(d.prec)) digits.insert(0, d.prec - digits.size(), '0');
    std::string s = negative ? "-" : "";
    pad(out, s + digits, d);
    return;
  }
  padNumber(out, negative, digits, d);
}

// Infinity and NaN as "+Inf", "-Inf", "NaN"; empty for finite values.
std::string_view special(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return {};
}

// Shortest text that reads back as v: plain decimal, or exponent form when the exponent is
// below -4 or at least 6 ("1e+06", "1.5e-05").
std::string shortestFloat(double v) {
  // Needs a finite v, which formatFloat ensures, since the exponent is read back from the
  // scientific text. 100000 has exponent 5 and prints as "100000"; 1500000 has exponent 6 and
  // stays "1.5e+06".
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, sci.ptr);
  int exp = 0;
  std::string_view e = s.substr(s.find('e') + 1);
  // std::from_chars does not accept a leading plus sign and would leave exp at 0.
  if (!e.empty() && e[0] == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(s);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

void formatFloat(std::string& out, double v, bool shortest, const Directive& d) {
  // Non-finite values are padded with blanks even when the zero flag is set, so no zeros appear
  // before "NaN" or "+Inf".
  if (auto sp = special(v); !sp.empty()) {
    pad(out, sp, d);
    return;
  }
  std::string s;
  if (shortest) {
    s = shortestFloat(v);
  } else {
    // Room for the largest double (309 digits) and the bounded precision.
    std::string buf(400 + static_cast<std::size_t>(d.prec < 0 ? 6 : d.prec), '\0');
    // A missing or refused precision is negative and falls back to 6 decimals. kMaxWidth bounds
    // the precision and therefore the buffer size.
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                           d.prec < 0 ? 6 : d.prec);
    s.assign(buf.data(), r.ptr);
  }
  // The sign is taken from the text, not from v < 0, so negative zero keeps its minus.
  bool negative = !s.empty() && s[0] == '-';
  padNumber(out, negative, std::string_view(s).substr(negative ? 1 : 0), d);
}

// Writes exactly the given number of lowercase digits, highest first, with leading zeros: 0xe4
// with 4 digits gives "00e4".
void appendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 0xF];
}

// Printable as Go counts it: letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool printable(UChar32 c) {
  if (c == ' ') return true;
  constexpr uint32_t kMask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(c) & kMask) != 0;
}

// A double-quoted text with Go's escapes: \" \\ \a \b \f \n \r \t \v, \xHH for other control
// characters and invalid bytes, \uHHHH and \UHHHHHHHH for other unprintable characters.
std::string quote(std::string_view s) {
  std::string q = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto [c, n] = decode(s, i);
    // The code point is negative here, so the escape is built from the raw byte.
    if (c < 0) {
      q += "\\x";
      appendHex(q, static_cast<unsigned char>(s[i]), 2);
    } else if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (printable(c)) {
      q.append(s.substr(i, n));
    } else {
      switch (c) {
        case '\a': q += "\\a"; break;
        case '\b': q += "\\b"; break;
        case '\f': q += "\\f"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        case '\v': q += "\\v"; break;
        default:
          if (c < ' ' || c == 0x7F) {
            q += "\\x";
            appendHex(q, static_cast<uint32_t>(c), 2);
          } else if (c < 0x10000) {
            q += "\\u";
            appendHex(q, static_cast<uint32_t>(c), 4);
          } else {
            q += "\\U";
            appendHex(q, static_cast<uint32_t>(c), 8);
          }
      }
    }
    i += n;
  }
  q += '"';
  return q;
}

// Works on bytes, not characters: "ä" in UTF-8 gives "c3a4".
std::string hexBytes(std::string_view s, bool upper) {
  std::string out;
  for (unsigned char c : s) appendHex(out, c, 2);
  if (upper) upperHex(out);
  return out;
}

// Visitor giving Go's type names for the notes in the output. std::visit needs it to accept every
// type an Arg can hold, so a new type needs an overload here and a branch in formatArg.
struct TypeName {
  std::string_view operator()(const std::string&) const { return "string"; }
  std::string_view operator()(int64_t) const { return "int"; }
  std::string_view operator()(double) const { return "float64"; }
  std::string_view operator()(bool) const { return "bool"; }
  std::string_view operator()(const Error&) const { return "error"; }
};

// Declared early because formatArg, badVerb and typed call each other. The recursion ends because
// typed uses the verb "v", which formatArg accepts for each type it handles.
void formatArg(std::string& out, const Directive& d, const Arg& a);

// "type=value" with the value in its default form, for the bad-verb and extra-argument notes.
std::string typed(const Arg& a) {
  std::string s(std::visit(TypeName{}, a.Value()));
  s += '=';
  formatArg(s, Directive{.text = "%v", .verb = "v"}, a);
  return s;
}

// Replaces the value with a visible note: the text x under "%d" gives "%!d(string=x)". Width and
// precision are not applied.
void badVerb(std::string& out, const Directive& d, const Arg& a) {
  out += "%!";
  out.append(d.verb);
  out += '(';
  out += typed(a);
  out += ')';
}

void formatText(std::string& out, std::string_view s, const Directive& d, char verb) {
  switch (verb) {
    case 'q':
      // The precision cuts the text before quoting, so the quotes and escapes are not counted:
      // "abc" with "%.2q" gives "ab" in quotes. The hex verbs ignore the precision.
      pad(out, quote(d.prec >= 0 ? firstChars(s, d.prec) : s), d);
      return;
    case 'x':
    case 'X':
      pad(out, hexBytes(s, verb == 'X'), d);
      return;
    default:
      pad(out, d.prec >= 0 ? firstChars(s, d.prec) : s, d);
  }
}

void formatArg(std::string& out, const Directive& d, const Arg& a) {
  // A multi-byte verb becomes '\0', which matches no branch below and so ends in badVerb.
  char verb = d.verb.size() == 1 ? d.verb[0] : '\0';
  const auto& v = a.Value();
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
      return formatText(out, *s, d, verb);
    }
  } else if (const auto* e = std::get_if<Error>(&v)) {
    if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'w' || verb == 'x' || verb == 'X') {
      return formatText(out, e->Message(), d, verb);
    }
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    if (verb == 'v' || verb == 'd') return formatInt(out, *i, 10, false, d);
    if (verb == 'x' || verb == 'X') return formatInt(out, *i, 16, verb == 'X', d);
  } else if (const auto* f = std::get_if<double>(&v)) {
    if (verb == 'v' || verb == 'f') return formatFloat(out, *f, verb == 'v', d);
  } else if (const auto* b = std::get_if<bool>(&v)) {
    if (verb == 'v') return pad(out, *b ? "true" : "false", d);
  }
  badVerb(out, d, a);
}

}  // namespace

std::string Sprintf(std::string_view format, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t argi = 0;
  for (const auto& p : internal::Parse(format)) {
    if (!p.isDirective) {
      out.append(p.literal);
      continue;
    }
    const Directive& d = p.d;
    if (d.verb.empty()) {
      out += "%!(NOVERB)";
      continue;
    }
    // The notes do not stop the directive: 5 with "%2000000d" gives "%!(BADWIDTH)5", and the
    // argument is still used up.
    if (d.badWidth) out += "%!(BADWIDTH)";
    if (d.badPrec) out += "%!(BADPREC)";
    if (d.verb == "%") {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out.append(d.verb);
      out += "(MISSING)";
      continue;
    }
    formatArg(out, d, args[argi++]);
  }
  // Leftover arguments are listed rather than dropped: "%d" with 1 and the text a gives "1%!(EXTRA
  // string=a)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += typed(args[k]);
    }
    out += ')';
  }
  return out;
}

std::optional<Error> WrappedError(std::string_view format, const std::vector<Arg>& args) {
  std::size_t argi = 0;
  for (const auto& p : internal::Parse(format)) {
    // Skips the same directives for which Sprintf takes no argument, so argi stays in step with
    // it. In "%s: %w" the error is therefore looked up at index 1.
    if (!p.isDirective || p.d.verb.empty() || p.d.verb == "%") continue;
    std::size_t k = argi++;
    // The search goes on past a "%w" whose argument is absent or not an Error, so the result is
    // the first one that really holds an error.
    if (p.d.verb != "w" || k >= args.size()) continue;
    if (const auto* e = std::get_if<Error>(&args[k].Value())) return *e;
  }
  return std::nullopt;
}

}  // namespace blv::i18n
