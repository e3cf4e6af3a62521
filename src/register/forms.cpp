// Status tables, IBAN, key and date forms of the register.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <ctime>
#include <fmt/format.h>

#include "base/day.h"
#include "i18n/i18n.h"
#include "register/internal.h"

namespace blv::register_ {

using internal::norm;

// The keys are what rows store. The labels are German texts that also serve as message keys for
// translation, so rewording one here cuts it off from its translations.
const std::vector<StatusPair>& ReviewStatuses() {
  static const std::vector<StatusPair> t = {
      {"neu", MsgKey("Neu")},
      {"pruefung", MsgKey("In Prüfung")},
      {"freigegeben", MsgKey("Freigegeben")},
      {"abgelegt", MsgKey("Erledigt / abgelegt")},
      {"abgelehnt", MsgKey("Abgelehnt")},
  };
  return t;
}

// The empty key is a regular entry here, so an empty payment status is valid and has a label,
// whereas an empty review status is not valid.
const std::vector<StatusPair>& PaymentStatuses() {
  static const std::vector<StatusPair> t = {
      {"", MsgKey("nicht erfasst")},
      {"offen", MsgKey("Offen")},
      {"teilbezahlt", MsgKey("Teilweise bezahlt")},
      {"bezahlt", MsgKey("Bezahlt")},
      {"lastschrift", MsgKey("Wird abgebucht (Lastschrift)")},
      {"verrechnet", MsgKey("Verrechnet / Gutschrift")},
      {"strittig", MsgKey("Strittig / Zahlung zurückgehalten")},
      {"entfaellt", MsgKey("Entfällt (abgelehnt)")},
  };
  return t;
}

namespace {

// The pointer leads into one of the static tables and stays usable for the whole run; null means
// the key is unknown.
const StatusPair* find(const std::vector<StatusPair>& t, std::string_view key) {
  for (const auto& p : t) {
    if (p.Key == key) return &p;
  }
  return nullptr;
}

// Calls f with each code point of s and its bytes; an invalid byte comes as -1 on its own.
template <typename F>
void eachRune(std::string_view s, F f) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    // U8_NEXT moves i past the bytes it reads, so the start is kept to cut them out. "Ä1" gives
    // one call with two bytes and one with a single byte.
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    f(c, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

// The macro does not check c, so callers must sort out the negative value for invalid input first.
void appendRune(std::string& out, UChar32 c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, c);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

}  // namespace

std::string StatusLabel(std::string_view key) { return i18n::UI().S(internal::statusDE(key)); }

std::string PayStatusLabel(std::string_view key) { return i18n::UI().S(internal::payStatusDE(key)); }

// Removes white space only, so a hyphen stays. Invalid bytes are kept as they are, unlike in norm:
// "de89 3704" becomes "DE893704".
std::string NormIBAN(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  eachRune(s, [&](UChar32 c, std::string_view bytes) {
    if (c < 0) {
      out.append(bytes);
    } else if (!u_isUWhiteSpace(c)) {
      appendRune(out, u_toupper(c));
    }
  });
  return out;
}

// Normalising first makes the result the same for grouped and ungrouped input. The space goes in
// front of the next group, so none trails: 22 characters get 5 spaces.
std::string GroupIBAN(std::string_view s) {
  std::string n = NormIBAN(s);
  std::string out;
  out.reserve(n.size() + n.size() / 4);
  std::size_t pos = 0;
  eachRune(n, [&](UChar32, std::string_view bytes) {
    if (pos > 0 && pos % 4 == 0) out += ' ';
    out.append(bytes);
    pos += bytes.size();
  });
  return out;
}

// The name is used only when there is no VAT ID, so spellings of the name do not split a partner
// that has one.
std::string PartnerKey(std::string_view vatID, std::string_view name) {
  return vatID.empty() ? norm(name) : norm(vatID);
}

std::string DocKey(std::string_view kind, std::string_view vatID, std::string_view name, std::string_view number) {
  std::string partner = PartnerKey(vatID, name);
  std::string num = norm(number);
  // An empty key means "cannot be compared", and Record then skips the search for duplicates.
  if (partner.empty() || num.empty()) return {};
  // norm leaves only letters and digits, so partner and number cannot contain the separator
  // themselves.
  return fmt::format("{}|{}|{}", kind, partner, num);
}

namespace internal {

bool validStatus(std::string_view key) { return find(ReviewStatuses(), key) != nullptr; }

bool validPayStatus(std::string_view key) { return find(PaymentStatuses(), key) != nullptr; }

std::string statusDE(std::string_view key) {
  const StatusPair* p = find(ReviewStatuses(), key);
  // An unknown key is shown as it is, so a row with an unexpected status still displays something.
  return p ? p->Label : std::string(key);
}

std::string payStatusDE(std::string_view key) {
  const StatusPair* p = find(PaymentStatuses(), key);
  return p ? p->Label : std::string(key);
}

bool hasPayment(std::string_view p) { return p == "bezahlt" || p == "teilbezahlt" || p == "verrechnet"; }

// Invalid bytes, spaces and punctuation are dropped, letters beyond ASCII are kept: "Müller & Co.
// KG" becomes "MÜLLERCOKG".
std::string norm(std::string_view s) {
  std::string out;
  eachRune(s, [&](UChar32 c, std::string_view) {
    if (c < 0) return;
    UChar32 u = u_toupper(c);
    if (u_isalpha(u) || u_isdigit(u)) appendRune(out, u);
  });
  return out;
}

// Always gives the German form, "2026-11-01" as "01.11.2026", while displayDate follows the UI
// language. Both return text that is no ISO day unchanged.
std::string deDate(std::string_view s) {
  if (!ParseISODay(s)) return std::string(s);
  return fmt::format("{}.{}.{}", s.substr(8, 2), s.substr(5, 2), s.substr(0, 4));
}

std::string displayDate(std::string_view s) {
  auto d = ParseISODay(s);
  if (!d) return std::string(s);
  return i18n::UI().Date(std::chrono::sys_seconds{*d});
}

std::string formatStamp(std::chrono::system_clock::time_point t) {
  // Rounding down, not towards zero, keeps the time of day from turning negative before 1970. The
  // padded fields make text order equal time order for four-digit years, which the "earlier"
  // condition on first_seen relies on.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string jsonTime(std::chrono::sys_seconds t) {
  if (t.time_since_epoch().count() == 0) return "0001-01-01T00:00:00Z";
  return formatStamp(t);
}

std::optional<std::chrono::sys_seconds> parseRFC3339(std::string_view s) {
  // 2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm)
  if (s.size() < 20 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  // The length check above guarantees that the fixed positions and the first character of rest
  // exist.
  auto day = ParseISODay(s.substr(0, 10));
  int h = ParseDigits(s.substr(11, 2)), mi = ParseDigits(s.substr(14, 2)), se = ParseDigits(s.substr(17, 2));
  if (!day || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) return std::nullopt;
  std::string_view rest = s.substr(19);
  if (rest[0] == '.') {
    std::size_t i = 1;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    // A point must be followed by at least one digit; the fraction itself is dropped.
    if (i == 1) return std::nullopt;
    rest.remove_prefix(i);
  }
  int offset = 0;
  if (rest == "Z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = ParseDigits(rest.substr(1, 2)), om = ParseDigits(rest.substr(4, 2));
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    // "+01:30" gives (1 * 60 + 30) * 60 = 5400 seconds. It is subtracted below, so 10:00:00+01:30
    // becomes 08:30 UTC.
    offset = (oh * 60 + om) * 60 * (rest[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return std::chrono::sys_seconds{*day} + std::chrono::seconds{h * 3600 + mi * 60 + se - offset};
}

std::string localDateTime(std::chrono::sys_seconds t) {
  if (t.time_since_epoch().count() == 0) return {};
  // The offset is asked for t itself, since it can differ between summer and winter.
  return i18n::UI().DateTime(t, LocalOffset(t));
}

}  // namespace internal
}  // namespace blv::register_
