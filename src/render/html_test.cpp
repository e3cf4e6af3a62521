// The document page read back with an HTML parser: head, blocks, line rows, escaping per context
// and the raw insertions of the template.
#include "render/html.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/html.h"
#include "render/pagetest/page_docs.h"
#include "render/view.h"
#include "testsupport/doc_builder.h"
#include "testsupport/html_query.h"

namespace blv::render {
namespace {

using pagetest::OptionsIn;
using testsupport::DocBuilder;
using testsupport::Item;
using Strings = std::vector<std::string>;

using Parsed = testsupport::HTMLQuery;

// EXPECT_TRUE records a failure but does not stop the test, so a failed page comes back as an
// empty string. The caller's queries then fail on that instead of reading through an empty result.
std::string PageOf(const model::Document& doc, const Options& opt) {
  auto page = HTML(doc, opt);
  EXPECT_TRUE(page) << (page ? "" : page.error().Message());
  return page ? *page : std::string();
}

// Returns an owned copy, which lets a caller change the text, as the lower-casing in the last test
// does. A wrong name is reported once here with that name and then reads as an empty file.
std::string Embedded(std::string_view name) {
  auto f = internal::EmbeddedPageFile(name);
  EXPECT_TRUE(f) << name;
  return f ? std::string(*f) : std::string();
}

// XPath test for an element carrying the class c among others.
std::string cls(const std::string& c) { return "contains(concat(' ', normalize-space(@class), ' '), ' " + c + " ')"; }

// The smallest ordinary invoice of these tests: number, date, seller and one line. The ampersand
// and the umlaut in the seller name matter, as the title and escaping tests read them back.
model::Document Small() {
  DocBuilder b;
  b.Number("R-1").Issued("2025-03-01").Seller(testsupport::Company("Muster & Söhne GmbH", "Weg 1", "12345", "Ort"));
  b.Line(Item("1", "Beratung", "2", "HUR", "95.00", "19"));
  b.Totalled().FileName("r-1.xml");
  return b.Build();
}

// The whole text of each rule is compared, built again from the embedded file, so a changed order
// of declarations or a stray space fails as well.
TEST(FontFaces, EightRulesLatinExtFirstWithTheFontsAsDataURLs) {
  const std::string css = fontFaces();
  Strings rules;
  // Every rule must end with a newline, the last one too: without it find returns npos and the
  // test stops. After the last newline at equals css.size() and the loop ends.
  for (std::size_t at = 0; at < css.size();) {
    std::size_t end = css.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    rules.push_back(css.substr(at, end - at));
    at = end + 1;
  }
  // In CSS the later of two overlapping faces is tried first. The latin rule has no unicode-range
  // and so covers everything, and latin-ext must stand before it in each pair.
  const char* order[][3] = {{"latin-ext", "400", "normal"}, {"latin", "400", "normal"}, {"latin-ext", "600", "normal"},
                            {"latin", "600", "normal"},     {"latin-ext", "700", "normal"}, {"latin", "700", "normal"},
                            {"latin-ext", "400", "italic"}, {"latin", "400", "italic"}};
  // This has to stop the test, because the loop below indexes rules up to 7.
  ASSERT_EQ(rules.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string subset = order[i][0], weight = order[i][1], style = order[i][2];
    const std::string file = Embedded("assets/fonts/source-sans-3-" + subset + "-" + weight + "-" + style + ".woff2");
    std::string want = "@font-face{font-family:'Source Sans 3';font-display:block;font-weight:" + weight +
                       ";font-style:" + style + ";src:url(data:font/woff2;base64," + EncodeBase64(file) +
                       ") format('woff2')";
    // Only the latin-ext rules carry a range. The string up to here has no closing semicolon, so
    // the range can be appended as a further declaration.
    if (subset == "latin-ext") {
      want += ";unicode-range:U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,"
              "U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF";
    }
    // Ends whichever declaration came last, src for latin or unicode-range for latin-ext, and then
    // the rule.
    want += ";}";
    EXPECT_EQ(rules[i], want) << subset << " " << weight << " " << style;
    // WOFF2 signature.
    EXPECT_EQ(file.substr(0, 4), "wOF2");
  }
}

TEST(DocumentPage, HeadForbidsEveryOutsideSourceAndCarriesTitleAndLanguage) {
  const std::string html = PageOf(Small(), OptionsIn("en"));
  Parsed p(html);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n"));
  EXPECT_EQ(p.one("/html/@lang"), "en");
  // Without ColorPrint the attribute is absent, not merely empty.
  EXPECT_EQ(p.count("/html/@class"), 0u);
  // Only the page's own script may run: the policy names its hash instead of allowing inline scripts.
  EXPECT_EQ(p.one("//meta[@http-equiv='Content-Security-Policy']/@content"),
            "default-src 'none'; style-src 'unsafe-inline'; font-src data:; img-src data:; script-src " +
                ScriptHashSource(Embedded("assets/paginate.js")));
  EXPECT_EQ(p.one("//meta[@name='generator']/@content"), "Belvaro");
  EXPECT_EQ(p.one("//meta/@charset"), "utf-8");
  EXPECT_EQ(p.one("//title"), "Invoice No. R-1 – Muster & Söhne GmbH");
  // Comparing the full list also proves that a page that is no draft has exactly one style
  // element. fontFaces() already ends with a newline, so the added one leaves an empty line before
  // the style sheet.
  EXPECT_EQ(p.all("//style"), Strings{fontFaces() + "\n" + Embedded("assets/document.css")});
  // The browser hashes the exact text of the element. Even one space added around the script in
  // the template would no longer match the hash in the policy, and the script would not run.
  EXPECT_EQ(p.all("//script"), Strings{Embedded("assets/paginate.js")});
  EXPECT_EQ(p.one("/html/body/@class"), "kind-invoice");
  // The container must hold no node at all, not even white space between its tags.
  EXPECT_EQ(p.count("/html/body/div[@id='pages' and not(node())]"), 1u);
  EXPECT_EQ(p.one("//div[@id='flow']/@data-locale"), "en-GB");
  EXPECT_EQ(p.one("//div[@id='flow']/@data-t-carry"), "Carried forward");
  // The placeholders stay in the page unfilled, because page numbers are known only once the
  // browser has laid out the sheets.
  EXPECT_EQ(p.one("//div[@id='flow']/@data-t-carry-from"), "Carried forward from page {0}");
  EXPECT_EQ(p.one("//div[@id='flow']/@data-t-page"), "Page {0} of {1}");
}

TEST(DocumentPage, ColorPrintMarksTheRootAndKindsNameTheBody) {
  Options o = OptionsIn("de");
  o.ColorPrint = true;
  EXPECT_EQ(Parsed(PageOf(Small(), o)).one("/html/@class"), "print-color");

  struct Case {
    model::Kind kind;
    const char* body;
  };
  // Kind::Other has no class of its own and falls back to kind-invoice.
  for (const Case& c : {Case{model::Kind::Invoice, "kind-invoice"}, Case{model::Kind::CreditNote, "kind-creditnote"},
                        Case{model::Kind::Quotation, "kind-quotation"}, Case{model::Kind::DespatchAdvice, "kind-despatch"},
                        Case{model::Kind::Other, "kind-invoice"}}) {
    // Each case starts from a fresh document, so only the kind differs between the pages compared.
    model::Document doc = Small();
    doc.Kind = c.kind;
    EXPECT_EQ(Parsed(PageOf(doc, OptionsIn("de"))).one("/html/body/@class"), c.body);
  }
}

TEST(DocumentPage, BareDocumentHasHeadLineTableBottomAndSource) {
  Parsed p(PageOf(model::Document{}, OptionsIn("de")));
  // Results come in document order, so this checks both the order and that optional blocks are
  // left out entirely instead of being written empty.
  EXPECT_EQ(p.all("//div[@id='flow']/*/@class"), (Strings{"blk head", "blk lines", "blk bottom", "blk source"}));
  EXPECT_EQ(p.one("//div[@id='flow']/*[" + cls("head") + "]/@data-keep"), "1");
  EXPECT_EQ(p.one("//div[@id='flow']/*[" + cls("bottom") + "]/@data-keep"), "1");
  // A document without lines still gets its table with the eight column heads, just no tbody.
  EXPECT_EQ(p.count("//table[" + cls("lines") + "]/tbody"), 0u);
  EXPECT_EQ(p.count("//table[" + cls("lines") + "]/thead/tr/th"), 8u);
}

TEST(DocumentPage, RichDocumentHasEveryBlockInPageOrder) {
  Options o = OptionsIn("de");
  // The figure with the EPC code, checked under payment below, depends on this option.
  o.GiroCode = true;
  Parsed p(PageOf(pagetest::Rich(), o));
  EXPECT_EQ(p.all("//div[@id='flow']/*/@class"),
            (Strings{"blk head", "blk refs", "blk notes", "blk lines", "blk allowances", "blk bottom", "blk tax",
                     "blk payment", "blk delivery", "blk attachments", "blk extras", "blk source"}));
  // Letterhead and address window.
  EXPECT_EQ(p.one("//header[@class='letterhead']/div[@class='sender-name']"), "Nordlicht Bürobedarf GmbH");
  EXPECT_EQ(p.all("//header/div[@class='sender-lines']"),
            (Strings{"Hafenstraße 12 · 20457 Hamburg", "E-Rechnung: rechnung@nordlicht.example"}));
  EXPECT_EQ(p.all("//div[@class='sender-legal']/div[@class='legal-line']"),
            Strings{"Geschäftsführerin: Jana Beispiel · Amtsgericht Hamburg HRB 12345"});
  EXPECT_EQ(p.one("//div[@class='addr-row']/div[@class='window']/div[@class='return-line']"),
            "Nordlicht Bürobedarf GmbH · Hafenstraße 12 · 20457 Hamburg");
  EXPECT_EQ(p.all("//div[@class='recipient']/div"),
            (Strings{"Stadtwerke Musterstadt", "Postfach 10 20 30", "12345 Musterstadt"}));
  EXPECT_EQ(p.one("//div[@class='recipient']/div[@class='r-name']"), "Stadtwerke Musterstadt");
  EXPECT_EQ(p.one("//table[@class='infoblock']/tr[th='Leitweg-ID']/th/@title"), "BT-10");
  EXPECT_EQ(p.one("//table[@class='infoblock']/tr[th='Leitweg-ID']/td"), "991-12345-67");
  EXPECT_EQ(p.one("//h1[@class='subject']"), "Rechnung Nr. R-2025-0100");
  // Notes keep their line breaks for the style sheet.
  EXPECT_EQ(p.one("//div[" + cls("notes") + "]/p"),
            "Vielen Dank für Ihren Auftrag.\nBitte geben Sie bei Zahlung die Rechnungsnummer an.");
  // Allowances, totals, taxes.
  EXPECT_EQ(p.all("//table[" + cls("allowances") + "]/tr/td[@class='num']"), Strings{"−20,00"});
  EXPECT_EQ(p.all("//table[@class='totals']/tr[@class='strong']/th"), Strings{"Gesamtbetrag"});
  EXPECT_EQ(p.all("//table[@class='taxtable']/thead/tr/th"),
            (Strings{"Steuersatz", "Kategorie", "Bemessungsgrundlage", "Steuerbetrag"}));
  EXPECT_EQ(p.all("//table[@class='taxtable']/thead/tr/th[@class='num']"), (Strings{"Bemessungsgrundlage", "Steuerbetrag"}));
  EXPECT_EQ(p.count("//table[@class='taxtable']/tbody/tr"), 3u);
  EXPECT_EQ(p.all("//div[" + cls("tax") + "]/p[@class='taxnote']"), Strings{"Steuerfreie Ausfuhrlieferung (VATEX-EU-G)"});
  // Payment with the EPC code beside the entries.
  EXPECT_EQ(p.one("//div[" + cls("payment") + "]/h2"), "Zahlung");
  EXPECT_EQ(p.one("//div[@class='payrow']/dl[@class='grid']/div[dt='IBAN']/dd"), "DE02 1203 0000 0000 2020 51");
  // The image has to be a data URL, since the content policy of the page allows no other image
  // source.
  EXPECT_TRUE(p.one("//div[@class='payrow']/figure[@class='giro']/img[@alt='GiroCode']/@src").starts_with("data:image/png;base64,"));
  EXPECT_EQ(p.one("//figure[@class='giro']/figcaption"), "GiroCode – mit der Banking-App scannen");
  // The payment terms are the paragraph without a class. The discount paragraph has the class
  // skonto and is counted separately, so the two queries do not overlap.
  EXPECT_EQ(p.all("//div[" + cls("payment") + "]/p[not(@class)]"), Strings{"Zahlbar innerhalb von 30 Tagen netto."});
  EXPECT_EQ(p.count("//div[" + cls("payment") + "]/p[@class='skonto']"), 1u);
  // Delivery, attachments, extras, source.
  EXPECT_EQ(p.one("//div[" + cls("delivery") + "]/dl[@class='grid']/div/dt"), "Lieferanschrift");
  // The id is "att-" plus the attachment key. The links in the line rows point to it, so a change
  // of the prefix must be made on both sides.
  EXPECT_EQ(p.all("//div[" + cls("attachments") + "]/div[@class='attitem']/@id"), (Strings{"att-A1", "att-A2"}));
  // The text of an element includes that of its children, so this one string spans the bold key
  // and the line reference, which the next two checks find in their own elements.
  EXPECT_EQ(p.one("//div[@id='att-A1']/div[@class='atthead']"), "A1 arbeitsplatz.png · 137 Byte · zu Pos. 10");
  EXPECT_EQ(p.one("//div[@id='att-A1']/div[@class='atthead']/b"), "A1");
  EXPECT_EQ(p.one("//div[@id='att-A1']/div[@class='atthead']/span[@class='attline']"), "zu Pos. 10");
  EXPECT_EQ(p.all("//div[@id='att-A1']/div[@class='attdesc']"), Strings{"Foto des aufgebauten Arbeitsplatzes"});
  EXPECT_EQ(p.one("//div[@id='att-A1']/img[@class='thumb']/@src"), "data:image/png;base64," + EncodeBase64(pagetest::SmallPNG()));
  EXPECT_EQ(p.one("//div[@id='att-A1']/img[@class='thumb']/@alt"), "arbeitsplatz.png");
  EXPECT_EQ(p.all("//div[@id='att-A2']/div[@class='attdesc']"), Strings{"Verweis: https://example.com/datenblatt.pdf"});
  // A2 is a reference to an address and not an embedded picture, so it shows the address as text
  // and gets no thumbnail.
  EXPECT_EQ(p.count("//div[@id='att-A2']/img"), 0u);
  // The tooltip keeps the full path with its root, while the visible text drops the root "Invoice"
  // and joins the remaining steps with "›".
  EXPECT_EQ(p.one("//div[" + cls("extras") + "]/table/tr/th/@title"), "Invoice/ExchangedDocument/IncludedNote/SubjectCode");
  EXPECT_EQ(p.one("//div[" + cls("extras") + "]/table/tr/th"), "ExchangedDocument › IncludedNote › SubjectCode");
  EXPECT_EQ(p.count("//div[" + cls("source") + "]/p[@class='findings']"), 1u);
  // Only the beginning of the sentence is compared; what follows the date is not pinned down here.
  EXPECT_TRUE(p.one("//div[" + cls("source") + "]/p[not(@class)]").starts_with("Sichtkopie erstellt mit Belvaro am 10.03.2025"));
  // Short head and footer templates.
  EXPECT_EQ(p.one("//template[@id='tpl-shorthead']/div[@class='shorthead']/span[@class='sh-l']"), "Nordlicht Bürobedarf GmbH");
  EXPECT_EQ(p.one("//template[@id='tpl-shorthead']//span[@class='sh-r']"), "Rechnung Nr. R-2025-0100 vom 01.03.2025");
  EXPECT_EQ(p.count("//template[@id='tpl-footer']/footer[@class='pagefoot']/div[@class='fcols']/div[@class='fcol']"), 3u);
  EXPECT_EQ(p.all("//template[@id='tpl-footer']//div[@class='fcol'][2]/div"),
            (Strings{"Musterbank", "IBAN DE02 1203 0000 0000 2020 51", "BIC BYLADEM1001"}));
  // The number element is delivered empty, as neither the page nor the page count exists before
  // the layout in the browser.
  EXPECT_EQ(p.count("//template[@id='tpl-footer']/footer/div[@class='pnum' and not(node())]"), 1u);
}

TEST(DocumentPage, LineRowsCarryClassesAmountsIdsAndDepth) {
  Options o = OptionsIn("de");
  o.Carry = true;
  Parsed p(PageOf(pagetest::Rich(), o));
  const std::string table = "//table[" + cls("lines") + "]";
  EXPECT_EQ(p.one(table + "/@data-carry"), "1");
  EXPECT_EQ(p.one(table + "/@data-currency"), "EUR");
  EXPECT_EQ(p.all(table + "/thead/tr/th/@class"),
            (Strings{"c-pos", "c-id", "c-name", "c-qty", "c-unit", "c-price", "c-tax", "c-net"}));
  EXPECT_EQ(p.all(table + "/thead/tr/th"),
            (Strings{"Pos.", "Art.-Nr.", "Bezeichnung", "Menge", "Einheit", "Einzelpreis", "USt", "Gesamt (EUR)"}));
  EXPECT_EQ(p.all(table + "/tbody/@class"),
            (Strings{"item", "item sub", "item sub", "item sub", "item", "item optional", "item"}));
  // Each line has its own tbody, and sub-lines follow their parent as siblings instead of being
  // nested in it. The order is depth first: 10.1.1 comes before 10.2.
  EXPECT_EQ(p.all(table + "/tbody/@data-line"), (Strings{"10", "10.1", "10.1.1", "10.2", "20", "30", "40"}));
  EXPECT_EQ(p.all(table + "/tbody/@data-net"), (Strings{"86700", "0", "0", "0", "4990", "9900", "5000"}));
  // Nesting is visible only through this value: 10.1.1 has depth 2, and 10.2 goes back to 1.
  EXPECT_EQ(p.all(table + "/tbody/@style"),
            (Strings{"--depth:0", "--depth:1", "--depth:2", "--depth:1", "--depth:0", "--depth:0", "--depth:0"}));
  const std::string paper = table + "/tbody[@data-line='20']";
  EXPECT_EQ(p.all(paper + "/tr[@class='main']/td/@class"),
            (Strings{"c-pos", "c-id", "c-name", "c-qty", "c-unit", "c-price", "c-tax", "c-net"}));
  EXPECT_EQ(p.all(paper + "/tr[@class='main']/td"),
            (Strings{"20", "KP-80", "Kopierpapier A4", "10", "Packung", "4,99", "7 %", "49,90"}));
  EXPECT_EQ(p.one(paper + "/tr[@class='main']/td[@class='c-name']/span[@class='iname']"), "Kopierpapier A4");
  // Two empty cells stand under position and article number, then one cell holds the details. It
  // spans 6 columns, so 2 + 6 fills the eight of the table.
  EXPECT_EQ(p.all(paper + "/tr[@class='detail']/td"), (Strings{"", "", "GTIN/ID 4012345678901"}));
  EXPECT_EQ(p.one(paper + "/tr[@class='detail']/td[@class='c-name']/@colspan"), "6");
  // A line with nothing further to show gets no detail row, not an empty one.
  EXPECT_EQ(p.count(table + "/tbody[@data-line='10.2']/tr[@class='detail']"), 0u);
  // The optional mark.
  EXPECT_EQ(p.one(table + "/tbody[@data-line='30']//td[@class='c-name']"), "Verlängerte Garantie (optional)");
  EXPECT_EQ(p.one(table + "/tbody[@data-line='30']//td[@class='c-name']/span[@class='opt']"), "(optional)");
  // The link to an attachment.
  const std::string link = table + "/tbody[@data-line='10']/tr[@class='detail']/td/div[@class='attrefs']/a";
  EXPECT_EQ(p.one(link + "/@class"), "att");
  // The fragment must equal the id of the attachment block, att-A1, or the link leads nowhere.
  EXPECT_EQ(p.one(link + "/@href"), "#att-A1");
  EXPECT_EQ(p.one(link + "/@data-att"), "A1");
  EXPECT_EQ(p.one(link), "\U0001F4CE Anhang A1");

  // Switching the option off writes "0"; the attribute itself stays.
  o.Carry = false;
  EXPECT_EQ(Parsed(PageOf(pagetest::Rich(), o)).one(table + "/@data-carry"), "0");
}

TEST(DocumentPage, DespatchAdviceHasFiveColumnsAndDetailsSpanThree) {
  model::Document doc = pagetest::Despatch();
  // The note gives the second line something for a detail row; the colspan check below needs that
  // row.
  doc.Lines[1].Notes.push_back("Palette 3");
  Parsed p(PageOf(doc, OptionsIn("de")));
  const std::string table = "//table[" + cls("lines") + "]";
  EXPECT_EQ(p.one(table + "/@data-carry"), "0");
  EXPECT_EQ(p.all(table + "/thead/tr/th/@class"), (Strings{"c-pos", "c-id", "c-name", "c-qty", "c-unit"}));
  EXPECT_EQ(p.all(table + "/tbody[@data-line='2']/tr[@class='main']/td/@class"),
            (Strings{"c-pos", "c-id", "c-name", "c-qty", "c-unit"}));
  // The same rule as for invoices with fewer columns: 2 empty cells and a span of 3 make five. A
  // new column in either table has to change its span too.
  EXPECT_EQ(p.one(table + "/tbody[@data-line='2']/tr[@class='detail']/td[@class='c-name']/@colspan"), "3");
  // A despatch advice shows no prices, yet the attribute is still written for each line, as 0.
  EXPECT_EQ(p.all(table + "/tbody/@data-net"), (Strings{"0", "0", "0"}));
  EXPECT_EQ(p.count("//table[@class='totals']"), 0u);
  EXPECT_EQ(p.count("//div[" + cls("tax") + "]"), 0u);
}

TEST(DocumentPage, DepthStyleStopsAtNine) {
  struct Case {
    int32_t depth;
    const char* style;
  };
  for (const Case& c : {Case{0, "--depth:0"}, Case{1, "--depth:1"}, Case{9, "--depth:9"}, Case{10, "--depth:9"},
                        Case{12, "--depth:9"}}) {
    EXPECT_EQ(internal::depthStyle(c.depth), c.style) << c.depth;
  }
  // A chain of lines twelve levels deep.
  model::Line top = Item("1", "Ebene 0", "1", "H87", "1.00", "19");
  model::Line* at = &top;
  for (int i = 1; i <= 12; ++i) {
    // The new line goes into the Sub list of the deepest line so far, which is still empty. No
    // list that at has already passed through grows again, so the pointers stay valid.
    at->Sub.push_back(Item("", "Ebene " + std::to_string(i), "1", "H87", "1.00", "19"));
    at = &at->Sub.back();
  }
  Parsed p(PageOf(DocBuilder().Line(top).Build(), OptionsIn("de")));
  Strings styles = p.all("//table[" + cls("lines") + "]/tbody/@style");
  // The top line and twelve levels below it make 13 rows. The test stops here on any other count,
  // because fixed indexes follow.
  ASSERT_EQ(styles.size(), 13u);
  // Index and true depth agree in this chain. Row 8 keeps its own depth, while row 12 is written
  // as 9.
  EXPECT_EQ(styles[8], "--depth:8");
  EXPECT_EQ(styles[12], "--depth:9");
}

TEST(DocumentPage, ReferenceLongerThan34BytesSpansBothColumns) {
  model::Document doc = Small();
  const std::string letters33(33, 'x');
  doc.References.push_back({"Vertrag", letters33 + "y", "BT-12"});   // 34 bytes
  doc.References.push_back({"Projekt", letters33 + "ä", "BT-11"});   // 35 bytes, 34 characters
  Parsed p(PageOf(doc, OptionsIn("de")));
  // The limit counts bytes, not characters. Both texts have 34 characters, but "ä" takes two bytes
  // in UTF-8, so only the second one is wide.
  EXPECT_EQ(p.all("//dl[" + cls("refs") + "]/div/@class"), (Strings{"ref", "ref wide"}));
  EXPECT_EQ(p.all("//dl[" + cls("refs") + "]/div/dt/@title"), (Strings{"BT-12", "BT-11"}));
  EXPECT_EQ(p.all("//dl[" + cls("refs") + "]/div/dd"), (Strings{letters33 + "y", letters33 + "ä"}));
}

TEST(DocumentPage, StampFieldsByKind) {
  Options o = OptionsIn("de");
  o.Stamp.Title = "Prüfung";
  o.Stamp.Columns = 2;
  // The first three members of a field are label, value and kind. The list has a ticked and an
  // unticked check, a fixed text without a label and a field with an empty kind.
  o.Stamp.Fields = {{"Eingang", "03.02.2025", "date", {}, "", false},
                    {"Geprüft", "x", "check", {}, "", false},
                    {"Bezahlt", "", "check", {}, "", false},
                    {"", "Nur zur Ablage", "fixed", {}, "", false},
                    {"Kostenstelle", "4711", "", {}, "", false},
                    {"Unterschrift", "", "sign", {}, "", false}};
  Parsed p(PageOf(Small(), o));
  EXPECT_EQ(p.one("//div[" + cls("stamp") + "]/@class"), "stamp two");
  EXPECT_EQ(p.one("//div[@class='stamp-head']/div[@class='stamp-title']"), "Prüfung");
  EXPECT_EQ(p.count("//img[@class='stamp-logo']"), 0u);
  // An empty kind is written as sf-text; the other kinds go into the class name as they are.
  EXPECT_EQ(p.all("//div[@class='stamp-fields']/div/@class"),
            (Strings{"sf sf-date", "sf sf-check", "sf sf-check", "sf sf-fixed", "sf sf-text", "sf sf-sign"}));
  // The spans of all six fields in one list: label and value for date, text and sign, box and
  // label for each check, and a single label for fixed, which makes 11.
  EXPECT_EQ(p.all("//div[@class='stamp-fields']/div/span/@class"),
            (Strings{"sl", "sv", "box", "sl", "box", "sl", "sl", "sl", "sv", "sl", "sv"}));
  // A check with a value, here "x", shows a check mark in place of that value, and without one its
  // box stays empty. The fixed field puts its value where the label would be.
  EXPECT_EQ(p.all("//div[@class='stamp-fields']/div/span"),
            (Strings{"Eingang", "03.02.2025", "\u2713", "Geprüft", "", "Bezahlt", "Nur zur Ablage", "Kostenstelle",
                     "4711", "Unterschrift", ""}));

  // The stamp fields are still set in o, so hiding takes precedence over them.
  o.HideStamp = true;
  EXPECT_EQ(Parsed(PageOf(Small(), o)).count("//div[" + cls("stamp") + "]"), 0u);
}

TEST(DocumentPage, DraftWordIsAStyleStringThatTextCannotLeave) {
  Options o = OptionsIn("en");
  o.Draft = true;
  Parsed en(PageOf(Small(), o));
  Strings styles = en.all("//head/style");
  // The draft word brings a second style element after the main one. The test must stop if it is
  // missing, as styles[1] is read next.
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_TRUE(styles[1].starts_with(".page::before{content:\"DRAFT\";")) << styles[1];

  // A translation holding a quotation mark and the end tag of the style element.
  view v = newView(Small(), OptionsIn("de"));
  v.Draft = "EN\"TW}URF</style><script>window.__pwned=1</script>";
  auto page = internal::Page(v);
  ASSERT_TRUE(page);
  Parsed p(*page);
  styles = p.all("//head/style");
  ASSERT_EQ(styles.size(), 2u);
  // Letters and digits stay, and each other character here becomes a backslash, its hex code and a
  // space. The space ends the escape: in "\3d 1" the digit would otherwise join the code and give
  // another character.
  EXPECT_TRUE(styles[1].starts_with(
      ".page::before{content:\"EN\\22 TW\\7d URF\\3c \\2f style\\3e \\3c script\\3e window\\2e \\5f \\5f pwned\\3d 1\\3c "
      "\\2f script\\3e \";"))
      << styles[1];
  // Had the word closed the style element, its script would be counted here as a second one.
  EXPECT_EQ(p.count("//script"), 1u);
  EXPECT_EQ(p.count("//div[@id='flow']"), 1u);
}

TEST(DocumentPage, SellerNameWithAmpersandStaysText) {
  Parsed p(PageOf(Small(), OptionsIn("de")));
  // The parser decodes entities, so the name must read back exactly as it was set. Escaping it
  // twice would show "&amp;" here.
  EXPECT_EQ(p.one("//div[@class='sender-name']"), "Muster & Söhne GmbH");
  EXPECT_EQ(p.one("//template[@id='tpl-shorthead']//span[@class='sh-l']"), "Muster & Söhne GmbH");
}

// Every text of a hostile document stays text; no attribute, element or script comes from it.
TEST(DocumentPage, HostileDocumentRendersAsText) {
  const std::string html = PageOf(pagetest::Hostile(), pagetest::HostileOptions());
  Parsed p(html);
  EXPECT_EQ(p.all("//script"), Strings{Embedded("assets/paginate.js")});
  EXPECT_EQ(p.count("//style"), 2u);
  // XPath 1.0 has no lower-case function, so translate maps just the letters O and N. That covers
  // every spelling of the prefix of event handler attributes.
  EXPECT_EQ(p.count("//@*[starts-with(translate(name(), 'ON', 'on'), 'on')]"), 0u);
  // The template uses b itself in the head of an attachment, so only a b elsewhere could come from
  // document text.
  EXPECT_EQ(p.count("//svg | //b[not(parent::div[@class='atthead'])] | //template//script"), 0u);
  for (const std::string& src : p.all("//img/@src")) EXPECT_TRUE(src.starts_with("data:image/")) << src;
  EXPECT_EQ(p.count("//img"), 1u);  // the thumbnail; no EPC code for a currency that is no euro
  for (const std::string& href : p.all("//a/@href")) {
    EXPECT_TRUE(href.starts_with("#att-")) << href;
    // The key contains arbitrary text, and in the link it has to be encoded for a URL. The id and
    // data-att below hold the same key as plain text.
    EXPECT_EQ(href.find_first_of(":\"'<> "), std::string::npos) << href;
  }
  EXPECT_EQ(p.one("//div[@class='sender-name']"), pagetest::HostileText("name"));
  EXPECT_EQ(p.one("//title"), p.one("//h1[@class='subject']") + " – " + pagetest::HostileText("name"));
  EXPECT_EQ(p.one("//table[" + cls("lines") + "]/tbody[1]/@data-line"), pagetest::HostileText("lineid"));
  EXPECT_EQ(p.one("//table[" + cls("lines") + "]/@data-currency"), pagetest::HostileText("currency"));
  EXPECT_EQ(p.one("//a[@class='att']/@data-att"), pagetest::HostileText("key"));
  EXPECT_EQ(p.one("//div[@class='attitem']/@id"), "att-" + pagetest::HostileText("key"));
  EXPECT_EQ(p.one("//div[@class='stamp-title']"), pagetest::HostileText("stamptitle"));
  // An unknown kind is not replaced by a default: it ends up in the class attribute as it is,
  // escaped.
  EXPECT_EQ(p.one("//div[@class='stamp-fields']/div[last()]/@class"), "sf sf-" + pagetest::HostileText("stampkind"));
  EXPECT_EQ(p.one("//div[" + cls("notes") + "]/p"), pagetest::HostileText("note"));
}

TEST(DocumentPage, PagesForSeveralDocumentsAtOnceAreTheSame) {
  Options o = OptionsIn("de");
  o.GiroCode = true;
  const model::Document doc = pagetest::Rich();
  const std::string want = PageOf(doc, o);
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own element and the vector does not change size, so no lock is
      // needed. A failed page becomes an empty string, which the comparison after the joins
      // reports.
      for (int n = 0; n < 3; ++n) got[i] = HTML(doc, o).value_or("");
    });
  }
  for (auto& t : threads) t.join();
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole pages with their fonts.
  for (const std::string& g : got) EXPECT_TRUE(g == want);
}

// The page template inserts nothing unescaped but our own style sheet, script and font rules, the
// draft word escaped for a CSS string and the rows of the line template, which inserts nothing
// unescaped at all; neither changes delimiters or uses partials.
TEST(DocumentTemplate, RawInsertionsOnlyFromTheShortList) {
  struct Case {
    const char* name;
    std::set<std::string> allowed;
  };
  for (const Case& c : {Case{"templates/document.tmpl", {"FontCSS", "CSS", "JS", "DraftCSS", "LineRows"}},
                        Case{"templates/lines.tmpl", {}}}) {
    const std::string tmpl = Embedded(c.name);
    std::set<std::string> raw;
    // The search goes on two characters after each hit, so the third brace of "{{{CSS}}}" is not
    // taken for the start of another tag.
    for (std::size_t at = tmpl.find("{{"); at != std::string::npos; at = tmpl.find("{{", at + 2)) {
      const char kind = at + 2 < tmpl.size() ? tmpl[at + 2] : '\0';
      EXPECT_NE(kind, '=') << c.name << ": delimiter change at " << at;
      EXPECT_NE(kind, '>') << c.name << ": partial at " << at;
      // Mustache has two unescaped forms, the triple brace and the ampersand. In both the name
      // starts three characters after the first brace, so one offset serves both.
      if (kind == '{' || kind == '&') {
        const std::size_t start = at + 3;
        const std::size_t end = tmpl.find('}', start);
        ASSERT_NE(end, std::string::npos);
        std::string name = tmpl.substr(start, end - start);
        // Trims spaces so that "{{{ CSS }}}" counts as CSS. For a name of spaces alone the first
        // erase empties it, and npos + 1 wraps to 0 in the second, which then does nothing.
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        raw.insert(name);
        EXPECT_TRUE(c.allowed.contains(name)) << c.name << ": raw insertion of " << name;
      }
    }
    // Equality works both ways: a name that the template no longer inserts raw must also leave the
    // list.
    EXPECT_EQ(raw, c.allowed) << c.name;
  }
}

TEST(DocumentTemplate, OwnStyleAndScriptCannotEndTheirElements) {
  for (const char* name : {"assets/document.css", "assets/paginate.js"}) {
    std::string text = Embedded(name);
    // HTML matches tag names without regard to case, so the text is lower-cased before the search.
    // The cast is needed because tolower is undefined for the negative char values that UTF-8
    // bytes can give.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(text.find("</style"), std::string::npos) << name;
    EXPECT_EQ(text.find("</script"), std::string::npos) << name;
    // Inside a script element "<!--" switches the HTML parser to a state in which a later
    // "<script" can keep the real end tag from closing the element.
    EXPECT_EQ(text.find("<!--"), std::string::npos) << name;
  }
  // The font rules go unescaped into the same style element as the style sheet, and without any
  // "<" they cannot form a tag.
  EXPECT_EQ(fontFaces().find('<'), std::string::npos);
}

}  // namespace
}  // namespace blv::render
