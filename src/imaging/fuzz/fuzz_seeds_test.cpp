// Runs the fuzz entry over the committed seed pictures, every cut-off prefix of them and a fixed
// set of byte mutations, so that its checks also hold in every ordinary test run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testsupport/fuzz_support.h"
#include "testsupport/golden.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Seeds() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(BLV_TESTDATA_DIR) / "images" / "fuzz-seeds")) {
    out.push_back(blv::testsupport::ReadFile(e.path()));
  }
  return out;
}

TEST(ImageFuzzSeeds, SeedsAndTheirPrefixesHoldTogether) {
  const auto all = Seeds();
  ASSERT_GE(all.size(), 10u);
  for (const auto& s : all) {
    blv::testsupport::RunFuzzPrefixes(s);
  }
}

TEST(ImageFuzzSeeds, MutatedSeedsHoldTogether) {
  std::mt19937 rng(20261217);
  const auto all = Seeds();
  for (const auto& seed : all) {
    for (int round = 0; round < 300; ++round) {
      std::string s = seed;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 4) {
          case 0:
            s[at] = static_cast<char>(rng());
            break;
          case 1:
            // Sizes and counts in headers: set a byte to its extremes.
            s[at] = static_cast<char>(rng() % 2 ? 0xFF : 0x00);
            break;
          case 2:
            s.erase(at, 1 + rng() % 16);
            break;
          default:
            s.insert(at, all[rng() % all.size()].substr(rng() % 32, rng() % 64));
            break;
        }
      }
      blv::testsupport::RunFuzzEntry(s);
    }
  }
}

}  // namespace
