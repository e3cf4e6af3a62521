/*
 * Looks up four values of the XML data in the text of the PDF copy and records each as an item,
 * found or not. Run extracts the text, stops with a note when there is too little of it, and
 * otherwise derives two forms that the checks share. Date and amount are searched in the form with
 * single blanks, which some of their printed forms contain; number and IBAN in the form without
 * white space, so that grouping and line breaks don't matter.
 */
#include "pdfcheck/pdfcheck.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text.h"
#include "check/check.h"
#include "i18n/i18n.h"
#include "pdfcheck/internal.h"
#include "pdftext/pdftext.h"

namespace blv::pdfcheck {

namespace internal {

namespace {

// The least number of words a PDF copy needs for the comparison.
constexpr std::size_t kMinWords = 10;

constexpr std::array<std::string_view, 12> kMonths = {"Januar", "Februar", "März",     "April",   "Mai",      "Juni",
                                                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

// Allows at most one blank before each of the 11 to 30 characters after the check digits, so a
// match has 15 to 34 characters without blanks. It can run on into capital words behind the IBAN.
const RE2& ibanPattern() {
  static const RE2 re("(\\b[A-Z]{2}[0-9]{2}(?:[ ]?[A-Z0-9]){11,30}\\b)");
  return re;
}

// from must not be empty, as i would then never advance. Replaced text is not searched again.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i).starts_with(from)) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

std::string normalize(std::string_view text) {
  std::string out;
  for (std::string_view w : Words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string compact(std::string_view text) {
  std::string out;
  for (std::string_view w : Words(text)) out += w;
  return UpperEach(out);
}

bool contains(std::string_view text, std::span<const std::string> candidates) {
  for (const std::string& c : candidates) {
    if (text.find(c) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<std::string> dateForms(int day, int month, int year) {
  return {fmt::format("{:02}.{:02}.{:04}", day, month, year), fmt::format("{}.{}.{:04}", day, month, year),
          fmt::format("{:02}.{:02}.{:02}", day, month, year % 100), fmt::format("{:04}-{:02}-{:02}", year, month, day),
          fmt::format("{:02}/{:02}/{:04}", day, month, year), fmt::format("{:02}/{:02}/{:04}", month, day, year)};
}

bool containsLongDate(std::string_view text, int day, int month, int year) {
  // Must come before the lookup, since month - 1 indexes kMonths.
  if (month < 1 || month > 12) return false;
  std::string_view name = kMonths[static_cast<std::size_t>(month - 1)];
  std::string d = std::to_string(day), y = std::to_string(year);
  return text.find(fmt::format("{}. {} {}", d, name, y)) != std::string_view::npos ||
         text.find(fmt::format("{}.{} {}", d, name, y)) != std::string_view::npos;
}

std::array<std::string, 5> amountVariants(std::string_view s) {
  std::string english;
  // Swaps both separators in one pass; two replacements in a row would merge them. "1.234,50"
  // gives "1,234.50" here, from which dropping the commas makes "1234.50". Without a thousands dot
  // some of the five forms are equal.
  for (char c : s) english += c == '.' ? ',' : c == ',' ? '.' : c;
  return {std::string(s), replaceAll(s, ".", ""), english, replaceAll(english, ",", ""), replaceAll(s, ".", " ")};
}

std::vector<std::string> ibans(std::string_view text) {
  std::string flow = normalize(text);
  std::vector<std::string> out;
  re2::StringPiece m;
  std::size_t pos = 0;
  while (pos < flow.size() && ibanPattern().Match(flow, pos, flow.size(), RE2::UNANCHORED, &m, 1)) {
    pos = static_cast<std::size_t>(m.data() - flow.data()) + m.size();
    std::string s = replaceAll(std::string_view(m.data(), m.size()), " ", "");
    // Cuts characters off the end until the check digits fit. A 22-character IBAN followed by
    // "BIC:" matches with 25 characters, so lengths 25, 24 and 23 are tried before 22. Below 15
    // the match is dropped.
    for (std::size_t len = s.size(); len >= 15; --len) {
      if (check::ValidIBAN(std::string_view(s).substr(0, len))) {
        out.push_back(s.substr(0, len));
        break;
      }
    }
  }
  return out;
}

std::string group(std::string_view iban) {
  std::string out;
  for (std::size_t i = 0; i < iban.size(); ++i) {
    // No blank at the start or the end: 22 characters give five groups of four and one of two.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += iban[i];
  }
  return out;
}

}  // namespace internal

namespace {

using namespace internal;
using model::Finding;
using model::Severity;

void add(model::Document& doc, Severity s, const char* rule, std::string message) {
  doc.Add(Finding{s, rule, std::move(message), "", 0});
}

void checkNumber(model::Document& doc, model::PDFCheck& pc, const std::string& compactText) {
  std::string n(TrimSpace(doc.Number));
  // An empty number gives no item at all; a search for it would succeed in any text.
  if (n.empty()) return;
  model::PDFCheckItem item{i18n::T("Rechnungsnummer"), n, compactText.find(compact(n)) != std::string::npos, ""};
  if (!item.Found) {
    add(doc, Severity::Warning, "BLV-PDF-NR",
        i18n::T("Die Rechnungsnummer %s steht nicht in der PDF-Sichtkopie. Sichtkopie und XML-Daten passen "
                "möglicherweise nicht zusammen.",
                {n}));
  }
  pc.Items.push_back(std::move(item));
}

// A date that isn't found shows only in its item and gives no finding, unlike the other three
// values.
void checkDate(const model::Document& doc, model::PDFCheck& pc, const std::string& flow) {
  if (!doc.IssueDate.IsSet()) return;
  std::chrono::year_month_day ymd = doc.IssueDate.Day();
  int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
  int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  int y = static_cast<int>(ymd.year());
  bool found = contains(flow, dateForms(d, m, y)) || containsLongDate(flow, d, m, y);
  pc.Items.push_back({i18n::T("Rechnungsdatum"), i18n::UI().Date(doc.IssueDate.Time(), doc.IssueDate.Offset()), found,
                      ""});
}

void checkAmount(model::Document& doc, model::PDFCheck& pc, const std::string& flow) {
  const model::Dec& amount = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  if (!amount.IsSet()) return;
  std::string s = amount.FormatDE(2);
  auto forms = amountVariants(s);
  bool found = contains(flow, forms);
  // Real PDFs print a negative amount with a hyphen-minus as often as with the minus sign.
  constexpr std::string_view kMinus = "\u2212";
  // Retries with "-" in place of U+2212, which takes three bytes in UTF-8, hence the cut by
  // kMinus.size(): "−1.234,50" becomes "-1.234,50" and goes through all five forms again.
  if (!found && s.starts_with(kMinus)) {
    found = contains(flow, amountVariants(fmt::format("-{}", s.substr(kMinus.size()))));
  }
  std::string shown = i18n::UI().Num(s);
  pc.Items.push_back({i18n::T("Zahlbetrag"), shown + " " + doc.Currency, found, ""});
  if (!found) {
    add(doc, Severity::Warning, "BLV-PDF-BETRAG",
        i18n::T("Der Zahlbetrag %s %s aus den XML-Daten steht nicht in der PDF-Sichtkopie. Bitte vor der Zahlung "
                "prüfen.",
                {shown, doc.Currency}));
  }
}

// A missing IBAN is an error if the copy shows a different valid one, otherwise a warning. The
// uncompacted text is needed too, because ibans relies on word borders that compact removes.
void checkIBAN(model::Document& doc, model::PDFCheck& pc, const std::string& text, const std::string& compactText) {
  std::string x = compact(doc.Payment.IBAN);
  if (x.empty()) return;
  model::PDFCheckItem item{"IBAN", group(x), compactText.find(x) != std::string::npos, ""};
  if (!item.Found) {
    std::vector<std::string> others;
    for (std::string& iban : ibans(text)) {
      if (iban != x && std::ranges::find(others, iban) == others.end()) others.push_back(std::move(iban));
    }
    if (!others.empty()) {
      item.Other = group(others.front());
      add(doc, Severity::Error, "BLV-PDF-IBAN",
          i18n::T("Die PDF-Sichtkopie nennt die IBAN %s, die XML-Daten aber %s. Maßgeblich für die Zahlung sind die "
                  "XML-Daten – bitte beim Lieferanten über eine bekannte Telefonnummer nachfragen.",
                  {item.Other, item.Value}));
    } else {
      add(doc, Severity::Warning, "BLV-PDF-IBAN",
          i18n::T("Die IBAN %s aus den XML-Daten steht nicht in der PDF-Sichtkopie.", {item.Value}));
    }
  }
  // Moved last, since the messages above still read item.Value and item.Other.
  pc.Items.push_back(std::move(item));
}

}  // namespace

void Run(model::Document& doc) {
  if (doc.SourcePDF.empty() || doc.PDFCheck) return;
  auto text = pdftext::Extract(doc.SourcePDF);
  // Created before the outcome is known, so a failed comparison also counts as done and a second
  // Run returns at once.
  model::PDFCheck& pc = doc.PDFCheck.emplace();
  if (!text) {
    pc.Note = i18n::T("Der Text der PDF-Sichtkopie ist nicht lesbar – Abgleich nicht möglich.");
    pc.Unreadable = true;
    return;
  }
  // Nine words give the note, ten are compared. This keeps a scan with a few stray words from
  // raising warnings about missing values.
  if (Words(*text).size() < kMinWords) {
    pc.Note = i18n::T(
        "Die PDF-Sichtkopie enthält keinen lesbaren Text (z. B. ein Scan) – Abgleich nicht möglich.");
    return;
  }
  pc.Checked = true;
  std::string flow = normalize(*text), compactText = compact(*text);
  checkNumber(doc, pc, compactText);
  checkDate(doc, pc, flow);
  checkAmount(doc, pc, flow);
  checkIBAN(doc, pc, *text, compactText);
}

}  // namespace blv::pdfcheck
