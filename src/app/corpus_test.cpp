#include <map>
#include <set>

#include "app/test_support.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"

namespace blv::app::testing {
namespace {

class CorpusTest : public CoreFixture {};

// Every real document the readers accept opens through the core with a fingerprint and a
// register view; the second opening reuses the entry and counts in the register.
TEST_F(CorpusTest, EveryReadableDocumentOpensRecordedTwice) {
  const fs::path root = testsupport::CorpusRoot();
  auto files = testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml", ".pdf"}));
  if (files.empty()) GTEST_SKIP() << "no corpus at " << root;
  int opened = 0;
  for (const fs::path& f : files) {
    if (!parse::File(f.string())) continue;  // not a document the readers take
    SCOPED_TRACE(f.string());
    auto first = core->Open(f.string());
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    auto snap = core->get(first->ID);
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->fp.size(), 64u);
    ASSERT_TRUE(first->Register.has_value());
    auto second = core->Open(f.string());
    ASSERT_TRUE(second.has_value()) << second.error().Message();
    EXPECT_EQ(second->ID, first->ID);
    EXPECT_EQ(second->Rev, 2);
    EXPECT_TRUE(second->Reopened);
    ASSERT_TRUE(second->Register.has_value());
    // Identical copies elsewhere in the corpus share the row, so count from the first opening.
    EXPECT_EQ(second->Register->OpenCount, first->Register->OpenCount + 1);
    EXPECT_EQ(second->Register->ID, first->Register->ID);
    core->Close(first->ID);
    ++opened;
  }
  EXPECT_GT(opened, 200);
}

// The PDF, CII and UBL forms of each invoice of the ZUGFeRD corpus are one another's duplicates.
TEST_F(CorpusTest, ThePDFAndXMLFormsOfAnInvoiceAreDuplicates) {
  const fs::path base = testsupport::CorpusRoot() / "zugferd-corpus/XML-Rechnung";
  auto pdfs = testsupport::CorpusFiles(base / "FX", false, testsupport::ExtensionIn({".pdf"}));
  if (pdfs.empty()) GTEST_SKIP() << "no corpus at " << base;
  int triplets = 0;
  for (const fs::path& pdf : pdfs) {
    const std::string stem = pdf.stem().string();
    const fs::path cii = base / "CII" / (stem + ".cii.xml"), ubl = base / "UBL" / (stem + ".ubl.xml");
    if (!fs::exists(cii) || !fs::exists(ubl)) continue;
    SCOPED_TRACE(stem);
    std::set<int64_t> rows;
    for (const fs::path& f : {pdf, cii, ubl}) {
      auto i = core->Open(f.string());
      ASSERT_TRUE(i.has_value()) << i.error().Message();
      ASSERT_TRUE(i->Register.has_value());
      rows.insert(i->Register->ID);
    }
    // The last opened form lists the other two among its duplicates.
    auto last = core->Open(ubl.string());
    ASSERT_TRUE(last.has_value());
    std::set<int64_t> dups;
    for (const DupInfo& d : last->Register->Duplicates) dups.insert(d.ID);
    EXPECT_EQ(rows.size(), 3u);
    for (int64_t r : rows) {
      if (r != last->Register->ID) {
        EXPECT_TRUE(dups.contains(r)) << "row " << r;
      }
    }
    ++triplets;
  }
  EXPECT_GT(triplets, 20);
}

}  // namespace
}  // namespace blv::app::testing
