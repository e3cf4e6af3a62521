/*
 * Checks the export from hand-made records to the finished bytes, without parsing any invoice.
 * beleg() supplies one record with deliberately awkward values, and write() runs it through
 * Write() and hands back the output as a string. JSON and CSV are compared as text, while ODS is
 * unzipped and its content.xml read back cell by cell. Several expectations depend on the UI
 * language: German unless a test creates a UILang. The last tests call the number formatting
 * directly. Changing a value in beleg() affects the expected texts of many tests at once.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "export/export.h"
#include "sheet/readback.h"

namespace blv::export_ {
namespace {

using sheet::testing::UILang;

// Makes a record with two lines, the second a sub-line of the first. Only the number varies, and
// the file path and the payment reference are derived from it.
Beleg beleg(std::string number) {
  Beleg b;
  b.Datei = "/srv/in/" + number + ".xml";
  b.Standard = "XRechnung";
  b.Belegart = "Rechnung";
  // The parameter is moved from here, so the path above has to be built first and later uses read
  // b.Nummer.
  b.Nummer = std::move(number);
  b.Belegdatum = "2025-03-05";
  // Left empty to give a date cell without a value.
  b.Faellig = "";
  b.Waehrung = "EUR";
  b.Absender.Name = "Beispiel GmbH";
  b.Absender.UstId = "DE123456789";
  // Starts like a formula; the ODS test expects it to stay a string cell.
  b.Empfaenger.Name = "=Kunde";
  b.LeitwegId = "04011000-1234512345-06";
  // One decimal only, so that the shown text has to be padded: 1.000,50.
  b.Summen.Netto = "1000.5";
  b.Summen.Steuer = "190.10";
  b.Summen.Brutto = "1190.60";
  b.Summen.Zahlbetrag = "1190.60";
  // The optional must be filled before its members can be set through the arrow.
  b.Zahlung = Zahlung{};
  b.Zahlung->Iban = "DE89370400440532013000";
  b.Zahlung->Verwendungszweck = b.Nummer;
  Position p1;
  p1.Pos = "1";
  p1.Bezeichnung = "Beratung";
  p1.Menge = "2.5";
  p1.Einheit = "H87";
  p1.EinheitText = "Stück";
  p1.Einzelpreis = "400.2";
  p1.Nettobetrag = "1000.50";
  p1.Steuersatz = "19";
  p1.Von = "2025-02-01";
  p1.Bis = "2025-02-28";
  Position p2;
  p2.Pos = "1.1";
  p2.Ebene = 1;
  p2.Bezeichnung = "Anfahrt";
  // A code without a unit text, so the sheets must fall back to the code itself.
  p2.Einheit = "XYZ";
  // Not a number, to show that such a quantity is kept as text.
  p2.Menge = "viel";
  b.Positionen = {p1, p2};
  b.Fehler = 1;
  return b;
}

// Returns what was written even if Write() fails; the failure is recorded with its message and the
// calling test goes on.
std::string write(std::string_view format, const std::vector<Beleg>& list) {
  std::ostringstream out;
  auto r = Write(out, format, list);
  EXPECT_TRUE(r) << r.error().Message();
  return out.str();
}

// The start is compared as text because key order and indentation are lost once the JSON is
// parsed.
TEST(Write, JSONOfOneDocumentIsAnObject) {
  std::string text = write("json", {beleg("R-1")});
  EXPECT_TRUE(text.starts_with("{\n  \"datei\": \"/srv/in/R-1.xml\",\n"));
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_TRUE(nlohmann::json::parse(text).is_object());
}

TEST(Write, JSONOfOtherCountsIsAnArray) {
  auto two = nlohmann::json::parse(write("json", {beleg("R-1"), beleg("R-2")}));
  ASSERT_TRUE(two.is_array());
  EXPECT_EQ(two[1]["nummer"], "R-2");
  EXPECT_EQ(write("json", {}), "[]\n");
}

// The byte FF cannot occur in UTF-8 and must come out as EF BF BD, the encoding of U+FFFD. Angle
// brackets and the ampersand must not be escaped.
TEST(Write, JSONKeepsMarkupAndReplacesBrokenBytes) {
  Beleg b = beleg("<R&1>");
  b.Empfaenger.Name = "Kunde \xFF GmbH";
  std::string text = write("json", {b});
  EXPECT_NE(text.find("\"nummer\": \"<R&1>\""), std::string::npos);
  EXPECT_NE(text.find("Kunde \xEF\xBF\xBD GmbH"), std::string::npos);
}

TEST(Write, UnknownFormatsWriteNothing) {
  for (const char* format : {"JSON", "xlsx", "", "Csv"}) {
    std::ostringstream out;
    auto r = Write(out, format, {beleg("R-1")});
    ASSERT_FALSE(r) << format;
    EXPECT_EQ(r.error().Message(), std::string("unbekanntes Exportformat \"") + format + "\" (json, csv oder ods)");
    EXPECT_EQ(out.str(), "");
  }
  // Created after the loop, since the messages expected there are German.
  UILang en("en");
  std::ostringstream out;
  EXPECT_EQ(Write(out, "xlsx", {}).error().Message(), "unknown export format \"xlsx\" (json, csv or ods)");
}

TEST(Write, CSVHoldsTheLines) {
  std::string text = write("csv", {beleg("R-1"), beleg("R-2")});
  // The literal is split after the byte order mark because "Be" would otherwise be read as further
  // hex digits of the escape \xBF.
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF" "Belegart;Nummer;Belegdatum;Absender;Pos.;Ebene;Artikelnummer;"));
  // One header and two lines for each of the two documents: 1 + 2 * 2 = 5.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  EXPECT_NE(text.find("Rechnung;R-1;05.03.2025;Beispiel GmbH;1;0;;Beratung;2,5;Stück;400,20;1.000,50;EUR;19;;;;"
                      "01.02.2025;28.02.2025;\r\n"),
            std::string::npos)
      << text;
  // The sub-line has no prices, tax rate or dates, so these fields stay empty but keep their
  // separators, and "viel" passes through unchanged.
  EXPECT_NE(text.find("Rechnung;R-1;05.03.2025;Beispiel GmbH;1.1;1;;Anfahrt;viel;XYZ;;;EUR;;;;;;;\r\n"),
            std::string::npos)
      << text;
}

// In English the separator is a comma, dates are ISO and amounts use a point without grouping:
// 1000.50, where the German file has 1.000,50.
TEST(Write, CSVInEnglishUsesMachineForms) {
  UILang en("en");
  std::string text = write("csv", {beleg("R-1")});
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF" "Document type,Number,Document date,Sender,Line,Level,"));
  EXPECT_NE(text.find("Invoice,R-1,2025-03-05,Beispiel GmbH,1,0,,Beratung,2.5,pcs,400.20,1000.50,EUR,19,"),
            std::string::npos)
      << text;
}

TEST(Write, ODSHoldsDocumentsAndLines) {
  std::string bytes = write("ods", {beleg("R-1"), beleg("R-2")});
  auto entries = sheet::testing::ReadZip(bytes);
  sheet::testing::Xml content(sheet::testing::Entry(entries, "content.xml"));
  auto tables = content.Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].Name, "Belege");
  EXPECT_EQ(tables[1].Name, "Positionen");
  // The header row counts too: 1 + 2 documents here, 1 + 4 lines below.
  ASSERT_EQ(tables[0].Rows.size(), 3u);
  ASSERT_EQ(tables[1].Rows.size(), 5u);
  // Column counts of the two header lists; adding a column changes them and may shift the cell
  // indexes used below.
  EXPECT_EQ(tables[0].Rows[0].size(), 21u);
  EXPECT_EQ(tables[1].Rows[0].size(), 20u);

  const auto& doc = tables[0].Rows[1];
  EXPECT_EQ(doc[0].Text, "Rechnung");
  EXPECT_EQ(doc[2].DateValue, "2025-03-05");
  EXPECT_EQ(doc[3].Type, "");  // no due date
  EXPECT_EQ(doc[6].Text, "=Kunde");
  EXPECT_EQ(doc[6].Type, "string");
  EXPECT_EQ(doc[10].Style, "money");
  // The stored value and the shown text are separate: 1000.5 is what a spreadsheet calculates
  // with, 1.000,50 is what it displays.
  EXPECT_EQ(doc[10].Value, "1000.5");
  EXPECT_EQ(doc[10].Text, "1.000,50");
  // The value is a number, so the final zero of 1190.60 is gone.
  EXPECT_EQ(doc[13].Value, "1190.6");
  EXPECT_EQ(doc[14].Text, "DE89370400440532013000");
  EXPECT_EQ(doc[16].Value, "2");  // lines of all levels
  EXPECT_EQ(doc[17].Value, "1");
  EXPECT_EQ(doc[19].Text, "/srv/in/R-1.xml");

  // Row 0 is the header and row 1 the first line, so this is the sub-line of R-1.
  const auto& line = tables[1].Rows[2];
  EXPECT_EQ(line[4].Text, "1.1");
  EXPECT_EQ(line[5].Value, "1");
  EXPECT_EQ(line[8].Type, "string");  // a quantity that is no number
  EXPECT_EQ(line[9].Text, "XYZ");
  // The list index counts from 0 and the XPath table index from 1, so this is the fifth column of
  // the first sheet, the sender. The counts below equal the lengths of the wide-column lists in
  // Sheets().
  EXPECT_EQ(content.All("//table:table[1]/table:table-column/@table:style-name")[4], "cwide");
  EXPECT_EQ(content.Count("//table:table[1]/table:table-column[@table:style-name='cwide']"), 4);
  EXPECT_EQ(content.Count("//table:table[2]/table:table-column[@table:style-name='cwide']"), 3);
}

TEST(Write, ODSInEnglishTranslatesNamesHeadersKindsAndUnits) {
  UILang en("en");
  std::string bytes = write("ods", {beleg("R-1")});
  sheet::testing::Xml content(sheet::testing::Entry(sheet::testing::ReadZip(bytes), "content.xml"));
  auto tables = content.Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].Name, "Documents");
  EXPECT_EQ(tables[1].Name, "Lines");
  EXPECT_EQ(tables[0].Rows[0][13].Text, "Amount due");
  EXPECT_EQ(tables[0].Rows[1][0].Text, "Invoice");
  // The amount appears in English notation although money() stores a German text in the cell.
  EXPECT_EQ(tables[0].Rows[1][10].Text, "1,000.50");
  EXPECT_EQ(tables[0].Rows[1][2].Text, "5 Mar 2025");
  EXPECT_EQ(tables[1].Rows[1][9].Text, "pcs");
  // Without a unit text there is nothing to translate, so the code appears in both languages.
  EXPECT_EQ(tables[1].Rows[2][9].Text, "XYZ");
  EXPECT_EQ(tables[1].Rows[1][8].Text, "2.5");
}

TEST(Write, FailingStreamIsReported) {
  for (const char* format : {"json", "csv", "ods"}) {
    std::ostringstream out;
    // The stream is broken before the first byte, so each format has to pass the write error on to
    // the caller.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(Write(out, format, {beleg("R-1")})) << format;
  }
}

// The cases cover whole parts of three, four and seven digits, a sign, a missing fraction and
// fractions longer than two digits.
TEST(FormatDE, GroupsWithoutRounding) {
  const std::pair<const char*, const char*> cases[] = {
      {"1234.5", "1.234,50"}, {"-1234567.891", "-1.234.567,891"}, {"12", "12,00"},   {"0.1", "0,10"},
      {"-0.5", "-0,50"},      {"123", "123,00"},                  {"1000", "1.000,00"}, {"999999.999", "999.999,999"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(internal::formatDE(in), want) << in;
}

TEST(Money, MakesMoneyCellsOfNumbersOnly) {
  sheet::Cell c = internal::money("-1234.5");
  EXPECT_EQ(c.Kind, "money");
  EXPECT_EQ(c.Text, "-1.234,50");
  // The number itself is untouched by the formatting.
  EXPECT_EQ(c.Value, -1234.5);
  EXPECT_EQ(internal::money("").Kind, "");
  EXPECT_EQ(internal::money("").Text, "");
  // A text that is no number must not reach formatDE, which would append ",00" to it.
  EXPECT_EQ(internal::money("n/a").Kind, "");
  EXPECT_EQ(internal::money("n/a").Text, "n/a");
}

}  // namespace
}  // namespace blv::export_
