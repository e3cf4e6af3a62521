/*
 * These tests feed small XML fragments through readUBL and check the resulting lines, items,
 * prices and allowances. Three outcomes are compared: the model's fields, the extras, which list
 * content that no reader touched, and the findings for texts that are no valid number or date. An
 * empty extras list therefore shows that the elements were read, even those whose values are not
 * stored. Parameterized cases cover the choice of quantity element and the charge indicator, where
 * small differences in the input change the result.
 */
#include <gtest/gtest.h>

#include "parse/ubl.h"
#include "parse/ubl_test_doc.h"

namespace blv::parse {
namespace {

// The UBL test helpers.
using namespace testing;

using UBLLines = UBLTest;

// One line filled with nearly everything the line reader knows, including an empty note, a
// nameless property and an unreadable expiry date, so that a dropped or swapped mapping shows up
// here.
TEST_F(UBLLines, LineReadsEveryRowOfItsTable) {
  model::Document doc = readUBL(
      "<cac:InvoiceLine><cbc:ID>10</cbc:ID><cbc:Note>Erste</cbc:Note><cbc:Note></cbc:Note>"
      "<cbc:InvoicedQuantity unitCode=\"C62\">3.5</cbc:InvoicedQuantity>"
      "<cbc:LineExtensionAmount currencyID=\"EUR\">31.50</cbc:LineExtensionAmount>"
      "<cbc:AccountingCost>KST-9</cbc:AccountingCost>"
      "<cac:InvoicePeriod><cbc:StartDate>2024-01-01</cbc:StartDate><cbc:EndDate>2024-01-31</cbc:EndDate>"
      "</cac:InvoicePeriod>"
      "<cac:OrderLineReference><cbc:LineID>7</cbc:LineID></cac:OrderLineReference>"
      "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
      "<cbc:AllowanceChargeReasonCode>95</cbc:AllowanceChargeReasonCode>"
      "<cbc:Amount currencyID=\"EUR\">3.50</cbc:Amount></cac:AllowanceCharge>"
      "<cac:Item><cbc:Description>Schrauben aus Edelstahl</cbc:Description><cbc:Name>Schraube M4</cbc:Name>"
      "<cac:BuyersItemIdentification><cbc:ID>K-1</cbc:ID></cac:BuyersItemIdentification>"
      "<cac:SellersItemIdentification><cbc:ID>ART-1</cbc:ID></cac:SellersItemIdentification>"
      "<cac:StandardItemIdentification><cbc:ID schemeID=\"0160\">4012345000009</cbc:ID>"
      "</cac:StandardItemIdentification>"
      "<cac:OriginCountry><cbc:IdentificationCode>DE</cbc:IdentificationCode></cac:OriginCountry>"
      "<cac:CommodityClassification><cbc:ItemClassificationCode listID=\"STI\">12345</cbc:ItemClassificationCode>"
      "</cac:CommodityClassification>"
      "<cac:CommodityClassification><cbc:ItemClassificationCode>678</cbc:ItemClassificationCode>"
      "</cac:CommodityClassification>"
      "<cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent>"
      "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory>"
      "<cac:AdditionalItemProperty><cbc:Name>Farbe</cbc:Name><cbc:Value>blau</cbc:Value></cac:AdditionalItemProperty>"
      "<cac:AdditionalItemProperty><cbc:Name></cbc:Name><cbc:Value>ohne Namen</cbc:Value></cac:AdditionalItemProperty>"
      "<cac:ItemInstance><cbc:SerialID>S-1</cbc:SerialID><cac:LotIdentification><cbc:LotNumberID>L-7</cbc:LotNumberID>"
      "<cbc:ExpiryDate>2025-12-31</cbc:ExpiryDate></cac:LotIdentification></cac:ItemInstance>"
      "<cac:ItemInstance><cac:LotIdentification><cbc:ExpiryDate>2026-01-15</cbc:ExpiryDate></cac:LotIdentification>"
      "</cac:ItemInstance>"
      "<cac:ItemInstance><cac:LotIdentification><cbc:LotNumberID>L-8</cbc:LotNumberID>"
      "<cbc:ExpiryDate>nie</cbc:ExpiryDate></cac:LotIdentification></cac:ItemInstance>"
      "</cac:Item>"
      "<cac:Price><cbc:PriceAmount currencyID=\"EUR\">10.00</cbc:PriceAmount>"
      "<cbc:BaseQuantity unitCode=\"C62\">1</cbc:BaseQuantity></cac:Price>"
      "</cac:InvoiceLine>");
  ASSERT_EQ(doc.Lines.size(), 1u);
  const model::Line& l = doc.Lines[0];
  EXPECT_EQ(l.ID, "10");
  // An empty note is kept as an empty string, unlike empty classifications, serial numbers and
  // lots, which are left out.
  EXPECT_EQ(l.Notes, (Strings{"Erste", ""}));
  EXPECT_EQ(l.Quantity.String(), "3.5");
  EXPECT_EQ(l.Unit, "C62");
  // The decimal keeps the digits as stated, so the trailing zero of 31.50 must survive.
  EXPECT_EQ(l.NetAmount.String(), "31.50");
  EXPECT_EQ(l.AccountingRef, "KST-9");
  EXPECT_EQ(l.Period.Start.FormatDE(), "01.01.2024");
  EXPECT_EQ(l.Period.End.FormatDE(), "31.01.2024");
  EXPECT_EQ(l.OrderLineRef, "7");
  ASSERT_EQ(l.Allowances.size(), 1u);
  EXPECT_EQ(l.Allowances[0].ReasonCode, "95");
  EXPECT_EQ(l.Allowances[0].Amount.String(), "3.50");
  EXPECT_EQ(l.Description, "Schrauben aus Edelstahl");
  EXPECT_EQ(l.Name, "Schraube M4");
  EXPECT_EQ(l.BuyerItemID, "K-1");
  EXPECT_EQ(l.SellerItemID, "ART-1");
  EXPECT_EQ(l.StandardItemID, "4012345000009");
  EXPECT_EQ(l.OriginCountry, "DE");
  // The first code carries its list ID in front; the second has no listID and must not start with
  // a blank.
  EXPECT_EQ(l.Classifications, (Strings{"STI 12345", "678"}));
  EXPECT_EQ(l.TaxCategory, "S");
  EXPECT_EQ(l.TaxPercent.String(), "19");
  // refsOf writes label, value and source as one text. The second entry starts with a blank
  // because its name is empty; its value is enough to keep it.
  EXPECT_EQ(refsOf(l.Attributes), (Strings{"Farbe = blau (BG-32)", " = ohne Namen (BG-32)"}));
  EXPECT_EQ(l.Serials, Strings{"S-1"});
  // The three instances give lot with date, date alone and lot alone. The last states "nie" as its
  // expiry date, which is no date, so nothing follows "L-8".
  EXPECT_EQ(l.Lots, (Strings{"L-7, MHD 31.12.2025", "15.01.2026", "L-8"}));
  EXPECT_EQ(l.Price.String(), "10.00");
  EXPECT_EQ(l.PriceBaseQty.String(), "1");
  // The Price element has no AllowanceCharge, and the gross price comes from there alone; it is
  // not filled in from the net price.
  EXPECT_FALSE(l.GrossPrice.IsSet());
  EXPECT_TRUE(l.Sub.empty());
  // Covers the elements that are read without being kept, such as the TaxScheme ID, which would be
  // listed here if nothing marked it as used.
  EXPECT_TRUE(doc.Extras.empty()) << ::testing::PrintToString(extrasOf(doc));
  // The unreadable expiry date is reported once, although the lot itself is still accepted.
  EXPECT_EQ(messagesOf(doc, "BLV-DATE"), Strings{"„nie“ ist kein gültiges Datum."});
}

// The child elements of one credit note line and the quantity and unit that they must give.
struct QuantityCase {
  const char* elements;
  const char* quantity;  // "" for unset
  const char* unit;
};

// Adds the case parameter to the existing fixture, so that readUBL and the other helpers stay
// available.
class UBLQuantity : public UBLLines, public ::testing::WithParamInterface<QuantityCase> {};

// The lines sit in a CreditNote root, which shows that the invoiced quantity wins by its element
// name and not by the kind of document.
TEST_P(UBLQuantity, InvoicedQuantityBeforeCreditedQuantity) {
  const auto& c = GetParam();
  model::Document doc = readUBL(std::string("<cac:CreditNoteLine><cbc:ID>1</cbc:ID>") + c.elements +
                                    "</cac:CreditNoteLine>",
                                "CreditNote");
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_EQ(doc.Lines[0].Quantity.String(), c.quantity);
  EXPECT_EQ(doc.Lines[0].Unit, c.unit);
}

// The second case states the credited quantity first and still expects 5 C62, so position in the
// file does not matter. The last has no quantity element at all and must give an unset number and
// an empty unit without failing.
INSTANTIATE_TEST_SUITE_P(
    Elements, UBLQuantity,
    ::testing::Values(QuantityCase{"<cbc:CreditedQuantity unitCode=\"H87\">2</cbc:CreditedQuantity>", "2", "H87"},
                      QuantityCase{"<cbc:CreditedQuantity unitCode=\"H87\">2</cbc:CreditedQuantity>"
                                   "<cbc:InvoicedQuantity unitCode=\"C62\">5</cbc:InvoicedQuantity>",
                                   "5", "C62"},
                      QuantityCase{"", "", ""}));

TEST_F(UBLLines, SubLinesOfInvoiceKindComeBeforeThoseOfCreditNoteKind) {
  model::Document doc = readUBL(
      "<cac:InvoiceLine><cbc:ID>1</cbc:ID>"
      "<cac:SubCreditNoteLine><cbc:ID>1.1</cbc:ID></cac:SubCreditNoteLine>"
      "<cac:SubInvoiceLine><cbc:ID>1.2</cbc:ID>"
      "<cac:SubInvoiceLine><cbc:ID>1.2.1</cbc:ID></cac:SubInvoiceLine></cac:SubInvoiceLine>"
      "<cac:SubCreditNoteLine><cbc:ID>1.3</cbc:ID></cac:SubCreditNoteLine>"
      "</cac:InvoiceLine>");
  ASSERT_EQ(doc.Lines.size(), 1u);
  const auto& sub = doc.Lines[0].Sub;
  ASSERT_EQ(sub.size(), 3u);
  // The pass over SubInvoiceLine finds 1.2 first; the pass over SubCreditNoteLine then adds 1.1
  // and 1.3 in file order.
  EXPECT_EQ(sub[0].ID, "1.2");
  EXPECT_EQ(sub[1].ID, "1.1");
  EXPECT_EQ(sub[2].ID, "1.3");
  // The inner line hangs below 1.2 and is not flattened into the outer list, which the size of 3
  // above confirms too.
  ASSERT_EQ(sub[0].Sub.size(), 1u);
  EXPECT_EQ(sub[0].Sub[0].ID, "1.2.1");
}

// Three references compete for the object ID: one with another type code, one without a code and
// one with code 130.
TEST_F(UBLLines, FirstObjectReferenceBecomesTheObjectIdAndEveryIdAReference) {
  model::Document doc = readUBL(
      "<cac:InvoiceLine><cbc:ID>1</cbc:ID>"
      "<cac:DocumentReference><cbc:ID schemeID=\"ABZ\">Z-1</cbc:ID><cbc:DocumentTypeCode>916</cbc:DocumentTypeCode>"
      "</cac:DocumentReference>"
      "<cac:DocumentReference><cbc:ID>OBJ-1</cbc:ID></cac:DocumentReference>"
      "<cac:DocumentReference><cbc:ID>OBJ-2</cbc:ID><cbc:DocumentTypeCode>130</cbc:DocumentTypeCode>"
      "<cbc:IssueDate>2024-01-01</cbc:IssueDate></cac:DocumentReference>"
      "</cac:InvoiceLine>");
  ASSERT_EQ(doc.Lines.size(), 1u);
  // Z-1 is passed over because of its code 916, and OBJ-1 qualifies by having none. OBJ-2 has the
  // code 130 but comes when the field is already filled.
  EXPECT_EQ(doc.Lines[0].ObjectID, "OBJ-1");
  EXPECT_EQ(refsOf(doc.Lines[0].References), (Strings{"Dokument = Z-1", "Dokument = OBJ-1", "Dokument = OBJ-2"}));
  // A line's document reference is read for its number and type code; the issue date is left over
  // and must show up as an extra instead of being lost.
  EXPECT_EQ(extrasOf(doc), Strings{"InvoiceLine/DocumentReference/IssueDate = 2024-01-01"});
}

// An indicator text and whether the entry must count as a charge.
struct IndicatorCase {
  const char* text;  // nullptr: no element
  bool charge;
};

class UBLChargeIndicator : public UBLLines, public ::testing::WithParamInterface<IndicatorCase> {};

TEST_P(UBLChargeIndicator, OnlyTrueInAnyCaseIsACharge) {
  const auto& c = GetParam();
  // A null text leaves the element out altogether, which is a different input from an empty
  // element.
  std::string indicator = c.text ? std::string("<cbc:ChargeIndicator>") + c.text + "</cbc:ChargeIndicator>" : "";
  // The allowance stands directly below the root, so it arrives in DocAllowances and not on a
  // line.
  model::Document doc = readUBL("<cac:AllowanceCharge>" + indicator + "</cac:AllowanceCharge>");
  ASSERT_EQ(doc.DocAllowances.size(), 1u);
  EXPECT_EQ(doc.DocAllowances[0].Charge, c.charge);
}

// " True " passes because the text is trimmed before the comparison, which itself accepts exactly
// four characters. The null case shows that a missing indicator means an allowance.
INSTANTIATE_TEST_SUITE_P(Texts, UBLChargeIndicator,
                         ::testing::Values(IndicatorCase{"true", true}, IndicatorCase{"TRUE", true},
                                           IndicatorCase{" True ", true}, IndicatorCase{"1", false},
                                           IndicatorCase{"false", false}, IndicatorCase{nullptr, false}));

// The first entry fills the fields and adds a second tax category; the second entry has an amount
// that is no number.
TEST_F(UBLLines, AllowanceReadsEveryRowOfItsTable) {
  model::Document doc = readUBL(
      "<cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator>"
      "<cbc:AllowanceChargeReasonCode>FC</cbc:AllowanceChargeReasonCode>"
      "<cbc:AllowanceChargeReason>Fracht</cbc:AllowanceChargeReason>"
      "<cbc:MultiplierFactorNumeric>10</cbc:MultiplierFactorNumeric>"
      "<cbc:Amount currencyID=\"EUR\">5.00</cbc:Amount><cbc:BaseAmount currencyID=\"EUR\">50.00</cbc:BaseAmount>"
      "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent>"
      "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory>"
      "<cac:TaxCategory><cbc:ID>Z</cbc:ID></cac:TaxCategory>"
      "</cac:AllowanceCharge>"
      "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>x</cbc:Amount>"
      "</cac:AllowanceCharge>");
  // Both entries are kept: the unreadable amount of the second does not remove it.
  ASSERT_EQ(doc.DocAllowances.size(), 2u);
  const model::AllowanceCharge& a = doc.DocAllowances[0];
  EXPECT_TRUE(a.Charge);
  EXPECT_EQ(a.ReasonCode, "FC");
  EXPECT_EQ(a.Reason, "Fracht");
  EXPECT_EQ(a.Percent.String(), "10");
  EXPECT_EQ(a.Amount.String(), "5.00");
  EXPECT_EQ(a.BaseAmount.String(), "50.00");
  EXPECT_EQ(a.TaxCategory, "S");
  EXPECT_EQ(a.TaxPercent.String(), "19");
  // Unset rather than zero, so a later reader can tell an unreadable amount from a stated 0.
  EXPECT_FALSE(doc.DocAllowances[1].Amount.IsSet());
  // The first category, S, is the one stored. The ID of the second is left unread and is reported
  // with its path below the root.
  EXPECT_EQ(extrasOf(doc), Strings{"AllowanceCharge/TaxCategory/ID = Z"});
  // The finding names the business term handed to the number reader, here BT-92 for the amount.
  EXPECT_EQ(messagesOf(doc, "BLV-NUM"), Strings{"„x“ ist keine gültige Zahl (BT-92)."});
}

// The figures are chosen to belong together: 10.00 gross less 1.00 gives 9.00. The test checks
// that the stated values are taken over, each from its own element.
TEST_F(UBLLines, PriceDiscountGivesTheGrossPriceAndIsNotKept) {
  model::Document doc = readUBL(
      "<cac:InvoiceLine><cbc:ID>1</cbc:ID><cac:Price><cbc:PriceAmount currencyID=\"EUR\">9.00</cbc:PriceAmount>"
      "<cbc:BaseQuantity unitCode=\"C62\">10</cbc:BaseQuantity>"
      "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
      "<cbc:Amount currencyID=\"EUR\">1.00</cbc:Amount><cbc:BaseAmount currencyID=\"EUR\">10.00</cbc:BaseAmount>"
      "</cac:AllowanceCharge></cac:Price></cac:InvoiceLine>");
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_EQ(doc.Lines[0].Price.String(), "9.00");
  EXPECT_EQ(doc.Lines[0].GrossPrice.String(), "10.00");
  // The base quantity of 10 is stored beside the price and does not divide it: the price above
  // stays 9.00.
  EXPECT_EQ(doc.Lines[0].PriceBaseQty.String(), "10");
  // The discount sits below Price and not directly below the line, so it must not be mistaken for
  // a line allowance.
  EXPECT_TRUE(doc.Lines[0].Allowances.empty());
  // Indicator and discount amount are not stored, yet they must not appear as extras, since the
  // price reader has read them.
  EXPECT_TRUE(doc.Extras.empty()) << ::testing::PrintToString(extrasOf(doc));
}

// The amount has no field in the model, so the finding is the one visible sign that it was parsed.
// Dropping the seemingly useless read would lose this message.
TEST_F(UBLLines, PriceDiscountAmountIsStillCheckedAsANumber) {
  model::Document doc = readUBL(
      "<cac:InvoiceLine><cac:Price><cac:AllowanceCharge><cbc:Amount>eins</cbc:Amount></cac:AllowanceCharge>"
      "</cac:Price></cac:InvoiceLine>");
  EXPECT_EQ(messagesOf(doc, "BLV-NUM"), Strings{"„eins“ ist keine gültige Zahl (BT-147)."});
}

// The value is a single blank, which is trimmed to nothing, and the classification has a name but
// no code. Neither may leave an empty entry behind.
TEST_F(UBLLines, PropertyWithoutValueAndClassificationWithoutCodeAddNothing) {
  model::Document doc = readUBL(
      "<cac:InvoiceLine><cac:Item><cac:AdditionalItemProperty><cbc:Name>Farbe</cbc:Name><cbc:Value> </cbc:Value>"
      "</cac:AdditionalItemProperty><cac:CommodityClassification><cbc:Name>x</cbc:Name>"
      "</cac:CommodityClassification></cac:Item></cac:InvoiceLine>");
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_TRUE(doc.Lines[0].Attributes.empty());
  EXPECT_TRUE(doc.Lines[0].Classifications.empty());
  // The property's name is read all the same; the classification's other children are not.
  EXPECT_EQ(extrasOf(doc), Strings{"InvoiceLine/Item/CommodityClassification/Name = x"});
}

// The line holds two items and two prices, but the model has room for one of each, and BrandName
// has no field.
TEST_F(UBLLines, LaterItemAndPriceAndUnlistedItemElementsAreExtras) {
  model::Document doc = readUBL(
      "<cac:InvoiceLine><cbc:ID>1</cbc:ID><cac:Item><cbc:Name>A</cbc:Name><cbc:BrandName>Marke</cbc:BrandName>"
      "</cac:Item><cac:Item><cbc:Name>B</cbc:Name></cac:Item>"
      "<cac:Price><cbc:PriceAmount>1</cbc:PriceAmount></cac:Price><cac:Price><cbc:PriceAmount>2</cbc:PriceAmount>"
      "</cac:Price></cac:InvoiceLine>");
  ASSERT_EQ(doc.Lines.size(), 1u);
  // The first Item and the first Price win; later ones neither overwrite nor extend them.
  EXPECT_EQ(doc.Lines[0].Name, "A");
  EXPECT_EQ(doc.Lines[0].Price.String(), "1");
  // The extras follow the file's order and their paths carry no position, so the name of the
  // second item appears simply as InvoiceLine/Item/Name.
  EXPECT_EQ(extrasOf(doc), (Strings{"InvoiceLine/Item/BrandName = Marke", "InvoiceLine/Item/Name = B",
                                    "InvoiceLine/Price/PriceAmount = 2"}));
}

}  // namespace
}  // namespace blv::parse
