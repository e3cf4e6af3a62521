// Runs the form fuzz entry over the committed seed forms, their cut-off prefixes and a fixed set of
// byte mutations, so that its checks also hold in every ordinary test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testsupport/forms.h"
#include "testsupport/fuzz_support.h"
#include "testsupport/golden.h"
#include "xrgen/invoice.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Seeds() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(BLV_TESTDATA_DIR) / "xrgen" / "fuzz-seeds")) {
    out.push_back(blv::testsupport::ReadFile(e.path()));
  }
  // Generated forms carry hostile characters in every text field.
  for (uint64_t s = 1; s <= 20; ++s) out.push_back(blv::xrgen::JSONText(blv::testsupport::GenerateForm(s)));
  return out;
}

TEST(FormFuzzSeeds, SeedsAndTheirPrefixesHoldTogether) {
  const auto all = Seeds();
  ASSERT_GE(all.size(), 22u);
  for (const auto& s : all) blv::testsupport::RunFuzzPrefixes(s, 7);
}

TEST(FormFuzzSeeds, MutatedSeedsHoldTogether) {
  std::mt19937 rng(20261217);
  static const char* const pieces[] = {"\xff", "\\u0000", "\\ud800", "&", "<", "\\n", "\"", "-", ",", "#", "1e999", "null"};
  for (const auto& seed : Seeds()) {
    for (int round = 0; round < 100; ++round) {
      std::string s = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 3) {
          case 0: s[at] = static_cast<char>(rng() % 256); break;
          case 1: s.insert(at, pieces[rng() % std::size(pieces)]); break;
          default: s.erase(at, 1 + rng() % 8); break;
        }
      }
      blv::testsupport::RunFuzzEntry(s);
    }
  }
}

}  // namespace
