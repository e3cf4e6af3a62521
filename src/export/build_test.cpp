/*
 * Checks the export record that Build makes from a document, mostly through its JSON form. Each
 * test starts from a document it can change, usually the small Invoice(), and compares either
 * single keys or the exact JSON text. Where a value also reaches a table, the test passes the
 * record on to Sheets and looks at the cell. Exact texts pin down key order and the leaving out of
 * empty values as well as the values themselves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/export.h"

namespace blv::export_ {
namespace {

using Json = nlohmann::ordered_json;

model::Dec D(std::string_view s) { return model::MustDec(s); }
// Keeps just the date of the parser's result; text that is no valid date gives an unset one, which
// one test relies on.
model::Date Day(std::string_view s) { return model::ParseDate(s).first; }

// An empty id is allowed and makes Build number the line by its place.
model::Line Line(std::string id, std::string name, std::vector<model::Line> sub = {}) {
  model::Line l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.Sub = std::move(sub);
  return l;
}

// A small valid starting point without due date, lines, payment, notes or findings, so tests can
// expect those parts to be missing until they add them.
model::Document Invoice() {
  model::Document d;
  d.Kind = model::Kind::Invoice;
  d.Standard = "XRechnung";
  d.Version = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0";
  d.FileName = "re-1.xml";
  d.Number = "RE-1";
  d.TypeCode = "380";
  d.IssueDate = Day("2026-11-08");
  d.Currency = "EUR";
  d.Seller.Name = "Beispiel GmbH";
  d.Seller.VATID = "DE123456789";
  d.Seller.Address.Lines = {"Hauptstraße 1"};
  d.Seller.Address.City = "Berlin";
  d.Seller.Address.Country = "DE";
  // This and LegalInfo have no counterpart in the record; the expected sender below shows that
  // they are dropped.
  d.Seller.Address.Subdivision = "BE";
  d.Seller.LegalInfo = "Amtsgericht";
  d.Buyer.Name = "Kunde AG";
  d.Totals.TaxExclusive = D("100.00");
  d.Totals.TaxTotal = D("19.00");
  d.Totals.TaxInclusive = D("119.00");
  d.Totals.Payable = D("119.00");
  return d;
}

Json json(const model::Document& d) { return Json(Build(d)); }

TEST(Build, DocumentWithoutLines) {
  Json j = json(Invoice());
  // The list of lines is written even when empty, unlike the optional keys checked at the end of
  // this test.
  EXPECT_TRUE(j["positionen"].is_array());
  EXPECT_TRUE(j["positionen"].empty());
  EXPECT_EQ(j["belegart"], "Rechnung");
  EXPECT_EQ(j["belegdatum"], "2026-11-08");
  EXPECT_EQ(j["fehler"], 0);
  EXPECT_EQ(j["absender"].dump(),
            R"({"name":"Beispiel GmbH","ustId":"DE123456789","strasse":["Hauptstraße 1"],"ort":"Berlin","land":"DE"})");
  EXPECT_EQ(j["empfaenger"].dump(), R"({"name":"Kunde AG"})");
  // Sums the invoice does not set are left out rather than written as zero.
  EXPECT_EQ(j["summen"].dump(), R"({"netto":"100.00","steuer":"19.00","brutto":"119.00","zahlbetrag":"119.00"})");
  for (const char* key : {"faellig", "steuern", "zahlung", "anhaenge", "befunde", "zahlungsempfaenger",
                          "lieferanschrift", "referenzen", "hinweise", "projekt"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
}

TEST(Build, KeysInTheirOrder) {
  model::Document d = Invoice();
  d.DueDate = Day("2026-12-08");
  d.References = {{"Vertrag", "V-7", "BT-12"}};
  d.Notes = {"Danke"};
  d.Payment.MeansCode = "58";
  d.Payment.IBAN = "DE89370400440532013000";
  d.Lines = {Line("1", "Ware")};
  d.Findings = {{model::Severity::Warning, "BR-DE-15", "Leitweg-ID fehlt", "", 0}};
  std::vector<std::string> keys;
  // Kept in a variable because items() refers to the object it is called on, which has to live
  // through the loop.
  Json j = json(d);
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Only the sequence matters here. Optional parts that were filled appear at their fixed places,
  // for example "faellig" directly after "belegdatum".
  EXPECT_EQ(keys, (std::vector<std::string>{"datei", "standard", "version", "belegart", "typcode", "nummer",
                                            "belegdatum", "faellig", "waehrung", "referenzen", "hinweise",
                                            "absender", "empfaenger", "summen", "zahlung", "positionen",
                                            "fehler", "warnungen", "befunde"}));
}

TEST(Build, LinePositionsFollowTheTree) {
  model::Document d = Invoice();
  // Mixes lines with and without ids. "deep" is the first sub-line of the second sub-line of the
  // second line, hence "2.2.1" at depth 2; "10" is an id and yields "2.10" although the line is
  // third in its list.
  d.Lines = {Line("", "a"), Line("", "b", {Line("", "b1"), Line("", "b2", {Line("", "deep")}), Line("10", "b10")}),
             Line("1", "c", {Line("1.1", "c1")})};
  auto b = Build(d);
  std::vector<std::pair<std::string, int>> got;
  for (const auto& p : b.Positionen) got.emplace_back(p.Pos, p.Ebene);
  // "1" occurs twice: once as the place of the first line, once as the id of the third. Both are
  // kept.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"1", 0}, {"2", 0}, {"2.1", 1}, {"2.2", 1}, {"2.2.1", 2}, {"2.10", 1}, {"1", 0}, {"1.1.1", 1}}));
  // Index 4 because of the depth-first order: a, b, b1, b2, deep.
  EXPECT_EQ(b.Positionen[4].Bezeichnung, "deep");
}

TEST(Build, DatesNotReadAsDatesAreLeftOut) {
  model::Document d = Invoice();
  // 31 February does not exist, so the date stays unset.
  d.DueDate = Day("31.02.2026");
  ASSERT_FALSE(d.DueDate.IsSet());
  Json j = json(d);
  EXPECT_FALSE(j.contains("faellig"));
  auto sheets = Sheets({Build(d)});
  // The table keeps its column and shows an empty cell, while the JSON drops the key.
  EXPECT_EQ(sheets[0].Rows[0][3].Text, "");
}

TEST(Build, DecimalsKeepTheirDigits) {
  model::Document d = Invoice();
  d.Totals.Payable = D("-1234.5");
  model::TaxBreakdown t19;
  t19.Category = "S";
  t19.Percent = D("19");
  model::TaxBreakdown t1900;
  t1900.Category = "S";
  t1900.Percent = D("19.00");
  t1900.Taxable = D("100");
  model::TaxBreakdown exempt;
  exempt.Category = "E";
  exempt.ExemptionCode = "vatex-eu-132";
  // A blank text next to a code: the joined exemption must end without trailing spaces.
  exempt.ExemptionText = " ";
  d.Taxes = {t19, t1900, exempt};
  Json j = json(d);
  EXPECT_EQ(j["summen"]["zahlbetrag"], "-1234.5");
  // 19 and 19.00 are written as given, and the first entry has no "basis" because its taxable
  // amount was not set.
  EXPECT_EQ(j["steuern"].dump(),
            R"([{"kategorie":"S","satz":"19"},{"kategorie":"S","satz":"19.00","basis":"100"},)"
            R"({"kategorie":"E","befreiung":"vatex-eu-132"}])");
  auto sheets = Sheets({Build(d)});
  // In the table the same amount is formatted for reading, with two decimals and German
  // separators, while the cell's number stays -1234.5.
  const sheet::Cell& payable = sheets[0].Rows[0][13];
  EXPECT_EQ(payable.Kind, "money");
  EXPECT_EQ(payable.Text, "-1.234,50");
  EXPECT_EQ(payable.Value, -1234.5);
}

TEST(Build, PaymentBlock) {
  model::Document d = Invoice();
  // Terms alone are enough for a payment block; the remittance text is then the invoice number.
  d.Payment.TermsText = "Zahlbar in 30 Tagen";
  EXPECT_EQ(json(d)["zahlung"].dump(), R"({"verwendungszweck":"RE-1","bedingungen":"Zahlbar in 30 Tagen"})");

  d.Payment.MeansCode = "58";
  // Blank but not empty, so the wording has to come from code 58.
  d.Payment.MeansText = "  ";
  d.Payment.Remittance = "Kd 4711";
  // The second entry has days only: its percentage is written as an empty text, while its base is
  // left out.
  d.Payment.Skonto = {{14, D("2"), D("119.00")}, {30, model::Dec(), model::Dec()}};
  Json z = json(d)["zahlung"];
  EXPECT_EQ(z["art"], "SEPA-Überweisung");
  EXPECT_EQ(z["code"], "58");
  EXPECT_EQ(z["verwendungszweck"], "Kd 4711");
  EXPECT_EQ(z["skonto"].dump(), R"([{"tage":14,"prozent":"2","basis":"119.00"},{"tage":30,"prozent":""}])");

  model::Document none = Invoice();
  none.Payment.BIC = "COBADEFFXXX";  // no means code, IBAN, terms or mandate: no block
  EXPECT_FALSE(json(none).contains("zahlung"));
  none.Payment.MandateRef = "M-1";
  EXPECT_TRUE(json(none).contains("zahlung"));
}

TEST(Build, PayeeAndDeliveryOnlyWithNameOrAddress) {
  model::Document d = Invoice();
  // A country alone must not produce a payee or a delivery address, and neither must the delivery
  // date set below.
  d.Payee.Address.Country = "DE";
  d.Delivery.Address.Country = "AT";
  d.Delivery.Date = Day("2026-11-01");
  Json j = json(d);
  EXPECT_FALSE(j.contains("zahlungsempfaenger"));
  EXPECT_FALSE(j.contains("lieferanschrift"));

  // One more address field is enough for the payee, and the country set earlier then appears with
  // it.
  d.Payee.Address.City = "Köln";
  d.Delivery.PartyName = "Lager Süd";
  d.Delivery.Address.Zip = "1010";
  j = json(d);
  EXPECT_EQ(j["zahlungsempfaenger"].dump(), R"({"ort":"Köln","land":"DE"})");
  EXPECT_EQ(j["lieferanschrift"].dump(), R"({"name":"Lager Süd","plz":"1010","land":"AT"})");
}

TEST(Build, LineFields) {
  model::Document d = Invoice();
  model::Line l = Line("7", "Beratung");
  // The code is exported as written, in lower case, and the lookup still finds its wording
  // "Stück".
  l.Unit = "h87";
  l.Quantity = D("1.5");
  l.Price = D("80.00");
  l.NetAmount = D("120.00");
  l.TaxCategory = "S";
  l.TaxPercent = D("19");
  l.Optional = true;
  l.Notes = {"vor Ort"};
  l.Period.Start = Day("2026-10-01");
  // Has no unit, amounts or dates, so its JSON shrinks to number, depth and name; a false
  // "optional" is not written either.
  model::Line plain = Line("8", "Ohne Einheit");
  d.Lines = {l, plain};
  Json j = json(d);
  EXPECT_EQ(j["positionen"][0].dump(),
            R"({"pos":"7","ebene":0,"bezeichnung":"Beratung","menge":"1.5","einheit":"h87","einheitText":"Stück",)"
            R"("einzelpreis":"80.00","nettobetrag":"120.00","steuerkategorie":"S","steuersatz":"19",)"
            R"("von":"2026-10-01","optional":true,"hinweise":["vor Ort"]})");
  EXPECT_EQ(j["positionen"][1].dump(), R"({"pos":"8","ebene":0,"bezeichnung":"Ohne Einheit"})");
}

TEST(Build, FindingsAndAttachments) {
  model::Document d = Invoice();
  d.Findings = {{model::Severity::Error, "BR-CO-10", "Summe falsch", "", 0},
                {model::Severity::Warning, "", "ohne Regel", "", 0},
                {model::Severity::Note, "BLV-X", "Hinweis", "", 0},
                {model::Severity::Error, "BR-01", "zweiter", "", 0}};
  // Each attachment has a different field as its first usable one. The file name " " is passed
  // over in favour of the description, and the one holding just a tab ends up with an empty name
  // but keeps its place in the list.
  model::Attachment byName, byDescription, byURI, byID, blank;
  byName.Filename = "liste.pdf";
  byName.Description = "Liste";
  byDescription.Filename = " ";
  byDescription.Description = "Stundenzettel";
  byURI.URI = "https://example.org/a";
  byID.ID = "A-9";
  blank.Filename = "\t";
  d.Attachments = {byName, byDescription, byURI, byID, blank};
  Json j = json(d);
  EXPECT_EQ(j["fehler"], 2);
  EXPECT_EQ(j["warnungen"], 1);
  EXPECT_EQ(j["befunde"].dump(),
            R"([{"schwere":"Fehler","regel":"BR-CO-10","text":"Summe falsch"},{"schwere":"Warnung","text":"ohne Regel"},)"
            R"({"schwere":"Hinweis","regel":"BLV-X","text":"Hinweis"},{"schwere":"Fehler","regel":"BR-01","text":"zweiter"}])");
  EXPECT_EQ(j["anhaenge"].dump(), R"(["liste.pdf","Stundenzettel","https://example.org/a","A-9",""])");
}

TEST(Build, KindWords) {
  // Fixes the German word for each of these kinds; Other gets the general "Beleg".
  const std::pair<model::Kind, const char*> cases[] = {{model::Kind::Invoice, "Rechnung"},
                                                       {model::Kind::CreditNote, "Gutschrift"},
                                                       {model::Kind::Quotation, "Angebot"},
                                                       {model::Kind::DespatchAdvice, "Lieferschein"},
                                                       {model::Kind::Other, "Beleg"}};
  for (const auto& [kind, word] : cases) {
    model::Document d = Invoice();
    d.Kind = kind;
    EXPECT_EQ(Build(d).Belegart, word);
  }
}

}  // namespace
}  // namespace blv::export_
