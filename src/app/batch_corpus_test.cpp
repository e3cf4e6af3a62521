// A batch over every real document of the shared corpus (skipped without the corpus): nothing
// fails, only files without a supported document are skipped, and the collected PDF holds every
// item's pages.
#include "app/pdf_readback.h"
#include "app/test_support.h"
#include "testsupport/corpus.h"

namespace blv::app::testing {
namespace {

class BatchCorpusTest : public CoreFixture {};

TEST_F(BatchCorpusTest, TheWholeCorpusGoesThroughOneCombinedBatch) {
  const fs::path root = testsupport::CorpusRoot();
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  core->Inbox = dir / "Posteingang";
  ASSERT_TRUE(store->Update([&](settings::Settings& s) { s.PDFBaseDir = dir / "ablage"; }).has_value());
  BatchProgress p = core->Batch({}, {{root.string()}, true, true, false, false}, {});
  EXPECT_EQ(p.Error, "");
  EXPECT_EQ(p.Failed, 0);
  EXPECT_GT(p.OK, 200);
  int pages = 0;
  for (const BatchItem& i : p.Items) {
    SCOPED_TRACE(i.File);
    if (i.Skipped) {
      EXPECT_TRUE(i.Error == "kein unterstützter Beleg" || i.Error == "E-Mail ohne Beleg") << i.Error;
      continue;
    }
    EXPECT_EQ(i.Error, "");
    ASSERT_FALSE(i.PDF.empty());
    EXPECT_TRUE(i.PDF.starts_with(dir / "ablage/")) << i.PDF;
    pages += Pages(i.PDF);
  }
  ASSERT_FALSE(p.Combined.empty());
  auto [check, rc] = Shell("qpdf --check " + Q(p.Combined));
  EXPECT_EQ(rc, 0) << check;
  EXPECT_EQ(Pages(p.Combined), pages);
}

}  // namespace
}  // namespace blv::app::testing
