/*
 * Turns model values and German reader texts into display text of the document language. Numbers
 * are written in German form first and then passed through the language's Num; dates go through
 * date(), which locValue also reaches for dates it finds inside a text. German is the source
 * language, so locValue hands German input straight back, while for other languages it tries
 * whole-text patterns before it replaces single dates. The only data kept between calls is
 * constant: the compiled patterns and the extension table.
 */
#include "render/labels.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "base/text.h"

namespace blv::render {

namespace {

// Patterns on reader-made values; compiled once, shared read-only.
struct Patterns {
  RE2 party{R"(Beteiligte Partei \((.*)\))"};
  RE2 netDays{R"(Zahlbar innerhalb von (\d+) Tagen netto\.)"};
  RE2 payBy{R"(Zahlbar bis (\d{2}\.\d{2}\.\d{4})\.)"};
  RE2 bestBefore{R"(, MHD (\d{2}\.\d{2}\.\d{4}))"};
  // A German amount with two decimals and a currency code, as the readers write one ("1.714,80 CHF").
  RE2 amountCode{R"((−?\d{1,3}(?:\.\d{3})*,\d{2}) ([A-Z]{3}))"};
  // The greedy first group swallows any earlier "vom" or "am", so the split falls at the last one,
  // right before the closing date.
  RE2 ofOn{R"((.+) (vom|am) (\d{2}\.\d{2}\.\d{4}))"};
  // The word boundaries keep digits inside a longer run from being read as a date: "01.02.20261"
  // does not match.
  RE2 date{R"(\b(\d{2})\.(\d{2})\.(\d{4})\b)"};
};

const Patterns& Re() {
  // Built on the first call; C++ makes concurrent first callers wait until construction is done.
  static const Patterns p;
  return p;
}

// A real calendar date written DD.MM.YYYY, or nothing.
std::optional<std::chrono::year_month_day> ReadDayMonthYear(std::string_view s) {
  auto digits = [&](std::size_t from, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // This check must come before digits(), which indexes s without looking at its length.
  if (s.size() != 10 || s[2] != '.' || s[5] != '.') return std::nullopt;
  int d = digits(0, 2), m = digits(3, 2), y = digits(6, 4);
  if (d < 0 || m < 0 || y < 0) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
  // Three numbers need not be a date: "31.02.2026" reads as 31, 2 and 2026, and ok() turns it down
  // because February has no such day.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// A DD.MM.YYYY text in l's date form; kept as it is when it is no real date.
std::string RewriteDate(const i18n::Lang& l, std::string_view s) {
  auto ymd = ReadDayMonthYear(s);
  if (!ymd) return std::string(s);
  return date(l, model::Date::FromYMD(*ymd));
}

// Replaces every match of re in text by fn(groups), where groups[0] is the whole match.
template <typename Fn>
std::string ReplaceEach(std::string_view text, const RE2& re, Fn fn) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
  std::string out;
  std::size_t pos = 0;
  // The whole text is passed with a start offset, not a shortened view, so that \b still sees the
  // byte before pos.
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    // The groups point into text itself, so subtracting its start gives the offset of the match;
    // text must stay alive while fn reads them.
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    out.append(fn(groups));
    if (end == start) {
      // The patterns never match empty text; step on so a future one cannot loop.
      if (end < text.size()) out.push_back(text[end]);
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string_view View(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

}  // namespace

labels newLabels(const i18n::Lang& l) {
  labels b;
  // The German text is also the lookup key. A text without a translation comes back unchanged, so
  // rewording one here without its catalogue entry silently leaves it German.
  b.Pos = l.S("Pos.");
  b.ItemID = l.S("Art.-Nr.");
  b.Name = l.S("Bezeichnung");
  b.Qty = l.S("Menge");
  b.Unit = l.S("Einheit");
  b.Price = l.S("Einzelpreis");
  b.Tax = l.S("USt");
  b.Total = l.S("Gesamt");
  b.Optional = l.S("(optional)");
  b.Attachment = l.S("Anhang");
  b.TaxRate = l.S("Steuersatz");
  b.TaxCategory = l.S("Kategorie");
  b.TaxBase = l.S("Bemessungsgrundlage");
  b.TaxAmount = l.S("Steuerbetrag");
  b.Payment = l.S("Zahlung");
  b.GiroCaption = l.S("GiroCode – mit der Banking-App scannen");
  b.Delivery = l.S("Lieferung");
  b.Attachments = l.S("Anhänge");
  b.Extras = l.S("Weitere Angaben aus der Datei");
  b.Carry = l.S("Übertrag");
  // "{0}" goes in as the argument for %s and so survives translation as a placeholder that is
  // filled per page.
  b.CarryFrom = l.T("Übertrag von Seite %s", {"{0}"});
  b.PageOf = l.T("Seite %s von %s", {"{0}", "{1}"});
  b.Locale = locale(l);
  return b;
}

std::string locale(const i18n::Lang& l) { return l.Code() == "de" ? "de-DE" : "en-GB"; }

std::string locLabel(const i18n::Lang& l, std::string_view label) {
  std::string inner;
  // The role is inserted as an argument and never becomes part of the format, so a "%s" inside it
  // stays as written.
  if (RE2::FullMatch(label, Re().party, &inner)) return l.T("Beteiligte Partei (%s)", {inner});
  return l.S(label);
}

std::string locValue(const i18n::Lang& l, std::string_view value) {
  if (l.German() || value.empty()) return std::string(value);
  const Patterns& re = Re();
  // Captured as text, not as a number, so a digit run of any length is carried over without
  // overflow.
  std::string days;
  if (RE2::FullMatch(value, re.netDays, &days)) return l.T("Zahlbar innerhalb von %s Tagen netto.", {days});
  std::string due;
  if (RE2::FullMatch(value, re.payBy, &due)) return l.T("Zahlbar bis %s.", {RewriteDate(l, due)});
  std::string amount, code;
  if (RE2::FullMatch(value, re.amountCode, &amount, &code)) return l.Num(amount) + " " + code;

  // Best-before dates come first because the next pattern keeps everything before its "vom" or
  // "am" as it stands.
  std::string v = ReplaceEach(value, re.bestBefore, [&](const std::vector<re2::StringPiece>& g) {
    return l.T(", MHD %s", {RewriteDate(l, View(g[1]))});
  });
  std::string before, word, when;
  if (RE2::FullMatch(v, re.ofOn, &before, &word, &when)) {
    const std::string d = RewriteDate(l, when);
    return word == "vom" ? l.T("%s vom %s", {before, d}) : l.T("%s am %s", {before, d});
  }
  // No whole-text form applied, so each remaining date is rewritten in place. Dates translated
  // above no longer have the DD.MM.YYYY shape and are not touched twice.
  return ReplaceEach(v, re.date, [&](const std::vector<re2::StringPiece>& g) { return RewriteDate(l, View(g[0])); });
}

std::string num(const i18n::Lang& l, const model::Dec& d, int32_t places) {
  if (!d.IsSet()) return {};
  // Num expects the German form: "1.234,50" becomes "1,234.50" in English.
  return l.Num(d.FormatDE(places));
}

std::string money(const i18n::Lang& l, const model::Dec& d) { return num(l, d, 2); }

std::string moneyCur(const i18n::Lang& l, const model::Dec& d, std::string_view currency) {
  std::string s = money(l, d);
  if (s.empty() || currency.empty()) return s;
  return s + " " + std::string(currency);
}

int64_t cents(const model::Dec& d) {
  if (!d.IsSet()) return 0;
  // 12.345 becomes 1234.5 and rounds to 1235.
  const model::Dec r = d.Mul(model::MustDec("100")).Round(0);
  model::Dec::Int v = r.Unscaled();
  // A negative scale stands for trailing zeros left out of the unscaled value: 7 with scale -2
  // means 700.
  for (int32_t s = r.Scale(); s < 0; ++s) v *= 10;
  for (int32_t s = r.Scale(); s > 0; --s) v /= 10;  // Round(0) leaves no decimals; kept for safety
  // The limits are compared in the wide type, before the conversion could lose digits.
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return v.convert_to<int64_t>();
}

std::string pct(const i18n::Lang& l, const model::Dec& d) {
  // The value already is a percentage, 19 and not 0.19, so nothing is multiplied here.
  if (!d.IsSet()) return {};
  if (l.German()) return d.FormatDE(-1) + " %";
  return num(l, d, -1) + "%";
}

std::string date(const i18n::Lang& l, const model::Date& d) {
  if (!d.IsSet()) return d.Raw();
  return l.Date(d.Time(), d.Offset());
}

std::string period(const i18n::Lang& l, const model::Date& start, const model::Date& end) {
  if (start.IsSet() && end.IsSet()) return date(l, start) + " – " + date(l, end);
  if (start.IsSet()) return l.T("ab %s", {date(l, start)});
  // Reached whenever start is unset; an end that is unset as well contributes its text as read.
  return l.T("bis %s", {date(l, end)});
}

std::string formatIBAN(std::string_view iban) {
  std::string plain;
  plain.reserve(iban.size());
  for (char c : iban) {
    if (c != ' ') plain.push_back(c);
  }
  // Shorter texts are returned ungrouped, but already without their blanks.
  if (plain.size() < 15) return plain;
  std::string out;
  out.reserve(plain.size() + plain.size() / 4);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back(' ');
    out.push_back(plain[i]);
  }
  return out;
}

std::string size(const i18n::Lang& l, int64_t bytes) {
  if (bytes >= 1048576) {
    std::string s = fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
    // fmt writes a point whatever the locale, while Num wants the German comma: 2621440 bytes give
    // "2.5", then "2,5", then the form of l.
    std::replace(s.begin(), s.end(), '.', ',');
    return l.Num(s) + " MB";
  }
  if (bytes < 1024) return l.T("%d Byte", {bytes});
  // Integer division rounds down, so 1048575 bytes show as 1023 KB and never as 1024 KB.
  return fmt::format("{} KB", bytes / 1024);
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    std::string_view v = TrimSpace(t);
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!TrimSpace(t).empty()) return std::string(t);
  }
  return {};
}

std::string attName(const model::Attachment& a) {
  return StripBidiControls(firstNonEmpty({a.Filename, a.ID, a.Description, a.Key}));
}

std::string MimeOf(const model::Attachment& a) {
  // Absent data is passed as an empty view, which the byte test in guessMime skips.
  return guessMime(a.MimeType, a.Filename, a.Data ? std::string_view(*a.Data) : std::string_view());
}

std::string guessMime(std::string_view declared, std::string_view filename, std::string_view data) {
  // A declared type wins even over a contradicting file name and is returned in its original
  // letter case.
  if (!declared.empty() && declared != "url") return std::string(declared);

  const std::size_t slash = filename.rfind('/');
  const std::size_t dot = filename.rfind('.');
  // A dot before the last slash belongs to a directory: "ordner.pdf/datei" has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    static const std::pair<std::string_view, std::string_view> kByExt[] = {
        {".csv", "text/csv"},        {".gif", "image/gif"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},     {".txt", "text/plain"},        {".xml", "application/xml"},
        {".pdf", "application/pdf"}, {".png", "image/png"},
    };
    const std::string ext = AsciiLower(filename.substr(dot));
    for (const auto& [e, type] : kByExt) {
      if (ext == e) return std::string(type);
    }
  }

  // The length test also keeps substr(1, 3) in range; PNG data has its letters after one leading
  // byte.
  if (data.size() > 4) {
    if (data.starts_with("%PDF")) return "application/pdf";
    if (data.starts_with("\xFF\xD8")) return "image/jpeg";
    if (data.substr(1, 3) == "PNG") return "image/png";
  }
  return "application/octet-stream";
}

std::string PreviewKind(std::string_view mime) {
  const std::string m = AsciiLower(mime);
  // The whole type is compared, so one with parameters such as "image/png; q=1" gets no preview.
  if (m == "image/bmp" || m == "image/gif" || m == "image/png" || m == "image/jpeg" || m == "image/webp") return "image";
  if (m == "application/pdf") return "pdf";
  return {};
}

}  // namespace blv::render
