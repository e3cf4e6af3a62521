// Runs the fuzz entry over the committed seeds (and the fixture mails) and every cut-off prefix
// of them, so that the entry's checks also hold in every ordinary test run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  fs::path dir = fs::path(BLV_TESTDATA_DIR) / "mailfile";
  for (const fs::path& d : {dir / "fuzz-seeds", dir}) {
    for (const auto& e : fs::directory_iterator(d)) {
      if (!e.is_regular_file() || e.path().extension() == ".py") continue;
      auto data = blv::ReadFile(e.path().string());
      EXPECT_TRUE(data.has_value()) << e.path();
      out.push_back(data.value_or(""));
    }
  }
  return out;
}

void run(std::string_view s) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(MailFuzzSeeds, SeedsAndTheirPrefixesKeepTheLimits) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  auto all = seeds();
  ASSERT_GE(all.size(), 10u);
  for (const auto& s : all) {
    // Every prefix of small seeds, a sample of prefixes of larger ones (compound files).
    std::size_t step = s.size() <= 4096 ? 1 : s.size() / 512;
    for (std::size_t n = 0; n <= s.size(); n += step) run(std::string_view(s).substr(0, n));
    run(s);
  }
}

}  // namespace
