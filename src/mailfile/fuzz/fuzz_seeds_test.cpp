// Runs the fuzz entry over the committed seeds (and the fixture mails) and every cut-off prefix
// of them, so that the entry's checks also hold in every ordinary test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "testsupport/corpus.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  fs::path dir = fs::path(BLV_TESTDATA_DIR) / "mailfile";
  auto notScript = [](const fs::path& p) { return p.extension() != ".py"; };
  for (const fs::path& d : {dir / "fuzz-seeds", dir}) {
    for (const fs::path& path : blv::testsupport::CorpusFiles(d, false, notScript)) {
      auto data = blv::ReadFile(path.string());
      EXPECT_TRUE(data.has_value()) << path;
      out.push_back(data.value_or(""));
    }
  }
  return out;
}

TEST(MailFuzzSeeds, SeedsAndTheirPrefixesKeepTheLimits) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  auto all = seeds();
  ASSERT_GE(all.size(), 10u);
  for (const auto& s : all) {
    // Every prefix of small seeds, a sample of prefixes of larger ones (compound files).
    blv::testsupport::RunFuzzPrefixes(s, s.size() <= 4096 ? 1 : s.size() / 512);
  }
}

}  // namespace
