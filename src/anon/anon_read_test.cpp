// Anonymised copies stay documents the readers take, with their embedded files replaced.
#include <gtest/gtest.h>

#include <string>

#include "anon/anon.h"
#include "parse/parse.h"

namespace blv::anon {
namespace {

TEST(AnonReadBack, ReplacedAttachmentIsStillListed) {
  const std::string doc =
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
      "</rsm:CrossIndustryInvoice>\n";
  auto copy = XML(doc);
  ASSERT_TRUE(copy) << copy.error().Message();
  auto read = parse::Bytes("rechnung.xml", copy->Data);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Number, "R-1");
  EXPECT_EQ(read->Seller.Name, "Anonym A");
  ASSERT_EQ(read->Attachments.size(), 1u);
  const model::Attachment& a = read->Attachments[0];
  EXPECT_EQ(a.ID, "A-1");
  EXPECT_EQ(a.MimeType, "text/csv");
  EXPECT_TRUE(a.Filename.starts_with("Text ") && a.Filename.ends_with(".csv")) << a.Filename;
  EXPECT_EQ(a.Data, "Anhang entfernt\n");
  EXPECT_EQ(copy->Data.find("Müller"), std::string::npos);
}

}  // namespace
}  // namespace blv::anon
