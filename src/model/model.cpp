/*
 * Reads date texts into a UTC time point plus the written zone offset, and answers small questions
 * about document records. ParseDate trims the text and hands it to parseForms, which gives each
 * form function a Scan of its own and takes the first result that uses up the whole text. Day and
 * FormatDE add the stored offset back, so they give the day as written rather than the UTC day. A
 * text that is no date becomes an unset Date that still holds its text. Party and Delivery build
 * their IsSet on that of Address, and both AllLines overloads share one tree walk.
 */
#include "model/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/error.h"
#include "base/text.h"

namespace blv::model {

namespace c = std::chrono;

// The default branch takes Kind::Other and any integer cast to Kind, so there is a title for each
// value.
std::string Title(Kind k) {
  switch (k) {
    case Kind::Invoice: return MsgKey("Rechnung");
    case Kind::CreditNote: return MsgKey("Gutschrift");
    case Kind::Quotation: return MsgKey("Angebot");
    case Kind::DespatchAdvice: return MsgKey("Lieferschein");
    default: return MsgKey("Beleg");
  }
}

// Written as one exclusion, so Other and unknown values count as having prices.
bool HasPrices(Kind k) { return k != Kind::DespatchAdvice; }

std::string String(Severity s) {
  switch (s) {
    case Severity::Warning: return MsgKey("Warnung");
    case Severity::Error: return MsgKey("Fehler");
    default: return MsgKey("Hinweis");
  }
}

// ---- Date ----

namespace {

// A cursor over a date text; every reader consumes only on success.
struct Scan {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i == s.size(); }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Takes an absolute index and checks the bound itself, so callers may look past the end and
  // simply get false.
  bool isDigit(std::size_t k) const { return k < s.size() && s[k] >= '0' && s[k] <= '9'; }
  // Exactly n digits.
  bool num(int n, int& out) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (!isDigit(i + k)) return false;
      v = v * 10 + (s[i + k] - '0');
    }
    // The cursor and out change only after the last digit has passed, so "1-" read with n = 2
    // leaves both untouched.
    i += n;
    out = v;
    return true;
  }
  // One or two digits.
  bool num12(int& out) {
    if (!isDigit(i)) return false;
    int n = isDigit(i + 1) ? 2 : 1;
    return num(n, out);
  }
};

struct Parsed {
  // The day and time are local, as written; ParseDate subtracts the offset to get UTC.
  c::year_month_day ymd;
  c::seconds time{0};
  int32_t offset = 0;
};

std::optional<c::year_month_day> makeYMD(int y, int m, int d) {
  c::year_month_day ymd{c::year(y), c::month(static_cast<unsigned>(m)), c::day(static_cast<unsigned>(d))};
  // Refuses days the calendar lacks, such as 2023-02-29 or month 13.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// YYYY-MM-DD.
std::optional<c::year_month_day> isoDate(Scan& sc) {
  int y, m, d;
  if (!sc.num(4, y) || !sc.lit('-') || !sc.num(2, m) || !sc.lit('-') || !sc.num(2, d)) return std::nullopt;
  return makeYMD(y, m, d);
}

// "Z" or a sign with hh:mm; the offset in seconds east of UTC.
std::optional<int32_t> zone(Scan& sc) {
  if (sc.lit('Z')) return 0;
  // Zero stands for a missing sign and makes the next test fail before any digit is read.
  int sign = sc.lit('+') ? 1 : (sc.lit('-') ? -1 : 0);
  int h, m;
  if (sign == 0 || !sc.num(2, h) || !sc.lit(':') || !sc.num(2, m) || h > 23 || m > 59) return std::nullopt;
  // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
  return sign * (h * 3600 + m * 60);
}

// Thh:mm:ss with an optional fraction after "." or ",", which is dropped.
std::optional<c::seconds> timeOfDay(Scan& sc) {
  int h, m, s;
  if (!sc.lit('T') || !sc.num12(h) || !sc.lit(':') || !sc.num(2, m) || !sc.lit(':') || !sc.num(2, s)) {
    return std::nullopt;
  }
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  // The mark is skipped only when a digit follows; in "10:15:00.+01:00" it stays unread, and the
  // zone then fails on it.
  if (sc.i + 1 < sc.s.size() && (sc.s[sc.i] == '.' || sc.s[sc.i] == ',') && sc.isDigit(sc.i + 1)) {
    ++sc.i;
    while (sc.isDigit(sc.i)) ++sc.i;
  }
  return c::hours(h) + c::minutes(m) + c::seconds(s);
}

// The date forms in the order in which they are tried; each must read the whole text.
std::optional<Parsed> parseForms(std::string_view s) {
  using Form = std::optional<Parsed> (*)(Scan&);
  // Because a form must use up the text, "2024-01-31Z" fails the first form on its leftover Z and
  // is taken by the fifth.
  static constexpr Form forms[] = {
      // YYYY-MM-DD
      [](Scan& sc) -> std::optional<Parsed> {
        auto d = isoDate(sc);
        if (!d) return std::nullopt;
        return Parsed{*d};
      },
      // YYYYMMDD
      [](Scan& sc) -> std::optional<Parsed> {
        int y, m, d;
        if (!sc.num(4, y) || !sc.num(2, m) || !sc.num(2, d)) return std::nullopt;
        auto ymd = makeYMD(y, m, d);
        if (!ymd) return std::nullopt;
        return Parsed{*ymd};
      },
      // YYYY-MM-DDThh:mm:ss with a zone (RFC 3339)
      [](Scan& sc) -> std::optional<Parsed> {
        auto d = isoDate(sc);
        if (!d) return std::nullopt;
        auto t = timeOfDay(sc);
        if (!t) return std::nullopt;
        auto z = zone(sc);
        if (!z) return std::nullopt;
        return Parsed{*d, *t, *z};
      },
      // YYYY-MM-DDThh:mm:ss without a zone
      [](Scan& sc) -> std::optional<Parsed> {
        auto d = isoDate(sc);
        if (!d) return std::nullopt;
        auto t = timeOfDay(sc);
        if (!t) return std::nullopt;
        // The offset stays 0, so a time without a zone is taken as UTC.
        return Parsed{*d, *t};
      },
      // YYYY-MM-DD with a zone
      [](Scan& sc) -> std::optional<Parsed> {
        auto d = isoDate(sc);
        if (!d) return std::nullopt;
        auto z = zone(sc);
        if (!z) return std::nullopt;
        return Parsed{*d, c::seconds(0), *z};
      },
      // DD.MM.YYYY
      [](Scan& sc) -> std::optional<Parsed> {
        int y, m, d;
        if (!sc.num(2, d) || !sc.lit('.') || !sc.num(2, m) || !sc.lit('.') || !sc.num(4, y)) {
          return std::nullopt;
        }
        auto ymd = makeYMD(y, m, d);
        if (!ymd) return std::nullopt;
        return Parsed{*ymd};
      },
  };
  for (Form f : forms) {
    // A failed form may stop midway through the text, so each one starts with a new cursor.
    Scan sc{s};
    auto p = f(sc);
    if (p && sc.done()) return p;
  }
  // A date followed by a time in another form, or by other text, still gives its date.
  if (s.size() >= 10) {
    // Ten bytes are the length of YYYY-MM-DD. Time and zone are lost here:
    // "2024-01-31T25:00:00+01:00" gives 31 January with offset 0.
    Scan sc{s.substr(0, 10)};
    if (auto d = isoDate(sc); d && sc.done()) return Parsed{*d};
  }
  return std::nullopt;
}

}  // namespace

std::pair<Date, bool> ParseDate(std::string_view text) {
  std::string_view s = TrimSpace(text);
  Date d;
  // Stored before any check, so both failure returns below carry the trimmed text.
  d.raw_ = std::string(s);
  if (s.empty()) return {d, false};
  auto p = parseForms(s);
  if (!p) return {d, false};
  // Local time minus the offset is UTC: 10:15 at +01:00 is stored as 09:15.
  d.t_ = c::sys_days(p->ymd) + p->time - c::seconds(p->offset);
  d.offset_ = p->offset;
  d.set_ = true;
  return {d, true};
}

c::year_month_day Date::Day() const {
  // floor rounds towards the earlier day, which also holds for times before 1970, where truncation
  // would give the day after.
  return c::year_month_day(c::floor<c::days>(t_ + c::seconds(offset_)));
}

std::string Date::FormatDE() const {
  if (!set_) return raw_;
  auto ymd = Day();
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     static_cast<int>(ymd.year()));
}

Date Date::AddDays(int64_t n) const {
  if (!set_) return *this;
  Date d = *this;
  // The offset is fixed, so whole days keep the local time of day; a negative n goes back.
  d.t_ += c::days(n);
  d.raw_.clear();
  return d;
}

Date Date::FromYMD(c::year_month_day ymd, int32_t offsetSeconds, std::string raw) {
  Date d;
  d.raw_ = std::move(raw);
  // An invalid day must not reach the sys_days conversion, so the date is returned unset with its
  // raw text.
  if (!ymd.ok()) return d;
  d.t_ = c::sys_days(ymd) - c::seconds(offsetSeconds);
  d.offset_ = offsetSeconds;
  d.set_ = true;
  return d;
}

// ---- IsSet of the records ----

bool Address::IsSet() const {
  // A list of empty strings does not count, nor do Country and Subdivision alone.
  return std::any_of(Lines.begin(), Lines.end(), [](const std::string& l) { return !l.empty(); }) ||
         !City.empty() || !Zip.empty();
}

bool Contact::IsSet() const { return !Name.empty() || !Phone.empty() || !Email.empty(); }

bool Party::IsSet() const { return !Name.empty() || Address.IsSet(); }

bool Delivery::IsSet() const {
  return !PartyName.empty() || Address.IsSet() || Date.IsSet() || !ShipmentID.empty() || !Terms.empty();
}

// ---- Document ----

void Document::Add(Finding f) { Findings.push_back(std::move(f)); }

std::pair<Severity, bool> Document::Worst() const {
  if (Findings.empty()) return {Severity::Note, false};
  // Needs the check above, since front() on an empty vector is undefined. std::max relies on the
  // enum values rising with severity.
  Severity worst = Findings.front().Severity;
  for (const auto& f : Findings) worst = std::max(worst, f.Severity);
  return {worst, true};
}

namespace {

// Depth-first, each line before its sub-lines; an explicit stack keeps deep trees off the call stack.
template <typename LineT, typename Lines>
std::vector<LineT*> collectLines(Lines& top) {
  std::vector<LineT*> out;
  std::vector<std::pair<LineT*, LineT*>> stack;  // [next, end) of each open sibling list
  if (!top.empty()) stack.emplace_back(top.data(), top.data() + top.size());
  while (!stack.empty()) {
    // These are references into the stack, so next++ updates the stored entry. They must not be
    // used after emplace_back, which may move the entries.
    auto& [next, end] = stack.back();
    if (next == end) {
      stack.pop_back();
      continue;
    }
    LineT* l = next++;
    out.push_back(l);
    // Putting the sub-lines on top means they come before the next sibling: A, A1, A2, B.
    if (!l->Sub.empty()) stack.emplace_back(l->Sub.data(), l->Sub.data() + l->Sub.size());
  }
  return out;
}

}  // namespace

// The pointers lead into the document's own vectors; adding or removing lines can leave them
// dangling.
std::vector<Line*> Document::AllLines() { return collectLines<Line>(Lines); }

std::vector<const Line*> Document::AllLines() const { return collectLines<const Line>(Lines); }

}  // namespace blv::model
