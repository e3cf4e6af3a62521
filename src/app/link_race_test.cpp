#include <algorithm>
#include <atomic>
#include <thread>

#include "app/test_support.h"

namespace blv::app::testing {
namespace {

bool has(const std::vector<std::string>& v, std::string_view x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// A snapshot shows a link either on both sides (attachment and line) or on neither.
bool whole(const model::Document& d) {
  const model::Attachment& a2 = d.Attachments[1];
  const model::Line& line = d.Lines[0];
  return has(a2.LineIDs, "1") == has(line.AttachmentKeys, "A2") && has(a2.Manual, "1") == has(a2.LineIDs, "1");
}

class LinkRaceTest : public CoreFixture {};

// Link changes racing renders and lookups: every reader sees the document before or after a
// change, never in between, and every change raises the revision once.
TEST_F(LinkRaceTest, RendersSeeTheDocumentBeforeOrAfterEachLinkChange) {
  std::string p = put("anhaenge.xml", ReadText(fs::path(BLV_TESTDATA_DIR) / "app/attachments.xml"));
  ASSERT_TRUE(core->Open(p).has_value());
  constexpr int kRounds = 40;
  std::atomic<bool> done{false};
  std::atomic<int> changes{0}, broken{0}, failedRenders{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const char* line = t == 0 ? "1" : "1.1";
      for (int i = 0; i < kRounds; ++i) {
        if (core->LinkAttachment({}, "d1", "A2", line, true).has_value()) ++changes;
        if (core->LinkAttachment({}, "d1", "A2", line, false).has_value()) ++changes;
      }
    });
  }
  WebHandler serve = core->Handler({});
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!done) {
        auto e = core->get("d1");
        if (!e || !whole(*e->doc)) ++broken;
        if (t % 2 == 0) {
          if (!core->HTML("d1")) ++failedRenders;
        } else {
          if (serve({"GET", "/att/d1/A1"}).Status != 200) ++failedRenders;
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) threads[static_cast<std::size_t>(t)].join();
  done = true;
  for (std::size_t t = 2; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(failedRenders, 0);
  EXPECT_EQ(changes, 4 * kRounds);
  auto e = core->get("d1");
  EXPECT_EQ(e->rev, 1 + 4 * kRounds);
  EXPECT_TRUE(e->doc->Attachments[1].LineIDs.empty());
  EXPECT_TRUE(core->Register->Links({}, e->fp)->empty());
}

}  // namespace
}  // namespace blv::app::testing
