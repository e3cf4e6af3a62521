// Anonymised copies stay documents the readers take, with their embedded files replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anon/anon.h"
#include "parse/parse.h"

namespace blv::anon {
namespace {

// One row of the table: an invoice in one XML format and the values expected when its anonymised
// copy is read back. The rows share the file name rechnung.xml, so the name gives the reader no
// hint which of the three formats it holds.
struct ReadCase {
  const char* name;
  std::string file;  // the name the reader is given
  std::string doc;
  // Invoice number, which must come through unchanged: R-1 in the source is still R-1 in the copy.
  std::string number;
  std::string seller;        // the seller's name in the copy
  // Empty for openTRANS, whose MIME block has no such id in the source document.
  std::string attachmentID;  // the attachment's reference id, which stays
};

// Runs each document through XML() and then parses the result, so it checks both that the copy is
// still readable and that its contents were swapped. An attachment has to be replaced in place:
// dropping it would fail as surely as leaving it as it was.
TEST(AnonReadBack, ReplacedAttachmentIsStillListed) {
  // Each document has Müller in the seller's name and in the attachment's file name; openTRANS
  // states the file name twice, in MIME_SOURCE and FILE_NAME, so there three places must change.
  const std::vector<ReadCase> cases = {
      {"CII",
       "rechnung.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\"\n"
       " xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\">\n"
       "<rsm:ExchangedDocument><ram:ID>R-1</ram:ID><ram:TypeCode>380</ram:TypeCode></rsm:ExchangedDocument>\n"
       "<rsm:SupplyChainTradeTransaction><ram:ApplicableHeaderTradeAgreement>\n"
       "<ram:SellerTradeParty><ram:Name>Müller GmbH</ram:Name></ram:SellerTradeParty>\n"
       "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>A-1</ram:IssuerAssignedID>"
       "<ram:TypeCode>916</ram:TypeCode><ram:Name>Stundenzettel</ram:Name>"
       "<ram:AttachmentBinaryObject mimeCode=\"application/pdf\" filename=\"Stundenzettel Müller.pdf\">\n"
       "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSL0ZpbHRlci9GbGF0ZURlY29kZT4+\n"
       "</ram:AttachmentBinaryObject></ram:AdditionalReferencedDocument>\n"
       "</ram:ApplicableHeaderTradeAgreement></rsm:SupplyChainTradeTransaction>\n"
       "</rsm:CrossIndustryInvoice>\n",
       "R-1", "Anonym A", "A-1"},
      {"UBL",
       "rechnung.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"\n"
       " xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\"\n"
       " xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n"
       "<cbc:ID>R-2</cbc:ID><cbc:IssueDate>2024-05-01</cbc:IssueDate>"
       "<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode><cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>\n"
       "<cac:AdditionalDocumentReference><cbc:ID>A-1</cbc:ID><cac:Attachment>"
       "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"image/png\" filename=\"Lieferschein Müller.png\">"
       "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="
       "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>\n"
       "<cac:AccountingSupplierParty><cac:Party><cac:PartyLegalEntity>"
       "<cbc:RegistrationName>Müller GmbH</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party>"
       "</cac:AccountingSupplierParty>\n"
       "</Invoice>\n",
       "R-2", "Anonym A", "A-1"},
      {"openTRANS",
       "rechnung.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/2.1\" xmlns:bme=\"http://www.bmecat.org/bmecat/2005\"\n"
       " xmlns:xmime=\"http://www.w3.org/2005/05/xmlmime\" version=\"2.1\">\n"
       "<INVOICE_HEADER><INVOICE_INFO><INVOICE_ID>R-3</INVOICE_ID><INVOICE_DATE>2024-05-01</INVOICE_DATE>\n"
       "<PARTIES><PARTY><bme:PARTY_ID type=\"supplier_specific\">10000735</bme:PARTY_ID>"
       "<PARTY_ROLE>supplier</PARTY_ROLE><ADDRESS><bme:NAME>Müller GmbH</bme:NAME></ADDRESS></PARTY></PARTIES>\n"
       "<INVOICE_ISSUER_IDREF type=\"supplier_specific\">10000735</INVOICE_ISSUER_IDREF>\n"
       "<bme:CURRENCY>EUR</bme:CURRENCY>\n"
       "<MIME_INFO><MIME><MIME_TYPE>application/pdf</MIME_TYPE><MIME_SOURCE>Lieferschein Müller.pdf</MIME_SOURCE>"
       "<MIME_EMBEDDED><MIME_DATA xmime:contentType=\"application/pdf\">JVBERi0xLjQK</MIME_DATA>"
       "<FILE_NAME>Lieferschein Müller.pdf</FILE_NAME></MIME_EMBEDDED></MIME></MIME_INFO>\n"
       "</INVOICE_INFO></INVOICE_HEADER>\n"
       "<INVOICE_ITEM_LIST/><INVOICE_SUMMARY><TOTAL_ITEM_NUM>0</TOTAL_ITEM_NUM></INVOICE_SUMMARY>\n"
       "</INVOICE>\n",
       "R-3", "Anonym A", ""},
  };
  for (const auto& c : cases) {
    // The checks below are the same lines for each row, so a failure needs the format's name to be
    // traceable.
    SCOPED_TRACE(c.name);
    auto copy = XML(c.doc);
    // ASSERT leaves the test at once, because the lines below dereference copy; later rows are
    // then not run.
    ASSERT_TRUE(copy) << copy.error().Message();
    // Searches the raw text rather than the parsed invoice, so a name left in an element the
    // reader ignores is noticed too.
    EXPECT_EQ(copy->Data.find("Müller"), std::string::npos) << copy->Data;
    auto read = parse::Bytes(c.file, copy->Data);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(read->Number, c.number);
    EXPECT_EQ(read->Seller.Name, c.seller);
    // Must be exactly one before index 0 is used.
    ASSERT_EQ(read->Attachments.size(), 1u);
    const model::Attachment& a = read->Attachments[0];
    EXPECT_EQ(a.ID, c.attachmentID);
    // The replacement has its own type, whatever the source declared: application/pdf and
    // image/png both end up as text/csv.
    EXPECT_EQ(a.MimeType, "text/csv");
    // Only the two ends are fixed and the middle is left open, so a name such as "Text 1.csv"
    // passes.
    EXPECT_TRUE(a.Filename.starts_with("Text ") && a.Filename.ends_with(".csv")) << a.Filename;
    // Compared as plain text, not base64, so this also shows that the original payload is gone.
    EXPECT_EQ(a.Data, "Anhang entfernt\n");
  }
}

}  // namespace
}  // namespace blv::anon
