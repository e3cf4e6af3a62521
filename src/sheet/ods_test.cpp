/*
 * Writes workbooks with WriteODS into memory, reads the archive back with the helpers of
 * readback.h and checks the parts with XPath queries. The checks therefore bear on what an XML
 * reader sees, except for a few that look at raw bytes where the exact form counts. Most tests use
 * the sheets from typed or sheetOf; German output is expected unless a UILang object is built
 * first. The cases go from the container and its parts through cells, styles and ranges to unusual
 * texts and a failed stream.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "sheet/readback.h"
#include "sheet/sheet.h"

namespace blv::sheet {
namespace {

using testing::ReadCell;
using testing::UILang;
using testing::Xml;

// A failed write is recorded without ending the test, and the bytes written until then are
// returned.
std::string ods(const std::vector<Sheet>& sheets) {
  std::ostringstream out;
  auto r = WriteODS(out, sheets);
  EXPECT_TRUE(r) << r.error().Message();
  return out.str();
}

// Each row has just one cell whatever the number of columns, so range tests show that the width
// comes from the header.
Sheet sheetOf(std::string name, int columns, int rows) {
  Sheet s;
  s.Name = std::move(name);
  for (int c = 0; c < columns; ++c) s.Header.push_back("H" + std::to_string(c));
  for (int r = 0; r < rows; ++r) s.Rows.push_back({Text("r" + std::to_string(r))});
  return s;
}

// One cell of each kind, with an empty one in the middle of the first row. The second row is
// shorter than the header and starts with a text that only resembles a date.
Sheet typed() {
  Sheet s;
  s.Name = "Liste";
  s.Header = {"Text", "Datum", "Betrag", "Zahl", "Leer", "Danach"};
  s.Wide = {0, 5};
  s.Rows = {{Text("a<b & \"c\""), Date("2025-03-05"), Money("1.234,56", 123456), Num("0.1"), Text(""), Text("z")},
            {Text("2025-3-5"), Date(""), Money("-12,00", -1200), Int(1000000)}};
  return s;
}

TEST(WriteODS, ZipLayoutIsFixed) {
  auto entries = testing::ReadZip(ods({typed()}));
  ASSERT_EQ(entries.size(), 6u);
  // The order counts: the media type must be first, and the others follow in the order WriteODS
  // adds them.
  const char* names[] = {"mimetype", "META-INF/manifest.xml", "meta.xml", "styles.xml", "settings.xml", "content.xml"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(e.Name, names[i]);
    // Method 0 is stored and 8 is deflate, so only the media type is left uncompressed.
    EXPECT_EQ(e.Method, i == 0 ? 0 : 8);
    EXPECT_EQ(e.Time, 0);
    EXPECT_EQ(e.Date, 0);
    // Bit 3 of the flags announces that sizes and checksum follow the data in a descriptor, which
    // a one-pass writer needs.
    EXPECT_EQ(e.Flags & 0x08, 0x08);
    EXPECT_TRUE(e.Descriptor);
    EXPECT_EQ(e.LocalExtra, 0);
    EXPECT_EQ(e.CentralExtra, 0);
  }
  EXPECT_EQ(entries[0].Data, "application/vnd.oasis.opendocument.spreadsheet");
}

// No sheets are needed here, since the media type is written before any sheet content.
TEST(WriteODS, StoredMimetypeIsTheFirstBytesOfTheFile) {
  std::string bytes = ods({});
  // Local header of 30 bytes, the name "mimetype", then the media type itself.
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  // 30 + 8 = 38 is where the data start, which holds only while the entry has no extra field; the
  // media type is 46 bytes long.
  EXPECT_EQ(bytes.substr(38, 46), "application/vnd.oasis.opendocument.spreadsheet");
}

TEST(WriteODS, PartsDeclareVersionAndNamespaces) {
  auto entries = testing::ReadZip(ods({typed()}));
  Xml manifest(testing::Entry(entries, "META-INF/manifest.xml"));
  EXPECT_EQ(manifest.Str("/manifest:manifest/@manifest:version"), "1.3");
  // The manifest names neither the media type entry nor itself, so five paths stand against six
  // archive entries.
  EXPECT_EQ(manifest.All("//manifest:file-entry/@manifest:full-path"),
            (std::vector<std::string>{"/", "content.xml", "styles.xml", "settings.xml", "meta.xml"}));
  EXPECT_EQ(manifest.Str("//manifest:file-entry[1]/@manifest:media-type"),
            "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(manifest.Str("//manifest:file-entry[1]/@manifest:version"), "1.3");
  EXPECT_EQ(manifest.Count("//manifest:file-entry[@manifest:media-type='text/xml']"), 4);

  Xml meta(testing::Entry(entries, "meta.xml"));
  EXPECT_EQ(meta.Str("/office:document-meta/@office:version"), "1.3");
  EXPECT_EQ(meta.Str("/office:document-meta/office:meta/meta:generator"), "Belvaro");
  // A second child, such as a date, would make the output change from run to run or tell more than
  // the generator.
  EXPECT_EQ(meta.Count("/office:document-meta/office:meta/*"), 1);

  Xml styles(testing::Entry(entries, "styles.xml"));
  EXPECT_EQ(styles.Str("/office:document-styles/@office:version"), "1.3");
  EXPECT_EQ(styles.Count("/office:document-styles/*"), 0);

  for (const char* part : {"META-INF/manifest.xml", "meta.xml", "styles.xml", "settings.xml", "content.xml"}) {
    // Checked on the raw text, because a parser would also accept a part without the declaration.
    EXPECT_TRUE(testing::Entry(entries, part).starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << part;
  }
}

TEST(WriteODS, CellsByKindGermanUI) {
  auto entries = testing::ReadZip(ods({typed()}));
  Xml content(testing::Entry(entries, "content.xml"));
  EXPECT_EQ(content.Str("/office:document-content/@office:version"), "1.3");
  auto tables = content.Tables();
  ASSERT_EQ(tables.size(), 1u);
  // The header row counts as a row here, so Rows[0] is the header and the data begin at Rows[1].
  ASSERT_EQ(tables[0].Rows.size(), 3u);
  for (const ReadCell& h : tables[0].Rows[0]) {
    EXPECT_EQ(h.Style, "head");
    EXPECT_EQ(h.Type, "string");
  }
  EXPECT_EQ(tables[0].Rows[0][1].Text, "Datum");
  const auto& r = tables[0].Rows[1];
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].Type, "string");
  EXPECT_EQ(r[0].Text, "a<b & \"c\"");
  EXPECT_EQ(r[1].Type, "date");
  EXPECT_EQ(r[1].Style, "date");
  EXPECT_EQ(r[1].DateValue, "2025-03-05");
  EXPECT_EQ(r[1].Text, "05.03.2025");
  EXPECT_EQ(r[2].Type, "float");
  EXPECT_EQ(r[2].Style, "money");
  // The value has a decimal point and no grouping even in German, while the text beside it is
  // localized.
  EXPECT_EQ(r[2].Value, "1234.56");
  EXPECT_EQ(r[2].Text, "1.234,56");
  EXPECT_EQ(r[3].Type, "float");
  // A plain number has the same type as an amount and differs by its missing style.
  EXPECT_EQ(r[3].Style, "");
  EXPECT_EQ(r[3].Value, "0.1");
  EXPECT_EQ(r[3].Text, "0,1");
  EXPECT_EQ(r[4].Type, "");  // the empty cell keeps the next one in its column
  EXPECT_EQ(r[4].Text, "");
  EXPECT_EQ(r[5].Text, "z");
  const auto& r2 = tables[0].Rows[2];
  // The row keeps its four cells under six headers; nothing is padded at the end.
  ASSERT_EQ(r2.size(), 4u);
  EXPECT_EQ(r2[0].Type, "string");  // not a date
  EXPECT_EQ(r2[0].Text, "2025-3-5");
  EXPECT_EQ(r2[1].Type, "");
  // The stored value has no trailing zeros. The decimals of -12,00 belong to the text and the
  // style.
  EXPECT_EQ(r2[2].Value, "-12");
  // Large whole numbers must be written out in full, without an exponent.
  EXPECT_EQ(r2[3].Value, "1000000");
  // The empty text in the first data row and the empty date in the second are both written as bare
  // cells, without type, style or paragraph.
  EXPECT_EQ(content.Count("//table:table-cell[not(@*) and not(node())]"), 2);

  // Wide holds 0 and 5, so the first and last of the six columns are wide.
  EXPECT_EQ(content.All("//table:table-column/@table:style-name"),
            (std::vector<std::string>{"cwide", "cw", "cw", "cw", "cw", "cwide"}));
  EXPECT_EQ(content.Str("//number:date-style[@style:name='Ndate']/number:day/@number:style"), "long");
  EXPECT_EQ(content.All("//number:date-style/number:text"), (std::vector<std::string>{".", "."}));
}

TEST(WriteODS, CellsByKindEnglishUI) {
  UILang en("en");
  auto entries = testing::ReadZip(ods({typed()}));
  Xml content(testing::Entry(entries, "content.xml"));
  auto tables = content.Tables();
  ASSERT_EQ(tables.size(), 1u);
  const auto& r = tables[0].Rows[1];
  EXPECT_EQ(r[1].DateValue, "2025-03-05");
  // The day has no leading zero and the month is a short name, while the date value above stays
  // the same as in German.
  EXPECT_EQ(r[1].Text, "5 Mar 2025");
  EXPECT_EQ(r[2].Value, "1234.56");
  EXPECT_EQ(r[2].Text, "1,234.56");
  EXPECT_EQ(r[3].Text, "0.1");
  EXPECT_EQ(tables[0].Rows[0][1].Text, "Datum");  // headers as given
  EXPECT_EQ(content.Str("//number:date-style/number:month/@number:textual"), "true");
  EXPECT_EQ(content.All("//number:date-style/number:text"), (std::vector<std::string>{" ", " "}));
  // Without the long style the day is shown without a leading zero, in line with the cell text "5
  // Mar 2025".
  EXPECT_EQ(content.Count("//number:date-style/number:day/@number:style"), 0);
}

TEST(WriteODS, AutomaticStyles) {
  auto entries = testing::ReadZip(ods({typed()}));
  Xml c(testing::Entry(entries, "content.xml"));
  // The list is exact and in order, so adding a style to content.xml means adding it here too.
  EXPECT_EQ(c.All("/office:document-content/office:automatic-styles/*/@style:name"),
            (std::vector<std::string>{"Ndate", "Nmoney", "head", "date", "money", "cw", "cwide"}));
  EXPECT_EQ(c.Str("//number:number-style[@style:name='Nmoney']/number:number/@number:decimal-places"), "2");
  EXPECT_EQ(c.Str("//number:number-style/number:number/@number:min-decimal-places"), "2");
  EXPECT_EQ(c.Str("//number:number-style/number:number/@number:min-integer-digits"), "1");
  EXPECT_EQ(c.Str("//number:number-style/number:number/@number:grouping"), "true");
  EXPECT_EQ(c.Str("//style:style[@style:name='head']/style:text-properties/@fo:font-weight"), "bold");
  EXPECT_EQ(c.Str("//style:style[@style:name='head']/style:table-cell-properties/@fo:background-color"), "#dde3ea");
  EXPECT_EQ(c.Str("//style:style[@style:name='date']/@style:data-style-name"), "Ndate");
  EXPECT_EQ(c.Str("//style:style[@style:name='money']/@style:data-style-name"), "Nmoney");
  EXPECT_EQ(c.Str("//style:style[@style:name='cw']/style:table-column-properties/@style:column-width"), "3.2cm");
  EXPECT_EQ(c.Str("//style:style[@style:name='cwide']/style:table-column-properties/@style:column-width"), "6cm");
}

TEST(WriteODS, RangeAddressQuotesTheSheetName) {
  auto entries = testing::ReadZip(ods({sheetOf("Q1'25", 22, 10)}));
  Xml c(testing::Entry(entries, "content.xml"));
  // 22 headers end in column V, and the header plus 10 rows end in row 11. The apostrophe of the
  // name is doubled inside the address but not in the table name.
  EXPECT_EQ(c.Str("//table:database-range/@table:target-range-address"), "'Q1''25'.A1:'Q1''25'.V11");
  EXPECT_EQ(c.Str("//table:database-range/@table:name"), "__Anonymous_Sheet_DB__0");
  EXPECT_EQ(c.Str("//table:database-range/@table:display-filter-buttons"), "true");
  EXPECT_EQ(c.Str("//table:table/@table:name"), "Q1'25");
  std::string raw = testing::Entry(entries, "content.xml");
  // The parser has already resolved the escapes above, so the raw text is searched to see that
  // both apostrophes are written as character references.
  EXPECT_NE(raw.find("table:target-range-address=\"'Q1&#39;&#39;25'.A1:'Q1&#39;&#39;25'.V11\""),
            std::string::npos);
}

// 27 headers pass column Z, so the last one is AA. Without data rows the range is the header row
// alone.
TEST(WriteODS, RangeEndsInTheLastHeaderColumn) {
  auto entries = testing::ReadZip(ods({sheetOf("S", 27, 0)}));
  Xml c(testing::Entry(entries, "content.xml"));
  EXPECT_EQ(c.Str("//table:database-range/@table:target-range-address"), "'S'.A1:'S'.AA1");
}

TEST(WriteODS, SeveralSheetsKeepTheirOrderAndRangeNumbers) {
  std::vector<Sheet> sheets = {sheetOf("Belege", 2, 1), sheetOf("Ohne Kopf", 0, 1), sheetOf("Positionen", 3, 2)};
  auto entries = testing::ReadZip(ods(sheets));
  Xml c(testing::Entry(entries, "content.xml"));
  // The sheet without header is still written as a table in its place.
  EXPECT_EQ(c.All("//table:table/@table:name"), (std::vector<std::string>{"Belege", "Ohne Kopf", "Positionen"}));
  // A sheet without header gets no range, but still counts.
  EXPECT_EQ(c.All("//table:database-range/@table:name"),
            (std::vector<std::string>{"__Anonymous_Sheet_DB__0", "__Anonymous_Sheet_DB__2"}));
  // 2 headers and 1 row give B2, 3 headers and 2 rows give C3.
  EXPECT_EQ(c.All("//table:database-range/@table:target-range-address"),
            (std::vector<std::string>{"'Belege'.A1:'Belege'.B2", "'Positionen'.A1:'Positionen'.C3"}));
  EXPECT_EQ(c.Count("/office:document-content/office:body/office:spreadsheet/table:database-ranges"), 1);

  Xml s(testing::Entry(entries, "settings.xml"));
  // The full path is spelled out, so the query finds nothing if one of the nested config elements
  // is missing or named differently.
  const std::string tables =
      "/office:document-settings/office:settings/config:config-item-set[@config:name='ooo:view-settings']"
      "/config:config-item-map-indexed[@config:name='Views']/config:config-item-map-entry"
      "/config:config-item-map-named[@config:name='Tables']/config:config-item-map-entry";
  // The settings have an entry for the sheet without header too, so its first row is split off
  // like the others.
  EXPECT_EQ(s.All(tables + "/@config:name"), (std::vector<std::string>{"Belege", "Ohne Kopf", "Positionen"}));
  for (const char* item : {"VerticalSplitMode", "ActiveSplitRange"}) {
    EXPECT_EQ(s.Str(tables + "[1]/config:config-item[@config:name='" + item + "']"), "2");
    EXPECT_EQ(s.Str(tables + "[1]/config:config-item[@config:name='" + item + "']/@config:type"), "short");
  }
  for (const char* item : {"VerticalSplitPosition", "PositionBottom"}) {
    EXPECT_EQ(s.Str(tables + "[3]/config:config-item[@config:name='" + item + "']"), "1");
    EXPECT_EQ(s.Str(tables + "[3]/config:config-item[@config:name='" + item + "']/@config:type"), "int");
  }
}

// The surrounding database-ranges element must be absent as well, not just empty.
TEST(WriteODS, NoHeadersNoRanges) {
  auto entries = testing::ReadZip(ods({sheetOf("Leer", 0, 0)}));
  Xml c(testing::Entry(entries, "content.xml"));
  EXPECT_EQ(c.Count("//table:database-ranges"), 0);
  EXPECT_EQ(c.Count("//table:table"), 1);
}

// Puts markup characters in each place where a text enters the XML: sheet name, header and cell.
// Reading them back unchanged shows that they were escaped and did not become elements.
TEST(WriteODS, HostileTextsStayText) {
  Sheet s;
  s.Name = "<x>&\"'";
  s.Header = {"</text:p>"};
  // The length of 5 is given explicitly and covers three letters, one control character and one
  // byte that is not valid UTF-8.
  s.Rows = {{Text("=cmd|' /C calc'!A0"), Text(std::string("ctl\x01\xFF", 5))}};
  auto entries = testing::ReadZip(ods({s}));
  Xml c(testing::Entry(entries, "content.xml"));
  auto tables = c.Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].Name, "<x>&\"'");
  EXPECT_EQ(tables[0].Rows[0][0].Text, "</text:p>");
  // A text starting with an equals sign stays a string and gets no apostrophe, unlike in the CSV.
  EXPECT_EQ(tables[0].Rows[1][0].Type, "string");
  EXPECT_EQ(tables[0].Rows[1][0].Text, "=cmd|' /C calc'!A0");
  // Each of the two bad bytes is replaced by its own U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(tables[0].Rows[1][1].Text, "ctl\xEF\xBF\xBD\xEF\xBF\xBD");
  Xml st(testing::Entry(entries, "settings.xml"));
  EXPECT_EQ(st.Str("//config:config-item-map-named/config:config-item-map-entry/@config:name"), "<x>&\"'");
}

TEST(WriteODS, FailingStreamReportsTheError) {
  std::ostringstream failed;
  // The stream is already bad before the first byte, so its write does nothing and the error has
  // to come from the stream state.
  failed.setstate(std::ios::badbit);
  EXPECT_FALSE(WriteODS(failed, {typed()}));
}

}  // namespace
}  // namespace blv::sheet
