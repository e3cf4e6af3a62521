// Printing for real through a cupsd of the test's own: a batch printing an invoice, a quotation
// and an invoice on two queues, and belvaro printto of two files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core.h"
#include "pdfexport/pdfexport.h"
#include "platform/process.h"
#include "register/register.h"
#include "settings/store.h"
#include "testsupport/cupsd.h"
#include "testsupport/temp_dir.h"

namespace blv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBelvaro = BELVARO_PROGRAM;
const fs::path kData = BLV_TESTDATA_DIR;

// The number after "Pages:" in pdfinfo's output; stoi skips the blanks before it and stops at the
// line end. -1 means pdfinfo did not run, failed or printed no such line. As the expected counts
// are sums of sizes, -1 cannot equal one, so a missing PDF fails the comparison.
int pdfPages(const fs::path& pdf) {
  auto r = platform::Run({"/usr/bin/pdfinfo", pdf.string()}, "", {30s, 0, 1 << 20});
  if (!r || !r->Ok()) return -1;
  auto pos = r->Out.find("Pages:");
  return pos == std::string::npos ? -1 : std::stoi(r->Out.substr(pos + 6));
}

class RealPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testsupport::TestCupsd::Start(why);
    // The skip leaves SetUp at once and the test body does not run, but gtest still calls
    // TearDown, with core_ unset.
    if (!server_) GTEST_SKIP() << "no test cupsd: " << why;
    ASSERT_TRUE(server_->AddQueue("Rechnungen", true));
    ASSERT_TRUE(server_->AddQueue("Angebote", false));
    ::setenv("BLV_DATA", (dir_.path() / "data").c_str(), 1);
    settingsPath_ = dir_.path() / "einstellungen.json";
    store_ = settings::Store::Open(settingsPath_.string()).first;
    // Quotations have a queue of their own here. Invoices and credit notes have no entry, and the
    // tests expect them on Rechnungen, the queue added with true.
    ASSERT_TRUE(store_->Update([](settings::Settings& s) {
      s.PrinterByKind = {{"quotation", "Angebote"}};
      s.Copies = 1;
    }).has_value());
    core_ = app::New(store_);
    auto reg = register_::Open(dir_.path() / "rechnungsbuch.db");
    ASSERT_TRUE(reg.has_value());
    core_->Register = std::move(*reg);
  }
  void TearDown() override {
    if (core_ && core_->Register) (void)core_->Register->Close();
  }
  // The pages the document prints on.
  std::size_t pagesOf(const std::string& path) {
    // Loads and lays out the document with the same core and options as the batch, so the expected
    // page count follows the layout instead of being a fixed number.
    auto e = core_->loadEntry(path);
    EXPECT_TRUE(e.has_value());
    auto job = pdfexport::Pages(*e->doc, core_->optionsFor(*e));
    EXPECT_TRUE(job.has_value());
    return job ? job->Pages.size() : 0;
  }
  // copy_file throws when the target exists, so a test must give each copy a name of its own.
  std::string copy(const fs::path& from, const std::string& name) {
    fs::create_directories(dir_.path() / "in");
    fs::copy_file(from, dir_.path() / "in" / name);
    return (dir_.path() / "in" / name).string();
  }

  // Declared first and so destroyed last: the folder object outlives the server, store and core
  // members that use paths below it.
  testsupport::TempDir dir_{"blv-print"};
  std::unique_ptr<testsupport::TestCupsd> server_;
  fs::path settingsPath_;
  std::shared_ptr<settings::Store> store_;
  std::shared_ptr<app::Core> core_;
};

TEST_F(RealPrinting, ABatchPrintsInvoicesAndQuotationsOnTheirQueues) {
  const std::string a = copy(kData / "cii/rich_invoice.xml", "a.xml");
  const std::string q = copy(kData / "ubl/quotation.xml", "b.xml");
  const std::string c = copy(kData / "cii/credit_note_direct_debit.xml", "c.xml");
  app::BatchProgress p = core_->Batch({}, {{a, q, c}, false, false, true, true}, {});
  ASSERT_EQ(p.Error, "");
  // Counts documents, not print jobs: three printed, yet two jobs below.
  EXPECT_EQ(p.Printed, 3);

  const auto invoices = testsupport::WaitForJobs("Rechnungen");
  // The invoice and the credit note share one job although the quotation stood between them in the
  // list.
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_EQ(invoices[0].Title, "Belvaro – Stapel (2 Belege)");
  EXPECT_EQ(invoices[0].State, IPP_JSTATE_COMPLETED);
  const auto quotations = testsupport::WaitForJobs("Angebote");
  ASSERT_EQ(quotations.size(), 1u);
  EXPECT_TRUE(quotations[0].Title.starts_with("Angebot ")) << quotations[0].Title;
  EXPECT_EQ(quotations[0].State, IPP_JSTATE_COMPLETED);

  // With Copies at 1, the joined job has exactly the pages of both documents.
  EXPECT_EQ(pdfPages(server_->Output("Rechnungen")), static_cast<int>(pagesOf(a) + pagesOf(c)));
  EXPECT_EQ(pdfPages(server_->Output("Angebote")), static_cast<int>(pagesOf(q)));
}

TEST_F(RealPrinting, PrintToOfTwoFilesPrintsThemAndSaysSo) {
  const std::string a = copy(kData / "cii/rich_invoice.xml", "a.xml");
  const std::string c = copy(kData / "cii/credit_note_direct_debit.xml", "c.xml");
  // The program reads its own settings: the default ones of a fresh data folder.
  auto r = platform::Run({"/usr/bin/env", "BLV_LANG=de", "BLV_DATA=" + (dir_.path() / "data2").string(),
                          "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(), kBelvaro, "printto", a, c},
                         "", {120s, 0, 1 << 20});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The last argument is a file and counts as a document, not as the name of a queue.
  EXPECT_EQ(r->Out, "2 Belege gedruckt\n");
  EXPECT_TRUE(r->Ok()) << r->Describe({});
  const auto jobs = testsupport::WaitForJobs("Rechnungen");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Title, "Belvaro – Druck (2 Belege)");
  EXPECT_EQ(pdfPages(server_->Output("Rechnungen")), static_cast<int>(pagesOf(a) + pagesOf(c)));
}

}  // namespace
}  // namespace blv
