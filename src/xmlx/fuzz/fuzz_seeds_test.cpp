// Runs the fuzz entry over the committed seeds, every cut-off prefix of them and a fixed set of
// byte mutations, so that the checks of the entry also hold in every ordinary test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testsupport/corpus.h"
#include "testsupport/fuzz_support.h"
#include "testsupport/golden.h"

namespace {

using blv::testsupport::RunFuzzEntry;
using blv::testsupport::RunFuzzPrefixes;

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  auto dir = std::filesystem::path(BLV_TESTDATA_DIR) / "xmlx" / "fuzz-seeds";
  for (const auto& path : blv::testsupport::CorpusFiles(dir, false)) out.push_back(blv::testsupport::ReadFile(path));
  return out;
}

TEST(FuzzSeeds, SeedsAndTheirPrefixesHoldTogether) {
  auto all = seeds();
  // With a wrong or empty directory the loops would run over nothing and pass.
  ASSERT_GE(all.size(), 5u);
  for (const auto& s : all) RunFuzzPrefixes(s);
}

TEST(FuzzSeeds, MutatedSeedsHoldTogether) {
  // Markup that steers the tokenizer, plus \xC3 and \x80, which are invalid UTF-8 when they stand
  // alone. Each piece must fit in 12 bytes with its terminating zero, because insert reads it as a
  // C string.
  static constexpr char kPieces[][12] = {"<",  ">",      "/>",   "</",        "&",    ";",        "\"",
                                         "'",  "=",      "<!--", "]]>",       "\xC3", "\x80",     "\r",
                                         "\n", "xmlns:", ":",    "<![CDATA[", "&#x",  "<!DOCTYPE"};
  // The fixed start value repeats the same mutations in each run as long as the seeds and their
  // order stay the same.
  std::mt19937 rng(20240305);
  auto all = seeds();
  for (const auto& seed : all) {
    for (int round = 0; round < 400; ++round) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      // An erase can empty s, and the modulo by s.size() would then divide by zero.
      for (int e = 0; e < edits && !s.empty(); ++e) {
        std::size_t at = rng() % s.size();
        switch (rng() % 4) {
          case 0:
            s[at] = static_cast<char>(rng());
            break;
          case 1:
            // Removes 1 to 8 bytes; erase stops at the end of s by itself.
            s.erase(at, 1 + rng() % 8);
            break;
          case 2:
            s.insert(at, kPieces[rng() % std::size(kPieces)]);
            break;
          default:
            // Splices in up to 63 bytes from the beginning of a randomly chosen seed, possibly the
            // same one.
            s.insert(at, all[rng() % all.size()].substr(0, rng() % 64));
            break;
        }
      }
      RunFuzzEntry(s);
    }
  }
}

}  // namespace
