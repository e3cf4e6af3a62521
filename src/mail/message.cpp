/*
 * Turns a Message into the complete bytes of a MIME mail, with CR LF line ends throughout the
 * structure it writes. Message::Bytes refuses missing or line-breaking addresses before it builds
 * anything, then appends headers, the quoted-printable text and the Base64 attachments to one
 * buffer. Long headers are first cut into pieces, which are plain words, encoded words or
 * addresses, and writeFolded decides where lines break between them. Bcc addresses are checked too
 * but appear only in Recipients, not in the written headers. Random bytes and the clock come from
 * replaceable sources that share one mutex.
 */
#include "mail/message.h"

#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mutex>
#include <random>

#include "base/base64.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "mail/internal.h"

namespace blv::mail {

namespace {

constexpr std::string_view kCRLF = "\r\n";
// Longest header line in octets, line end excluded (RFC 5322 2.1.1).
constexpr std::size_t kMaxLine = 998;
// Longest encoded word (RFC 2047 2).
constexpr std::size_t kMaxWord = 75;
constexpr std::string_view kHex = "0123456789ABCDEF";

// Guards both sources below and is held while they run. It is not recursive, so a source must not
// call now, randomID or the setters, or it would deadlock.
std::mutex seamMu;
std::function<void(unsigned char*, std::size_t)> randomSource;
std::function<std::chrono::system_clock::time_point()> clockSource;

bool printableASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// Length of the character starting at s[i]: a valid UTF-8 sequence, else one byte.
std::size_t charLen(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xC3 starts with 110 and so announces two bytes. A
  // stray continuation byte counts as one.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // The length test comes before the UTF-8 check, so a sequence cut off at the end of the text
  // counts as single bytes.
  if (n == 1 || i + n > s.size() || !ValidUTF8(s.substr(i, n))) return 1;
  return n;
}

// Gives the upper-case form used in Q-encoded words, such as "=E4" for byte 0xE4.
void appendHex(std::string& out, unsigned char c) {
  out += '=';
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// name ": " and the pieces joined by sep; when the line would pass 998 octets, the blank that
// ends sep becomes a fold (CR LF blank) before the piece that would pass the limit.
void writeFolded(std::string& buf, std::string_view name, const std::vector<std::string>& pieces,
                 std::string_view sep) {
  // sep must end in a blank, since a fold drops its last character and starts the next line with
  // one. At line length 990, the separator ", " and a piece of 10 octets would reach 1002, so the
  // comma stays, the line ends and the piece follows the fold. A piece is not split, even if it is
  // longer than the limit.
  buf += name;
  buf += ": ";
  std::size_t line = name.size() + 2;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      if (line + sep.size() + pieces[i].size() > kMaxLine) {
        buf += sep.substr(0, sep.size() - 1);
        buf += "\r\n ";
        // The blank that opens the folded line counts as its first octet.
        line = 1;
      } else {
        buf += sep;
        line += sep.size();
      }
    }
    buf += pieces[i];
    line += pieces[i].size();
  }
  buf += kCRLF;
}

// Q-encoded words ("=?utf-8?q?…?=") of at most 75 characters, cut between whole characters.
std::vector<std::string> qWords(std::string_view s) {
  constexpr std::string_view open = "=?utf-8?q?", close = "?=";
  // 75 less 10 and 2 leaves 63 characters for the encoded text.
  const std::size_t room = kMaxWord - open.size() - close.size();
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = charLen(s, i);
    // Holds one whole character in encoded form, such as "=C3=BC" for ü, so that the cut below
    // cannot fall between its bytes.
    std::string enc;
    for (std::size_t k = i; k < i + n; ++k) {
      auto c = static_cast<unsigned char>(s[k]);
      // An underscore stands for a blank in Q-encoding, which is why a real underscore is written
      // in hexadecimal.
      if (c == ' ')
        enc += '_';
      else if (c > 0x20 && c < 0x7f && c != '=' && c != '?' && c != '_')
        enc += static_cast<char>(c);
      else
        appendHex(enc, c);
    }
    if (!cur.empty() && cur.size() + enc.size() > room) {
      words.push_back(fmt::format("{}{}{}", open, cur, close));
      cur.clear();
    }
    cur += enc;
    i += n;
  }
  // An empty text still gives one word with nothing in it.
  if (!cur.empty() || words.empty()) words.push_back(fmt::format("{}{}{}", open, cur, close));
  return words;
}

// Base64 encoded words ("=?utf-8?b?…?=") of at most 75 characters, cut between whole characters.
std::vector<std::string> bWords(std::string_view s) {
  constexpr std::string_view open = "=?utf-8?b?", close = "?=";
  // 60 Base64 characters carry 45 bytes.
  constexpr std::size_t room = (kMaxWord - 12) / 4 * 3;
  std::vector<std::string> words;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    std::size_t n = charLen(s, i);
    // start marks the first byte not yet written. With two-byte letters, 22 fill 44 bytes and the
    // 23rd would make 46, over the 45 allowed, so it opens the next word.
    if (i + n - start > room) {
      words.push_back(fmt::format("{}{}{}", open, EncodeBase64(s.substr(start, i - start)), close));
      start = i;
    }
    i += n;
  }
  words.push_back(fmt::format("{}{}{}", open, EncodeBase64(s.substr(start)), close));
  return words;
}

// Shared by encodeSubject and Message::Bytes, so both encode a subject alike. White space, line
// breaks included, is first reduced to single blanks, so a subject cannot bring in a header of its
// own.
std::vector<std::string> subjectPieces(std::string_view subject) {
  std::string line = oneLine(subject);
  if (printableASCII(line)) {
    // Words are folded at their blanks; a word too long for any line goes encoded instead.
    std::vector<std::string> words;
    bool fits = true;
    for (std::string_view w : Words(line)) {
      // One word above 988 octets sends the whole subject to qWords.
      if (w.size() + 10 > kMaxLine) fits = false;
      words.emplace_back(w);
    }
    if (fits) {
      // An empty subject becomes one empty piece, so callers get at least one.
      if (words.empty()) words.emplace_back();
      return words;
    }
  }
  return qWords(line);
}

bool tokenChar(unsigned char c) {
  // The range test also keeps out 0, which strchr would find as the end of its string.
  return c > 0x20 && c < 0x7f && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!tokenChar(c)) return false;
  return true;
}

// "; " name "=" value by the MIME rules: a token bare, other printable ASCII quoted, anything
// else in the RFC 2231 extended form.
std::string param(std::string_view name, std::string_view value) {
  // For the name filename, a.pdf gives "; filename=a.pdf", a value with a blank is put in quotes,
  // and ü.pdf gives "; filename*=utf-8''%C3%BC.pdf". An empty value is no token and becomes a pair
  // of quotes.
  std::string out = fmt::format("; {}", AsciiLower(name));
  if (isToken(value)) return fmt::format("{}={}", out, value);
  if (printableASCII(value)) {
    out += "=\"";
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + '"';
  }
  out += "*=utf-8''";
  for (unsigned char c : value) {
    // These three have a meaning of their own in the extended form, so they are percent-encoded
    // although a token may hold them.
    if (tokenChar(c) && c != '*' && c != '\'' && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string dateHeader(std::chrono::system_clock::time_point t) {
  // Fixed English names, because the header must not depend on the program's locale.
  static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  // The offset is taken in minutes and its sign split off before the division: -12600 seconds give
  // -210, then "-", 3 and 30, written "-0330".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", days[tm.tm_wday % 7], tm.tm_mday,
                     months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60,
                     off % 60);
}

// The explicit length 3 is needed; without it the literal would end at its NUL and the search
// would miss that character.
bool hasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

Result<void> checkAddress(std::string_view a) {
  if (!hasLineBreakOrNul(a)) return {};
  // The copy shown in the error has blanks for the offending characters, so the message stays on
  // one line.
  std::string shown(a);
  for (char& c : shown)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return Fail(i18n::Errorf("ungültige E-Mail-Adresse in „%s“", {shown}));
}

// Base64 in lines of 76 characters, each ending in CR LF; empty data gives one empty line.
// Encoded a piece at a time (57 bytes make one line), so no second copy of the whole is held.
void writeBase64Lines(std::string& buf, std::string_view data) {
  if (data.empty()) {
    buf += kCRLF;
    return;
  }
  // A multiple of 57 is also a multiple of 3, so each full piece encodes without padding into
  // exactly 1024 lines of 76 characters and the joints do not show.
  constexpr std::size_t piece = 57 * 1024;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    std::string enc = EncodeBase64(data.substr(at, piece));
    for (std::size_t i = 0; i < enc.size(); i += 76) {
      buf.append(enc, i, 76);
      buf += kCRLF;
    }
  }
}

}  // namespace

namespace testing {

void SetRandom(std::function<void(unsigned char*, std::size_t)> source) {
  std::lock_guard lock(seamMu);
  randomSource = std::move(source);
}

void SetClock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(seamMu);
  clockSource = std::move(clock);
}

}  // namespace testing

// Holds the lock during the call, so SetClock cannot replace the function while it runs.
std::chrono::system_clock::time_point now() {
  std::lock_guard lock(seamMu);
  return clockSource ? clockSource() : std::chrono::system_clock::now();
}

std::string randomID() {
  std::array<unsigned char, 12> b{};
  {
    std::lock_guard lock(seamMu);
    if (randomSource) {
      // A replaced source wins. Otherwise OpenSSL supplies the 12 bytes, and std::random_device
      // steps in if it reports failure.
      randomSource(b.data(), b.size());
    } else if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
      std::random_device rd;
      for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
  }
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

std::string oneLine(std::string_view text) { return fmt::to_string(fmt::join(Words(text), " ")); }

std::string domainOf(std::string_view address) {
  // Searches from the end because a quoted local part may itself contain "@".
  auto at = address.rfind('@');
  if (at == address.npos || at + 1 == address.size()) return "belvaro.invalid";
  return std::string(address.substr(at + 1));
}

std::string headerAddr(std::string_view name, std::string_view address) {
  std::string angle = fmt::format("<{}>", address);
  if (name.empty()) return angle;
  std::string out;
  if (printableASCII(name)) {
    out += '"';
    for (char c : name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  } else {
    // Readers drop the blank between neighbouring encoded words, so the name comes back in one
    // piece. bWords returns at least one word, so there is a trailing blank to remove.
    for (const std::string& w : bWords(name)) {
      out += w;
      out += ' ';
    }
    out.pop_back();
  }
  return out + ' ' + angle;
}

std::string encodeSubject(std::string_view subject) {
  std::string out;
  for (const std::string& p : subjectPieces(subject)) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Splits at CR LF only; a CR or LF standing alone is data and comes out as "=0D" or "=0A".
std::string quotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(kCRLF, start);
    std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
    std::size_t col = 0;
    char tok[3];
    for (std::size_t j = 0; j < line.size(); ++j) {
      auto c = static_cast<unsigned char>(line[j]);
      bool last = j + 1 == line.size();
      std::size_t n = 1;
      // A blank or tab at the end of a line falls through to the hexadecimal form, since mail
      // transport may strip trailing white space.
      if ((c == ' ' || c == '\t') && !last) {
        tok[0] = static_cast<char>(c);
      } else if (c >= 33 && c <= 126 && c != '=') {
        tok[0] = static_cast<char>(c);
      } else {
        tok[0] = '=';
        tok[1] = kHex[c >> 4];
        tok[2] = kHex[c & 0xf];
        n = 3;
      }
      // A soft break needs one column for its "=", except after the line's last token.
      if (col + n > (last ? 76u : 75u)) {
        // The break comes before the whole token, so an escape is not torn apart: at column 74
        // three more characters would reach 77, so they move to a new line.
        out += "=\r\n";
        col = 0;
      }
      out.append(tok, n);
      col += n;
    }
    // Stops before adding a line end, so the result ends in CR LF only if the text did.
    if (end == text.npos) break;
    out += kCRLF;
    start = end + 2;
  }
  return out;
}

void writeText(std::string& buf, std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CR LF pair here, and the next line of the loop puts one before every LF.
    // Thus "a\r\nb" and "a\nb" give the same result, while a lone CR is kept and later encoded.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') lines += '\r';
    lines += text[i];
  }
  buf += "Content-Type: text/plain; charset=utf-8\r\n";
  buf += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  buf += quotedPrintable(lines);
  buf += kCRLF;
}

std::string mediaType(std::string_view type, std::string_view name, std::string_view value) {
  auto slash = type.find('/');
  // A second slash or a parameter already in the type fails isToken, so "text/plain; charset=x"
  // gives an empty result.
  if (slash == type.npos || !isToken(type.substr(0, slash)) || !isToken(type.substr(slash + 1))) return {};
  return AsciiLower(type) + param(name, value);
}

Result<std::string> Message::Bytes(std::chrono::system_clock::time_point t) const {
  if (From.empty()) return Fail(i18n::MakeError("Absenderadresse fehlt"));
  if (To.empty() && Cc.empty() && Bcc.empty()) return Fail(i18n::MakeError("kein Empfänger angegeben"));
  // No line break may reach a header or an SMTP command.
  for (const auto* list : {&To, &Cc, &Bcc})
    for (const std::string& a : *list)
      if (auto ok = checkAddress(a); !ok) return Fail(ok.error());
  for (std::string_view a : {std::string_view(From), std::string_view(ReplyTo)})
    if (auto ok = checkAddress(a); !ok) return Fail(ok.error());

  // Only an estimate to avoid regrowing the buffer; a wrong one costs time, not correctness. Each
  // 57 bytes of attachment become 76 characters plus CR LF, hence 78.
  std::size_t size = Body.size() * 5 / 4 + 1024;
  for (const Attachment& a : Attachments) size += a.Data.size() / 57 * 78 + 80 + a.Name.size() * 6 + 256;
  std::string buf;
  buf.reserve(size);

  std::vector<std::string> from;
  {
    std::string mailbox = headerAddr(FromName, From);
    // Encoded words and the address may be folded apart; a quoted name stays whole.
    if (FromName.empty() || printableASCII(FromName)) {
      from.push_back(mailbox);
    } else {
      from = bWords(FromName);
      from.push_back(fmt::format("<{}>", From));
    }
  }
  writeFolded(buf, "From", from, " ");
  // The addresses go in exactly as stored, which is why line breaks were refused above.
  if (!To.empty()) writeFolded(buf, "To", To, ", ");
  if (!Cc.empty()) writeFolded(buf, "Cc", Cc, ", ");
  if (!ReplyTo.empty()) buf += fmt::format("Reply-To: {}\r\n", ReplyTo);
  writeFolded(buf, "Subject", subjectPieces(Subject), " ");
  buf += fmt::format("Date: {}\r\n", dateHeader(t));
  buf += fmt::format("Message-ID: <{}@{}>\r\n", randomID(), domainOf(From));
  buf += "MIME-Version: 1.0\r\nX-Mailer: Belvaro\r\n";
  // Drawn even when there are no attachments, and after the Message-ID, so a fixed random source
  // always serves the two in this order. The prefix and hexadecimal digits form a token that needs
  // no quotes in the header.
  std::string boundary = "blv-" + randomID();

  if (Attachments.empty()) {
    writeText(buf, Body);
    return buf;
  }
  buf += fmt::format("Content-Type: multipart/mixed; boundary={}\r\n\r\n", boundary);
  buf += "Diese Nachricht hat Anhänge im MIME-Format.\r\n";
  // The leading CR LF belongs to the delimiter, not to the part before it, so attachments and text
  // do not gain a line. What stands before the first delimiter is a preamble that MIME readers
  // skip.
  std::string delimiter = fmt::format("\r\n--{}\r\n", boundary);
  buf += delimiter;
  writeText(buf, Body);
  for (const Attachment& a : Attachments) {
    buf += delimiter;
    buf += fmt::format("Content-Type: {}\r\n", mediaType(a.Mime.empty() ? "application/octet-stream" : a.Mime,
                                                         "name", a.Name));
    buf += fmt::format("Content-Disposition: attachment{}\r\n", param("filename", a.Name));
    buf += "Content-Transfer-Encoding: base64\r\n\r\n";
    writeBase64Lines(buf, a.Data);
  }
  // The two hyphens after the boundary mark the end of the last part.
  buf += fmt::format("\r\n--{}--\r\n", boundary);
  return buf;
}

// Lists To, then Cc, then Bcc; an address that occurs twice is kept twice.
std::vector<std::string> Message::Recipients() const {
  std::vector<std::string> all;
  all.reserve(To.size() + Cc.size() + Bcc.size());
  for (const auto* list : {&To, &Cc, &Bcc}) all.insert(all.end(), list->begin(), list->end());
  return all;
}

}  // namespace blv::mail
