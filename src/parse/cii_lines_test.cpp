/*
 * Checks how the line elements of a CII invoice become model::Line objects: the tree built from
 * parent ids with its depth and size limits, the fields of one line, the allowance or charge flag,
 * and the links from attachments to lines. Each test joins XML fragments into a string, sends it
 * through transaction() and readCII(), and compares parts of the returned Document, among them its
 * Findings and Extras. lineItem() writes the XML of one line and shape() turns the resulting tree
 * back into short text, so that a tree case can be stated as plain data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "parse/cii.h"
#include "parse/cii_test_doc.h"

namespace blv::parse {
namespace {

using testing::findingsOf;
using testing::readCII;
using testing::transaction;

// The leading :: is needed: inside blv::parse a plain testing names the namespace that supplies
// findingsOf and readCII, not GoogleTest's.
class CIILines : public ::testing::Test {
 protected:
  // The UI language is shared state that outlives a single test. The messages and labels compared
  // below are the German ones, so it is set again before each test body runs.
  void SetUp() override { i18n::SetUI("de"); }
};

// One line element with its id, its parent id (none when empty) and extra content.
std::string lineItem(std::string_view id, std::string_view parent = {}, std::string_view more = {}) {
  // Ids and extra content are pasted in without XML escaping, so callers must pass ids free of
  // markup and well-formed fragments. The conversion to std::string gives operator+ a type it can
  // join with a literal.
  std::string s = "<ram:IncludedSupplyChainTradeLineItem><ram:AssociatedDocumentLineDocument><ram:LineID>" +
                  std::string(id) + "</ram:LineID>";
  // An empty parent writes no ParentLineID element at all, which is different from writing a blank
  // one.
  if (!parent.empty()) s += "<ram:ParentLineID>" + std::string(parent) + "</ram:ParentLineID>";
  // The extra content lands behind the closed AssociatedDocumentLineDocument as its sibling, so it
  // has to consist of whole groups such as SpecifiedLineTradeSettlement.
  s += "</ram:AssociatedDocumentLineDocument>" + std::string(more) + "</ram:IncludedSupplyChainTradeLineItem>";
  return s;
}

// The tree as text: ids separated by blanks, sub-lines in brackets ("1[2[3]] 4").
std::string shape(const std::vector<model::Line>& lines) {
  // Lines are visited in stored order and the function calls itself for sub-lines, so the order of
  // siblings and the nesting both show in the text.
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const model::Line& l = lines[i];
    if (i > 0) out += ' ';
    out += l.ID;
    if (!l.Sub.empty()) out += "[" + shape(l.Sub) + "]";
  }
  return out;
}

// One row of the tree test. The lines are written to the XML in the order given here, so a row can
// place a child ahead of its parent. The expected tree uses the notation of shape().
struct TreeCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> lines;  // id, parent
  const char* shape;
  std::vector<std::string> warnings;  // "BLV-LINE" messages in order
};

// GoogleTest finds this overload through the namespace of its argument and prints the label for a
// failing row, so it has to stay in the namespace of TreeCase.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

// CIILines already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CIILineTree : public CIILines, public ::testing::WithParamInterface<TreeCase> {};

// Writes the rows of a case as XML, reads them back and compares tree and warnings. A line that
// the reader leaves out shows as an id absent from the text.
TEST_P(CIILineTree, BuildsTheTreeFromParentIds) {
  const auto& c = GetParam();
  std::string body;
  for (const auto& [id, parent] : c.lines) body += lineItem(id, parent);
  model::Document doc = readCII(transaction(body));
  EXPECT_EQ(shape(doc.Lines), c.shape);
  std::vector<std::string> warnings;
  // The rule name has to match in full: asking for BLV-LINE does not bring back BLV-LINE-LIMIT
  // findings, and the capped test further down depends on that.
  for (const auto& f : findingsOf(doc, "BLV-LINE")) {
    EXPECT_EQ(f.Severity, model::Severity::Warning);
    // A tree warning carries neither an XML path nor a line number; the ids inside its message are
    // what identifies the position.
    EXPECT_EQ(f.Path, "");
    EXPECT_EQ(f.Line, 0);
    warnings.push_back(f.Message);
  }
  // Comparing the whole vector covers the number and order of the warnings as well, and for rows
  // with an empty list it demands that there are none.
  EXPECT_EQ(warnings, c.warnings);
  // No row may reach the size cap. The duplicate row builds the most, 6 lines from 4 elements,
  // where twice the elements read would allow 8.
  EXPECT_TRUE(findingsOf(doc, "BLV-LINE-LIMIT").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CIILineTree,
    ::testing::Values(
        TreeCase{"no lines", {}, "", {}},
        TreeCase{"chain and sibling", {{"1", ""}, {"2", "1"}, {"3", "2"}, {"4", ""}}, "1[2[3]] 4", {}},
        TreeCase{"child before its parent, siblings in order",
                 {{"2", "1"}, {"3", "1"}, {"1", ""}, {"4", "1"}},
                 "1[2 3 4]",
                 {}},
        TreeCase{"parent that no line bears",
                 {{"1", ""}, {"2", "9"}, {"3", ""}},
                 "1 2 3",
                 {"Position 2 verweist auf eine nicht vorhandene übergeordnete Position 9."}},
        TreeCase{"own id as parent",
                 {{"1", ""}, {"2", "2"}},
                 "1 2",
                 {"Position 2 verweist auf eine nicht vorhandene übergeordnete Position 2."}},
        TreeCase{"cycle of two without a way to the top", {{"1", ""}, {"A", "B"}, {"B", "A"}, {"C", "A"}}, "1", {}},
        TreeCase{"line without id has no sub-lines", {{"", ""}, {"2", ""}}, " 2", {}},
        TreeCase{"duplicate ids: the child stands below each",
                 {{"1", ""}, {"1", ""}, {"2", "1"}, {"3", "2"}},
                 "1[2[3]] 1[2[3]]",
                 {}}));

// Forty elements form a single chain, each naming the one before it. L0 to L32 are kept and L33 to
// L39 are dropped, which limits how deep a recursion over the tree, such as the one in shape(),
// can go.
TEST_F(CIILines, TreeHoldsThirtyThreeLevels) {
  std::string body = lineItem("L0");
  for (int i = 1; i < 40; ++i) body += lineItem("L" + std::to_string(i), "L" + std::to_string(i - 1));
  model::Document doc = readCII(transaction(body));
  ASSERT_EQ(doc.Lines.size(), 1u);
  int levels = 0;
  const model::Line* l = &doc.Lines[0];
  for (;;) {
    ++levels;
    EXPECT_EQ(l->ID, "L" + std::to_string(levels - 1));
    if (l->Sub.empty()) break;
    // A second sub-line would mean that the chain has branched. The walk follows only the first
    // one, so it must not go on in that case.
    ASSERT_EQ(l->Sub.size(), 1u);
    l = &l->Sub[0];
  }
  EXPECT_EQ(levels, 33);
  // The same count over the whole tree shows that the seven deeper lines were not moved to another
  // place, such as the top level.
  EXPECT_EQ(doc.AllLines().size(), 33u);
  // Cutting the tree at the depth limit leaves no finding behind, unlike the size cap tested next.
  EXPECT_TRUE(doc.Findings.empty());
}

// Lines built below every copy of a duplicated id multiply level by level; the cap stops that at
// twice the line elements read and says so once.
TEST_F(CIILines, DuplicateIdsOnManyLevelsAreCapped) {
  // Each element names an id shared by four elements of the level above, so building everything
  // would give 4, 16, 64 and 256 lines on the first four levels. The first three make 84 lines;
  // the fourth already goes past the cap of 240.
  std::string body;
  constexpr int kLevels = 30, kCopies = 4;
  for (int level = 0; level < kLevels; ++level) {
    for (int k = 0; k < kCopies; ++k) {
      // Both branches of the condition become one temporary std::string, which lives until the
      // whole statement ends. The string_view parameter of lineItem() therefore stays valid during
      // the call.
      body += lineItem("L" + std::to_string(level), level == 0 ? "" : "L" + std::to_string(level - 1));
    }
  }
  model::Document doc = readCII(transaction(body));
  constexpr std::size_t kRead = kLevels * kCopies;
  // The cap cuts sub-lines only: the four copies of L0 are top-level lines and all of them remain.
  EXPECT_EQ(doc.Lines.size(), static_cast<std::size_t>(kCopies));
  // 30 levels with 4 copies make 120 elements read, so building ends at exactly 240 lines, the
  // number that the message below also names.
  EXPECT_EQ(doc.AllLines().size(), 2 * kRead);
  auto limit = findingsOf(doc, "BLV-LINE-LIMIT");
  ASSERT_EQ(limit.size(), 1u);
  EXPECT_EQ(limit[0].Severity, model::Severity::Warning);
  EXPECT_EQ(limit[0].Message,
            "Zu viele Unterpositionen unter mehrfach vergebenen Positionsnummern; nach 240 Positionen werden keine "
            "weiteren Unterpositionen aufgenommen.");
  // Lines left out because of the cap do have an existing parent, so they must not be reported as
  // pointing to an unknown one.
  EXPECT_TRUE(findingsOf(doc, "BLV-LINE").empty());
}

TEST_F(CIILines, DuplicatesBelowTheCapAreAllBuilt) {
  // 1, 1, 2 (parent 1): 4 lines built from 3 read, under the cap of 6.
  model::Document doc = readCII(transaction(lineItem("1") + lineItem("1") + lineItem("2", "1")));
  EXPECT_EQ(doc.AllLines().size(), 4u);
  EXPECT_TRUE(findingsOf(doc, "BLV-LINE-LIMIT").empty());
}

TEST_F(CIILines, LineReadsEveryRowOfItsTable) {
  model::Document doc = readCII(transaction(
      "<ram:IncludedSupplyChainTradeLineItem>"
      "<ram:AssociatedDocumentLineDocument><ram:LineID>10</ram:LineID>"
      "<ram:LineStatusReasonCode>DETAIL</ram:LineStatusReasonCode>"
      "<ram:IncludedNote><ram:Content>#AAI#Wartung</ram:Content><ram:SubjectCode>AAI</ram:SubjectCode>"
      "</ram:IncludedNote><ram:IncludedNote><ram:Content> </ram:Content></ram:IncludedNote>"
      "</ram:AssociatedDocumentLineDocument>"
      "<ram:SpecifiedTradeProduct><ram:GlobalID schemeID=\"0160\">4012345000009</ram:GlobalID>"
      "<ram:SellerAssignedID>ART-1</ram:SellerAssignedID><ram:BuyerAssignedID>K-1</ram:BuyerAssignedID>"
      "<ram:Name>Schraube</ram:Name><ram:Description>verzinkt</ram:Description>"
      "<ram:ApplicableProductCharacteristic><ram:Description>Farbe</ram:Description><ram:Value>grau</ram:Value>"
      "</ram:ApplicableProductCharacteristic>"
      "<ram:ApplicableProductCharacteristic><ram:Description>Länge</ram:Description><ram:Value> </ram:Value>"
      "</ram:ApplicableProductCharacteristic>"
      "<ram:DesignatedProductClassification><ram:ClassCode listID=\"IB\">0721-880X</ram:ClassCode>"
      "<ram:ClassName>Buch</ram:ClassName></ram:DesignatedProductClassification>"
      "<ram:DesignatedProductClassification><ram:ClassCode>31161500</ram:ClassCode>"
      "</ram:DesignatedProductClassification>"
      "<ram:DesignatedProductClassification><ram:ClassCode listID=\"TST\"></ram:ClassCode>"
      "</ram:DesignatedProductClassification>"
      "<ram:OriginTradeCountry><ram:ID>DE</ram:ID></ram:OriginTradeCountry></ram:SpecifiedTradeProduct>"
      "<ram:SpecifiedLineTradeAgreement>"
      "<ram:BuyerOrderReferencedDocument><ram:LineID>7</ram:LineID></ram:BuyerOrderReferencedDocument>"
      "<ram:GrossPriceProductTradePrice><ram:ChargeAmount>12.00</ram:ChargeAmount>"
      "<ram:BasisQuantity unitCode=\"H87\">1</ram:BasisQuantity><ram:AppliedTradeAllowanceCharge>"
      "<ram:ChargeIndicator><udt:Indicator>false</udt:Indicator></ram:ChargeIndicator>"
      "<ram:ActualAmount>2.00</ram:ActualAmount></ram:AppliedTradeAllowanceCharge>"
      "</ram:GrossPriceProductTradePrice>"
      "<ram:NetPriceProductTradePrice><ram:ChargeAmount>10.00</ram:ChargeAmount>"
      "<ram:BasisQuantity>1</ram:BasisQuantity></ram:NetPriceProductTradePrice></ram:SpecifiedLineTradeAgreement>"
      "<ram:SpecifiedLineTradeDelivery><ram:BilledQuantity unitCode=\" H87 \">3.0</ram:BilledQuantity>"
      "<ram:BilledQuantity unitCode=\"KGM\">9</ram:BilledQuantity></ram:SpecifiedLineTradeDelivery>"
      "<ram:SpecifiedLineTradeSettlement>"
      "<ram:ApplicableTradeTax><ram:TypeCode>VAT</ram:TypeCode><ram:CategoryCode>E</ram:CategoryCode>"
      "<ram:RateApplicablePercent>0</ram:RateApplicablePercent>"
      "<ram:ExemptionReason>steuerfrei nach § 4</ram:ExemptionReason>"
      "<ram:ExemptionReasonCode>VATEX-EU-132</ram:ExemptionReasonCode></ram:ApplicableTradeTax>"
      "<ram:BillingSpecifiedPeriod><ram:StartDateTime><udt:DateTimeString>20240101</udt:DateTimeString>"
      "</ram:StartDateTime><ram:EndDateTime><udt:DateTimeString>20240131</udt:DateTimeString></ram:EndDateTime>"
      "</ram:BillingSpecifiedPeriod>"
      "<ram:SpecifiedTradeAllowanceCharge><ram:ChargeIndicator><udt:Indicator>TRUE</udt:Indicator>"
      "</ram:ChargeIndicator><ram:ActualAmount>1.50</ram:ActualAmount><ram:Reason>Fracht</ram:Reason>"
      "</ram:SpecifiedTradeAllowanceCharge>"
      "<ram:SpecifiedTradeSettlementLineMonetarySummation><ram:LineTotalAmount>31.50</ram:LineTotalAmount>"
      "</ram:SpecifiedTradeSettlementLineMonetarySummation>"
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>OBJ-1</ram:IssuerAssignedID>"
      "<ram:TypeCode>130</ram:TypeCode><ram:ReferenceTypeCode>AAG</ram:ReferenceTypeCode>"
      "</ram:AdditionalReferencedDocument>"
      "<ram:ReceivableSpecifiedTradeAccountingAccount><ram:ID>4711</ram:ID>"
      "</ram:ReceivableSpecifiedTradeAccountingAccount>"
      "</ram:SpecifiedLineTradeSettlement></ram:IncludedSupplyChainTradeLineItem>"));
  ASSERT_EQ(doc.Lines.size(), 1u);
  const model::Line& l = doc.Lines[0];
  EXPECT_EQ(l.ID, "10");
  EXPECT_EQ(l.Notes, std::vector<std::string>{"#AAI#Wartung"});  // line notes are taken unchanged
  EXPECT_EQ(l.StandardItemID, "4012345000009");
  EXPECT_EQ(l.SellerItemID, "ART-1");
  EXPECT_EQ(l.BuyerItemID, "K-1");
  EXPECT_EQ(l.Name, "Schraube");
  EXPECT_EQ(l.Description, "verzinkt");
  // Two characteristics are in the XML. The one for "Länge" has a blank value and is skipped, so
  // only the colour is left.
  ASSERT_EQ(l.Attributes.size(), 1u);
  EXPECT_EQ(l.Attributes[0].Label, "Farbe");
  EXPECT_EQ(l.Attributes[0].Value, "grau");
  EXPECT_EQ(l.Attributes[0].BT, "BG-32");
  // A list id is put in front of its code, and a code without one stands alone. The third
  // classification has a list id but an empty code and gives no entry.
  EXPECT_EQ(l.Classifications, (std::vector<std::string>{"IB 0721-880X", "31161500"}));
  EXPECT_EQ(l.OriginCountry, "DE");
  EXPECT_EQ(l.OrderLineRef, "7");
  EXPECT_EQ(l.GrossPrice.String(), "12.00");
  EXPECT_EQ(l.Price.String(), "10.00");
  EXPECT_EQ(l.PriceBaseQty.String(), "1");
  // Amounts keep the decimals they were written with, so 3.0 does not become 3. The unit beside it
  // is trimmed from " H87 ".
  EXPECT_EQ(l.Quantity.String(), "3.0");
  EXPECT_EQ(l.Unit, "H87");
  EXPECT_EQ(l.TaxCategory, "E");
  EXPECT_EQ(l.TaxPercent.String(), "0");
  ASSERT_EQ(l.References.size(), 1u);
  EXPECT_EQ(l.References[0].Label, "Steuerbefreiung");
  // The exemption code comes first and the text follows after a blank, although the XML has them
  // the other way round.
  EXPECT_EQ(l.References[0].Value, "VATEX-EU-132 steuerfrei nach § 4");
  EXPECT_EQ(l.References[0].BT, "");
  EXPECT_EQ(l.Period.Start.FormatDE(), "01.01.2024");
  EXPECT_EQ(l.Period.End.FormatDE(), "31.01.2024");
  // The allowance inside the gross price is not among these; only the one from the line settlement
  // counts. Its indicator TRUE makes it a charge.
  ASSERT_EQ(l.Allowances.size(), 1u);
  EXPECT_TRUE(l.Allowances[0].Charge);
  EXPECT_EQ(l.Allowances[0].Amount.String(), "1.50");
  EXPECT_EQ(l.NetAmount.String(), "31.50");
  EXPECT_EQ(l.ObjectID, "OBJ-1");
  EXPECT_EQ(l.AccountingRef, "4711");
  EXPECT_TRUE(doc.Findings.empty());
  // The second billed quantity is the only element of the line left unread.
  ASSERT_EQ(doc.Extras.size(), 1u);
  // Paths of extras start below the root element and, unlike those of findings, have no leading
  // slash.
  EXPECT_EQ(doc.Extras[0].Path,
            "SupplyChainTradeTransaction/IncludedSupplyChainTradeLineItem/SpecifiedLineTradeDelivery/BilledQuantity");
  EXPECT_EQ(doc.Extras[0].Value, "9");
}

// One spelling of the charge indicator, given as a whole XML element so that a row can also leave
// it out.
struct IndicatorCase {
  const char* element;  // "" for none
  bool charge;
};

class CIIChargeIndicator : public CIILines, public ::testing::WithParamInterface<IndicatorCase> {};

// The remaining fields are the same in each row and are checked every time, which shows that an
// odd or absent indicator does not disturb the reading of the rest.
TEST_P(CIIChargeIndicator, OnlyTrueInAnyCaseMakesACharge) {
  const auto& c = GetParam();
  model::Document doc = readCII(transaction(
      std::string("<ram:ApplicableHeaderTradeSettlement><ram:SpecifiedTradeAllowanceCharge>") + c.element +
      "<ram:CalculationPercent>5</ram:CalculationPercent><ram:BasisAmount>200</ram:BasisAmount>"
      "<ram:ActualAmount>10</ram:ActualAmount><ram:ReasonCode>95</ram:ReasonCode><ram:Reason>Rabatt</ram:Reason>"
      "<ram:CategoryTradeTax><ram:TypeCode>VAT</ram:TypeCode><ram:CategoryCode>S</ram:CategoryCode>"
      "<ram:RateApplicablePercent>19</ram:RateApplicablePercent></ram:CategoryTradeTax>"
      "</ram:SpecifiedTradeAllowanceCharge></ram:ApplicableHeaderTradeSettlement>"));
  ASSERT_EQ(doc.DocAllowances.size(), 1u);
  const auto& a = doc.DocAllowances[0];
  // Anything but "true", in upper or lower case, gives an allowance. That includes "1" and an
  // absent element.
  EXPECT_EQ(a.Charge, c.charge);
  EXPECT_EQ(a.Percent.String(), "5");
  EXPECT_EQ(a.BaseAmount.String(), "200");
  EXPECT_EQ(a.Amount.String(), "10");
  EXPECT_EQ(a.ReasonCode, "95");
  EXPECT_EQ(a.Reason, "Rabatt");
  EXPECT_EQ(a.TaxCategory, "S");
  EXPECT_EQ(a.TaxPercent.String(), "19");
  EXPECT_TRUE(doc.Extras.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Indicators, CIIChargeIndicator,
    ::testing::Values(IndicatorCase{"<ram:ChargeIndicator><udt:Indicator>TRUE</udt:Indicator></ram:ChargeIndicator>", true},
                      IndicatorCase{"<ram:ChargeIndicator><udt:Indicator>true</udt:Indicator></ram:ChargeIndicator>", true},
                      IndicatorCase{"<ram:ChargeIndicator><udt:Indicator>false</udt:Indicator></ram:ChargeIndicator>",
                                    false},
                      IndicatorCase{"<ram:ChargeIndicator><udt:Indicator>1</udt:Indicator></ram:ChargeIndicator>", false},
                      IndicatorCase{"", false}));

TEST_F(CIILines, LineObjectIdLinksEveryAttachmentWithThatId) {
  std::string refs =
      "<ram:SpecifiedLineTradeSettlement>"
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID> </ram:IssuerAssignedID>"
      "<ram:TypeCode>130</ram:TypeCode></ram:AdditionalReferencedDocument>"
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>ZN-1</ram:IssuerAssignedID>"
      "<ram:TypeCode>916</ram:TypeCode></ram:AdditionalReferencedDocument>"
      "</ram:SpecifiedLineTradeSettlement>";
  model::Document doc = readCII(transaction(
      lineItem("1", "", refs) + lineItem("2") + lineItem("3", "1", refs) +
      lineItem("X", "Y", refs) + lineItem("Y", "X") +  // a dropped cycle links nothing
      "<ram:ApplicableHeaderTradeAgreement>"
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>ZN-1</ram:IssuerAssignedID>"
      "<ram:TypeCode>916</ram:TypeCode></ram:AdditionalReferencedDocument>"
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>ZN-2</ram:IssuerAssignedID>"
      "<ram:TypeCode>916</ram:TypeCode></ram:AdditionalReferencedDocument>"
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>ZN-1</ram:IssuerAssignedID>"
      "<ram:TypeCode>916</ram:TypeCode></ram:AdditionalReferencedDocument>"
      "</ram:ApplicableHeaderTradeAgreement>"));
  // The blank identifier in front, with type code 130, does not occupy the field: the later ZN-1
  // is taken, although its type code is 916.
  EXPECT_EQ(doc.Lines[0].ObjectID, "ZN-1");
  ASSERT_EQ(doc.Attachments.size(), 3u);
  EXPECT_EQ(doc.Attachments[0].LineIDs, (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(doc.Attachments[1].LineIDs.empty());
  EXPECT_EQ(doc.Attachments[2].LineIDs, (std::vector<std::string>{"1", "3"}));
  // A link made through an equal identifier is stated by the invoice itself, and AutoLinked stays
  // false for it.
  EXPECT_FALSE(doc.Attachments[0].AutoLinked);
}

// Links grow with the product of attachments and lines that share one identifier; they stop at
// twice the lines and attachments together.
TEST_F(CIILines, LinksOfManyAttachmentsAndLinesSharingAnIdAreBounded) {
  // Without a bound, 200 attachments times 200 lines would give 40000 links. The bound is 2 * (200
  // + 200) = 800.
  constexpr int kLines = 200, kAttachments = 200;
  std::string body;
  for (int i = 0; i < kLines; ++i) {
    body += lineItem(std::to_string(i), "",
                     "<ram:SpecifiedLineTradeSettlement><ram:AdditionalReferencedDocument>"
                     "<ram:IssuerAssignedID>X</ram:IssuerAssignedID></ram:AdditionalReferencedDocument>"
                     "</ram:SpecifiedLineTradeSettlement>");
  }
  body += "<ram:ApplicableHeaderTradeAgreement>";
  for (int i = 0; i < kAttachments; ++i) {
    body += "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>X</ram:IssuerAssignedID>"
            "</ram:AdditionalReferencedDocument>";
  }
  body += "</ram:ApplicableHeaderTradeAgreement>";
  model::Document doc = readCII(transaction(body));
  std::size_t links = 0;
  for (const auto& a : doc.Attachments) links += a.LineIDs.size();
  // The sum has to hit the bound exactly, so stopping too early fails the test just as going on
  // too long does.
  EXPECT_EQ(links, 2u * (kLines + kAttachments));
  EXPECT_EQ(doc.Attachments[0].LineIDs.front(), "0");
  EXPECT_EQ(doc.Attachments[1].LineIDs.front(), "0");
}

// The gross and the net price each have a basis quantity, while the line keeps one. The unreadable
// gross value "2,5" is reported under BT-149 and the net value 5 is what remains.
TEST_F(CIILines, BadGrossBasisQuantityIsReportedAndLeavesTheNetBasis) {
  model::Document doc = readCII(transaction(lineItem(
      "1", "",
      "<ram:SpecifiedLineTradeAgreement><ram:GrossPriceProductTradePrice><ram:ChargeAmount>10</ram:ChargeAmount>"
      "<ram:BasisQuantity>2,5</ram:BasisQuantity></ram:GrossPriceProductTradePrice>"
      "<ram:NetPriceProductTradePrice><ram:ChargeAmount>9</ram:ChargeAmount>"
      "<ram:BasisQuantity>5</ram:BasisQuantity></ram:NetPriceProductTradePrice>"
      "</ram:SpecifiedLineTradeAgreement>")));
  auto nums = findingsOf(doc, "BLV-NUM");
  ASSERT_EQ(nums.size(), 1u);
  EXPECT_EQ(nums[0].Severity, model::Severity::Warning);
  EXPECT_EQ(nums[0].Message, "Zahl „2,5“ verwendet ein Komma statt eines Punkts (BT-149).");
  EXPECT_EQ(doc.Lines[0].PriceBaseQty.String(), "5");
}

// The lines come first in the XML, yet the finding about the header total comes first in the list.
// The expected order is header values, then line values, then the tree warnings.
TEST_F(CIILines, LineFindingsFollowTheHeaderFindings) {
  model::Document doc = readCII(transaction(
      lineItem("1", "", "<ram:SpecifiedLineTradeSettlement><ram:SpecifiedTradeSettlementLineMonetarySummation>"
                        "<ram:LineTotalAmount>viel</ram:LineTotalAmount>"
                        "</ram:SpecifiedTradeSettlementLineMonetarySummation></ram:SpecifiedLineTradeSettlement>") +
      lineItem("2", "7") +
      "<ram:ApplicableHeaderTradeSettlement><ram:SpecifiedTradeSettlementHeaderMonetarySummation>"
      "<ram:DuePayableAmount>nichts</ram:DuePayableAmount></ram:SpecifiedTradeSettlementHeaderMonetarySummation>"
      "</ram:ApplicableHeaderTradeSettlement>"));
  ASSERT_EQ(doc.Findings.size(), 3u);
  EXPECT_EQ(doc.Findings[0].Message, "„nichts“ ist keine gültige Zahl (BT-115).");
  EXPECT_EQ(doc.Findings[1].Message, "„viel“ ist keine gültige Zahl (BT-131).");
  EXPECT_EQ(doc.Findings[2].Rule, "BLV-LINE");
  // An unreadable amount leaves the field unset and does not turn into zero.
  EXPECT_FALSE(doc.Lines[0].NetAmount.IsSet());
}

}  // namespace
}  // namespace blv::parse
