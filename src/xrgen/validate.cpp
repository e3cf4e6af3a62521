// The checks a form must pass before anything is written from it.
#include <unicode/locid.h>

#include <set>
#include <string>
#include <unordered_set>

#include "base/day.h"
#include "base/text.h"
#include "check/check.h"
#include "codes/codes.h"
#include "i18n/i18n.h"
#include "xrgen/invoice.h"
#include "xrgen/xml.h"

namespace blv::xrgen {

namespace {

// Checks a filled-in form and returns the list of its problems, each with the path of a field and
// a translated message; an empty list lets the form through. Small predicates for addresses,
// codes, rates and discount lines come first, and Invoice::Validate() applies them field by field
// while a Checker collects the results. The order matters in two places: addNew() stays silent on
// a field that an earlier check has marked, and the totals are computed only while no problem has
// been found. Values that depend on other fields, such as the VAT id, the note and the payment
// terms, are checked in the form in which they are written.
constexpr int64_t kMaxAttachment = 5'242'880;

// The white space of the patterns: tab, line feed, form feed, carriage return and blank.
bool patternSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// ^[^@\s]+@[^@\s]+\.[^@\s]+$
bool validEmail(std::string_view s) {
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : s) {
    if (patternSpace(c)) return false;
  }
  std::string_view domain = s.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domain.size() < 3) return false;
  // A point with at least one character before and after it.
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

// Compares bytes, so an umlaut or a lower-case letter fails, whatever the locale.
bool upperLetters(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// ^[A-Z0-9]{8}([A-Z0-9]{3})?$
bool validBIC(std::string_view s) {
  // A length of 8 or 11 stands for the optional group of three, so the loop needs to look only at
  // the characters.
  if (s.size() != 8 && s.size() != 11) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool validDate(std::string_view s) { return ParseISODay(s).has_value(); }

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

// True when the text between the first two "#" of note is three characters that are not all A-Z:
// UBL would read them as a subject code that does not exist.
bool falseSubjectCode(std::string_view note) {
  // Only the first pair counts. "#12# und #345#" yields "12" and passes, although a later pair
  // encloses three characters.
  const std::size_t a = note.find('#');
  if (a == std::string_view::npos) return false;
  const std::size_t b = note.find('#', a + 1);
  if (b == std::string_view::npos) return false;
  const std::string_view code = note.substr(a + 1, b - a - 1);
  std::size_t chars = 0;
  bool upper = true;
  // "äöü" is six bytes but three characters: each letter has one lead byte, which is counted, and
  // one continuation byte, which is not. Counting bytes would let it pass.
  for (unsigned char ch : code) {
    if ((ch & 0xC0) != 0x80) ++chars;  // count characters, not continuation bytes
    upper = upper && ch >= 'A' && ch <= 'Z';
  }
  // Three capitals, as in "#AAI#", pass without a look at whether that code exists.
  return chars == 3 && !upper;
}

// Counts digits anywhere in the text, so blanks, "+" and "/" in a telephone number do not matter.
std::size_t digits(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (c >= '0' && c <= '9');
  return n;
}

// The country codes the official code list takes: ICU's ISO 3166 regions without the reserved
// ones the list leaves out, plus XI (Northern Ireland).
const std::unordered_set<std::string>& countries() {
  // Built on the first call and kept for the life of the process; the language makes this
  // initialisation safe for several threads.
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> s;
    // The list ends with a null pointer and belongs to ICU; the set keeps copies of the codes.
    for (const char* const* c = icu::Locale::getISOCountries(); *c != nullptr; ++c) s.insert(*c);
    // Erasing a code that is not in the set does nothing, so the result does not depend on whether
    // the ICU in use lists these.
    for (const char* drop : {"DG", "EA", "IC", "SS", "XK"}) s.erase(drop);
    s.insert("XI");
    return s;
  }();
  return set;
}

// Exact, with no trimming or change of case: "de" and " DE" fail on their form, "UK" and "EU"
// because they are not in the set.
bool validCountry(std::string_view s) { return upperLetters(s, 2) && countries().contains(std::string(s)); }

// Withdrawn codes such as DEM and HRK are refused, while a newer one such as XCG is accepted.
bool validCurrency(std::string_view s) { return codes::IsCurrencyCode(s); }

// A VAT identifier must start with the code of the country that issued it ("EL" for Greece, "1A"
// for the EU's non-union scheme).
bool vatPrefixOK(std::string_view id) {
  // Expects the tidied value of vatID(), since a lower-case prefix would fail. "123456789" and
  // "U12345678" are refused for their prefixes "12" and "U1". "GR" passes as a country code beside
  // "EL".
  if (id.size() < 2) return false;
  std::string_view p = id.substr(0, 2);
  return p == "EL" || p == "1A" || validCountry(p);
}

// The rate text of rule 38: trimmed, one trailing "%" dropped.
std::string_view rateText(std::string_view s) {
  // Returns a view into the caller's text, which has to live as long as the result. For "7 %" the
  // blank before the sign stays at the end, so the number parser has to cope with it.
  s = TrimSpace(s);
  if (s.ends_with('%')) s.remove_suffix(1);
  return s;
}

bool digitsOnly(std::string_view s) {
  // Without this an empty text would count as digits, because the loop finds nothing to object to.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// #SKONTO#TAGE=[0-9]+#PROZENT=[0-9]+\.[0-9]{2}(#BASISBETRAG=-?[0-9]+\.[0-9]{2})?#
bool discountLine(std::string_view s) {
  // take and number both work on s itself: each removes what it has matched, so the next call sees
  // the rest. After a failure s may be partly used up, which does not matter because the whole
  // check then ends.
  auto take = [&](std::string_view lit) {
    if (!s.starts_with(lit)) return false;
    s.remove_prefix(lit.size());
    return true;
  };
  // Reads digits with an optional minus before them and, for cents, a point and exactly two more
  // digits.
  auto number = [&](bool sign, bool cents) {
    std::size_t i = 0;
    if (sign && i < s.size() && s[i] == '-') ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
    if (cents) {
      // The length is tested first, so the point and both digits can be read. "3.0#" fails because
      // "0#" is not two digits. "3.000#" gets past here, but leaves "0#" and fails at the final
      // comparison.
      if (i + 3 > s.size() || s[i] != '.' || !digitsOnly(s.substr(i + 1, 2))) return false;
      i += 3;
    }
    s.remove_prefix(i);
    return true;
  };
  if (!take("#SKONTO#TAGE=") || !number(false, false) || !take("#PROZENT=") || !number(false, true)) return false;
  // The base amount is optional. If another word stands here, nothing is removed and the final
  // comparison refuses the line.
  if (s.starts_with("#BASISBETRAG=")) {
    // 13 is the length of the text just matched.
    s.remove_prefix(13);
    if (!number(true, true)) return false;
  }
  // Just the closing "#" may be left, so any text after the discount details makes the line
  // invalid.
  return s == "#";
}

bool lineSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The payment terms keep the cash-discount convention: every line whose first character other
// than blank, tab and carriage return is "#" is a discount line, and after the last "#…#" of a
// line there is a line break before any other text.
bool termsKeepDiscountForm(std::string_view terms) {
  // A text without a discount line is free in its use of "#"; this flag keeps the rule about the
  // final line break from applying to it.
  bool anyHashLine = false;
  std::size_t lastHashPair = std::string_view::npos;  // offset of the closing "#" of the last "#…#"
  std::size_t start = 0;
  // "<=" lets the empty line after a final line break be visited as well. The loop still ends,
  // because start moves past the end of the text after the last line. Empty terms take one pass
  // and are accepted.
  while (start <= terms.size()) {
    std::size_t end = terms.find('\n', start);
    if (end == std::string_view::npos) end = terms.size();
    std::string_view line = terms.substr(start, end - start);
    std::size_t a = 0, b = line.size();
    while (a < b && lineSpace(line[a])) ++a;
    while (b > a && lineSpace(line[b - 1])) --b;
    // Only the first visible character counts: "#3 der AGB" on its own line is refused, "Zahlbar
    // sofort. #3 der AGB" is not.
    if (a < b && line[a] == '#') {
      anyHashLine = true;
      if (!discountLine(line.substr(a, b - a))) return false;
    }
    // "#.+#" within a run of the line free of carriage returns: ends at the run's last "#".
    std::size_t runStart = 0;
    // A carriage return ends a run as a line feed ends a line, so two "#" on either side of one do
    // not form a pair.
    while (runStart <= line.size()) {
      std::size_t runEnd = line.find('\r', runStart);
      if (runEnd == std::string_view::npos) runEnd = line.size();
      std::string_view run = line.substr(runStart, runEnd - runStart);
      const std::size_t first = run.find('#');
      const std::size_t last = run.rfind('#');
      // At least one character must lie between the two, so "##" is no pair. The sum turns the
      // position within the run into one within the whole text, and later lines overwrite it,
      // which leaves the last pair.
      if (first != std::string_view::npos && last > first + 1) lastHashPair = start + runStart + last;
      runStart = runEnd + 1;
    }
    start = end + 1;
  }
  if (!anyHashLine) return true;
  // Must come before the addition below, where npos + 1 would wrap round to 0 and start the search
  // at the beginning.
  if (lastHashPair == std::string_view::npos) return false;
  std::size_t i = lastHashPair + 1;
  while (i < terms.size() && lineSpace(terms[i])) ++i;
  // In "Zahlbar sofort.\n#SKONTO#TAGE=7#PROZENT=3.00#" the last "#" is at offset 43 of 44
  // characters. The search then stands at the end, finds no line break, and the terms are refused.
  return i < terms.size() && terms[i] == '\n';
}

// Collects problems in the order they are found and remembers which fields have one. add() may put
// several on the same field, while addNew() keeps to the first.
class Checker {
 public:
  void add(const char* field, std::string msg) {
    fields_.insert(field);
    out_.push_back({field, std::move(msg)});
  }
  void add(std::string field, std::string msg) {
    // The set takes its copy before the next statement moves the name away; in the other order it
    // would store an emptied string.
    fields_.insert(field);
    out_.push_back({std::move(field), std::move(msg)});
  }
  // An added check: no second problem on a field that has one.
  void addNew(const char* field, std::string msg) {
    if (!fields_.contains(field)) add(field, std::move(msg));
  }
  bool any() const { return !out_.empty(); }
  // Moves the list out, so it belongs at the very end: after it any() no longer tells whether
  // problems were found.
  std::vector<Problem> take() { return std::move(out_); }

 private:
  std::vector<Problem> out_;
  // The transparent comparison lets addNew() look up a plain character pointer without building a
  // string.
  std::set<std::string, std::less<>> fields_;
};

}  // namespace

std::vector<Problem> Invoice::Validate() const {
  using i18n::T;
  Checker c;
  const Party& s = Seller;
  const Party& b = Buyer;
  // The type is written with its namespace because inside Invoice the name Payment means the
  // member.
  const xrgen::Payment& p = Payment;

  if (Syntax != "cii" && Syntax != "ubl") c.add("syntax", T("Bitte CII oder UBL wählen."));
  bool knownType = false;
  for (const InvoiceType& t : InvoiceTypes()) knownType = knownType || TypeCode == t.Code;
  if (!knownType) c.add("typeCode", T("Bitte die Rechnungsart wählen."));
  if (blank(Number)) c.add("number", T("Die Rechnungsnummer fehlt."));
  if (!validDate(IssueDate)) c.add("issueDate", T("Das Rechnungsdatum fehlt oder ist ungültig."));
  if (!DueDate.empty() && !validDate(DueDate)) c.add("dueDate", T("Das Fälligkeitsdatum ist ungültig."));
  if (!DeliveryDate.empty() && !validDate(DeliveryDate)) c.add("deliveryDate", T("Das Leistungsdatum ist ungültig."));
  // Catches exactly one of the two being given. The next block needs both, so a period cannot get
  // problems from the two blocks at once.
  if (PeriodStart.empty() != PeriodEnd.empty()) {
    c.add("periodStart", T("Für den Leistungszeitraum bitte Beginn und Ende angeben."));
  }
  if (!PeriodStart.empty() && !PeriodEnd.empty()) {
    // Both days must be real before they are compared. The comparison after this is one of plain
    // strings, which gives the right order for ISO dates because the year comes first and the
    // parts have fixed widths.
    if (!validDate(PeriodStart) || !validDate(PeriodEnd)) {
      c.add("periodStart", T("Der Leistungszeitraum ist ungültig."));
    } else if (PeriodEnd < PeriodStart) {
      c.add("periodEnd", T("Der Leistungszeitraum endet vor seinem Beginn."));
    }
  }
  // Looks at the start alone, so a period with just an end is reported twice: as incomplete here
  // above, and as a missing date of supply.
  if (DeliveryDate.empty() && PeriodStart.empty()) {
    c.add("deliveryDate", T("Bitte das Leistungsdatum oder den Leistungszeitraum angeben (§ 14 UStG)."));
  }
  if (!validCurrency(Currency)) c.add("currency", T("Die Währung ist ungültig (dreistelliger Code, z. B. EUR)."));
  if (TypeCode == "384" && blank(PrecedingNumber)) {
    c.add("precedingNumber", T("Bei einer korrigierten Rechnung bitte die Nummer der ursprünglichen Rechnung angeben."));
  }
  if (!PrecedingDate.empty() && !validDate(PrecedingDate)) {
    c.add("precedingDate", T("Das Datum der vorausgegangenen Rechnung ist ungültig."));
  }
  // CII is exempt because only UBL reads text between two "#" at this point as a subject code.
  if (Syntax == "ubl" && falseSubjectCode(note())) {
    c.addNew("note", T("In der Bemerkung dürfen zwischen zwei „#“ nicht genau drei Zeichen stehen (wie in „#123#“)."));
  }

  if (blank(s.Name)) c.add("seller.name", T("Der Name des Rechnungsstellers fehlt."));
  if (blank(s.Street)) c.add("seller.street", T("Die Straße des Rechnungsstellers fehlt."));
  if (blank(s.Zip)) c.add("seller.zip", T("Die Postleitzahl des Rechnungsstellers fehlt."));
  if (blank(s.City)) c.add("seller.city", T("Der Ort des Rechnungsstellers fehlt."));
  if (!validCountry(s.Country)) c.add("seller.country", T("Das Land des Rechnungsstellers fehlt (z. B. DE)."));
  // Outer blanks are forgiven, but a blank inside the address is not.
  if (!validEmail(TrimSpace(s.EAddress))) {
    c.add("seller.eAddress", T("Die elektronische Adresse des Rechnungsstellers (E-Mail) fehlt oder ist ungültig."));
  }
  if (blank(s.ContactName)) c.add("seller.contactName", T("Der Ansprechpartner des Rechnungsstellers fehlt."));
  if (digits(s.Phone) < 3) c.add("seller.phone", T("Die Telefonnummer des Rechnungsstellers fehlt."));
  if (!validEmail(TrimSpace(s.Email))) {
    c.add("seller.email", T("Die E-Mail-Adresse des Ansprechpartners fehlt oder ist ungültig."));
  }
  // Under "outside" no VAT id is written, so neither number is asked for here; the register entry
  // is required further down.
  if (TaxMode != "outside" && blank(s.VATID) && blank(s.TaxNumber)) {
    c.add("seller.vatId", T("Bitte USt-IdNr. oder Steuernummer des Rechnungsstellers angeben."));
  }

  if (blank(b.Name)) c.add("buyer.name", T("Der Name des Empfängers fehlt."));
  if (blank(b.Zip)) c.add("buyer.zip", T("Die Postleitzahl des Empfängers fehlt."));
  if (blank(b.City)) c.add("buyer.city", T("Der Ort des Empfängers fehlt."));
  if (!validCountry(b.Country)) c.add("buyer.country", T("Das Land des Empfängers fehlt (z. B. DE)."));
  if (!validEmail(TrimSpace(b.EAddress))) {
    c.add("buyer.eAddress", T("Die elektronische Adresse des Empfängers (E-Mail) fehlt oder ist ungültig."));
  }
  // The buyer's contact address is optional, unlike the seller's. A field holding nothing but
  // blanks is not empty, though, and is refused as invalid.
  if (!b.Email.empty() && !validEmail(TrimSpace(b.Email))) {
    c.add("buyer.email", T("Die E-Mail-Adresse des Ansprechpartners beim Empfänger ist ungültig."));
  }

  bool knownMode = false;
  for (const std::string& m : TaxModes()) knownMode = knownMode || TaxMode == m;
  if (!knownMode) c.add("taxMode", T("Bitte den Steuerfall wählen."));
  const bool vatCase = TaxMode == "intra" || TaxMode == "reverse";
  const std::string sellerVATText = T("Für diesen Steuerfall ist die USt-IdNr. des Rechnungsstellers nötig.");
  // Uses add(), so with both the VAT id and the tax number blank seller.vatId carries two problems
  // in these cases, where an export carries one.
  if (vatCase && blank(s.VATID)) c.add("seller.vatId", sellerVATText);
  // An export names the seller's VAT identifier too.
  if (TaxMode == "export" && blank(s.VATID)) c.addNew("seller.vatId", sellerVATText);
  if (vatCase && blank(b.VATID)) c.add("buyer.vatId", T("Für diesen Steuerfall ist die USt-IdNr. des Empfängers nötig."));

  // A tax number alone does not identify the seller in the written invoice.
  if (blank(s.LegalID) && blank(s.ID)) {
    if (TaxMode == "outside") {
      c.addNew("seller.legalId",
               T("Bei nicht im Inland steuerbaren Leistungen bitte den Handelsregistereintrag des Rechnungsstellers angeben."));
    } else if (blank(s.VATID)) {
      c.addNew("seller.vatId", T("Bitte zusätzlich zur Steuernummer die USt-IdNr. oder den Handelsregistereintrag des "
                                 "Rechnungsstellers angeben."));
    }
  }
  // Every VAT identifier written starts with a country code.
  if (std::string id = vatID(s); !id.empty() && !vatPrefixOK(id)) {
    c.addNew("seller.vatId", T("Die USt-IdNr. des Rechnungsstellers muss mit dem Ländercode beginnen (z. B. DE123456789)."));
  }
  // vatID() gives nothing for a blank field or under "outside", so a buyer's id that will not be
  // written is not held to the prefix rule.
  if (std::string id = vatID(b); !id.empty() && !vatPrefixOK(id)) {
    c.addNew("buyer.vatId", T("Die USt-IdNr. des Empfängers muss mit dem Ländercode beginnen (z. B. DE123456789)."));
  }

  if (Lines.empty()) c.add("lines", T("Bitte mindestens eine Position erfassen."));
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    const Line& l = Lines[i];
    // The path counts from 0 to match the index in the form, the message from 1 for the reader:
    // the second line is "lines.1." and "Position 2".
    const std::string at = "lines." + std::to_string(i) + ".";
    const int64_t n = static_cast<int64_t>(i) + 1;
    if (blank(l.Name)) c.add(at + "name", T("Position %d: Die Bezeichnung fehlt.", {n}));
    // Zero is refused but a negative quantity is allowed, since deductions are entered that way.
    if (auto q = dec(l.Quantity); !q || q->Sign() == 0) {
      c.add(at + "quantity", T("Position %d: Die Menge fehlt oder ist ungültig.", {n}));
    }
    // A blank unit gets its own message; the code list is asked only for a filled one. Case counts
    // there: "C62" is a code, "c62" is not.
    if (blank(l.Unit)) {
      c.add(at + "unit", T("Position %d: Die Einheit fehlt.", {n}));
    } else if (!codes::IsUnitCode(TrimSpace(l.Unit))) {
      c.add(at + "unit", T("Position %d: Die Einheit ist kein gültiger Code (z. B. C62 für Stück).", {n}));
    }
    // A price of 0 passes, so free items can be listed.
    if (auto pr = dec(l.Price); !pr) {
      c.add(at + "price", T("Position %d: Der Einzelpreis fehlt oder ist ungültig.", {n}));
    } else if (pr->Sign() < 0) {
      c.add(at + "price", T("Position %d: Der Einzelpreis darf nicht negativ sein – für Abzüge bitte die Menge "
                            "negativ angeben.",
                            {n}));
    }
    // In the other tax modes the typed rate is not checked, so a leftover value cannot block the
    // form. Trailing zeros are removed before the decimals are counted: "19,000" becomes 19 and
    // passes, "7,5" has one decimal, and "7,124" keeps three and is refused.
    if (TaxMode == "standard") {
      // Rates are written with two decimals: a rate with more significant ones would not match.
      auto r = dec(rateText(l.VATRate));
      if (!r || r->Sign() < 0 || r->Trimmed().Scale() > 2) {
        c.add(at + "vatRate", T("Position %d: Der Steuersatz ist ungültig.", {n}));
      }
    }
  }

  // Blanks and lower case are tidied before the test, so an IBAN typed in groups of four is
  // accepted.
  const std::string iban = AsciiUpper(withoutBlanks(p.IBAN));
  // A direct debit needs the payer's account, not the seller's, so an invalid p.IBAN goes
  // unreported here. Cash, means 10, needs no account at all.
  if (p.Means == "59") {
    if (blank(p.MandateRef)) c.add("payment.mandateRef", T("Die Mandatsreferenz fehlt."));
    if (blank(p.CreditorID)) c.add("payment.creditorId", T("Die Gläubiger-Identifikationsnummer fehlt."));
    if (!check::ValidIBAN(AsciiUpper(withoutBlanks(p.DebtorIBAN)))) {
      c.add("payment.debtorIban", T("Die IBAN des Zahlungspflichtigen fehlt oder ist ungültig."));
    }
  } else if (p.Means == "58" || p.Means == "30") {
    if (!check::ValidIBAN(iban)) c.add("payment.iban", T("Die IBAN fehlt oder ist ungültig."));
  } else if (p.Means != "10") {
    c.add("payment.means", T("Bitte die Zahlungsart wählen."));
  }
  // Checked for whatever means is chosen, but only when filled in.
  if (!p.BIC.empty() && !validBIC(AsciiUpper(withoutBlanks(p.BIC)))) c.add("payment.bic", T("Die BIC ist ungültig."));
  if (p.SkontoDays < 0 || p.SkontoDays > 365) c.add("payment.skontoDays", T("Die Skontofrist ist ungültig."));
  // Zero days means that no discount is offered, and the percentage is then ignored even if it is
  // filled.
  if (p.SkontoDays > 0) {
    static const Dec hundred = model::MustDec("100");
    auto pct = dec(p.SkontoPercent);
    // The rate must lie strictly between 0 and 100; a discount of the whole amount is refused.
    if (!pct || pct->Sign() <= 0 || pct->Cmp(hundred) >= 0) {
      c.add("payment.skontoPercent", T("Der Skontosatz ist ungültig."));
    }
  }
  if (!Prepaid.empty() && !dec(Prepaid)) c.add("prepaid", T("Der bereits gezahlte Betrag ist ungültig."));
  // The combined text, including what the discount fields contribute, because its line breaks
  // decide whether a typed discount line is properly closed.
  const std::string terms = PaymentTerms();
  if (!termsKeepDiscountForm(terms)) {
    c.addNew("payment.terms", T("Eine mit „#“ beginnende Zeile der Zahlungsbedingungen ist keine gültige Skonto-Angabe "
                                "– Skonto bitte in den Skonto-Feldern angeben."));
  }

  // any() comes first so that Compute() runs only on a form whose numbers have passed the checks
  // above. Only a positive amount due needs a date or terms; a fully prepaid invoice needs
  // neither. Attachments are checked later, so a bad one does not suppress this problem.
  if (!c.any() && Compute().Due.Sign() > 0 && DueDate.empty() && blank(terms)) {
    c.add("dueDate", T("Bitte ein Fälligkeitsdatum oder Zahlungsbedingungen angeben."));
  }

  std::unordered_set<std::string> seen;
  const auto& types = AttachmentTypes();
  for (std::size_t j = 0; j < Attachments.size(); ++j) {
    const Attachment& a = Attachments[j];
    const std::string at = "attachments." + std::to_string(j);
    // The limit is 5 × 1024 × 1024 bytes and a file of exactly that size passes. The stated size
    // and the data actually held are both tested, so a wrong statement cannot get a large file
    // through.
    if (a.Size > kMaxAttachment || static_cast<int64_t>(a.Data.size()) > kMaxAttachment) {
      c.add(at, T("Der Anhang %s ist größer als 5 MB.", {a.Name}));
    }
    bool allowed = false;
    // The MIME type alone decides; the extension in the file name is not compared with it.
    for (const auto& [ext, mime] : types) allowed = allowed || a.Mime == mime;
    if (!allowed) {
      c.add(at, T("Der Anhang %s hat ein in der XRechnung nicht zulässiges Format (erlaubt: PDF, PNG, JPEG, CSV, XLSX, "
                  "ODS).",
                  {a.Name}));
    }
    // Names are compared in lower case, so "Plan.pdf" and "plan.pdf" collide. The first keeps its
    // name and each later one is reported at its own index, possibly beside a problem of size or
    // format.
    if (!seen.insert(LowerEach(a.Name)).second) c.add(at, T("Der Dateiname %s kommt mehrfach vor.", {a.Name}));
  }
  return c.take();
}

}  // namespace blv::xrgen
