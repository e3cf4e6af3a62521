/*
 * Feeds small openTRANS documents through the reader and compares the resulting model::Document
 * with expected values. Most bodies are put together from XML fragments by the ot helpers and read
 * with readOT, while tests that care about the root tag, the wrapping or an error call Bytes or
 * File and look at the result themselves. What the reader takes over shows up as a field, a
 * labelled reference, a note or a finding; what it leaves unread shows up in Extras. An empty
 * Extras therefore proves that the input was consumed, even where no field keeps it. Expected
 * labels and messages are German, so the UI language is set before each test.
 */
#include "parse/opentrans.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "check/check.h"
#include "fixture/fixture.h"
#include "i18n/i18n.h"
#include "parse/opentrans_test_doc.h"

namespace blv::parse {
namespace {

using testing::otExtras;
using testing::otFindings;
using testing::otInfo;
using testing::otNamed;
using testing::otPartyXML;
using testing::otPaymentOf;
using testing::otRefs;
using testing::otSummary;
using testing::otXML;
using testing::readOT;
using Strings = std::vector<std::string>;

// Base of the parameterised suites as well: they inherit it next to WithParamInterface, so SetUp
// runs before their cases too. A new suite that skips this base would depend on whatever language
// is active at that moment.
class OpenTRANSReader : public ::testing::Test {
 protected:
  // Must run before the document is read, because labels such as "Liefertermin" and the finding
  // messages are compared as finished German text. Setting it per test also keeps the result
  // independent of the order in which tests run.
  void SetUp() override { i18n::SetUI("de"); }
};

// The baseline for the other tests: with no header at all the root alone still gives syntax,
// version, kind and standard. A missing total is unset rather than zero, which is why Payable is
// tested with IsSet and not by comparing an amount.
TEST_F(OpenTRANSReader, EmptyInvoiceReadsWithoutFindings) {
  model::Document doc = readOT("");
  EXPECT_EQ(doc.Syntax, "openTRANS");
  EXPECT_EQ(doc.Version, "openTRANS 2.1");
  EXPECT_EQ(doc.Kind, model::Kind::Invoice);
  EXPECT_EQ(doc.Standard, "openTRANS Rechnung (INVOICE)");
  EXPECT_TRUE(doc.TypeCode.empty());
  EXPECT_TRUE(doc.Findings.empty());
  EXPECT_TRUE(doc.Extras.empty());
  EXPECT_TRUE(doc.Taxes.empty());
  EXPECT_FALSE(doc.Totals.Payable.IsSet());
}

// The test appends the closing INVOICE tag itself, so a root given here has to be an open INVOICE
// start tag and not a self-closing one.
struct VersionCase {
  const char* root;  // start tag of the root
  const char* version;
};

class OpenTRANSVersion : public OpenTRANSReader, public ::testing::WithParamInterface<VersionCase> {};

// The version attribute wins over the version in the namespace, and the namespace serves only when
// the attribute is missing. The third case separates the two: namespace 2.1 with version="2.0"
// gives "openTRANS 2.0". The fourth has no attribute and takes 3.0 from the namespace. Bytes is
// called directly because the start tag itself is what varies.
TEST_P(OpenTRANSVersion, AttributeBeforeNamespace) {
  auto doc = Bytes("beleg.xml", std::string(GetParam().root) + "</INVOICE>");
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Version, GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, OpenTRANSVersion,
    ::testing::Values(VersionCase{"<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/2.1\" version=\"2.1\">",
                                  "openTRANS 2.1"},
                      VersionCase{"<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/2.1\">", "openTRANS 2.1"},
                      VersionCase{"<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/2.1\" version=\"2.0\">",
                                  "openTRANS 2.0"},
                      VersionCase{"<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/3.0\">", "openTRANS 3.0"}));

// The root name is also the prefix of the header, info, number and date elements, so one string is
// enough to build the whole document of a case.
struct KindCase {
  const char* root;
  model::Kind kind;
  const char* standard;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter.
// Without it a plain struct is printed as raw bytes. It has to stay in the namespace of the struct
// to be found.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.root; }

class OpenTRANSKind : public OpenTRANSReader, public ::testing::WithParamInterface<KindCase> {};

// Builds the element names from the root, so QUOTATION is read from QUOTATION_ID and
// QUOTATION_DATE. The additional INVOICE_ID with the text X tells the cases apart: below INVOICE
// it is a duplicate of the number already read, below the other roots it is a foreign name, and in
// both situations it has to end up in Extras without replacing "B-7".
TEST_P(OpenTRANSKind, RootNamesTheKindAndTheElementsRead) {
  const auto& c = GetParam();
  const std::string r = c.root;
  model::Document doc = readOT(
      otInfo("<" + r + "_ID>B-7</" + r + "_ID><" + r + "_DATE>2024-03-05</" + r + "_DATE><INVOICE_ID>X</INVOICE_ID>",
             r),
      r);
  EXPECT_EQ(doc.Kind, c.kind);
  EXPECT_EQ(doc.Standard, c.standard);
  EXPECT_EQ(doc.Number, "B-7");
  EXPECT_EQ(doc.IssueDate.FormatDE(), "05.03.2024");
  EXPECT_TRUE(doc.TypeCode.empty());
  // Only the first of the root's own number is read: an INVOICE_ID below another root, or a second
  // one below an invoice, stays unread.
  EXPECT_EQ(otExtras(doc), Strings{r + "_HEADER/" + r + "_INFO/INVOICE_ID=X"});
}

INSTANTIATE_TEST_SUITE_P(
    Roots, OpenTRANSKind,
    ::testing::Values(KindCase{"INVOICE", model::Kind::Invoice, "openTRANS Rechnung (INVOICE)"},
                      KindCase{"QUOTATION", model::Kind::Quotation, "openTRANS Angebot (QUOTATION)"},
                      KindCase{"DISPATCHNOTIFICATION", model::Kind::DespatchAdvice,
                               "openTRANS Lieferavis (DISPATCHNOTIFICATION)"}));

// Sends the same order through Bytes twice, once bare and once attached to a PDF. Both have to
// fail with ErrUnsupported and name the ORDER type, so that the PDF route does not hide the real
// reason behind a more general error. The PDF half looks only for the type name in the message and
// leaves the words around it open.
TEST_F(OpenTRANSReader, OtherOpenTRANSRootIsUnsupportedThroughAnyWrapping) {
  const std::string order = otXML("<ORDER_HEADER/>", "ORDER");
  auto plain = Bytes("bestellung.xml", order);
  // ASSERT rather than EXPECT, because the lines below ask for the error, which exists only when
  // no document was returned.
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().Is(ErrUnsupported()));
  EXPECT_EQ(plain.error().Message(),
            "kein unterstützter elektronischer Beleg: openTRANS-Dokumenttyp ORDER wird noch nicht unterstützt");

  auto inPDF = Bytes("bestellung.pdf", fixture::PDF({{"Bestellung"}}, {{"1", "bestellung.xml", "", order}}));
  ASSERT_FALSE(inPDF.has_value());
  EXPECT_TRUE(inPDF.error().Is(ErrUnsupported()));
  EXPECT_NE(inPDF.error().Message().find("ORDER"), std::string::npos) << inPDF.error().Message();
}

// A missing namespace costs a finding but no data: number and version are still filled. Since
// there is no namespace to derive a version from, "2.1" can only come from the attribute here.
TEST_F(OpenTRANSReader, RootWithoutNamespaceIsReadWithAWarning) {
  auto doc = Bytes("beleg.xml", "<INVOICE version=\"2.1\">" + otInfo("<INVOICE_ID>R-1</INVOICE_ID>") + "</INVOICE>");
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "R-1");
  EXPECT_EQ(doc->Version, "openTRANS 2.1");
  auto ns = otFindings(*doc, "BLV-NS");
  // Ends the test unless there is exactly one finding, which also guards the access to ns[0]
  // below.
  ASSERT_EQ(ns.size(), 1u);
  EXPECT_EQ(ns[0].Message, "Die openTRANS-Datei hat keinen Namespace; sie wird trotzdem gelesen.");
}

// One header with nearly all info elements at once, to show where each value goes and that none is
// lost or used twice. The two validity dates part ways: the start becomes a reference, the end
// becomes ValidUntil. The two delivery dates stay together as one range.
TEST_F(OpenTRANSReader, InfoElementGivesHeaderFieldsAndReferencesInOrder) {
  model::Document doc = readOT(
      "<INVOICE_HEADER><CONTROL_INFO><GENERATOR_INFO>ERP</GENERATOR_INFO>"
      "<GENERATION_DATE>2024-03-01T10:00:00</GENERATION_DATE><STOP_AUTOMATIC_PROCESSING>x"
      "</STOP_AUTOMATIC_PROCESSING></CONTROL_INFO><INVOICE_INFO>"
      "<INVOICE_ID>R-1</INVOICE_ID><INVOICE_DATE>2024-03-05</INVOICE_DATE>"
      "<bme:VALID_START_DATE>2024-03-01</bme:VALID_START_DATE><bme:VALID_END_DATE>2024-04-30</bme:VALID_END_DATE>"
      "<DELIVERY_DATE><DELIVERY_START_DATE>2024-03-01</DELIVERY_START_DATE>"
      "<DELIVERY_END_DATE>2024-03-05</DELIVERY_END_DATE></DELIVERY_DATE>"
      "<bme:LANGUAGE>deu</bme:LANGUAGE><bme:LANGUAGE>eng</bme:LANGUAGE><bme:CURRENCY>EUR</bme:CURRENCY>"
      "<SHIPMENT_ID>S-9</SHIPMENT_ID><INVOICE_COVERAGE>multiple</INVOICE_COVERAGE>"
      "<TRACKING_TRACING_URL>https://track.example/S-9</TRACKING_TRACING_URL>"
      "<bme:BUYER_IDREF>1</bme:BUYER_IDREF><bme:SUPPLIER_IDREF>2</bme:SUPPLIER_IDREF>"
      "<INVOICE_ISSUER_IDREF>2</INVOICE_ISSUER_IDREF><INVOICE_RECIPIENT_IDREF>1</INVOICE_RECIPIENT_IDREF>"
      "<DELIVERY_IDREF>3</DELIVERY_IDREF><DELIVERER_IDREF>4</DELIVERER_IDREF>"
      "<ORDER_PARTIES_REFERENCE><bme:BUYER_IDREF>1</bme:BUYER_IDREF></ORDER_PARTIES_REFERENCE>"
      "<SHIPMENT_PARTIES_REFERENCE><DELIVERY_IDREF>3</DELIVERY_IDREF></SHIPMENT_PARTIES_REFERENCE>"
      "<TERMS_AND_CONDITIONS>AGB 2024</TERMS_AND_CONDITIONS>"
      "<REMARKS>#AAI#Danke für Ihren Auftrag</REMARKS><REMARKS> </REMARKS><REMARKS>Zweite</REMARKS>"
      "</INVOICE_INFO><ORDER_HISTORY><ORDER_ID>B-1</ORDER_ID><SUPPLIER_ORDER_ID>A-7</SUPPLIER_ORDER_ID>"
      "<ORDER_DATE>2024-02-20</ORDER_DATE></ORDER_HISTORY></INVOICE_HEADER>");
  EXPECT_EQ(doc.Number, "R-1");
  EXPECT_EQ(doc.IssueDate.FormatDE(), "05.03.2024");
  EXPECT_EQ(doc.ValidUntil.FormatDE(), "30.04.2024");
  EXPECT_EQ(doc.Language, "deu");
  EXPECT_EQ(doc.Currency, "EUR");
  EXPECT_EQ(doc.Delivery.ShipmentID, "S-9");
  EXPECT_FALSE(doc.Delivery.Date.IsSet());  // only a dispatch notification has one
  EXPECT_EQ(doc.OrderRef, "B-1");
  // The order of the references is the reader's own and not that of the XML. SUPPLIER_ORDER_ID
  // stands before ORDER_DATE in the input but follows it here, and TERMS_AND_CONDITIONS comes last
  // although its element precedes the ORDER_HISTORY block. Moving a step in the reader changes
  // this list.
  EXPECT_EQ(otRefs(doc.References),
            (Strings{"Gültig ab=01.03.2024", "Liefertermin=01.03.2024 – 05.03.2024",
                     "Abrechnungsumfang=Sammelrechnung", "Sendungsverfolgung=https://track.example/S-9",
                     "Bestelldatum=20.02.2024", "Auftragsnummer=A-7", "Geschäftsbedingungen=AGB 2024"}));
  for (const auto& r : doc.References) EXPECT_TRUE(r.BT.empty()) << r.Label;
  // Three REMARKS give two notes: the leading "#AAI#" code is cut from the first, and the one
  // holding just a blank is dropped instead of becoming an empty note.
  EXPECT_EQ(doc.Notes, (Strings{"Danke für Ihren Auftrag", "Zweite"}));
  // The first LANGUAGE fills the field and the second is left over. The control info, the IDREF
  // elements and both parties reference blocks are missing from this list, so they count as read
  // although no field checked above shows their content.
  EXPECT_EQ(otExtras(doc), Strings{"INVOICE_HEADER/INVOICE_INFO/LANGUAGE=eng"});
  EXPECT_TRUE(otFindings(doc, "BLV-DATE").empty());
}

// The counterpart to the test above: elements the reader has no use for must survive as Extras, in
// document order, each as a path below the root plus its text. Only the first PARTY_ROLE is taken,
// so "customer" is left over while "buyer" is not.
TEST_F(OpenTRANSReader, ElementsNoRowNamesBecomeExtras) {
  model::Document doc = readOT(
      "<INVOICE_HEADER><INVOICE_INFO><INVOICE_TYPE>standard</INVOICE_TYPE><INVOICE_DESCR>März</INVOICE_DESCR>"
      "<INVOICE_REFERENCE><INVOICE_IDREF>R-0</INVOICE_IDREF></INVOICE_REFERENCE>"
      "<DELIVERYNOTE_ID>LS-1</DELIVERYNOTE_ID><DELIVERYNOTE_DATE>2024-03-01</DELIVERYNOTE_DATE>"
      "<PARTIES><PARTY><PARTY_ROLE>buyer</PARTY_ROLE><PARTY_ROLE>customer</PARTY_ROLE></PARTY></PARTIES>"
      "<DOCEXCHANGE_PARTIES_REFERENCE><DOCUMENT_ISSUER_IDREF>1</DOCUMENT_ISSUER_IDREF>"
      "</DOCEXCHANGE_PARTIES_REFERENCE><HEADER_UDX><UDX.X>y</UDX.X></HEADER_UDX>"
      "<PAYMENT><CASH><CASH_TEXT>z</CASH_TEXT></CASH><DEBIT><DEBIT_TEXT>w</DEBIT_TEXT></DEBIT></PAYMENT>"
      "</INVOICE_INFO></INVOICE_HEADER>");
  const std::string info = "INVOICE_HEADER/INVOICE_INFO/";
  EXPECT_EQ(otExtras(doc),
            (Strings{info + "INVOICE_TYPE=standard", info + "INVOICE_DESCR=März",
                     info + "INVOICE_REFERENCE/INVOICE_IDREF=R-0", info + "DELIVERYNOTE_ID=LS-1",
                     info + "DELIVERYNOTE_DATE=2024-03-01", info + "PARTIES/PARTY/PARTY_ROLE=customer",
                     info + "DOCEXCHANGE_PARTIES_REFERENCE/DOCUMENT_ISSUER_IDREF=1", info + "HEADER_UDX/UDX.X=y",
                     info + "PAYMENT/CASH/CASH_TEXT=z"}));
  // DEBIT is chosen although CASH comes first in the XML. This also explains the list above:
  // CASH_TEXT is an extra because its parent was not chosen, whereas DEBIT_TEXT is consumed along
  // with the chosen element.
  EXPECT_EQ(doc.Payment.MeansCode, "59");
}

struct CoverageCase {
  const char* text;
  const char* reference;  // "" for none
};

class OpenTRANSCoverage : public OpenTRANSReader, public ::testing::WithParamInterface<CoverageCase> {};

// The match is exact and case-sensitive: "single" gives "Einzelrechnung", but "Single" gives no
// reference. A value that is not recognised still counts as read, so it does not turn up in Extras
// either.
TEST_P(OpenTRANSCoverage, OnlyTheTwoExactValuesGiveAReference) {
  model::Document doc = readOT(otInfo(std::string("<INVOICE_COVERAGE>") + GetParam().text + "</INVOICE_COVERAGE>"));
  std::string want = GetParam().reference;
  EXPECT_EQ(otRefs(doc.References), want.empty() ? Strings{} : Strings{"Abrechnungsumfang=" + want});
  EXPECT_TRUE(doc.Extras.empty());
}

INSTANTIATE_TEST_SUITE_P(Values, OpenTRANSCoverage,
                         ::testing::Values(CoverageCase{"single", "Einzelrechnung"},
                                           CoverageCase{"multiple", "Sammelrechnung"},
                                           CoverageCase{"Single", ""}, CoverageCase{"partial", ""}));

// The start tag is part of the case because its type attribute changes the label. The test adds
// the end tag, so a case must leave DELIVERY_DATE open.
struct DeliveryDateCase {
  const char* inner;  // DELIVERY_DATE's start tag and children
  const char* reference;
};

class OpenTRANSDeliveryDate : public OpenTRANSReader, public ::testing::WithParamInterface<DeliveryDateCase> {};

// Two different days give a range and equal days a single date. The comparison ignores the time of
// day: 2024-03-01 and 2024-03-01T12:00:00 collapse to "01.03.2024". A missing or unreadable side
// is left out and the other stands alone, so "bald" with 2024-03-05 gives "05.03.2024". Of the
// types tried, "optional" changes the label and "fixed" leaves it as it is.
TEST_P(OpenTRANSDeliveryDate, GivesARangeOrOneDate) {
  model::Document doc = readOT(otInfo(std::string(GetParam().inner) + "</DELIVERY_DATE>"));
  EXPECT_EQ(otRefs(doc.References), Strings{GetParam().reference});
}

INSTANTIATE_TEST_SUITE_P(
    Dates, OpenTRANSDeliveryDate,
    ::testing::Values(
        DeliveryDateCase{"<DELIVERY_DATE><DELIVERY_START_DATE>2024-03-01</DELIVERY_START_DATE>"
                         "<DELIVERY_END_DATE>2024-03-05</DELIVERY_END_DATE>",
                         "Liefertermin=01.03.2024 – 05.03.2024"},
        DeliveryDateCase{"<DELIVERY_DATE><DELIVERY_START_DATE>2024-03-01</DELIVERY_START_DATE>"
                         "<DELIVERY_END_DATE>2024-03-01T12:00:00</DELIVERY_END_DATE>",
                         "Liefertermin=01.03.2024"},
        DeliveryDateCase{"<DELIVERY_DATE><DELIVERY_END_DATE>2024-03-05</DELIVERY_END_DATE>",
                         "Liefertermin=05.03.2024"},
        DeliveryDateCase{"<DELIVERY_DATE><DELIVERY_START_DATE>bald</DELIVERY_START_DATE>"
                         "<DELIVERY_END_DATE>2024-03-05</DELIVERY_END_DATE>",
                         "Liefertermin=05.03.2024"},
        DeliveryDateCase{"<DELIVERY_DATE type=\"optional\"><DELIVERY_START_DATE>2024-03-01</DELIVERY_START_DATE>"
                         "<DELIVERY_END_DATE>2024-03-05</DELIVERY_END_DATE>",
                         "Möglicher Liefertermin=01.03.2024 – 05.03.2024"},
        DeliveryDateCase{"<DELIVERY_DATE type=\"fixed\"><DELIVERY_START_DATE>2024-03-01</DELIVERY_START_DATE>",
                         "Liefertermin=01.03.2024"}));

// The same delivery element behaves differently here than below an invoice: the start of the range
// also fills Delivery.Date. The summary differs as well. TOTAL_ITEM_NUM is consumed, but
// TOTAL_AMOUNT is left in Extras and no total is set, while the line keeps its own net amount of
// 20.
TEST_F(OpenTRANSReader, DispatchNotificationHasADeliveryDateAndNoTotals) {
  const std::string r = "DISPATCHNOTIFICATION";
  model::Document doc = readOT(otInfo("<DELIVERY_DATE><DELIVERY_START_DATE>2024-03-01</DELIVERY_START_DATE>"
                                      "<DELIVERY_END_DATE>2024-03-05</DELIVERY_END_DATE></DELIVERY_DATE>",
                                      r) +
                                   testing::otItems({"<LINE_ITEM_ID>1</LINE_ITEM_ID><QUANTITY>2</QUANTITY>"
                                                     "<PRICE_LINE_AMOUNT>20</PRICE_LINE_AMOUNT>"},
                                                    r) +
                                   otSummary("<TOTAL_ITEM_NUM>1</TOTAL_ITEM_NUM><TOTAL_AMOUNT>23.80</TOTAL_AMOUNT>", r),
                               r);
  EXPECT_EQ(doc.Delivery.Date.FormatDE(), "01.03.2024");
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_EQ(doc.Lines[0].NetAmount.String(), "20");
  EXPECT_TRUE(doc.Taxes.empty());
  EXPECT_FALSE(doc.Totals.LineTotal.IsSet());
  EXPECT_FALSE(doc.Totals.Payable.IsSet());
  EXPECT_EQ(otExtras(doc), Strings{"DISPATCHNOTIFICATION_SUMMARY/TOTAL_AMOUNT=23.80"});
}

// A word in place of the date must produce exactly one finding and nothing else. FormatDE is
// checked besides IsSet because a date that could not be read may still carry its original text,
// and that text must not appear as if it were a date.
TEST_F(OpenTRANSReader, DispatchDeliveryDateThatIsNoDateStaysUnsetWithoutText) {
  const std::string r = "DISPATCHNOTIFICATION";
  model::Document doc =
      readOT(otInfo("<DELIVERY_DATE><DELIVERY_START_DATE>morgen</DELIVERY_START_DATE></DELIVERY_DATE>", r), r);
  EXPECT_FALSE(doc.Delivery.Date.IsSet());
  EXPECT_EQ(doc.Delivery.Date.FormatDE(), "");
  EXPECT_TRUE(doc.References.empty());
  EXPECT_EQ(otFindings(doc, "BLV-DATE").size(), 1u);
}

// The two severities mark the two outcomes: Note for a date that was understood despite its
// format, Warning for text that is no date at all.
struct OrderDateCase {
  const char* text;
  const char* reference;  // "" for none
  model::Severity severity;
  const char* message;
};

class OpenTRANSOrderDate : public OpenTRANSReader, public ::testing::WithParamInterface<OrderDateCase> {};

// "15.01.2024" is readable but not in the prescribed form, so it gives both the reference and a
// note. "gestern" gives a warning and no reference. Exactly one finding is required either way, so
// the same element may not be reported twice.
TEST_P(OpenTRANSOrderDate, ReadDatesGiveTheReferenceAndFindingsCarryNoTermId) {
  const auto& c = GetParam();
  model::Document doc = readOT(std::string("<INVOICE_HEADER>\n<ORDER_HISTORY>\n<ORDER_DATE>") + c.text +
                               "</ORDER_DATE></ORDER_HISTORY></INVOICE_HEADER>");
  std::string want = c.reference;
  EXPECT_EQ(otRefs(doc.References), want.empty() ? Strings{} : Strings{"Bestelldatum=" + want});
  auto found = otFindings(doc, "BLV-DATE");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Severity, c.severity);
  EXPECT_EQ(found[0].Message, c.message);
  // Finding paths are absolute and include the root element, unlike the paths compared through
  // otExtras, which begin below it.
  EXPECT_EQ(found[0].Path, "/INVOICE/INVOICE_HEADER/ORDER_HISTORY/ORDER_DATE");
  // The two line breaks in the body put ORDER_DATE on the body's third line, and the text in front
  // of the body accounts for the other two. Changing the breaks above or the prologue that readOT
  // writes shifts this number.
  EXPECT_EQ(found[0].Line, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, OpenTRANSOrderDate,
    ::testing::Values(OrderDateCase{"15.01.2024", "15.01.2024", model::Severity::Note,
                                    "Datum „15.01.2024“ ist nicht im vorgeschriebenen Format JJJJ-MM-TT."},
                      OrderDateCase{"gestern", "", model::Severity::Warning, "„gestern“ ist kein gültiges Datum."}));

// Parties

TEST_F(OpenTRANSReader, PartyReadsIdsAddressTaxIdsAndContact) {
  // A supplier with nearly every party element filled. It covers how split values are joined and
  // that details without a field of their own, such as FAX, URL and CONTACT_ID, are consumed as
  // well, which the Extras check at the end confirms.
  model::Document doc = readOT(otInfo(
      "<PARTIES><PARTY><bme:PARTY_ID type=\"duns\">123</bme:PARTY_ID><bme:PARTY_ID> </bme:PARTY_ID>"
      "<bme:PARTY_ID>GLN-4</bme:PARTY_ID><PARTY_ROLE>supplier</PARTY_ROLE><ADDRESS>"
      "<bme:NAME>Muster</bme:NAME><bme:NAME2>Werkzeug</bme:NAME2><bme:NAME3>GmbH</bme:NAME3>"
      "<bme:DEPARTMENT>Vertrieb</bme:DEPARTMENT><bme:STREET>Hauptstr. 1</bme:STREET><bme:BOXNO>12 34</bme:BOXNO>"
      "<bme:ADDRESS_REMARKS>Hof 2</bme:ADDRESS_REMARKS><bme:ZIP>10115</bme:ZIP><bme:CITY>Berlin</bme:CITY>"
      "<bme:STATE>BE</bme:STATE><bme:COUNTRY>Deutschland</bme:COUNTRY><bme:COUNTRY_CODED>DE</bme:COUNTRY_CODED>"
      "<bme:VAT_ID>DE123456789</bme:VAT_ID><TAX_NUMBER>12/345/67890</TAX_NUMBER>"
      "<bme:PHONE>030 1</bme:PHONE><bme:FAX>030 2</bme:FAX><bme:URL>muster.example</bme:URL>"
      "<bme:EMAILS><bme:EMAIL>info@muster.example</bme:EMAIL></bme:EMAILS>"
      "<CONTACT_DETAILS><bme:CONTACT_ID>7</bme:CONTACT_ID><bme:ACADEMIC_TITLE>Dr.</bme:ACADEMIC_TITLE>"
      "<bme:TITLE>Frau</bme:TITLE><bme:FIRST_NAME>Erika</bme:FIRST_NAME><bme:CONTACT_NAME>Muster</bme:CONTACT_NAME>"
      "<bme:FAX>030 3</bme:FAX></CONTACT_DETAILS></ADDRESS></PARTY></PARTIES>"));
  const model::Party& p = doc.Seller;
  // Three PARTY_ID elements give two ids: the blank one is skipped, and the type attribute of the
  // first neither excludes it nor becomes part of the value.
  EXPECT_EQ(p.IDs, (Strings{"123", "GLN-4"}));
  EXPECT_EQ(p.Name, "Muster Werkzeug GmbH");
  // Address lines keep a fixed meaning by order: department, street, post office box, remarks. The
  // box number alone would be unintelligible, so it gets the "Postfach" prefix.
  EXPECT_EQ(p.Address.Lines, (Strings{"Vertrieb", "Hauptstr. 1", "Postfach 12 34", "Hof 2"}));
  EXPECT_EQ(p.Address.Zip, "10115");
  EXPECT_EQ(p.Address.City, "Berlin");
  EXPECT_EQ(p.Address.Subdivision, "BE");
  // The coded country wins over the written name. When there is no code the name is kept as it is,
  // which the delivery party in the next test shows with "Österreich".
  EXPECT_EQ(p.Address.Country, "DE");
  EXPECT_EQ(p.VATID, "DE123456789");
  EXPECT_EQ(p.TaxNumber, "12/345/67890");
  EXPECT_EQ(p.Contact.Name, "Dr. Frau Erika Muster");
  EXPECT_EQ(p.Contact.Phone, "030 1");  // the contact's own is missing: the address's
  EXPECT_EQ(p.Contact.Email, "info@muster.example");
  EXPECT_TRUE(p.TradingName.empty());
  EXPECT_TRUE(p.LegalID.empty());
  EXPECT_TRUE(p.ElectronicAddr.empty());
  EXPECT_TRUE(doc.Extras.empty());
}

TEST_F(OpenTRANSReader, ContactDetailsComeBeforeTheAddressesPhoneAndEmail) {
  model::Document doc = readOT(otInfo(
      "<PARTIES>" +
      otPartyXML("buyer",
                 "<ADDRESS><bme:NAME>K</bme:NAME><bme:PHONE>1</bme:PHONE><bme:EMAIL>a@k.example</bme:EMAIL>"
                 "<CONTACT_DETAILS><bme:PHONE>2</bme:PHONE><bme:EMAIL>b@k.example</bme:EMAIL>"
                 "<bme:EMAILS><bme:EMAIL>c@k.example</bme:EMAIL></bme:EMAILS></CONTACT_DETAILS></ADDRESS>") +
      otPartyXML("delivery", "<ADDRESS><bme:NAME>L</bme:NAME><bme:COUNTRY>Österreich</bme:COUNTRY></ADDRESS>") +
      "</PARTIES>"));
  EXPECT_EQ(doc.Buyer.Contact.Phone, "2");
  EXPECT_EQ(doc.Buyer.Contact.Email, "c@k.example");
  EXPECT_TRUE(doc.Buyer.Contact.Name.empty());
  EXPECT_EQ(doc.Delivery.PartyName, "L");
  EXPECT_EQ(doc.Delivery.Address.Country, "Österreich");
}

// The parties are listed in document order, since that order decides several cases. An empty name
// stands for a party that has a phone number but no name.
struct RolesCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> parties;  // role, name
  const char* seller;
  const char* buyer;
};

void PrintTo(const RolesCase& c, std::ostream* os) { *os << c.name; }

class OpenTRANSRoles : public OpenTRANSReader, public ::testing::WithParamInterface<RolesCase> {};

TEST_P(OpenTRANSRoles, DecideSellerAndBuyer) {
  std::string parties = "<PARTIES>";
  for (const auto& [role, name] : GetParam().parties) {
    // The nameless party is deliberately not empty, as it still has a phone number. A later
    // supplier must replace it all the same, which shows that the name decides whether the place
    // counts as taken.
    parties += otPartyXML(role, name.empty() ? "<ADDRESS><bme:PHONE>1</bme:PHONE></ADDRESS>" : otNamed(name));
  }
  model::Document doc = readOT(otInfo(parties + "</PARTIES>"));
  EXPECT_EQ(doc.Seller.Name, GetParam().seller);
  EXPECT_EQ(doc.Buyer.Name, GetParam().buyer);
  EXPECT_TRUE(doc.References.empty());
  EXPECT_TRUE(doc.Extras.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OpenTRANSRoles,
    ::testing::Values(
        RolesCase{"IssuerReplacesSupplier", {{"supplier", "S"}, {"invoice_issuer", "I"}}, "I", ""},
        RolesCase{"SupplierDoesNotReplaceIssuer", {{"invoice_issuer", "I"}, {"supplier", "S"}}, "I", ""},
        RolesCase{"FirstOfTwoSuppliers", {{"supplier", "S1"}, {"supplier", "S2"}}, "S1", ""},
        RolesCase{"UnsetSupplierIsReplaced", {{"supplier", ""}, {"supplier", "S2"}}, "S2", ""},
        RolesCase{"LastInvoiceIssuer", {{"invoice_issuer", "I1"}, {"invoice_issuer", "I2"}}, "I2", ""},
        RolesCase{"RecipientReplacesBuyer", {{"buyer", "B"}, {"invoice_recipient", "R"}}, "", "R"},
        RolesCase{"CustomerIsABuyer", {{"customer", "C"}, {"buyer", "B"}}, "", "C"},
        RolesCase{"RoleTrimmedAndLowered", {{" Buyer ", "B"}, {"SUPPLIER", "S"}}, "S", "B"}));

// Roles other than seller, buyer and delivery party end as references. A known role such as
// deliverer has a label of its own; the rest share a general label with the lower-cased role in
// brackets, which are empty if the party states no role. The party of role "other" has no content
// and yields no reference, so five parties give four entries.
TEST_F(OpenTRANSReader, OtherRolesBecomeReferences) {
  model::Document doc = readOT(otInfo(
      "<PARTIES>" + otPartyXML("payee", otNamed("Factoring AG")) +
      otPartyXML("deliverer",
                 "<ADDRESS><bme:NAME>Spedition Schnell</bme:NAME><CONTACT_DETAILS><bme:CONTACT_NAME>Fahrer Max"
                 "</bme:CONTACT_NAME></CONTACT_DETAILS></ADDRESS>") +
      otPartyXML("Marketplace", otNamed("Portal")) + "<PARTY>" + otNamed("Ohne Rolle") + "</PARTY>" +
      otPartyXML("other", "") + "</PARTIES>"));
  EXPECT_EQ(otRefs(doc.References),
            (Strings{"Beteiligte Partei (payee)=Factoring AG", "Spediteur=Spedition Schnell, Fahrer Max",
                     "Beteiligte Partei (marketplace)=Portal", "Beteiligte Partei ()=Ohne Rolle"}));
  // The payee role appears as a reference only. A party without a usable role does not become the
  // seller either, even though no seller is named.
  EXPECT_FALSE(doc.Payee.IsSet());
  EXPECT_FALSE(doc.Seller.IsSet());
  EXPECT_TRUE(doc.Extras.empty());
}

// Reads a complete file in which seller and buyer are found through the IDREF elements. Bank
// details are checked too, because the seller's account has to follow once the seller is known.
TEST_F(OpenTRANSReader, PartiesNamedByReferenceBecomeSellerAndBuyer) {
  auto doc = File((std::filesystem::path(BLV_TESTDATA_DIR) / "opentrans" / "seller_and_buyer_by_idref.xml").string());
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Seller.Name, "Lieferwerk GmbH");
  EXPECT_EQ(doc->Seller.IDs, (Strings{"L-100", "313370001"}));
  EXPECT_EQ(doc->Seller.Address.Lines, Strings{"Ludwig-Erhard-Allee 20"});
  EXPECT_EQ(doc->Seller.Address.City, "Karlsruhe");
  EXPECT_EQ(doc->Seller.Address.Country, "DE");
  EXPECT_EQ(doc->Seller.VATID, "DE123456789");
  EXPECT_EQ(doc->Payment.IBAN, "DE89370400440532013000");
  EXPECT_EQ(doc->Payment.BIC, "COBADEFFXXX");
  EXPECT_EQ(doc->Buyer.Name, "Kundenhaus KG");
  EXPECT_EQ(doc->Buyer.Address.Zip, "76133");
  EXPECT_EQ(doc->Buyer.VATID, "DE987654321");
  EXPECT_TRUE(doc->Extras.empty());

  // Runs the rule checks before the loop, so that their findings are covered along with those from
  // reading. Only errors fail the test; warnings and notes are allowed. EXPECT keeps the loop
  // going, so one run lists all the errors.
  check::Run(*doc);
  for (const model::Finding& f : doc->Findings) {
    EXPECT_NE(f.Severity, model::Severity::Error) << f.Rule << " " << f.Message;
  }
}

// Seller and IBAN are checked as a pair: the account has to come from the same party the reference
// picked, so each party in a case has an IBAN of its own where it has one.
struct IDRefCase {
  const char* name;
  const char* parties;  // inside PARTIES
  const char* refs;     // the IDREF elements of the info element
  const char* seller;
  const char* iban;
};

void PrintTo(const IDRefCase& c, std::ostream* os) { *os << c.name; }

class OpenTRANSIDRef : public OpenTRANSReader, public ::testing::WithParamInterface<IDRefCase> {};

// A role always beats a reference. Without a supplier role the issuer reference is tried first and
// the supplier reference second, whatever their order in the XML. Ids are trimmed, so " B " finds
// B, but case counts, so "a" does not find A. Only a party's first PARTY_ID is compared: the party
// with Z and A is not found by A. A reference that finds nobody leaves seller and IBAN empty.
TEST_P(OpenTRANSIDRef, NamesTheSellerOnlyWhenNoRoleDoes) {
  const IDRefCase& c = GetParam();
  model::Document doc = readOT(otInfo(std::string("<PARTIES>") + c.parties + "</PARTIES>" + c.refs));
  EXPECT_EQ(doc.Seller.Name, c.seller);
  EXPECT_EQ(doc.Payment.IBAN, c.iban);
  EXPECT_TRUE(doc.Extras.empty());
}

// A macro and not a function, because it relies on the joining of adjacent string literals. The
// result is itself a literal, so it can be stored in a const char* member without lifetime
// concerns, and two uses side by side form two parties. All four arguments must be literals for
// this to work.
#define OT_PARTY(role, id, name, iban)                                                                             \
  "<PARTY><bme:PARTY_ID>" id "</bme:PARTY_ID><PARTY_ROLE>" role "</PARTY_ROLE><ADDRESS><bme:NAME>" name           \
  "</bme:NAME></ADDRESS><ACCOUNT><BANK_ACCOUNT type=\"iban\">" iban "</BANK_ACCOUNT></ACCOUNT></PARTY>"

INSTANTIATE_TEST_SUITE_P(
    Refs, OpenTRANSIDRef,
    ::testing::Values(
        IDRefCase{"RoleNamedSupplierIsKept",
                  OT_PARTY("document_creator", "A", "Ersteller", "DE01") OT_PARTY("supplier", "S", "Lieferant", "DE02"),
                  "<INVOICE_ISSUER_IDREF>A</INVOICE_ISSUER_IDREF>", "Lieferant", "DE02"},
        IDRefCase{"IssuerReferenceBeforeSupplierReference",
                  OT_PARTY("document_creator", "A", "Ersteller", "DE01") OT_PARTY("other", "B", "Andere", "DE02"),
                  "<bme:SUPPLIER_IDREF>B</bme:SUPPLIER_IDREF><INVOICE_ISSUER_IDREF>A</INVOICE_ISSUER_IDREF>",
                  "Ersteller", "DE01"},
        IDRefCase{"SupplierReferenceWhenTheIssuerReferenceNamesNoParty",
                  OT_PARTY("document_creator", "A", "Ersteller", "DE01") OT_PARTY("other", "B", "Andere", "DE02"),
                  "<INVOICE_ISSUER_IDREF>X</INVOICE_ISSUER_IDREF><bme:SUPPLIER_IDREF> B </bme:SUPPLIER_IDREF>",
                  "Andere", "DE02"},
        IDRefCase{"ReferenceNamingNoPartyLeavesTheSellerUnset",
                  OT_PARTY("document_creator", "A", "Ersteller", "DE01"),
                  "<INVOICE_ISSUER_IDREF>a</INVOICE_ISSUER_IDREF>", "", ""},
        IDRefCase{"OnlyTheFirstPartyIdCounts",
                  "<PARTY><bme:PARTY_ID>Z</bme:PARTY_ID><bme:PARTY_ID>A</bme:PARTY_ID><PARTY_ROLE>other</PARTY_ROLE>"
                  "<ADDRESS><bme:NAME>Zweitname</bme:NAME></ADDRESS></PARTY>",
                  "<INVOICE_ISSUER_IDREF>A</INVOICE_ISSUER_IDREF>", "", ""}));

#undef OT_PARTY

// Payment

struct MeansCase {
  const char* children;
  const char* code;
};

class OpenTRANSMeans : public OpenTRANSReader, public ::testing::WithParamInterface<MeansCase> {};

// Document order must not matter. In each case with two children the expected one stands second,
// so taking the first element of the XML would fail: CARD beats CASH, ACCOUNT beats CHECK, DEBIT
// beats an empty CARD and CASH beats CHECK. PAYMENT_TERMS is no means of payment and leaves the
// code empty.
TEST_P(OpenTRANSMeans, FirstPresentChildInFixedOrderDecides) {
  model::Document doc = readOT(otPaymentOf(GetParam().children));
  EXPECT_EQ(doc.Payment.MeansCode, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Children, OpenTRANSMeans,
    ::testing::Values(MeansCase{"<CASH/><CARD><CARD_NUM>4111</CARD_NUM></CARD>", "54"},
                      MeansCase{"<CHECK/><ACCOUNT><BANK_ACCOUNT>1</BANK_ACCOUNT></ACCOUNT>", "58"},
                      MeansCase{"<CARD/><DEBIT/>", "59"}, MeansCase{"<CHECK/><CASH/>", "10"},
                      MeansCase{"<CHECK/>", "20"}, MeansCase{"<PAYMENT_TERMS/>", ""}));

// Choosing CARD leaves CASH entirely unread. Inside the chosen card only the unknown CARD_REF is
// left over; the expiration date is consumed but does not appear in CardInfo, which joins number
// and holder.
TEST_F(OpenTRANSReader, UnchosenPaymentChildrenStayUnread) {
  model::Document doc = readOT(otPaymentOf(
      "<CARD><CARD_NUM>4111 1111</CARD_NUM><CARD_HOLDER_NAME>E. Muster</CARD_HOLDER_NAME>"
      "<CARD_EXPIRATION_DATE>2027-01</CARD_EXPIRATION_DATE><CARD_REF>x</CARD_REF></CARD>"
      "<CASH><CASH_TEXT>bar</CASH_TEXT></CASH>"));
  EXPECT_EQ(doc.Payment.MeansCode, "54");
  EXPECT_EQ(doc.Payment.CardInfo, "4111 1111, E. Muster");
  EXPECT_EQ(otExtras(doc), (Strings{"INVOICE_HEADER/INVOICE_INFO/PAYMENT/CARD/CARD_REF=x",
                                    "INVOICE_HEADER/INVOICE_INFO/PAYMENT/CASH/CASH_TEXT=bar"}));
}

struct AccountCase {
  const char* name;
  const char* accounts;
  const char* iban;
  const char* bic;
};

void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class OpenTRANSAccount : public OpenTRANSReader, public ::testing::WithParamInterface<AccountCase> {};

// A number marked as IBAN, in upper or lower case, beats an unmarked one wherever it stands, and
// the last marked one wins. Without a marked one the first plain number is taken, so 1234 and 5678
// give "1234". A bank code needs the type bic to become the BIC: AAAA is replaced by BBBB, and the
// blz code in between is ignored without ending up in Extras.
TEST_P(OpenTRANSAccount, IBANAndBICByType) {
  model::Document doc = readOT(otPaymentOf(std::string("<ACCOUNT><HOLDER>Muster GmbH</HOLDER>") +
                                           GetParam().accounts +
                                           "<BANK_NAME>Bank</BANK_NAME><BANK_COUNTRY>DE</BANK_COUNTRY></ACCOUNT>"));
  EXPECT_EQ(doc.Payment.MeansCode, "58");
  EXPECT_EQ(doc.Payment.IBAN, GetParam().iban);
  EXPECT_EQ(doc.Payment.BIC, GetParam().bic);
  EXPECT_EQ(doc.Payment.AccountName, "Muster GmbH");
  EXPECT_EQ(doc.Payment.BankName, "Bank");
  EXPECT_TRUE(doc.Extras.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, OpenTRANSAccount,
    ::testing::Values(
        AccountCase{"MarkedIBANAfterPlain",
                    "<BANK_ACCOUNT>1234</BANK_ACCOUNT><BANK_ACCOUNT type=\"IBAN\">DE02</BANK_ACCOUNT>", "DE02", ""},
        AccountCase{"MarkedIBANBeforePlain",
                    "<BANK_ACCOUNT type=\"IBAN\">DE02</BANK_ACCOUNT><BANK_ACCOUNT>1234</BANK_ACCOUNT>", "DE02", ""},
        AccountCase{"LastMarkedIBAN",
                    "<BANK_ACCOUNT type=\"iban\">DE01</BANK_ACCOUNT><BANK_ACCOUNT type=\"iban\">DE02</BANK_ACCOUNT>",
                    "DE02", ""},
        AccountCase{"FirstPlainNumber", "<BANK_ACCOUNT>1234</BANK_ACCOUNT><BANK_ACCOUNT>5678</BANK_ACCOUNT>", "1234",
                    ""},
        AccountCase{"LastBICOnly",
                    "<BANK_CODE type=\"bic\">AAAA</BANK_CODE><BANK_CODE type=\"blz\">10010010</BANK_CODE>"
                    "<BANK_CODE type=\"BIC\">BBBB</BANK_CODE>",
                    "", "BBBB"}));

// The supplier's own account is only a fallback for a payment without an IBAN. The buyer stands
// first in the XML, so picking the first account found would give DE11 instead of DE89.
TEST_F(OpenTRANSReader, PartyAccountServesWhenThePaymentHasNoIBAN) {
  const std::string party = otPartyXML("supplier", otNamed("S") +
                                                       "<ACCOUNT><HOLDER>S</HOLDER><BANK_ACCOUNT type=\"iban\">DE89"
                                                       "</BANK_ACCOUNT></ACCOUNT>");
  const std::string buyer =
      otPartyXML("buyer", otNamed("B") + "<ACCOUNT><BANK_ACCOUNT type=\"iban\">DE11</BANK_ACCOUNT></ACCOUNT>");

  model::Document none = readOT(otInfo("<PARTIES>" + buyer + party + "</PARTIES>"));
  EXPECT_EQ(none.Payment.IBAN, "DE89");
  EXPECT_EQ(none.Payment.AccountName, "S");
  // The fallback fills the account data but does not imply a means of payment, since no PAYMENT
  // element chose one.
  EXPECT_TRUE(none.Payment.MeansCode.empty());
  EXPECT_TRUE(none.Extras.empty());  // the buyer's account counts as read

  // Now the payment names DE02, which must win over the supplier's DE89. The unused account of the
  // supplier still counts as read.
  model::Document paid = readOT(otInfo("<PARTIES>" + party + "</PARTIES><PAYMENT><ACCOUNT>"
                                       "<BANK_ACCOUNT type=\"iban\">DE02</BANK_ACCOUNT></ACCOUNT></PAYMENT>"));
  EXPECT_EQ(paid.Payment.IBAN, "DE02");
  EXPECT_EQ(paid.Payment.MeansCode, "58");
  EXPECT_TRUE(paid.Extras.empty());
}

// Text, cash discounts and due date are kept apart because one TIME_FOR_PAYMENT feeds just some of
// them. An empty due stands for a date that is not set, as FormatDE returns "" then.
struct TermsCase {
  const char* name;
  const char* terms;  // inside PAYMENT_TERMS
  const char* text;
  std::vector<std::pair<int64_t, std::string>> skonto;  // days, percent
  const char* due;
};

void PrintTo(const TermsCase& c, std::ostream* os) { *os << c.name; }

class OpenTRANSTerms : public OpenTRANSReader, public ::testing::WithParamInterface<TermsCase> {};

// A factor other than zero turns the entry into a cash discount and writes no text. With a zero or
// missing factor DAYS gives a net line. DAYS also takes precedence over PAYMENT_DATE: 10 days
// together with 2024-03-31 gives only the net line and leaves the due date unset.
TEST_P(OpenTRANSTerms, GiveTermLinesCashDiscountsAndDueDate) {
  const auto& c = GetParam();
  model::Document doc = readOT(otPaymentOf(std::string("<CASH/><PAYMENT_TERMS>") + c.terms + "</PAYMENT_TERMS>"));
  EXPECT_EQ(doc.Payment.TermsText, c.text);
  std::vector<std::pair<int64_t, std::string>> skonto;
  for (const auto& k : doc.Payment.Skonto) {
    EXPECT_FALSE(k.Base.IsSet());
    // Flattens each discount into a pair that compares directly with the table. The percentage is
    // compared as text, so "2.5" is checked exactly.
    skonto.emplace_back(k.Days, k.Percent.String());
  }
  EXPECT_EQ(skonto, c.skonto);
  EXPECT_EQ(doc.DueDate.FormatDE(), c.due);
  EXPECT_TRUE(doc.Extras.empty());
}

// Days are taken from leading digits: "10 Tage" gives 10, "zwei Wochen" gives 0 and the discount
// is still kept. PAYMENT_TERM lines precede the generated ones even when they follow in the XML,
// an empty one leaves a blank line, and a "#SKONTO#" line stays plain text. Two payment dates give
// two lines, but the later entry sets the due date.
INSTANTIATE_TEST_SUITE_P(
    Forms, OpenTRANSTerms,
    ::testing::Values(
        TermsCase{"DiscountFactorIsACashDiscount",
                  "<TIME_FOR_PAYMENT><DAYS>14</DAYS><DISCOUNT_FACTOR>2</DISCOUNT_FACTOR></TIME_FOR_PAYMENT>",
                  "",
                  {{14, "2"}},
                  ""},
        TermsCase{"ZeroFactorIsANetLine",
                  "<TIME_FOR_PAYMENT><DAYS>30</DAYS><DISCOUNT_FACTOR>0</DISCOUNT_FACTOR></TIME_FOR_PAYMENT>",
                  "Zahlbar innerhalb von 30 Tagen netto.",
                  {},
                  ""},
        TermsCase{"DaysOnly", "<TIME_FOR_PAYMENT><DAYS>30</DAYS></TIME_FOR_PAYMENT>",
                  "Zahlbar innerhalb von 30 Tagen netto.", {}, ""},
        TermsCase{"PaymentDateOnly", "<TIME_FOR_PAYMENT><PAYMENT_DATE>2024-03-31</PAYMENT_DATE></TIME_FOR_PAYMENT>",
                  "Zahlbar bis 31.03.2024.", {}, "31.03.2024"},
        TermsCase{"DaysBeforePaymentDate",
                  "<TIME_FOR_PAYMENT><DAYS>10</DAYS><PAYMENT_DATE>2024-03-31</PAYMENT_DATE></TIME_FOR_PAYMENT>",
                  "Zahlbar innerhalb von 10 Tagen netto.",
                  {},
                  ""},
        TermsCase{"DaysNotANumber",
                  "<TIME_FOR_PAYMENT><DAYS>zwei Wochen</DAYS><DISCOUNT_FACTOR>3</DISCOUNT_FACTOR></TIME_FOR_PAYMENT>"
                  "<TIME_FOR_PAYMENT><DAYS>10 Tage</DAYS><DISCOUNT_FACTOR>2.5</DISCOUNT_FACTOR></TIME_FOR_PAYMENT>",
                  "",
                  {{0, "3"}, {10, "2.5"}},
                  ""},
        TermsCase{"TermLinesFirstAlsoEmptyOnes",
                  "<TIME_FOR_PAYMENT><DAYS>30</DAYS></TIME_FOR_PAYMENT><PAYMENT_TERM>Skonto nach Absprache"
                  "</PAYMENT_TERM><PAYMENT_TERM/><PAYMENT_TERM>#SKONTO#TAGE=7#PROZENT=3#</PAYMENT_TERM>"
                  "<VALUE_DATE>2024-03-01</VALUE_DATE>",
                  "Skonto nach Absprache\n\n#SKONTO#TAGE=7#PROZENT=3#\nZahlbar innerhalb von 30 Tagen netto.",
                  {},
                  ""},
        TermsCase{"LaterPaymentDateWins",
                  "<TIME_FOR_PAYMENT><PAYMENT_DATE>2024-03-31</PAYMENT_DATE></TIME_FOR_PAYMENT>"
                  "<TIME_FOR_PAYMENT><PAYMENT_DATE>2024-04-30</PAYMENT_DATE></TIME_FOR_PAYMENT>",
                  "Zahlbar bis 31.03.2024.\nZahlbar bis 30.04.2024.",
                  {},
                  "30.04.2024"}));

// Several PAYMENT_TERMS elements add up instead of replacing each other: the first gives the
// discount of 8 days, the second both text lines.
TEST_F(OpenTRANSReader, TermsOfSeveralPaymentTermsElementsFollowInOrder) {
  model::Document doc = readOT(otPaymentOf(
      "<PAYMENT_TERMS><TIME_FOR_PAYMENT><DAYS>8</DAYS><DISCOUNT_FACTOR>2</DISCOUNT_FACTOR></TIME_FOR_PAYMENT>"
      "</PAYMENT_TERMS><PAYMENT_TERMS><PAYMENT_TERM>Netto</PAYMENT_TERM><TIME_FOR_PAYMENT><DAYS>30</DAYS>"
      "</TIME_FOR_PAYMENT></PAYMENT_TERMS>"));
  EXPECT_EQ(doc.Payment.TermsText, "Netto\nZahlbar innerhalb von 30 Tagen netto.");
  ASSERT_EQ(doc.Payment.Skonto.size(), 1u);
  EXPECT_EQ(doc.Payment.Skonto[0].Days, 8);
  EXPECT_TRUE(doc.Payment.MeansCode.empty());
}

TEST_F(OpenTRANSReader, PeriodTextOfReadDates) {
  // ParseDate returns a pair whose first part is the date; the rest is dropped, as only the
  // formatting matters here.
  auto date = [](std::string_view s) { return model::ParseDate(s).first; };
  EXPECT_EQ(internal::periodText(date("2024-03-01"), date("2024-03-05")), "01.03.2024 – 05.03.2024");
  EXPECT_EQ(internal::periodText(date("2024-03-01"), date("2024-03-01")), "01.03.2024");
  EXPECT_EQ(internal::periodText(date("2024-03-01"), model::Date()), "01.03.2024");
  EXPECT_EQ(internal::periodText(model::Date(), date("2024-03-05")), "05.03.2024");
  EXPECT_EQ(internal::periodText(model::Date(), model::Date()), "");
  // A date that was not read never shows, even when it keeps its text.
  EXPECT_EQ(internal::periodText(date("bald"), date("2024-03-05")), "05.03.2024");
}

// An empty string means that the namespace names no version, whether it ends right after the slash
// or has no such path at all.
TEST_F(OpenTRANSReader, VersionFromNamespace) {
  EXPECT_EQ(internal::versionFromNS("http://www.opentrans.org/XMLSchema/2.1"), "2.1");
  EXPECT_EQ(internal::versionFromNS("http://www.opentrans.org/XMLSchema/"), "");
  EXPECT_EQ(internal::versionFromNS("urn:opentrans"), "");
}

}  // namespace
}  // namespace blv::parse
