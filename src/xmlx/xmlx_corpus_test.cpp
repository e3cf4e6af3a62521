// Every XML and XSD file of the shared real-world documents builds a tree without damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/corpus.h"
#include "testsupport/golden.h"
#include "xmlx/xmlx.h"

namespace blv::xmlx {
namespace {

namespace fs = std::filesystem;

TEST(Corpus, EveryXMLAndSchemaFileReadsWithoutDamage) {
  fs::path root = testsupport::CorpusRoot();
  // A machine without the corpus skips the test rather than failing it.
  if (!fs::is_directory(root)) GTEST_SKIP() << "corpus folder " << root << " is missing (set BLV_CORPUS)";
  int files = 0;
  for (const fs::path& path : testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml", ".xsd"}))) {
    ++files;
    auto r = Parse(testsupport::ReadFile(path));
    // Fatal, since the loop below reads the tree's findings and a failed parse has none to read.
    ASSERT_TRUE(r.has_value()) << path << ": " << r.error().Message();
    // Findings of other rules are let through; non-fatal, so one run lists every damage finding of
    // a file.
    for (const auto& f : r->Findings) {
      EXPECT_TRUE(f.Rule != "BLV-XML" && f.Rule != "BLV-ENC") << path << ": " << f.Rule << " " << f.Message;
    }
  }
  // Without this check an empty folder would pass, as the loop would have nothing to test.
  EXPECT_GT(files, 0) << "no XML files under " << root;
}

}  // namespace
}  // namespace blv::xmlx
