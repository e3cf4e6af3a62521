// The UBL writer: two documents written by hand from the element tables compared byte for byte,
// and a table of the cases where UBL differs from the CII or leaves elements out.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "i18n/i18n.h"
#include "xrgen/invoice.h"

namespace blv::xrgen {
namespace {

// Tests the UBL output on two full sample forms, an intra-community invoice and a credit note paid
// by direct debit. Both are first compared as a whole with stored documents; the later tests take
// a fresh sample, change a few fields and look for pieces of XML that must or must not appear. The
// note test goes through Validate() instead and checks the problems it reports. It also switches
// the UI language, which is shared by the whole process, and sets it back to German at its end.
std::string ReadFixture(const std::string& name) {
  // Binary mode keeps line endings untouched for the byte comparison. A file that cannot be opened
  // reads as an empty string, so the comparison fails and does not pass unnoticed.
  std::ifstream in(std::string(BLV_TESTDATA_DIR) + "/xrgen/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The part of the seller that both samples share. Each sample adds its own contact and
// identifiers, which Validate() asks for.
Party Seller() {
  Party p;
  p.Name = "Muster Maschinenbau GmbH";
  p.Street = "Industriestraße 5";
  p.Zip = "80331";
  p.City = "München";
  p.Country = "DE";
  // Typed in lower case with blanks, so the samples pass only if vatID() tidies the value before
  // its prefix is checked.
  p.VATID = "de 123 456 789";
  p.EAddress = "rechnung@muster.de";
  return p;
}

// An intra-community invoice with everything the seller can state, an attachment, a project and
// cash discount terms.
Invoice IntraInvoice() {
  Invoice inv;
  inv.Syntax = "ubl";
  inv.TypeCode = "380";
  inv.Number = "RE-2026-0042";
  inv.IssueDate = "2026-03-10";
  inv.DueDate = "2026-04-09";
  inv.DeliveryDate = "2026-03-05";
  inv.OrderRef = "PO-4711";
  inv.ContractRef = "V-2026-7";
  inv.ProjectRef = "PRJ-9";
  inv.Currency = "EUR";
  // The outer blanks and the ampersand send the note through both its clean-up and the XML
  // escaping.
  inv.Note = "  Lieferung frei Haus & versichert ";
  inv.Seller = Seller();
  inv.Seller.TaxNumber = "143/123/45678";
  inv.Seller.LegalID = "HRB 12345";
  inv.Seller.ContactName = "Eva Beispiel";
  inv.Seller.Phone = "+49 89 123456";
  inv.Seller.Email = "eva@muster.de";
  inv.Seller.Extra = "Sitz München, Registergericht München";
  inv.Buyer.Name = "Acme SAS";
  inv.Buyer.Street = "12 Rue de la Paix";
  inv.Buyer.Street2 = "Bâtiment B";
  inv.Buyer.Zip = "75002";
  inv.Buyer.City = "Paris";
  inv.Buyer.Country = "FR";
  inv.Buyer.VATID = "FR12345678901";
  inv.Buyer.ID = "K-1001";
  inv.Buyer.EAddress = "factures@acme.fr";
  // The fields are name, description, article number, quantity, unit, price and rate. The nets are
  // 2.5 × 12.50 = 31.25 and 3 × 80 = 240.00, together 271.25. The typed rate of 19 adds no tax,
  // because the tax mode is intra.
  inv.Lines = {{"Fräskopf", "Ersatzteil, gehärtet", "FK-200", "2,500", "C62", "12,5", "19"},
               {"Montage", "", "", "3", "HUR", "80", "19"}};
  // This mode makes the writer add the buyer's address as the delivery location, and makes
  // Validate() require the VAT ids of both sides.
  inv.TaxMode = "intra";
  inv.Payment.Means = "58";
  inv.Payment.IBAN = "de02 1203 0000 0000 2020 51";
  inv.Payment.BIC = "byladem1001";
  inv.Payment.AccountName = "Muster Maschinenbau GmbH";
  inv.Payment.Terms = "Zahlbar innerhalb von 30 Tagen.";
  inv.Payment.SkontoDays = 10;
  inv.Payment.SkontoPercent = "2";
  // The size given, 14, is the length of the data: 10 bytes for the heading line and 4 for the
  // second.
  inv.Attachments = {{"a1", "lieferschein.csv", "text/csv", "Lieferschein", 14, "Pos;Menge\n1;2\n"}};
  return inv;
}

// A credit note for a project, refunded by direct debit, with a period and a preceding invoice.
Invoice ProjectCreditNote() {
  Invoice inv;
  inv.Syntax = "ubl";
  inv.TypeCode = "381";
  inv.Number = "GS-2026-0007";
  inv.IssueDate = "2026-05-04";
  // For a credit note this date ends up in the payment means and not at the top of the document.
  inv.DueDate = "2026-05-18";
  inv.PeriodStart = "2026-04-01";
  inv.PeriodEnd = "2026-04-30";
  inv.BuyerReference = "04011000-12345-67";
  inv.ProjectRef = "PRJ-9";
  inv.PrecedingNumber = "RE-2026-0042";
  inv.PrecedingDate = "2026-03-10";
  inv.Currency = "EUR";
  inv.Seller = Seller();
  // Together with the creditor id below, the seller gets two party identifications, the plain one
  // first and the SEPA one after it.
  inv.Seller.ID = "LIEF-17";
  inv.Seller.ContactName = "Buchhaltung";
  inv.Seller.Phone = "089 123450";
  inv.Seller.Email = "buchhaltung@muster.de";
  inv.Buyer.Name = "Stadtwerke Beispielstadt";
  inv.Buyer.Street = "Am Markt 1";
  inv.Buyer.Zip = "12345";
  inv.Buyer.City = "Beispielstadt";
  inv.Buyer.Country = "DE";
  inv.Buyer.EAddress = "eingang@stadtwerke.example";
  // Two rates and a negative quantity: 100.00 at 19 percent and -2 × 12.345 = -24.69 at 7 percent,
  // 75.31 net in all. The "7 %" also shows that a rate may be typed with its sign.
  inv.Lines = {{"Gutschrift Wartung", "", "", "1", "C62", "100", "19"},
               {"Rücknahme Filter", "", "", "-2", "C62", "12,345", "7 %"}};
  inv.TaxMode = "standard";
  inv.Payment.Means = "59";
  inv.Payment.IBAN = "DE02120300000000202051";  // not written for a direct debit
  inv.Payment.MandateRef = "MANDAT-0815";
  inv.Payment.CreditorID = "DE98ZZZ09999999999";
  inv.Payment.DebtorIBAN = "DE75 5121 0800 1245 1261 99";
  // Takes the place of the document number as the payment id.
  inv.Payment.Reference = "GS 7";
  return inv;
}

TEST(UBLTest, WritesTheHandWrittenDocumentsByteForByte) {
  // Compares order, indentation and escaping as well as content, so a change to the shared output
  // tree shows up here even if the UBL writer was not touched.
  EXPECT_EQ(IntraInvoice().UBL(), ReadFixture("ubl_intra_invoice_with_delivery_location.xml"));
  EXPECT_EQ(ProjectCreditNote().UBL(), ReadFixture("ubl_credit_note_project_direct_debit.xml"));
}

TEST(UBLTest, XMLPicksUBLOnlyForExactlyUbl) {
  Invoice inv = IntraInvoice();
  // The blank at the end of each root is part of the search: the name must end there and be
  // followed by an attribute.
  const struct {
    const char* syntax;
    const char* root;
  } cases[] = {{"ubl", "<ubl:Invoice "}, {"cii", "<rsm:CrossIndustryInvoice "}, {"UBL", "<rsm:CrossIndustryInvoice "},
               {" ubl", "<rsm:CrossIndustryInvoice "}, {"", "<rsm:CrossIndustryInvoice "}};
  for (const auto& c : cases) {
    // One invoice serves all cases, since XML() looks at nothing but the syntax when it picks a
    // writer.
    inv.Syntax = c.syntax;
    EXPECT_NE(inv.XML().find(c.root), std::string::npos) << "\"" << c.syntax << "\"";
  }
}

TEST(UBLTest, NoteWithThreeCharactersBetweenTwoHashesIsRefusedOnlyInUBL) {
  const struct {
    const char* note;
    const char* syntax;
    bool refused;
  } cases[] = {
      {"Bestellung #123# vom 2.5.", "ubl", true},
      {"  #a1?# ", "ubl", true},
      {"Preis #äöü# netto", "ubl", true},  // three characters in six bytes
      {"#AAI#Hinweis", "ubl", false},
      {"Nr. #1234#", "ubl", false},
      {"#12# und #345#", "ubl", false},  // only the first two "#" count
      {"eine # allein", "ubl", false},
      {"Bestellung #123# vom 2.5.", "cii", false},
  };
  for (const auto& c : cases) {
    // Each case starts from a form that is valid apart from the note, so a result does not depend
    // on the case before it.
    Invoice inv = IntraInvoice();
    inv.Syntax = c.syntax;
    inv.Note = c.note;
    const auto problems = inv.Validate();
    // Looks at the note field alone; problems on other fields would not decide the case.
    const bool refused = std::any_of(problems.begin(), problems.end(), [](const Problem& p) { return p.Field == "note"; });
    EXPECT_EQ(refused, c.refused) << c.syntax << " \"" << c.note << "\"";
  }
  // The text is compared in English to show that the message is translated.
  i18n::SetUI("en");
  Invoice inv = IntraInvoice();
  inv.Note = "Bestellung #123# vom 2.5.";
  // Comparing the whole list proves a second thing: the sample has no other problem.
  EXPECT_EQ(inv.Validate(), (std::vector<Problem>{
                                {"note", "The note must not have exactly three characters between two “#” (as in “#123#”)."}}));
  // Reached even when the comparison above fails, because EXPECT_EQ does not leave the test.
  // Without it, later tests would see English messages.
  i18n::SetUI("de");
}

bool Has(const std::string& xml, const std::string& part) { return xml.find(part) != std::string::npos; }

// Expected pieces often span several lines with their indentation, since that is how they prove
// the order of neighbouring elements and not just their presence.
TEST(UBLTest, DiffersFromTheCIIWhereTheTablesSay) {
  const struct {
    const char* name;
    // A function and not a ready invoice, so each case builds its own form and cannot affect the
    // next.
    std::function<Invoice()> form;
    std::vector<std::string> has, hasNot;
  } cases[] = {
      {"outside: no VAT scheme, lines without percent, subtotal 0.00 with its reason",
       [] {
         Invoice i = ProjectCreditNote();
         i.TypeCode = "380";
         i.TaxMode = "outside";
         // The sample buyer has no VAT id. One is set so that its absence from the XML shows it
         // was held back.
         i.Buyer.VATID = "DE999999999";
         return i;
       },
       {"<cbc:ID>O</cbc:ID>\n        <cbc:Percent>0.00</cbc:Percent>\n"
        "        <cbc:TaxExemptionReason>Nicht im Inland steuerbare Leistung.</cbc:TaxExemptionReason>",
        "<cac:ClassifiedTaxCategory>\n        <cbc:ID>O</cbc:ID>\n        <cac:TaxScheme>"},
       {"<cbc:ID>VAT</cbc:ID>\n        </cac:TaxScheme>\n      </cac:PartyTaxScheme>", "DE123456789", "DE999999999"}},
      {"invoice project after the attachments, credit-note project before them",
       [] {
         Invoice i = ProjectCreditNote();
         // The expected text runs from the end of the project reference into that of the
         // attachment, so it fails if the two change places. The empty description must leave no
         // element.
         i.Attachments = {{"a", "plan.pdf", "application/pdf", "", 3, "%PD"}};
         return i;
       },
       {"<cbc:DocumentTypeCode>50</cbc:DocumentTypeCode>\n  </cac:AdditionalDocumentReference>\n"
        "  <cac:AdditionalDocumentReference>\n    <cbc:ID>plan.pdf</cbc:ID>\n    <cac:Attachment>"},
       {"cac:ProjectReference", "cbc:DocumentDescription"}},
      {"blank project and preceding number write no reference",
       [] {
         Invoice i = ProjectCreditNote();
         i.ProjectRef = "   ";
         // The preceding date stays filled on purpose of the case: it must disappear together with
         // the blank number.
         i.PrecedingNumber = " ";
         return i;
       },
       {}, {"cac:AdditionalDocumentReference", "cac:BillingReference", "2026-03-10"}},
      {"means 10: the code and no account",
       [] {
         Invoice i = IntraInvoice();
         // The IBAN and BIC of the sample remain set, so the missing account element is due to the
         // payment means alone.
         i.Payment.Means = "10";
         return i;
       },
       {"<cbc:PaymentMeansCode>10</cbc:PaymentMeansCode>\n    <cbc:PaymentID>RE-2026-0042</cbc:PaymentID>\n"
        "  </cac:PaymentMeans>"},
       {"cac:PayeeFinancialAccount", "cac:PaymentMandate", "SEPA"}},
      {"means 30 with a creditor id: account, no SEPA identification",
       [] {
         Invoice i = IntraInvoice();
         i.Payment.Means = "30";
         // Both direct-debit fields are filled although the means is a transfer, to show that they
         // do not leak into the XML.
         i.Payment.CreditorID = "DE98ZZZ09999999999";
         i.Payment.MandateRef = "M1";
         return i;
       },
       {"cac:PayeeFinancialAccount"}, {"DE98ZZZ09999999999", "cac:PaymentMandate"}},
      {"only a service period under standard: no delivery block",
       [] {
         Invoice i = IntraInvoice();
         // Under intra the delivery block would still be written for its address, so the tax mode
         // has to change for the block to vanish.
         i.TaxMode = "standard";
         i.DeliveryDate = "";
         i.PeriodStart = "2026-02-01";
         i.PeriodEnd = "2026-02-28";
         return i;
       },
       {"<cac:InvoicePeriod>\n    <cbc:StartDate>2026-02-01</cbc:StartDate>\n    <cbc:EndDate>2026-02-28</cbc:EndDate>"},
       {"cac:Delivery"}},
      {"invoice due date at the top, prepaid amount, currency on every amount",
       [] {
         Invoice i = IntraInvoice();
         // Any amount written with a fixed currency would show as EUR and trip the second list.
         i.Currency = "CHF";
         // 271.25 gross less 100.00 leaves the 171.25 payable expected below.
         i.Prepaid = "100";
         return i;
       },
       {"<cbc:DueDate>2026-04-09</cbc:DueDate>\n  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>",
        "<cbc:PrepaidAmount currencyID=\"CHF\">100.00</cbc:PrepaidAmount>\n"
        "    <cbc:PayableAmount currencyID=\"CHF\">171.25</cbc:PayableAmount>",
        "<cbc:PriceAmount currencyID=\"CHF\">12.50</cbc:PriceAmount>",
        "<cbc:InvoicedQuantity unitCode=\"C62\">2.5</cbc:InvoicedQuantity>"},
       {"currencyID=\"EUR\"", "cbc:PaymentDueDate"}},
      {"empty buyer reference is n/a, hostile text escaped",
       [] {
         Invoice i = IntraInvoice();
         i.BuyerReference = "  ";
         // Quotes and the tab come out as numeric references, and the tab would otherwise be at
         // risk of being normalised by an XML reader.
         i.Lines[0].Name = "A<B> \"C\" 'D'\tE";
         i.Attachments[0].Name = "a\"b.csv";
         return i;
       },
       {"<cbc:BuyerReference>n/a</cbc:BuyerReference>",
        "<cbc:Name>A&lt;B&gt; &#34;C&#34; &#39;D&#39;&#x9;E</cbc:Name>", "filename=\"a&#34;b.csv\""},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls UBL() directly, without Validate(), so a case may use a form that the checks would
    // refuse.
    const std::string xml = c.form().UBL();
    // The whole XML is printed when a piece is missing, because the piece alone does not show what
    // was written in its place.
    for (const std::string& h : c.has) EXPECT_TRUE(Has(xml, h)) << h << "\n" << xml;
    for (const std::string& h : c.hasNot) EXPECT_FALSE(Has(xml, h)) << h;
  }
}

}  // namespace
}  // namespace blv::xrgen
