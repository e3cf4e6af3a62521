/*
 * Builds invoice forms as test input: two fixed ones and a family drawn from a seed. GenerateForm
 * creates one Draw and hands it by reference to its helpers, so the whole form comes from a single
 * random stream. Adding, removing or moving a draw therefore changes what existing seeds produce
 * from that point on. Later choices depend on earlier ones, above all on type code, tax mode and
 * means of payment, so those are drawn before the fields they govern.
 */
#include "testsupport/forms.h"

#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

namespace blv::testsupport {

using xrgen::Attachment;
using xrgen::Invoice;
using xrgen::Line;
using xrgen::Party;

// The invoice is returned by value, so a test can change single fields without affecting others.
// Its one line of 1 × 100 at 19 percent keeps the sums easy to follow: net 100, tax 19, total 119.
Invoice ValidForm() {
  Invoice inv;
  inv.Syntax = "cii";
  inv.TypeCode = "380";
  inv.Number = "RE-2026-001";
  inv.IssueDate = "2026-03-02";
  inv.DueDate = "2026-03-16";
  inv.DeliveryDate = "2026-02-27";
  inv.Currency = "EUR";
  inv.Seller.Name = "Muster GmbH";
  inv.Seller.Street = "Hauptstraße 1";
  inv.Seller.Zip = "10115";
  inv.Seller.City = "Berlin";
  inv.Seller.Country = "DE";
  inv.Seller.VATID = "DE123456789";
  inv.Seller.EAddress = "rechnung@muster.de";
  inv.Seller.ContactName = "Eva Muster";
  inv.Seller.Phone = "030 1234567";
  inv.Seller.Email = "eva@muster.de";
  inv.Buyer.Name = "Kunde AG";
  inv.Buyer.Zip = "80331";
  inv.Buyer.City = "München";
  inv.Buyer.Country = "DE";
  inv.Buyer.EAddress = "einkauf@kunde.de";
  // Line is filled by position: name, description, article number, quantity, unit, price, rate.
  // All are texts, so a changed field order would still compile and put values in the wrong place.
  inv.Lines = {Line{"Beratung", "", "", "1", "HUR", "100", "19"}};
  inv.TaxMode = "standard";
  inv.Payment.Means = "58";
  inv.Payment.IBAN = "DE89370400440532013000";
  return inv;
}

Invoice FullForm() {
  Invoice inv;
  inv.Syntax = "cii";
  inv.TypeCode = "384";
  inv.Number = "RE-2026-002";
  inv.IssueDate = "2026-03-02";
  inv.DueDate = "2026-04-01";
  inv.PeriodStart = "2026-02-01";
  inv.PeriodEnd = "2026-02-28";
  inv.BuyerReference = "04011000-12345-67";
  inv.OrderRef = "B-4711";
  inv.ContractRef = "V-2026-1";
  inv.ProjectRef = "P-77";
  // This is the number ValidForm uses, so the two forms read as an invoice and its correction.
  inv.PrecedingNumber = "RE-2026-001";
  inv.PrecedingDate = "2026-03-01";
  inv.Currency = "EUR";
  inv.Note = "Lieferung & Montage\nwie besprochen";
  // The VAT id has lower case and spaces, as do the BIC and IBAN below in part, so a comparison
  // with the raw text would fail once the values are normalized.
  inv.Seller = Party{"Muster GmbH", "Hauptstraße 1", "Aufgang B", "10115", "Berlin", "DE", "de 123 456 789",
                     "30/123/45678", "HRB 12345 B", "S-1", "rechnung@muster.de", "Eva Muster", "030 1234567",
                     "eva@muster.de", "Geschäftsführer: Max Muster"};
  // The buyer fills even the tax number, register entry and extra text, which CompareWrittenForm
  // expects not to find in the document.
  inv.Buyer = Party{"Kunde AG", "Marienplatz 1", "3. OG", "80331", "München", "DE", "DE987654321", "143/000/00000",
                    "HRB 9", "K-100", "einkauf@kunde.de", "Max Kunde", "089 7654321", "max@kunde.de", "nie geschrieben"};
  // The nets are 2,5 × 12,5 = 31,25 and 3 × 0,125 = 0,375. The second lies exactly halfway between
  // two cents, so it depends on the rounding rule.
  inv.Lines = {Line{"Montage", "Arbeitszeit vor Ort", "A-1", "2,500", "HUR", "12,5", "19"},
               Line{"Schrauben", "", "S-2", "3", "H87", "0,125", "7"}};
  inv.TaxMode = "standard";
  inv.Payment.Means = "58";
  inv.Payment.IBAN = "DE89 3704 0044 0532 0130 00";
  inv.Payment.BIC = "cobadeffxxx";
  inv.Payment.AccountName = "Muster GmbH";
  inv.Payment.Terms = "Zahlbar innerhalb von 30 Tagen.";
  inv.Payment.SkontoDays = 10;
  inv.Payment.SkontoPercent = "2";
  inv.Payment.Reference = "RE-2026-002 / K-100";
  inv.Prepaid = "10,00";
  // The size is given by hand and must match the data: "%PDF" has 4 bytes.
  inv.Attachments = {Attachment{"0123456789abcdef", "Aufmass.pdf", "application/pdf", "", 4, "%PDF"}};
  return inv;
}

// An empty variable counts as unset. The text is read as decimal up to the first character that is
// no digit, so "12x" gives 12 and a plain word gives 0 rather than the fallback.
uint64_t FormSeed(uint64_t fallback) {
  const char* env = std::getenv("BLV_FORM_SEED");
  if (env && *env) return std::strtoull(env, nullptr, 10);
  return fallback;
}

namespace {

// Takes remainders of the raw generator output instead of using the standard distributions, whose
// results may differ between libraries; mt19937_64 itself is fixed by the standard.
class Draw {
 public:
  explicit Draw(uint64_t seed) : rng_(seed) {}

  // True for remainders below percent: 30 accepts 0 to 29, 0 is never true and 100 always is. A
  // number is consumed in every case.
  bool coin(int percent = 50) { return static_cast<int>(rng_() % 100) < percent; }
  // n must not be zero, because it is the divisor; the result runs from 0 to n - 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // The list must not be empty. The result refers into it, so the list has to outlive its use.
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }
  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + below(10)));
    return s;
  }
  // A text that is never blank: a word, sometimes with hostile pieces around it.
  std::string text(std::string_view word, bool multiLine = false) {
    // Holds markup characters, a ready-made reference, control characters, a byte that is invalid
    // in UTF-8 and a code point XML forbids. A hex escape runs on through following hex digits, so
    // a letter from a to f must not come directly after one.
    static const std::vector<std::string> hostile = {
        "Müller & Söhne", "<b>fett</b>", "\"Zitat\"", "'Apostroph'", "Tab\there", "CR\rhier", "中文字",
        "Ελληνικά", "Кириллица", "😀", "ctl\x01zeichen", "kaputt\xff", "nicht\xEF\xBF\xBEzeichen", "a]]>b",
        "x\x0By", "&amp;", "€ 5"};
    std::string s(word);
    // The given word always stays in the middle. With chances of 40 and 30 percent, 42 percent of
    // single-line texts stay plain (0.6 × 0.7).
    if (coin(40)) s = pick(hostile) + " " + s;
    if (coin(30)) s += " " + pick(hostile);
    if (multiLine && coin(40)) s += "\nzweite Zeile " + pick(hostile);
    return s;
  }
  std::string date(int year) {
    const int month = 1 + static_cast<int>(below(12));
    // Days end at 28, so the date exists in every month, February included.
    const int day = 1 + static_cast<int>(below(28));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
  }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

const std::vector<std::string> kUnits = {"C62", "H87", "HUR", "MIN", "DAY", "WEE", "MON", "ANN", "LS", "SET", "PR",
                                         "XPK", "KGM", "GRM", "TNE", "MTR", "KMT", "MTK", "MTQ", "LTR", "KWH", "P1"};
const std::vector<std::string> kCountries = {"DE", "AT", "FR", "NL", "CH", "GB", "XI", "US", "PL", "IT", "ES", "DK",
                                             "BE", "LU", "SE", "CZ", "JP", "CN", "NO", "GR"};
// EUR is listed three times among ten entries and so comes up in about 30 percent of the draws;
// repeated entries act as weights in the other lists too.
const std::vector<std::string> kCurrencies = {"EUR", "EUR", "EUR", "USD", "CHF", "GBP", "SEK", "PLN", "DKK", "CZK"};
const std::vector<std::string> kIBANs = {"DE89370400440532013000", "DE02 1203 0000 0000 2020 51", "AT611904300234573201",
                                         "GB29NWBK60161331926819", "CH9300762011623852957",
                                         "FR1420041010050500013M02606", "NL91ABNA0417164300"};
const std::vector<std::string> kBICs = {"COBADEFFXXX", "DEUTDEFF", "ABNANL2A", " ubs wchzh80a "};
const std::vector<std::string> kQuantities = {"1", "2", "3", "12", "-2", "1,5", "0,25", "2,500", "-0,5", "1.000",
                                              "1.234,5", "0,001", "100"};
const std::vector<std::string> kPrices = {"100", "19,99", "12,345", "0,125", "0", "1.234,56", "0,5", "99.9",
                                          "2500,00", "0,01", "7,777"};
// Some entries spell the same rate differently, such as "19", "19 %" and "19.0", so lines with
// equal rates need not have equal texts.
const std::vector<std::string> kRates = {"19", "7", "0", "5,5", "16", "19 %", "7,00", "19.0"};
const std::vector<std::string> kMimes = {"application/pdf", "image/png", "image/jpeg", "text/csv",
                                         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                         "application/vnd.oasis.opendocument.spreadsheet"};

// Greece uses the prefix EL instead of its country code, and Austria has a U before eight digits.
// The other countries get nine random digits, which imitate the shape without computing check
// digits.
std::string vatFor(Draw& d, const std::string& country) {
  std::string prefix = country == "GR" ? "EL" : country;
  if (prefix == "AT") return "ATU" + d.digits(8);
  return prefix + d.digits(9);
}

std::string email(Draw& d, std::string_view who) {
  static const std::vector<std::string> domains = {"muster.de", "example.org", "firma.co.uk", "xn--mller-kva.de"};
  return std::string(who) + (d.coin(30) ? "." + d.digits(2) : "") + "@" + d.pick(domains);
}

// Leaves VAT id, tax number, register entry and party id to the caller, because those depend on
// the tax mode. The role must be spelled exactly "Verkäufer" to get the seller's mailbox.
void fillParty(Draw& d, Party& p, std::string_view role) {
  p.Name = d.text(std::string(role) + " " + d.digits(3));
  p.Street = d.text("Straße " + d.digits(2));
  if (d.coin(30)) p.Street2 = d.text("Hinterhaus");
  p.Zip = d.digits(5);
  p.City = d.text("Stadt");
  p.Country = d.pick(kCountries);
  p.EAddress = email(d, role == "Verkäufer" ? "rechnung" : "einkauf");
  if (d.coin(60)) p.ContactName = d.text("Ansprechpartner");
  if (d.coin(60)) p.Phone = "+49 (" + d.digits(3) + ") " + d.digits(6);
  if (d.coin(60)) p.Email = email(d, "kontakt");
}

}  // namespace

Invoice GenerateForm(uint64_t seed) {
  Draw d(seed);
  Invoice inv;
  // The syntax is fixed, not drawn; a caller that wants another one sets it on the result.
  inv.Syntax = "cii";
  static const std::vector<std::string> types = {"380", "381", "384", "326", "875", "876", "877"};
  inv.TypeCode = d.pick(types);
  inv.Number = d.text("RE-" + d.digits(6));
  inv.IssueDate = d.date(2026);
  inv.Currency = d.pick(kCurrencies);
  if (d.coin(50)) inv.BuyerReference = d.coin(50) ? "04011000-" + d.digits(5) + "-" + d.digits(2) : d.text("Ref");
  if (d.coin(30)) inv.OrderRef = d.text("B-" + d.digits(4));
  if (d.coin(30)) inv.ContractRef = d.text("V-" + d.digits(4));
  if (d.coin(30)) inv.ProjectRef = d.text("P-" + d.digits(4));
  // Type 384 always names a preceding invoice, the others in one case out of five. Its date lies
  // in 2025 and so before the issue date in 2026.
  if (inv.TypeCode == "384" || d.coin(20)) {
    inv.PrecedingNumber = d.text("RE-" + d.digits(5));
    if (d.coin(60)) inv.PrecedingDate = d.date(2025);
  }
  if (d.coin(50)) inv.Note = d.text("Hinweis", true);
  // A form has either a delivery date or a period, never both. Start and end come from successive
  // years, so the end is later whatever days are drawn.
  if (d.coin(60)) {
    inv.DeliveryDate = d.date(2026);
  } else {
    inv.PeriodStart = d.date(2025);
    inv.PeriodEnd = d.date(2026);
  }

  static const std::vector<std::string> modes = {"standard", "standard", "standard", "intra", "exempt",
                                                 "export",   "outside",  "reverse",  "smallcompany"};
  inv.TaxMode = d.pick(modes);
  fillParty(d, inv.Seller, "Verkäufer");
  fillParty(d, inv.Buyer, "Käufer");
  Party& s = inv.Seller;
  // Replaces the optional contact from fillParty, so a seller has name, phone and email in every
  // form.
  s.ContactName = d.text("Eva Muster");
  s.Phone = "0" + d.digits(3) + " " + d.digits(6);
  s.Email = email(d, "eva");
  if (d.coin(30)) s.Extra = d.text("Geschäftsführer: Max Muster", true);
  if (d.coin(40)) s.ID = d.text("L-" + d.digits(4));
  const bool needsVAT = inv.TaxMode == "intra" || inv.TaxMode == "reverse" || inv.TaxMode == "export";
  // The tax number below is certain when no VAT id was drawn, so the seller never ends up without
  // both. The order of these lines matters, as each looks at the result of the one before.
  if (needsVAT || d.coin(60)) s.VATID = vatFor(d, s.Country);
  // "outside" writes no VAT id: its seller is identified by the register entry alone, or with a tax number.
  if (s.VATID.empty() || d.coin(30)) s.TaxNumber = d.digits(3) + "/" + d.digits(3) + "/" + d.digits(5);
  if (inv.TaxMode == "outside" || s.VATID.empty() || d.coin(30)) s.LegalID = d.text("HRB " + d.digits(5));
  if (inv.TaxMode == "intra" || inv.TaxMode == "reverse" || d.coin(30)) inv.Buyer.VATID = vatFor(d, inv.Buyer.Country);
  if (d.coin(40)) inv.Buyer.ID = d.text("K-" + d.digits(5));
  if (inv.TaxMode != "standard" && d.coin(40)) inv.ExemptReason = d.text("Eigene Befreiung");

  const std::size_t lines = 1 + d.below(8);
  for (std::size_t i = 0; i < lines; ++i) {
    Line l;
    l.Name = d.text("Artikel " + d.digits(3));
    if (d.coin(30)) l.Description = d.text("Beschreibung", true);
    if (d.coin(30)) l.ArticleNo = d.text("A" + d.digits(5));
    l.Quantity = d.pick(kQuantities);
    l.Unit = d.pick(kUnits);
    l.Price = d.pick(kPrices);
    // Outside "standard" the field holds "19" or nothing, so its text does not tell which rate
    // applies.
    l.VATRate = inv.TaxMode == "standard" ? d.pick(kRates) : (d.coin(50) ? "19" : "");
    inv.Lines.push_back(std::move(l));
  }

  static const std::vector<std::string> means = {"58", "58", "30", "59", "10"};
  xrgen::Payment& p = inv.Payment;
  p.Means = d.pick(means);
  // Transfers need an IBAN. One in five of the other forms gets one as well, which
  // CompareWrittenForm expects to be left out of the document.
  if (p.Means == "58" || p.Means == "30" || d.coin(20)) p.IBAN = d.pick(kIBANs);
  if (d.coin(40)) p.BIC = d.pick(kBICs);
  if (d.coin(40)) p.AccountName = d.text("Muster GmbH");
  if (p.Means == "59") {
    p.MandateRef = d.text("M-" + d.digits(6));
    // The fixed part has 8 characters, which with ten digits makes the 18 of a German creditor id.
    p.CreditorID = "DE98ZZZ0" + d.digits(10);
    p.DebtorIBAN = d.pick(kIBANs);
  }
  if (d.coin(40)) p.Reference = d.text("Verwendung " + d.digits(4));
  if (d.coin(50)) p.Terms = d.text("Zahlbar innerhalb von 14 Tagen.", true);
  if (d.coin(30)) {
    p.SkontoDays = 1 + static_cast<int64_t>(d.below(30));
    static const std::vector<std::string> pct = {"2", "3,5", "1,25", "0.5"};
    p.SkontoPercent = d.pick(pct);
  }
  // Has to follow the terms and the discount: a form with neither always gets a due date, so some
  // payment condition is present. The year 2027 puts it after the issue date.
  if ((p.Terms.empty() && p.SkontoDays == 0) || d.coin(50)) inv.DueDate = d.date(2027);
  if (d.coin(20)) {
    // "100000" can exceed the invoice total, which makes the amount due negative.
    static const std::vector<std::string> prepaid = {"10,00", "0,01", "100000", "1.000,50"};
    inv.Prepaid = d.pick(prepaid);
  }

  const std::size_t atts = d.coin(30) ? 1 + d.below(3) : 0;
  for (std::size_t i = 0; i < atts; ++i) {
    Attachment a;
    a.ID = d.digits(16);
    // The index keeps names distinct within a form, which matters because CompareWrittenForm
    // expects the name as the attachment's id.
    a.Name = "anhang-" + std::to_string(i) + (d.coin(30) ? " äöü & <x>" : "") + ".bin";
    a.Mime = d.pick(kMimes);
    if (d.coin(50)) a.Description = d.text("Anlage");
    const std::size_t n = 1 + d.below(300);
    // Draws 1 to 300 bytes of any value, zero included, so the content must be handled by length
    // and not as a C string.
    for (std::size_t k = 0; k < n; ++k) a.Data.push_back(static_cast<char>(d.below(256)));
    a.Size = static_cast<int64_t>(a.Data.size());
    inv.Attachments.push_back(std::move(a));
  }
  return inv;
}

}  // namespace blv::testsupport
