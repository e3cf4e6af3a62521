/*
 * Reads generated invoices back through the parser in several sizes and option sets, expecting no
 * findings, no extras and totals that agree with the lines. A separate test asks for an invoice
 * too large to be handed out.
 */
#include "testsupport/invoice_gen.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "model/model.h"
#include "parse/parse.h"

namespace blv::testsupport {
namespace {

class GenerateCIITest : public ::testing::TestWithParam<GenOptions> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(GenerateCIITest, ReadsCleanlyWithTotalsThatAddUp) {
  const GenOptions& opt = GetParam();
  auto xml = GenerateCII(opt);
  ASSERT_TRUE(xml.has_value()) << xml.error().Message();
  EXPECT_EQ(xml->find(">\n"), std::string::npos);  // no indentation
  EXPECT_EQ(xml->find("> "), std::string::npos);

  auto doc = parse::Bytes("gen.xml", *xml);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_TRUE(doc->Findings.empty()) << doc->Findings.front().Message;
  EXPECT_TRUE(doc->Extras.empty()) << doc->Extras.front().Path;
  EXPECT_EQ(static_cast<int64_t>(doc->AllLines().size()), opt.Lines);

  model::Dec sum;
  // A group's net already contains its sub-lines, so adding up AllLines, as counted above, would
  // exceed the line total.
  for (const auto& l : doc->Lines) sum = sum.Add(l.NetAmount);
  EXPECT_EQ(sum.Cmp(doc->Totals.LineTotal), 0) << sum.String() << " " << doc->Totals.LineTotal.String();
  model::Dec expected = doc->Totals.TaxExclusive.Add(doc->Totals.TaxTotal);
  EXPECT_EQ(expected.Cmp(doc->Totals.Payable), 0);
  EXPECT_EQ(doc->Payment.Skonto.size(), 1u);
  ASSERT_EQ(doc->Attachments.size(), 1u);
  EXPECT_EQ(doc->Attachments[0].LineIDs, std::vector<std::string>{"1"});
}

// The single line has a negative tax basis, 25 lines have groups at 10 and 20, and the third shape
// turns the options off.
INSTANTIATE_TEST_SUITE_P(Shapes, GenerateCIITest,
                         ::testing::Values(GenOptions{1, true, true, true}, GenOptions{25, true, true, true},
                                           GenOptions{25, false, false, false}, GenOptions{1000, true, true, true}));

TEST(GenerateCIILimits, RefusesADocumentOverTheElementLimit) {
  // Each line writes at least 18 elements, so this makes over 1.8 million.
  auto xml = GenerateCII(GenOptions{100'000, true, true, true});
  ASSERT_FALSE(xml.has_value());
  EXPECT_NE(xml.error().Message().find("too large"), std::string::npos);
}

}  // namespace
}  // namespace blv::testsupport
