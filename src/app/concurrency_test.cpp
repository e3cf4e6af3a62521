#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "app/test_support.h"
#include "render/html.h"

namespace blv::app::testing {
namespace {

class ConcurrencyTest : public CoreFixture {};

// Eight threads open, reopen, render, stamp, list and close documents of one core at once. Every
// rendering works on its snapshot, whatever the other threads replace or close meanwhile.
TEST_F(ConcurrencyTest, EveryRenderSucceedsOnItsSnapshot) {
  const std::vector<std::string> files = {put("a.xml", RichInvoice()), put("b.xml", CreditNote()),
                                          put("c.xml", OtherAccountInvoice())};
  const std::string bytes = DirectDebitInvoice();
  constexpr int kThreads = 8, kRounds = 6;
  std::atomic<int> renders = 0, failures = 0;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        auto opened = (t + r) % 4 == 3 ? core->OpenBytes("mail.xml", bytes) : core->Open(files[(t + r) % 3]);
        if (!opened) {
          ++failures;
          continue;
        }
        auto stamped = core->SetStamp({}, opened->ID, {{"Kostenstelle", std::to_string(t * 100 + r)}});
        if (!stamped && !stamped.error().Is(ErrNotFound())) ++failures;
        for (const Info& i : core->List()) {
          auto snap = core->get(i.ID);
          if (!snap) continue;  // closed meanwhile
          auto page = render::HTML(*snap->doc, core->optionsFor(*snap));
          if (page && page->find(snap->doc->Number) != std::string::npos) {
            ++renders;
          } else {
            ++failures;
          }
          break;
        }
        if (r % 3 == 2) core->Close(opened->ID);
        if (t == 0) (void)core->SetPayment({}, opened->Register ? opened->Register->ID : 1, "offen", "", "");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(renders.load(), kThreads * kRounds / 2);
  // Reopened paths kept one entry each; ids stayed unique.
  std::set<std::string> ids, paths;
  for (const Info& i : core->List()) {
    EXPECT_TRUE(ids.insert(i.ID).second);
    if (i.Path != "mail.xml") {
      EXPECT_TRUE(paths.insert(i.Path).second) << i.Path;
    }
  }
}

}  // namespace
}  // namespace blv::app::testing
