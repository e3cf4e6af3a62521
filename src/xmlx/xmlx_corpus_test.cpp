// Every XML and XSD file of the shared real-world documents builds a tree without damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/corpus.h"
#include "xmlx/xmlx.h"

namespace blv::xmlx {
namespace {

namespace fs = std::filesystem;

bool xmlName(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".xml" || ext == ".xsd";
}

TEST(Corpus, EveryXMLAndSchemaFileReadsWithoutDamage) {
  fs::path root = testsupport::CorpusRoot();
  if (!fs::is_directory(root)) GTEST_SKIP() << "corpus folder " << root << " is missing (set BLV_CORPUS)";
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || !xmlName(e.path())) continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    auto r = Parse(data.str());
    ASSERT_TRUE(r.has_value()) << e.path() << ": " << r.error().Message();
    for (const auto& f : r->Findings) {
      EXPECT_TRUE(f.Rule != "BLV-XML" && f.Rule != "BLV-ENC") << e.path() << ": " << f.Rule << " " << f.Message;
    }
  }
  EXPECT_GT(files, 0) << "no XML files under " << root;
}

}  // namespace
}  // namespace blv::xmlx
