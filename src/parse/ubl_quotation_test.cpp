// Quotations and despatch advices.
#include <gtest/gtest.h>

#include "parse/ubl.h"
#include "parse/ubl_test_doc.h"

namespace blv::parse {
namespace {

// The UBL test helpers.
using namespace testing;

using UBLQuotation = UBLTest;
// The second argument names the root element that wraps the body, which is why finding paths below
// begin with /Quotation.
model::Document quotation(const std::string& body) { return readUBL(body, "Quotation"); }

// One body carries nearly every element the quotation reader handles. The exact extras list and
// the empty findings at the end make it a completeness check: an element the reader stops
// consuming turns up in the extras and fails the test, even where no field is compared, as for
// LineCountNumeric, the request's UUID or the end of the delivery period.
TEST_F(UBLQuotation, QuotationReadsEveryStepInOrder) {
  model::Document doc = quotation(
      "<cbc:UBLVersionID>2.1</cbc:UBLVersionID><cbc:ID>Q-1</cbc:ID><cbc:IssueDate>2024-05-01</cbc:IssueDate>"
      "<cbc:Note>Angebot</cbc:Note><cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>"
      "<cbc:LineCountNumeric>1</cbc:LineCountNumeric>"
      "<cac:ValidityPeriod><cbc:StartDate>2024-05-01</cbc:StartDate><cbc:EndDate>2024-05-31</cbc:EndDate>"
      "</cac:ValidityPeriod>"
      "<cac:RequestForQuotationDocumentReference><cbc:ID>RFQ-9</cbc:ID><cbc:UUID>u-1</cbc:UUID>"
      "<cbc:IssueDate>2024-04-19</cbc:IssueDate></cac:RequestForQuotationDocumentReference>"
      "<cac:SellerSupplierParty><cbc:CustomerAssignedAccountID>LEV-1</cbc:CustomerAssignedAccountID>"
      "<cac:Party><cac:PartyName><cbc:Name>Muster GmbH</cbc:Name></cac:PartyName></cac:Party></cac:SellerSupplierParty>"
      "<cac:BuyerCustomerParty><cac:Party><cac:PartyName><cbc:Name>Kunde AG</cbc:Name></cac:PartyName></cac:Party>"
      "</cac:BuyerCustomerParty>"
      "<cac:OriginatorCustomerParty><cac:Party><cac:PartyName><cbc:Name>Besteller</cbc:Name></cac:PartyName>"
      "</cac:Party></cac:OriginatorCustomerParty>"
      "<cac:Delivery><cac:DeliveryAddress><cbc:CityName>Bonn</cbc:CityName></cac:DeliveryAddress>"
      "<cac:RequestedDeliveryPeriod><cbc:StartDate>2024-06-03</cbc:StartDate><cbc:StartTime>09:30:00</cbc:StartTime>"
      "<cbc:EndDate>2024-06-07</cbc:EndDate><cbc:EndTime>17:00:00</cbc:EndTime></cac:RequestedDeliveryPeriod>"
      "</cac:Delivery>"
      "<cac:DeliveryTerms><cbc:SpecialTerms>frei Haus</cbc:SpecialTerms></cac:DeliveryTerms>"
      "<cac:PaymentTerms><cbc:Note>30 Tage netto</cbc:Note></cac:PaymentTerms>"
      "<cac:PaymentTerms><cbc:Note>#SKONTO#TAGE=10#PROZENT=3#</cbc:Note></cac:PaymentTerms>"
      "<cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator><cbc:Amount>5</cbc:Amount>"
      "</cac:AllowanceCharge>"
      "<cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">19.95</cbc:TaxAmount></cac:TaxTotal>"
      "<cac:QuotedMonetaryTotal><cbc:LineExtensionAmount currencyID=\"EUR\">100.00</cbc:LineExtensionAmount>"
      "<cbc:PayableAmount currencyID=\"EUR\">124.95</cbc:PayableAmount></cac:QuotedMonetaryTotal>"
      "<cac:QuotationLine><cbc:Note>Zeile</cbc:Note><cbc:LineExtensionAmount>1</cbc:LineExtensionAmount>"
      "<cac:LineItem><cbc:ID>LI-1</cbc:ID><cbc:Note>Artikel</cbc:Note><cbc:Quantity unitCode=\"EA\">4</cbc:Quantity>"
      "<cbc:LineExtensionAmount currencyID=\"EUR\">100.00</cbc:LineExtensionAmount>"
      "<cbc:TotalTaxAmount currencyID=\"EUR\">19.00</cbc:TotalTaxAmount>"
      "<cac:Price><cbc:PriceAmount currencyID=\"EUR\">25.00</cbc:PriceAmount></cac:Price>"
      "<cac:Item><cbc:Name>Stuhl</cbc:Name></cac:Item>"
      "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>2</cbc:Amount>"
      "</cac:AllowanceCharge></cac:LineItem></cac:QuotationLine>");
  EXPECT_EQ(doc.Kind, model::Kind::Quotation);
  EXPECT_EQ(doc.Standard, "UBL Angebot (Quotation)");
  // Without a CustomizationID the version is built from UBLVersionID with "UBL " in front.
  EXPECT_EQ(doc.Version, "UBL 2.1");
  // The body holds no type code, so the kind follows from the root element alone.
  EXPECT_EQ(doc.TypeCode, "");
  EXPECT_EQ(doc.Number, "Q-1");
  EXPECT_EQ(doc.Notes, Strings{"Angebot"});
  EXPECT_EQ(doc.Currency, "EUR");
  // The end of the validity period supplies this date; the start has no field that is checked
  // here.
  EXPECT_EQ(doc.ValidUntil.FormatDE(), "31.05.2024");
  // ID and issue date are joined by "vom". The UUID is consumed but does not appear in the text.
  EXPECT_EQ(refsOf(doc.References), Strings{"Ihre Anfrage = RFQ-9 vom 19.04.2024"});
  EXPECT_EQ(doc.Seller.Name, "Muster GmbH");
  EXPECT_EQ(doc.Buyer.Name, "Kunde AG");
  EXPECT_EQ(doc.Delivery.Address.City, "Bonn");
  // There is no actual delivery date, so the start of the requested period stands in: 2024-06-03
  // becomes 03.06.2024.
  EXPECT_EQ(doc.Delivery.Date.FormatDE(), "03.06.2024");
  // The header date stays unset because a requested period is a wish, not a delivery that took
  // place.
  EXPECT_FALSE(doc.DeliveryDate.IsSet());
  EXPECT_EQ(doc.Delivery.Terms, "frei Haus");
  // The body has two PaymentTerms. The plain note stays as text, while the #SKONTO# note is taken
  // out of it and becomes the structured entry checked next.
  EXPECT_EQ(doc.Payment.TermsText, "30 Tage netto");
  ASSERT_EQ(doc.Payment.Skonto.size(), 1u);
  EXPECT_EQ(doc.Payment.Skonto[0].Days, 10);
  // The size is asserted, not just expected, because the next line indexes the vector and must not
  // run on an empty one.
  ASSERT_EQ(doc.DocAllowances.size(), 1u);
  EXPECT_TRUE(doc.DocAllowances[0].Charge);
  EXPECT_EQ(doc.Totals.TaxTotal.String(), "19.95");
  EXPECT_EQ(doc.Totals.LineTotal.String(), "100.00");
  // QuotedMonetaryTotal plays the part that LegalMonetaryTotal has in an invoice and fills the
  // same totals.
  EXPECT_EQ(doc.Totals.Payable.String(), "124.95");

  ASSERT_EQ(doc.Lines.size(), 1u);
  const model::Line& l = doc.Lines[0];
  // The QuotationLine has no ID of its own, so the one of its LineItem is used.
  EXPECT_EQ(l.ID, "LI-1");
  // Notes of both levels are kept, the line's before the item's. The parentheses around the list
  // stop the macro from splitting it at the comma into two arguments.
  EXPECT_EQ(l.Notes, (Strings{"Zeile", "Artikel"}));
  EXPECT_EQ(l.Quantity.String(), "4");
  EXPECT_EQ(l.Unit, "EA");
  // The amount comes from the LineItem. The 1 on the QuotationLine itself is left unread and is
  // expected among the extras.
  EXPECT_EQ(l.NetAmount.String(), "100.00");
  EXPECT_EQ(l.Price.String(), "25.00");
  EXPECT_EQ(l.Name, "Stuhl");
  ASSERT_EQ(l.Allowances.size(), 1u);
  EXPECT_EQ(l.Allowances[0].Amount.String(), "2");
  // The originator is not read beside a buyer, nor the line's own net amount.
  EXPECT_EQ(extrasOf(doc), (Strings{"OriginatorCustomerParty/Party/PartyName/Name = Besteller",
                                    "QuotationLine/LineExtensionAmount = 1"}));
  EXPECT_TRUE(doc.Findings.empty());
}

// One row gives the currency elements placed at the start of the body and the currency the
// document must end up with.
struct CurrencyCase {
  const char* elements;
  const char* currency;
};

// The fixture already brings the GoogleTest base class, so only WithParamInterface is added;
// TestWithParam would bring in a second one. The leading :: pins GoogleTest's own namespace,
// whatever testing alone resolves to inside blv::parse.
class UBLQuotationCurrency : public UBLQuotation, public ::testing::WithParamInterface<CurrencyCase> {};

// The payable amount in DKK is added to every row, so the last fallback is present each time and
// has to lose against the two code elements whenever one of them exists.
TEST_P(UBLQuotationCurrency, PricingCurrencyFirstThenDocumentCurrencyThenPayableAmount) {
  model::Document doc = quotation(std::string(GetParam().elements) +
                             "<cac:QuotedMonetaryTotal><cbc:PayableAmount currencyID=\"DKK\">1</cbc:PayableAmount>"
                             "</cac:QuotedMonetaryTotal>");
  EXPECT_EQ(doc.Currency, GetParam().currency);
  // With both code elements present the document currency loses to USD, yet it still counts as
  // read and must not show up as an extra.
  EXPECT_TRUE(doc.Extras.empty());
}

// In the first row the document currency stands before the pricing currency, so USD wins by rank
// and not by position. The last row has neither element and falls through to the DKK of the
// payable amount.
INSTANTIATE_TEST_SUITE_P(
    Elements, UBLQuotationCurrency,
    ::testing::Values(CurrencyCase{"<cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>"
                                   "<cbc:PricingCurrencyCode>USD</cbc:PricingCurrencyCode>",
                                   "USD"},
                      CurrencyCase{"<cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>", "EUR"},
                      CurrencyCase{"", "DKK"}));

// The originator is a substitute for the buyer. The full quotation above shows the other side:
// next to a usable buyer it stays unread and lands in the extras.
TEST_F(UBLQuotation, OriginatorIsTheBuyerWithoutABuyerParty) {
  const std::string originator =
      "<cac:OriginatorCustomerParty><cac:Party><cac:PartyName><cbc:Name>Besteller</cbc:Name></cac:PartyName>"
      "</cac:Party></cac:OriginatorCustomerParty>";
  EXPECT_EQ(quotation(originator).Buyer.Name, "Besteller");
  // Also when the buyer customer party has no Party.
  EXPECT_EQ(quotation("<cac:BuyerCustomerParty><cbc:CustomerAssignedAccountID>K-1</cbc:CustomerAssignedAccountID>"
                 "</cac:BuyerCustomerParty>" +
                 originator)
                .Buyer.Name,
            "Besteller");
}

// The start date is unreadable on purpose. Since a start has no field to compare, the finding is
// the proof that it is parsed, and ValidUntil shows that it is not used in place of the missing
// end.
TEST_F(UBLQuotation, ValidityPeriodWithOnlyAStartLeavesValidUntilUnset) {
  model::Document doc = quotation("<cac:ValidityPeriod><cbc:StartDate>1.5.24x</cbc:StartDate></cac:ValidityPeriod>");
  EXPECT_FALSE(doc.ValidUntil.IsSet());
  auto dates = findingsOf(doc, "BLV-DATE");
  ASSERT_EQ(dates.size(), 1u);
  // The message quotes the text as written. It ends without a business term number, unlike the
  // invoice messages, which add one such as (BT-26).
  EXPECT_EQ(dates[0].Message, "„1.5.24x“ ist kein gültiges Datum.");
  EXPECT_EQ(dates[0].Path, "/Quotation/ValidityPeriod/StartDate");
}

// The reference column holds just the value part; the test puts the label in front. The last
// column counts the BLV-DATE findings the row must cause.
struct RequestCase {
  const char* inner;
  const char* reference;  // "" for none
  int dateWarnings;
};

class UBLQuotationRequest : public UBLQuotation, public ::testing::WithParamInterface<RequestCase> {};

// The rows go through the combinations: ID and date are joined, either one stands alone, an
// unreadable date is dropped with one finding while the ID stays, and a UUID by itself makes no
// reference.
TEST_P(UBLQuotationRequest, RequestReferenceJoinsIdAndReadableDate) {
  const auto& c = GetParam();
  model::Document doc = quotation(std::string("<cac:RequestForQuotationDocumentReference>") + c.inner +
                             "</cac:RequestForQuotationDocumentReference>");
  Strings want;
  // Looking at the first character separates "" from a real value, so an empty column demands an
  // empty list and not an entry with a label and no value.
  if (*c.reference) want.push_back(std::string("Ihre Anfrage = ") + c.reference);
  EXPECT_EQ(refsOf(doc.References), want);
  // The cast avoids comparing a signed with an unsigned number inside the macro.
  EXPECT_EQ(findingsOf(doc, "BLV-DATE").size(), static_cast<std::size_t>(c.dateWarnings));
}

INSTANTIATE_TEST_SUITE_P(
    References, UBLQuotationRequest,
    ::testing::Values(RequestCase{"<cbc:ID>RFQ-9</cbc:ID><cbc:IssueDate>2024-04-19</cbc:IssueDate>",
                                  "RFQ-9 vom 19.04.2024", 0},
                      RequestCase{"<cbc:ID>RFQ-9</cbc:ID>", "RFQ-9", 0},
                      RequestCase{"<cbc:IssueDate>2024-04-19</cbc:IssueDate>", "19.04.2024", 0},
                      RequestCase{"<cbc:ID>RFQ-9</cbc:ID><cbc:IssueDate>neunzehnter</cbc:IssueDate>", "RFQ-9", 1},
                      RequestCase{"<cbc:UUID>u</cbc:UUID>", "", 0}));

// The three lines cover the order of choice: only the item has an ID, both have one, and neither
// has one.
TEST_F(UBLQuotation, LineIdFallsBackToTheLineItemId) {
  model::Document doc = quotation(
      "<cac:QuotationLine><cac:LineItem><cbc:ID>LI-1</cbc:ID></cac:LineItem></cac:QuotationLine>"
      "<cac:QuotationLine><cbc:ID>2</cbc:ID><cac:LineItem><cbc:ID>LI-2</cbc:ID></cac:LineItem></cac:QuotationLine>"
      "<cac:QuotationLine><cbc:Note/></cac:QuotationLine>");
  // The third line has no LineItem at all but still yields an entry, so line positions match the
  // XML.
  ASSERT_EQ(doc.Lines.size(), 3u);
  EXPECT_EQ(doc.Lines[0].ID, "LI-1");
  // The line's own ID wins over LI-2.
  EXPECT_EQ(doc.Lines[1].ID, "2");
  EXPECT_EQ(doc.Lines[2].ID, "");
  // An empty Note element on a line is kept as an empty string. Header notes behave differently: a
  // blank one is dropped in the invoice tests.
  EXPECT_EQ(doc.Lines[2].Notes, Strings{""});
  // A missing quantity is unset, which is not the same as zero.
  EXPECT_FALSE(doc.Lines[2].Quantity.IsSet());
}

// ---- despatch advice ----

using UBLDespatch = UBLTest;
// Same as quotation() above, with the root that selects the despatch advice reader.
model::Document despatch(const std::string& body) { return readUBL(body, "DespatchAdvice"); }

// The counterpart of the full quotation test, with the same completeness check through extras and
// findings. DocumentStatusCode, the consignment ID, LineStatusCode and SalesOrderLineID have no
// expectation of their own; they are covered by being absent from the extras.
TEST_F(UBLDespatch, DespatchAdviceReadsEveryStepInOrder) {
  model::Document doc = despatch(
      "<cbc:ID>LS-1</cbc:ID><cbc:IssueDate>2024-05-02</cbc:IssueDate>"
      "<cbc:DocumentStatusCode>NoStatus</cbc:DocumentStatusCode>"
      "<cbc:DespatchAdviceTypeCode>delivery</cbc:DespatchAdviceTypeCode>"
      "<cbc:LineCountNumeric>1</cbc:LineCountNumeric>"
      "<cac:OrderReference><cbc:ID>B-1</cbc:ID><cbc:SalesOrderID>A-1</cbc:SalesOrderID><cbc:UUID>u</cbc:UUID>"
      "<cbc:IssueDate>2024-04-20</cbc:IssueDate></cac:OrderReference>"
      "<cac:OrderReference><cbc:ID>B-2</cbc:ID></cac:OrderReference>"
      "<cac:DespatchSupplierParty><cbc:CustomerAssignedAccountID>K-77</cbc:CustomerAssignedAccountID>"
      "<cac:Party><cac:PartyName><cbc:Name>Muster GmbH</cbc:Name></cac:PartyName></cac:Party>"
      "</cac:DespatchSupplierParty>"
      "<cac:DeliveryCustomerParty><cbc:CustomerAssignedAccountID>x</cbc:CustomerAssignedAccountID>"
      "<cbc:SupplierAssignedAccountID>L-55</cbc:SupplierAssignedAccountID>"
      "<cac:Party><cac:PartyName><cbc:Name>Kunde AG</cbc:Name></cac:PartyName></cac:Party>"
      "</cac:DeliveryCustomerParty>"
      "<cac:SellerSupplierParty><cac:Party><cac:PartyName><cbc:Name>Verkäufer</cbc:Name></cac:PartyName></cac:Party>"
      "</cac:SellerSupplierParty>"
      "<cac:Shipment><cbc:ID>SH-1</cbc:ID><cbc:GrossWeightMeasure unitCode=\"KGM\">12.50</cbc:GrossWeightMeasure>"
      "<cbc:TotalTransportHandlingUnitQuantity>003</cbc:TotalTransportHandlingUnitQuantity>"
      "<cac:Consignment><cbc:ID>C-1</cbc:ID></cac:Consignment>"
      "<cac:Delivery><cbc:ActualDeliveryDate>2024-05-03</cbc:ActualDeliveryDate>"
      "<cac:DeliveryAddress><cbc:StreetName>Lagerweg</cbc:StreetName><cbc:CityName>Bonn</cbc:CityName>"
      "</cac:DeliveryAddress>"
      "<cac:RequestedDeliveryPeriod><cbc:StartDate>2024-05-01</cbc:StartDate></cac:RequestedDeliveryPeriod>"
      "</cac:Delivery></cac:Shipment>"
      "<cac:DespatchLine><cbc:ID>1</cbc:ID><cbc:Note>Bitte prüfen</cbc:Note><cbc:LineStatusCode>x</cbc:LineStatusCode>"
      "<cbc:DeliveredQuantity unitCode=\"EA\">90</cbc:DeliveredQuantity>"
      "<cbc:BackorderQuantity unitCode=\"EA\">10</cbc:BackorderQuantity>"
      "<cbc:BackorderReason>Lieferengpass</cbc:BackorderReason>"
      "<cbc:OutstandingQuantity unitCode=\"EA\">10.0</cbc:OutstandingQuantity>"
      "<cac:OrderLineReference><cbc:LineID>5</cbc:LineID><cbc:SalesOrderLineID>9</cbc:SalesOrderLineID>"
      "<cac:OrderReference><cbc:ID>B-1</cbc:ID><cbc:SalesOrderID>A-1</cbc:SalesOrderID><cbc:UUID>u</cbc:UUID>"
      "<cbc:IssueDate>2024-04-20</cbc:IssueDate></cac:OrderReference></cac:OrderLineReference>"
      "<cac:Item><cbc:Name>Stuhl</cbc:Name><cac:ItemInstance><cac:LotIdentification>"
      "<cbc:LotNumberID>L-7</cbc:LotNumberID></cac:LotIdentification></cac:ItemInstance></cac:Item>"
      "</cac:DespatchLine>");
  EXPECT_EQ(doc.Kind, model::Kind::DespatchAdvice);
  EXPECT_EQ(doc.Standard, "UBL Lieferschein (DespatchAdvice)");
  EXPECT_EQ(doc.TypeCode, "delivery");
  EXPECT_EQ(doc.Number, "LS-1");
  // The first OrderReference supplies the order number. The second one is left unread and appears
  // in the extras as B-2.
  EXPECT_EQ(doc.OrderRef, "B-1");
  // The list is compared in order, so moving a reading step breaks it. K-77 is the account number
  // given to the supplier party, L-55 the one the supplier gave to the customer. The customer
  // party's own CustomerAssignedAccountID "x" is consumed without making a reference.
  EXPECT_EQ(refsOf(doc.References), (Strings{"Bestelldatum = 20.04.2024", "Auftragsnummer = A-1",
                                             "Unsere Kundennummer = K-77", "Ihre Kundennummer = L-55"}));
  // The despatching party fills the seller. The separate SellerSupplierParty does not replace it
  // and goes to the extras.
  EXPECT_EQ(doc.Seller.Name, "Muster GmbH");
  EXPECT_EQ(doc.Buyer.Name, "Kunde AG");
  EXPECT_EQ(doc.Delivery.ShipmentID, "SH-1");
  // The weight is formatted for display: 12.50 loses its trailing zero, gets a decimal comma, and
  // KGM is shown as kg.
  EXPECT_EQ(doc.Delivery.GrossWeight, "12,5 kg");
  // The count is kept as text, so the leading zeros survive.
  EXPECT_EQ(doc.Delivery.PackageCount, "003");
  EXPECT_EQ(doc.Delivery.Date.FormatDE(), "03.05.2024");
  // An actual delivery date fills both the delivery block and the header date.
  EXPECT_EQ(doc.DeliveryDate.FormatDE(), "03.05.2024");
  EXPECT_EQ(doc.Delivery.Address.Lines, Strings{"Lagerweg"});
  // A body without prices leaves currency and totals empty, and this raises no finding.
  EXPECT_EQ(doc.Currency, "");
  EXPECT_FALSE(doc.Totals.Payable.IsSet());

  ASSERT_EQ(doc.Lines.size(), 1u);
  const model::Line& l = doc.Lines[0];
  EXPECT_EQ(l.ID, "1");
  EXPECT_EQ(l.Notes, Strings{"Bitte prüfen"});
  EXPECT_EQ(l.Quantity.String(), "90");
  EXPECT_EQ(l.Unit, "EA");
  EXPECT_EQ(l.BackorderQty.String(), "10");
  EXPECT_EQ(l.BackorderReason, "Lieferengpass");
  EXPECT_EQ(l.OrderLineRef, "5");
  // The outstanding quantity 10.0 is shown as 10. The order named on the line becomes a reference
  // here, while its LineID 5 goes to OrderLineRef.
  EXPECT_EQ(refsOf(l.References),
            (Strings{"Offene Menge = 10", "Bestellung = B-1 vom 20.04.2024", "Auftragsnummer = A-1"}));
  EXPECT_EQ(l.Name, "Stuhl");
  EXPECT_EQ(l.Lots, Strings{"L-7"});
  EXPECT_FALSE(l.Price.IsSet());
  // A valid actual date leaves the requested period unread; other parties and orders are not read.
  EXPECT_EQ(extrasOf(doc), (Strings{"OrderReference/ID = B-2",
                                    "SellerSupplierParty/Party/PartyName/Name = Verkäufer",
                                    "Shipment/Delivery/RequestedDeliveryPeriod/StartDate = 2024-05-01"}));
  EXPECT_TRUE(doc.Findings.empty());
}

// The strings are owning types because several rows are put together at run time from the
// constants below.
struct DeliveryDateCase {
  std::string delivery;
  const char* date;  // Delivery.Date, "" for unset
  // Expected state of the header's DeliveryDate, which can differ from Delivery.Date when a period
  // stands in for the actual date.
  bool headerSet;
  std::vector<std::string> extras;
};

class UBLDespatchDate : public UBLDespatch, public ::testing::WithParamInterface<DeliveryDateCase> {};

// Delivery.Date falls through three sources, but the header date follows the actual date alone. A
// row such as "bald" plus a requested period therefore has a date of 06.05.2024 and an unset
// header.
TEST_P(UBLDespatchDate, ActualDateElseRequestedElseEstimatedStart) {
  const auto& c = GetParam();
  model::Document doc = despatch("<cac:Shipment><cac:Delivery>" + c.delivery + "</cac:Delivery></cac:Shipment>");
  // An unset date formats as an empty string, so this line also covers the row without any date.
  EXPECT_EQ(doc.Delivery.Date.FormatDE(), c.date);
  EXPECT_EQ(doc.DeliveryDate.IsSet(), c.headerSet);
  // The extras show how far the fallback went: a period that was not needed is listed in full.
  EXPECT_EQ(extrasOf(doc), c.extras);
}

// All four fields are filled so that the extras can tell whether the whole period was consumed. If
// the requested period is used, its end and times count as read too.
const char kRequested[] =
    "<cac:RequestedDeliveryPeriod><cbc:StartDate>2024-05-06</cbc:StartDate><cbc:StartTime>08:00</cbc:StartTime>"
    "<cbc:EndDate>2024-05-07</cbc:EndDate><cbc:EndTime>18:00</cbc:EndTime></cac:RequestedDeliveryPeriod>";
// For the estimated period just the start is read, so its end date stays an extra even when the
// period supplies the date.
const char kEstimated[] =
    "<cac:EstimatedDeliveryPeriod><cbc:StartDate>2024-05-08</cbc:StartDate><cbc:EndDate>2024-05-09</cbc:EndDate>"
    "</cac:EstimatedDeliveryPeriod>";

// One operand of each concatenation is wrapped in std::string because two character arrays cannot
// be added. In the row with start date "x" the requested period is tried and given up, and the
// estimated start 2024-05-08 takes over; "x" still counts as read and is not an extra.
INSTANTIATE_TEST_SUITE_P(
    Dates, UBLDespatchDate,
    ::testing::Values(
        DeliveryDateCase{"<cbc:ActualDeliveryDate>2024-05-03</cbc:ActualDeliveryDate>", "03.05.2024", true, {}},
        DeliveryDateCase{std::string("<cbc:ActualDeliveryDate>2024-05-03</cbc:ActualDeliveryDate>") + kRequested,
                         "03.05.2024",
                         true,
                         {"Shipment/Delivery/RequestedDeliveryPeriod/StartDate = 2024-05-06",
                          "Shipment/Delivery/RequestedDeliveryPeriod/StartTime = 08:00",
                          "Shipment/Delivery/RequestedDeliveryPeriod/EndDate = 2024-05-07",
                          "Shipment/Delivery/RequestedDeliveryPeriod/EndTime = 18:00"}},
        DeliveryDateCase{std::string("<cbc:ActualDeliveryDate>bald</cbc:ActualDeliveryDate>") + kRequested + kEstimated,
                         "06.05.2024",
                         false,
                         {"Shipment/Delivery/EstimatedDeliveryPeriod/StartDate = 2024-05-08",
                          "Shipment/Delivery/EstimatedDeliveryPeriod/EndDate = 2024-05-09"}},
        DeliveryDateCase{std::string(kEstimated), "08.05.2024", false,
                         {"Shipment/Delivery/EstimatedDeliveryPeriod/EndDate = 2024-05-09"}},
        DeliveryDateCase{"<cac:RequestedDeliveryPeriod><cbc:StartDate>x</cbc:StartDate></cac:RequestedDeliveryPeriod>" +
                             std::string(kEstimated),
                         "08.05.2024",
                         false,
                         {"Shipment/Delivery/EstimatedDeliveryPeriod/EndDate = 2024-05-09"}},
        DeliveryDateCase{"", "", false, {}}));

// The same kind of error on two levels. The header reference consists of the date alone and
// disappears, while the line reference is built from ID and date and shrinks to the ID.
TEST_F(UBLDespatch, UnreadableOrderDateLeavesOutTheDateReferences) {
  model::Document doc = despatch(
      "<cac:OrderReference><cbc:ID>B-1</cbc:ID><cbc:IssueDate>20.4.</cbc:IssueDate></cac:OrderReference>"
      "<cac:DespatchLine><cbc:ID>1</cbc:ID><cac:OrderLineReference><cac:OrderReference><cbc:ID>B-1</cbc:ID>"
      "<cbc:IssueDate>gestern</cbc:IssueDate></cac:OrderReference></cac:OrderLineReference></cac:DespatchLine>");
  EXPECT_EQ(doc.OrderRef, "B-1");
  // The order number is not lost: it lives in OrderRef and not in this list.
  EXPECT_TRUE(doc.References.empty());
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_EQ(refsOf(doc.Lines[0].References), Strings{"Bestellung = B-1"});
  // One finding for the header date and one for the date on the line.
  EXPECT_EQ(findingsOf(doc, "BLV-DATE").size(), 2u);
}

struct OutstandingCase {
  const char* element;
  std::vector<std::string> refs;
};

class UBLDespatchOutstanding : public UBLDespatch, public ::testing::WithParamInterface<OutstandingCase> {};

// The quantity has no field of its own on the line; it is passed on as a formatted reference, or
// not at all if it cannot be read.
TEST_P(UBLDespatchOutstanding, OnlyAValidOutstandingQuantityIsAReference) {
  model::Document doc = despatch(std::string("<cac:DespatchLine><cbc:ID>1</cbc:ID>") + GetParam().element +
                             "</cac:DespatchLine>");
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_EQ(refsOf(doc.Lines[0].References), GetParam().refs);
}

// Zero is a valid quantity and must be shown, unlike a missing one. 1500.250 becomes 1.500,25,
// with a point for thousands, a decimal comma and no trailing zero.
INSTANTIATE_TEST_SUITE_P(
    Quantities, UBLDespatchOutstanding,
    ::testing::Values(OutstandingCase{"<cbc:OutstandingQuantity unitCode=\"EA\">0</cbc:OutstandingQuantity>",
                                      {"Offene Menge = 0"}},
                      OutstandingCase{"<cbc:OutstandingQuantity>1500.250</cbc:OutstandingQuantity>",
                                      {"Offene Menge = 1.500,25"}},
                      OutstandingCase{"<cbc:OutstandingQuantity>viele</cbc:OutstandingQuantity>", {}},
                      OutstandingCase{"", {}}));

// The unit belongs to the delivered quantity. The EA of the backorder quantity must not be
// borrowed for it.
TEST_F(UBLDespatch, LineWithoutDeliveredQuantityHasNoQuantityAndNoUnit) {
  model::Document doc = despatch(
      "<cac:DespatchLine><cbc:ID>1</cbc:ID><cbc:BackorderQuantity unitCode=\"EA\">2</cbc:BackorderQuantity>"
      "</cac:DespatchLine>");
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_FALSE(doc.Lines[0].Quantity.IsSet());
  EXPECT_EQ(doc.Lines[0].Unit, "");
  EXPECT_EQ(doc.Lines[0].BackorderQty.String(), "2");
}

// Parsing this as a number could turn 1.000 into 1 or 1000, so the text is carried over unchanged,
// unlike the gross weight.
TEST_F(UBLDespatch, PackageCountIsTheTextAsWritten) {
  model::Document doc = despatch(
      "<cac:Shipment><cbc:TotalTransportHandlingUnitQuantity>1.000</cbc:TotalTransportHandlingUnitQuantity>"
      "</cac:Shipment>");
  EXPECT_EQ(doc.Delivery.PackageCount, "1.000");
}

}  // namespace
}  // namespace blv::parse
