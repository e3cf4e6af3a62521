/*
 * Checks the CII writer against expected text: two whole documents against fixture files, and
 * single blocks of changed forms against literals. Each test takes a ready form from testsupport,
 * sets a few fields, calls CII() and searches the resulting string. Line breaks and indentation
 * are part of the comparison, so a change in layout fails these tests as much as a change in
 * content. Only the two whole-document tests run Validate first; the others write the form as
 * changed, without the checks.
 */
#include <gtest/gtest.h>

#include "testsupport/forms.h"
#include "testsupport/golden.h"
#include "xrgen/invoice.h"

namespace blv::xrgen {
namespace {

std::string fixture(const char* name) {
  return testsupport::ReadFile(std::filesystem::path(BLV_TESTDATA_DIR) / "xrgen" / name);
}

// Both files were written by hand from the layout tables, never taken from the writer.
TEST(CIIWriter, MinimalInvoiceByteForByte) {
  const Invoice inv = testsupport::ValidForm();
  ASSERT_TRUE(inv.Validate().empty());
  EXPECT_EQ(inv.CII(), fixture("minimal-invoice.xml"));
}

TEST(CIIWriter, FullInvoiceByteForByte) {
  const Invoice inv = testsupport::FullForm();
  ASSERT_TRUE(inv.Validate().empty());
  EXPECT_EQ(inv.CII(), fixture("full-invoice.xml"));
}

// The part of the document between the first from and the following to.
std::string between(const std::string& s, const std::string& from, const std::string& to) {
  const std::size_t a = s.find(from);
  // A missing start returns a marker that equals no expected block, so the failure message names
  // the text that was not found.
  if (a == std::string::npos) return "<" + from + " missing>";
  // The search for the end begins at the start marker itself, so the end text must not occur
  // inside it. If the end is missing, everything up to the end of the document is returned.
  const std::size_t b = s.find(to, a);
  return s.substr(a, b == std::string::npos ? std::string::npos : b + to.size() - a);
}

TEST(CIIWriter, OutsideWritesCategoryOWithoutLineRatesOrVATIds) {
  Invoice inv = testsupport::FullForm();
  inv.TaxMode = "outside";
  const std::string x = inv.CII();
  // The first tax block in the document belongs to a line. In this mode it carries the category
  // but no rate, unlike the header block checked below.
  EXPECT_EQ(between(x, "<ram:ApplicableTradeTax>", "</ram:ApplicableTradeTax>"),
            "<ram:ApplicableTradeTax>\n"
            "          <ram:TypeCode>VAT</ram:TypeCode>\n"
            "          <ram:CategoryCode>O</ram:CategoryCode>\n"
            "        </ram:ApplicableTradeTax>");
  // Neither party's VAT id may appear, while the tax number under scheme FC has to stay.
  EXPECT_EQ(x.find("schemeID=\"VA\""), std::string::npos);
  EXPECT_NE(x.find("<ram:ID schemeID=\"FC\">30/123/45678</ram:ID>"), std::string::npos);
  // The longer start text, with its line break and CalculatedAmount, skips the line blocks and
  // finds the tax breakdown in the header.
  EXPECT_EQ(between(x, "<ram:ApplicableTradeTax>\n        <ram:CalculatedAmount>", "</ram:ApplicableTradeTax>"),
            "<ram:ApplicableTradeTax>\n"
            "        <ram:CalculatedAmount>0.00</ram:CalculatedAmount>\n"
            "        <ram:TypeCode>VAT</ram:TypeCode>\n"
            "        <ram:ExemptionReason>Nicht im Inland steuerbare Leistung.</ram:ExemptionReason>\n"
            "        <ram:BasisAmount>31.63</ram:BasisAmount>\n"
            "        <ram:CategoryCode>O</ram:CategoryCode>\n"
            "        <ram:RateApplicablePercent>0.00</ram:RateApplicablePercent>\n"
            "      </ram:ApplicableTradeTax>");
}

TEST(CIIWriter, IntraWritesShipToFromTheBuyerAndBothRegistrations) {
  Invoice inv = testsupport::FullForm();
  inv.TaxMode = "intra";
  const std::string x = inv.CII();
  EXPECT_EQ(between(x, "<ram:ApplicableHeaderTradeDelivery>", "</ram:ApplicableHeaderTradeDelivery>"),
            "<ram:ApplicableHeaderTradeDelivery>\n"
            "      <ram:ShipToTradeParty>\n"
            "        <ram:Name>Kunde AG</ram:Name>\n"
            "        <ram:PostalTradeAddress>\n"
            "          <ram:PostcodeCode>80331</ram:PostcodeCode>\n"
            "          <ram:LineOne>Marienplatz 1</ram:LineOne>\n"
            "          <ram:LineTwo>3. OG</ram:LineTwo>\n"
            "          <ram:CityName>München</ram:CityName>\n"
            "          <ram:CountryID>DE</ram:CountryID>\n"
            "        </ram:PostalTradeAddress>\n"
            "      </ram:ShipToTradeParty>\n"
            "    </ram:ApplicableHeaderTradeDelivery>");
  // Unlike category O, category K keeps a rate of 0.00 on the line.
  EXPECT_NE(x.find("<ram:CategoryCode>K</ram:CategoryCode>\n          <ram:RateApplicablePercent>0.00<"),
            std::string::npos);
  EXPECT_NE(x.find("<ram:ID schemeID=\"VA\">DE123456789</ram:ID>"), std::string::npos);
  EXPECT_NE(x.find("<ram:ID schemeID=\"VA\">DE987654321</ram:ID>"), std::string::npos);
}

TEST(CIIWriter, PaymentBlockFollowsTheMeans) {
  // One form serves both halves of the test, so the second half adds to what the first one set.
  Invoice inv = testsupport::FullForm();
  inv.Payment.Means = "10";
  EXPECT_EQ(between(inv.CII(), "<ram:SpecifiedTradeSettlementPaymentMeans>", "</ram:SpecifiedTradeSettlementPaymentMeans>"),
            "<ram:SpecifiedTradeSettlementPaymentMeans>\n"
            "        <ram:TypeCode>10</ram:TypeCode>\n"
            "      </ram:SpecifiedTradeSettlementPaymentMeans>");
  inv.Payment.Means = "59";
  // The blanks around this id, and the lower case and grouping of the IBAN below, must be gone in
  // the XML.
  inv.Payment.CreditorID = " DE98ZZZ09999999999 ";
  inv.Payment.MandateRef = "M-1";
  inv.Payment.DebtorIBAN = "at61 1904 3002 3457 3201";
  const std::string x = inv.CII();
  // A direct debit is spread over three places: the creditor id opens the settlement, the debtor
  // account sits in the means block, and the mandate follows the due date.
  EXPECT_NE(x.find("<ram:ApplicableHeaderTradeSettlement>\n      <ram:CreditorReferenceID>DE98ZZZ09999999999</"),
            std::string::npos);
  EXPECT_EQ(between(x, "<ram:SpecifiedTradeSettlementPaymentMeans>", "</ram:SpecifiedTradeSettlementPaymentMeans>"),
            "<ram:SpecifiedTradeSettlementPaymentMeans>\n"
            "        <ram:TypeCode>59</ram:TypeCode>\n"
            "        <ram:PayerPartyDebtorFinancialAccount>\n"
            "          <ram:IBANID>AT611904300234573201</ram:IBANID>\n"
            "        </ram:PayerPartyDebtorFinancialAccount>\n"
            "      </ram:SpecifiedTradeSettlementPaymentMeans>");
  EXPECT_NE(x.find("</ram:DueDateDateTime>\n        <ram:DirectDebitMandateID>M-1</ram:DirectDebitMandateID>"),
            std::string::npos);
}

TEST(CIIWriter, BlankProjectOrPrecedingNumberWritesNoReference) {
  Invoice inv = testsupport::FullForm();
  // Blanks alone count as empty, so neither reference element may be written.
  inv.ProjectRef = "  ";
  inv.PrecedingNumber = " ";
  inv.TypeCode = "380";
  const std::string x = inv.CII();
  EXPECT_EQ(x.find("SpecifiedProcuringProject"), std::string::npos);
  EXPECT_EQ(x.find("InvoiceReferencedDocument"), std::string::npos);
}

TEST(CIIWriter, NoPrepaidAmountMeansDueEqualsGrand) {
  Invoice inv = testsupport::ValidForm();
  // A typed zero is treated like an empty field: the prepaid element is left out and the amount
  // due stays at the grand total of 119.00.
  inv.Prepaid = "0,00";
  const std::string x = inv.CII();
  EXPECT_EQ(x.find("TotalPrepaidAmount"), std::string::npos);
  EXPECT_NE(x.find("<ram:GrandTotalAmount>119.00</ram:GrandTotalAmount>\n"
                   "        <ram:DuePayableAmount>119.00</ram:DuePayableAmount>"),
            std::string::npos);
}

}  // namespace
}  // namespace blv::xrgen
