/*
 * Splits a mail entity into header fields and a body, looks fields up by name and turns a mail
 * date into RFC 3339 text. ReadEntity takes the input line by line and reports a bad line by its
 * number. FormatDate first drops the comments, then a DateScanner walks the rest once from left to
 * right with a single position that its small readers share. A date that does not fit gives an
 * empty string, with no error text.
 */
#include <array>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "mailfile/mime.h"

namespace blv::mailfile::internal {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the same characters, so the result lives no longer than the text behind s.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// RFC 5322 field names: printable US-ASCII except the colon.
bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return false;
  }
  return true;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Line breaks may be CRLF or a bare LF, even mixed. One bad line fails the whole entity; no
// partial header is returned.
Result<Entity> ReadEntity(std::string_view data) {
  Entity e;
  std::size_t pos = 0;
  int line = 0;
  // Trimming waits until all folded lines are appended: for "Subject:" followed by " x", the blank
  // before x only then stands at the front of the value and goes. The temporary string is needed
  // because the view points into the value being replaced.
  auto finish = [&e]() {
    for (auto& f : e.Header) f.Value = std::string(trimBlanks(f.Value));
  };
  while (pos < data.size()) {
    ++line;
    std::size_t nl = data.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? data.size() : nl;
    std::string_view l = data.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? data.size() : nl + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // pos is already past this line's break, so the body starts right after it. A line holding
    // only blanks is not empty here and counts as a continuation.
    if (l.empty()) {
      e.Body = data.substr(pos);
      finish();
      return e;
    }
    if (isBlank(l.front())) {
      // Unfolding removes only the line break; the leading white space stays.
      if (e.Header.empty()) return Fail(i18n::Errorf("Kopfzeile %d ist ungültig", {line}));
      e.Header.back().Value.append(l);
      continue;
    }
    // The first colon splits the line; later ones, as in a time, stay in the value.
    std::size_t colon = l.find(':');
    if (colon == std::string_view::npos) return Fail(i18n::Errorf("Kopfzeile %d ist ungültig", {line}));
    // White space before the colon is allowed by the obsolete syntax.
    std::string_view name = l.substr(0, colon);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    if (!validFieldName(name)) return Fail(i18n::Errorf("Kopfzeile %d ist ungültig", {line}));
    e.Header.push_back(Field{std::string(name), std::string(l.substr(colon + 1))});
  }
  // Reached when the data ends without an empty line: the fields count and nothing is set as the
  // body.
  finish();
  return e;
}

// The first match wins. A missing field and a field with an empty value both give an empty view.
// The view points into header, which must stay unchanged while it is used.
std::string_view FieldValue(const std::vector<Field>& header, std::string_view name) {
  for (const auto& f : header) {
    if (EqualFold(f.Name, name)) return f.Value;
  }
  return {};
}

namespace {

// Reads RFC 5322 date-times (with the obsolete forms: two- and three-digit years, named zones,
// comments) from text with comments already removed.
class DateScanner {
 public:
  explicit DateScanner(std::string_view s) : s_(s) {}

  // Call it once per scanner, since the position is not reset. The weekday must be a known name
  // but is not compared with the date.
  std::string Format() {
    skipSpace();
    if (peekAlpha()) {
      std::string_view day = word();
      static constexpr std::array<std::string_view, 7> kDays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
      if (!oneOf(day, kDays)) return {};
      skipSpace();
      if (!take(',')) return {};
      skipSpace();
    }
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::size_t digits = 0;
    if (!number(day, digits, 1, 2) || !space()) return {};
    static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = oneOf(word(), kMonths);
    if (month == 0 || !space()) return {};
    if (!number(year, digits, 2, 4)) return {};
    // 24 becomes 2024, 50 becomes 1950 and a three-digit 100 becomes 2000; four digits are taken
    // as written.
    if (digits == 2) year += year < 50 ? 2000 : 1900;
    if (digits == 3) year += 1900;
    if (!space()) return {};
    if (!number(hour, digits, 2, 2) || !colon() || !number(minute, digits, 2, 2)) return {};
    // Seconds are optional. In "14:07 -0530" the search for a second colon eats the blank, so the
    // position is put back for the mandatory white space before the zone.
    std::size_t save = pos_;
    skipSpace();
    if (take(':')) {
      skipSpace();
      if (!number(second, digits, 2, 2)) return {};
    } else {
      pos_ = save;
    }
    if (!space()) return {};
    int offset = 0;
    if (!zone(offset)) return {};
    skipSpace();
    if (pos_ != s_.size()) return {};

    using namespace std::chrono;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(day))};
    // ok() rejects days the month lacks, such as 29 February 2023. Second 60 is let through for
    // leap seconds.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return {};
    std::string zoneText = "Z";
    if (offset != 0) {
      // The sign is split off first so that division and remainder work on a positive number: -330
      // gives 330, then 05 and 30.
      int a = offset < 0 ? -offset : offset;
      zoneText = fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', a / 60, a % 60);
    }
    // The clock time stays as the mail gave it; nothing is converted to UTC.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", year, month, day, hour, minute, second, zoneText);
  }

 private:
  bool peekAlpha() const { return pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_])); }

  void skipSpace() {
    while (pos_ < s_.size() && (isBlank(s_[pos_]) || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }

  // At least one white-space character.
  bool space() {
    std::size_t start = pos_;
    skipSpace();
    return pos_ > start;
  }

  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A colon, with optional white space around it (obsolete syntax).
  bool colon() {
    skipSpace();
    bool ok = take(':');
    skipSpace();
    return ok;
  }

  std::string_view word() {
    std::size_t start = pos_;
    while (peekAlpha()) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // Reads one digit more than allowed, so that "123" with a maximum of two is seen as too long and
  // not cut to 12. The cap also keeps out far from overflow.
  bool number(int& out, std::size_t& digits, std::size_t minDigits, std::size_t maxDigits) {
    std::size_t start = pos_;
    out = 0;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && pos_ - start < maxDigits + 1) {
      out = out * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    digits = pos_ - start;
    return digits >= minDigits && digits <= maxDigits;
  }

  // The index (1-based) of w in names, compared without regard to case; 0 when absent.
  template <std::size_t N>
  static int oneOf(std::string_view w, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (EqualFold(w, names[i])) return static_cast<int>(i + 1);
    }
    return 0;
  }

  // "+hhmm" / "-hhmm" or an obsolete zone name; offset in minutes east of UTC.
  bool zone(int& offset) {
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
      bool minus = s_[pos_] == '-';
      ++pos_;
      int v = 0;
      std::size_t digits = 0;
      if (!number(v, digits, 4, 4)) return false;
      // "+0530" is read as 530, which splits into 5 hours and 30 minutes, so 330.
      int h = v / 100, m = v % 100;
      if (h > 23 || m > 59) return false;
      offset = (minus ? -1 : 1) * (h * 60 + m);
      return true;
    }
    std::string_view name = word();
    struct Named {
      std::string_view name;
      int hours;
    };
    static constexpr std::array<Named, 10> kZones{{{"ut", 0}, {"gmt", 0}, {"est", -5}, {"edt", -4}, {"cst", -6},
                                                   {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}}};
    for (const auto& z : kZones) {
      if (EqualFold(name, z.name)) {
        offset = z.hours * 60;
        return true;
      }
    }
    // Military zones carry no reliable offset and count as -0000.
    if (name.size() == 1 && std::tolower(static_cast<unsigned char>(name[0])) != 'j') {
      offset = 0;
      return true;
    }
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// value without RFC 5322 comments; nullopt when a comment is not closed or nested too deep.
std::optional<std::string> stripComments(std::string_view value) {
  constexpr int kMaxDepth = 16;
  std::string out;
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // A backslash in a comment hides the next character, so "\)" does not close it. Outside
    // comments it is copied like other text.
    if (depth > 0 && c == '\\') {
      ++i;
      continue;
    }
    if (c == '(') {
      if (++depth > kMaxDepth) return std::nullopt;
      continue;
    }
    if (c == ')') {
      if (depth == 0) return std::nullopt;
      // An outermost comment leaves one blank, so "14:07:09(x)+0100" still has white space before
      // the zone.
      if (--depth == 0) out.push_back(' ');
      continue;
    }
    if (depth == 0) out.push_back(c);
  }
  if (depth != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string FormatDate(std::string_view value) {
  // The scanner only holds a view, so the stripped text must stay in a named variable until Format
  // returns.
  auto text = stripComments(value);
  if (!text) return {};
  return DateScanner(*text).Format();
}

}  // namespace blv::mailfile::internal
