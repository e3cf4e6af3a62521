// Batch runs on a real core and register with the fixed clock: collecting the files, the items
// and counts, the collected PDF read back with poppler, cancellation, printing at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <thread>

#include "app/batch.h"
#include "app/mail_fixture.h"
#include "app/pdf_readback.h"
#include "app/test_support.h"
#include "fixture/fixture.h"
#include "base/stop_timer.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using testing::Q;
using testing::Shell;

class BatchTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core->Inbox = dir / "Posteingang";
    ASSERT_TRUE(store->Update([&](settings::Settings& s) {
      s.PDFBaseDir = dir / "ablage";
      s.PDFSubdirs = "";
      s.PDFFileName = "{Nummer}";
    }).has_value());
    core->Printer = [this](const std::vector<render::Job>& jobs, std::string_view printer, int,
                           std::string_view name) -> Result<void> {
      printed.push_back(std::string(name) + " @" + std::string(printer) + " #" + std::to_string(jobs.size()));
      if (printFails) return Fail(Error("Drucker aus"));
      return {};
    };
  }
  // Five invoices with their own numbers, in name order.
  std::vector<std::string> five() {
    std::vector<std::string> out;
    for (int i = 1; i <= 5; ++i) {
      out.push_back(put("in/r" + std::to_string(i) + ".xml",
                        testing::Derive(testing::RichInvoice(),
                                        {{"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>NR-" + std::to_string(i) + "</ram:ID>"}})));
    }
    return out;
  }
  std::vector<std::string> printed;
  bool printFails = false;
};

std::vector<std::string> relative(const std::vector<std::string>& files, const std::string& base) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.substr(base.size() + 1));
  return out;
}

TEST_F(BatchTest, FilesAreCollectedByTypeInLowerCaseOrderWithoutHiddenFoldersOrLinks) {
  const std::string in = dir / "in";
  for (const char* f : {"in/a.xml", "in/A.xml", "in/B.pdf", "in/notes.txt", "in/.archiv/c.xml", "in/sub/d.XML",
                        "in/sub/.e.xml", "in/post.eml", "draussen/f.xml"}) {
    put(f, "x");
  }
  fs::create_symlink(dir / "draussen/f.xml", dir / "in/link.xml");
  fs::create_directory_symlink(dir / "draussen", dir / "in/linkdir");
  struct row {
    std::vector<std::string> paths;
    bool recursive;
    std::vector<std::string> want;
  } rows[] = {
      {{in}, true, {"A.xml", "a.xml", "B.pdf", "post.eml", "sub/.e.xml", "sub/d.XML"}},
      {{in}, false, {"A.xml", "a.xml", "B.pdf", "post.eml"}},
      // A given file is taken whatever it is, and each path only once.
      {{in + "/notes.txt", in, in + "/./a.xml", in + "/link.xml"}, false,
       {"A.xml", "a.xml", "B.pdf", "link.xml", "notes.txt", "post.eml"}},
  };
  for (const auto& r : rows) {
    auto got = CollectBatchFiles(r.paths, r.recursive);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(relative(*got, in), r.want);
  }
  auto missing = CollectBatchFiles({in, dir / "fehlt"}, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "Die Datei fehlt wurde nicht gefunden.");
}

TEST_F(BatchTest, AMissingPathEndsTheBatchBeforeAnyFileWithoutCallingBack) {
  int calls = 0;
  BatchProgress p = core->Batch({}, {{dir / "fehlt"}, true}, [&](const BatchProgress&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(p.Finished);
  EXPECT_EQ(p.Error, "Die Datei fehlt wurde nicht gefunden.");
  EXPECT_TRUE(p.Items.empty());
}

TEST_F(BatchTest, MailsAreUnpackedAndEveryFileGetsItsItem) {
  const std::string a = put("in/a.xml", testing::RichInvoice());
  put("in/b.txt", "kein Beleg");
  put("in/c.xml", "<notiz/>");
  put("in/post.eml", testing::EML("x@example.com", "Rechnungen",
                                  {{"gs.xml", "application/xml", testing::CreditNote()},
                                   {"dd.xml", "application/xml", testing::DirectDebitInvoice()}}));
  put("in/leer.eml", testing::EML("x@example.com", "Hallo", {}));
  std::vector<std::string> current;
  int64_t totalAtFirst = -1;
  BatchProgress p = core->Batch({}, {{a, dir / "in"}, false, false, false, false}, [&](const BatchProgress& q) {
    if (totalAtFirst < 0) totalAtFirst = q.Total;
    current.push_back(q.Current);
  });
  // a.xml given twice is handled once; b.txt is no input type of a folder; the mail's two files count.
  EXPECT_EQ(totalAtFirst, 4);
  EXPECT_EQ(p.Total, 4);
  EXPECT_EQ(p.Done, 4);
  EXPECT_EQ(p.OK, 3);
  EXPECT_EQ(p.Skipped, 2);
  EXPECT_EQ(p.Failed, 0);
  ASSERT_EQ(p.Items.size(), 5u);
  EXPECT_EQ(p.Items[0].File, "leer.eml: Die E-Mail enthält keine XML-, PDF- oder ZIP-Anhänge");
  EXPECT_EQ(p.Items[0].Error, "E-Mail ohne Beleg");
  EXPECT_TRUE(p.Items[0].Skipped);
  EXPECT_EQ(p.Items[1].File, a);
  EXPECT_EQ(p.Items[1].Title, "Rechnung RE-2024-0815");
  EXPECT_EQ(p.Items[1].PDF, dir / "ablage/RE-2024-0815.pdf");
  EXPECT_TRUE(fs::exists(p.Items[1].PDF));
  EXPECT_EQ(p.Items[2].Error, "kein unterstützter Beleg");
  EXPECT_TRUE(p.Items[2].Skipped);
  EXPECT_EQ(p.Items[3].Title, "Gutschrift GS-2024-0001");
  EXPECT_EQ(current, (std::vector<std::string>{"", "a.xml", "c.xml", "gs.xml", "dd.xml", ""}));
  EXPECT_TRUE(p.Finished);
  EXPECT_FALSE(p.Cancelled);
  EXPECT_TRUE(p.Combined.empty()) << "not asked for";
  // The batch's documents are recorded but never among the open ones.
  EXPECT_TRUE(core->List().empty());
  auto row = core->Register->ByFingerprint({}, fileHash(a));
  ASSERT_TRUE(row.has_value());

  // Again: the register now lists the same documents, the PDFs get free names.
  BatchProgress again = core->Batch({}, {{a}, false, false, false, false}, {});
  ASSERT_EQ(again.Items.size(), 1u);
  EXPECT_EQ(again.Items[0].PDF, dir / "ablage/RE-2024-0815 (2).pdf");
}

TEST_F(BatchTest, TheCollectedPDFHoldsThePagesOfTheItemsInOrder) {
  std::vector<std::string> files = five();
  // One PDF: nothing to collect.
  BatchProgress one = core->Batch({}, {{files[0]}, false, true, false, false}, {});
  EXPECT_EQ(one.OK, 1);
  EXPECT_TRUE(one.Combined.empty());

  BatchProgress p = core->Batch({}, {{files[2], files[0], files[1]}, false, true, false, false}, {});
  ASSERT_EQ(p.OK, 3) << p.Error;
  ASSERT_EQ(p.Combined, dir / "ablage/Sammel-PDF 2025-03-10 09-30.pdf");
  // The pages of r1, r2, r3 (sorted) in that order.
  int page = 1;
  for (int i = 0; i < 3; ++i) {
    const int n = testing::Pages(p.Items[i].PDF);
    ASSERT_GT(n, 0);
    auto [text, rc] = Shell("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                            Q(p.Combined) + " -");
    EXPECT_NE(text.find("NR-" + std::to_string(i + 1)), std::string::npos) << "page " << page;
    page += n;
  }
  EXPECT_EQ(testing::Pages(p.Combined), page - 1);
  // Pages only: no embedded files of the first item come along.
  auto [att, rc] = Shell("pdfdetach -list " + Q(p.Combined));
  EXPECT_NE(att.find("0 embedded files"), std::string::npos) << att;

  // The next one at the same minute takes a free name; English names it in English.
  setLanguage("en");
  BatchProgress en = core->Batch({}, {{files[3], files[4]}, false, true, false, false}, {});
  EXPECT_EQ(en.Combined, dir / "ablage/Combined PDF 2025-03-10 09-30.pdf");
  setLanguage("de");
  BatchProgress de = core->Batch({}, {{files[3], files[4]}, false, true, false, false}, {});
  EXPECT_EQ(de.Combined, dir / "ablage/Sammel-PDF 2025-03-10 09-30 (2).pdf");
}

TEST_F(BatchTest, CancellingDuringTheThirdOfFiveFilesFinishesItAndSkipsTheEnd) {
  std::vector<std::string> files = five();
  std::stop_source stop;
  BatchProgress p = core->Batch(stop.get_token(), {{dir / "in"}, false, true, false, true},
                                [&](const BatchProgress& q) {
                                  if (q.Current == "r3.xml") stop.request_stop();
                                });
  EXPECT_EQ(p.Done, 3);
  EXPECT_EQ(p.OK, 3);
  EXPECT_TRUE(p.Cancelled);
  EXPECT_TRUE(p.Finished);
  EXPECT_TRUE(p.Combined.empty());
  EXPECT_TRUE(printed.empty());
  EXPECT_FALSE(fs::exists(dir / "ablage/NR-4.pdf"));

  // A time limit that has passed stops the batch before its first file.
  std::stop_source limited;
  {
    StopTimer timer(limited, std::chrono::milliseconds(0));
    while (!limited.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  BatchProgress late = core->Batch(limited.get_token(), {{dir / "in"}, false, true, false, false}, {});
  EXPECT_TRUE(late.Cancelled);
  EXPECT_EQ(late.Done, 0);
  EXPECT_EQ(late.Total, 5);
}

// A readable PDF or ZIP without a document is passed over like any other file; a PDF that cannot
// be opened fails.
TEST_F(BatchTest, PlainPDFsAndArchivesAreSkippedAndAnEncryptedPDFFails) {
  const std::string a = put("in/a.xml", testing::RichInvoice());
  const std::string plain = put("in/brief.pdf", fixture::PDF({{"Sehr geehrte Damen und Herren"}}));
  put("in/fotos.zip", fixture::ZIP({{"liesmich.txt", "Urlaub"}}));
  const std::string open = put("in/offen.pdf", fixture::PDF({{"Geheim"}}));
  const std::string locked = dir / "in/verschluesselt.pdf";
  auto [out, rc] = Shell("qpdf --encrypt nutzer eigner 256 -- " + Q(open) + " " + Q(locked));
  ASSERT_EQ(rc, 0) << out;
  fs::remove(open);

  BatchProgress p = core->Batch({}, {{dir / "in"}, false, false, false, false}, {});
  EXPECT_EQ(p.Total, 4);
  EXPECT_EQ(p.Done, 4);
  EXPECT_EQ(p.OK, 1);
  EXPECT_EQ(p.Skipped, 2);
  EXPECT_EQ(p.Failed, 1);
  ASSERT_EQ(p.Items.size(), 4u);
  EXPECT_EQ(p.Items[0].File, a);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_TRUE(p.Items[i].Skipped) << p.Items[i].File;
    EXPECT_EQ(p.Items[i].Error, "kein unterstützter Beleg");
  }
  EXPECT_EQ(p.Items[3].File, locked);
  EXPECT_FALSE(p.Items[3].Skipped);
  EXPECT_NE(p.Items[3].Error.find("PDF kann nicht gelesen werden"), std::string::npos) << p.Items[3].Error;

  // Outside a batch a plain PDF stays a file that could not be read.
  auto [e, item] = core->batchEntry({}, plain, false);
  EXPECT_FALSE(e.has_value());
  EXPECT_FALSE(item.Skipped);
  EXPECT_NE(item.Error.find("keine eingebettete E-Rechnung"), std::string::npos) << item.Error;
}

TEST_F(BatchTest, AFailedCollectedPDFAndAFailedPrintingAreBothReported) {
  std::vector<std::string> files = five();
  printFails = true;
  BatchProgress p = core->Batch({}, {{files[0], files[1]}, false, true, false, true}, [&](const BatchProgress& q) {
    // The kept PDF vanishes before it is collected.
    if (q.Current == "Sammel-PDF") fs::remove(q.Items[0].PDF);
  });
  EXPECT_EQ(p.OK, 2);
  EXPECT_TRUE(p.Combined.empty());
  EXPECT_TRUE(p.Error.starts_with("Sammel-PDF: ")) << p.Error;
  EXPECT_NE(p.Error.find("; Drucken: Drucker aus"), std::string::npos) << p.Error;
  EXPECT_EQ(p.Printed, 0);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(BatchTest, WithoutPDFsEveryReadableDocumentIsPrinted) {
  std::vector<std::string> files = five();
  put("in/z.xml", "<notiz/>");
  BatchProgress p = core->Batch({}, {{dir / "in"}, false, true, true, true}, {});
  EXPECT_EQ(p.OK, 5);
  EXPECT_EQ(p.Skipped, 1);
  EXPECT_EQ(p.Printed, 5);
  EXPECT_TRUE(p.Combined.empty());
  EXPECT_FALSE(fs::exists(dir / "ablage"));
  EXPECT_EQ(printed, std::vector<std::string>{"Belvaro – Stapel (5 Belege) @ #5"});
  for (const auto& i : p.Items) EXPECT_TRUE(i.PDF.empty());
}

TEST_F(BatchTest, AnItemWhosePDFFailedIsNotPrinted) {
  std::vector<std::string> files = five();
  // The base folder cannot be made: every PDF fails.
  put("blockiert", "x");
  ASSERT_TRUE(store->Update([&](settings::Settings& s) { s.PDFBaseDir = dir / "blockiert"; }).has_value());
  BatchProgress p = core->Batch({}, {{files[0]}, false, false, false, true}, {});
  EXPECT_EQ(p.Failed, 1);
  EXPECT_FALSE(p.Items[0].Error.empty());
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(p.Printed, 0);
}

// What a batch leaves behind: its progress records, the files it wrote and the register's rows
// and actions in their order, with the output folder named "<ablage>".
struct BatchTrace {
  std::vector<std::string> progress;
  std::map<std::string, std::string> files;
  std::string rows;
  std::string actions;
};

// A PDF with its file identifier blanked: the writer derives it from the clock's second.
std::string withoutID(std::string pdf) {
  for (std::size_t at = 0; (at = pdf.find("/ID [<", at)) != std::string::npos;) {
    for (at += 6; at < pdf.size() && pdf[at] != ']'; ++at) {
      if (std::isxdigit(static_cast<unsigned char>(pdf[at]))) pdf[at] = '0';
    }
  }
  return pdf;
}

// The same files in a batch that reads each in its turn and in one that reads and renders ahead
// on threads: the same progress records, items, files byte for byte (but for the identifier the
// writer takes from the clock) and register, in order.
TEST_F(BatchTest, ReadingAheadKeepsTheOrderAndTheOutputOfABatchReadInTurn) {
  put("in/a1.xml", testing::RichInvoice());
  // Another account of the same seller: a new bank account, so no payment code on its page.
  put("in/a2.xml", testing::OtherAccountInvoice());
  // The same number again: the next free name.
  put("in/a3.xml", testing::SameNumberInvoice());
  put("in/b.xml", testing::CreditNote());
  put("in/c.xml", testing::DirectDebitInvoice());
  // A PDF with the credit note inside: its printed text is read by the text worker.
  put("in/d.pdf", fixture::PDF({{"Gutschrift GS-2024-0001", "vom 12.03.2024"}},
                               {{"factur-x.xml", "factur-x.xml", "", testing::CreditNote()}}));
  put("in/e.pdf", fixture::PDF({{"Sehr geehrte Damen und Herren"}}));
  put("in/f.xml", "<notiz/>");
  put("in/g.xml", testing::ReadText(fs::path(BLV_TESTDATA_DIR) / "app/attachments.xml"));
  for (int i = 1; i <= 6; ++i) {
    put("in/h" + std::to_string(i) + ".xml",
        testing::Derive(testing::RichInvoice(),
                        {{"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>NR-" + std::to_string(i) + "</ram:ID>"}}));
  }

  auto run = [&](const std::string& name, std::size_t ahead) {
    const std::string out = dir / name, db = dir / (name + ".db");
    auto reg = register_::Open(db);
    EXPECT_TRUE(reg.has_value());
    if (core->Register) (void)core->Register->Close();
    core->Register = std::move(*reg);
    EXPECT_TRUE(store->Update([&](settings::Settings& s) { s.PDFBaseDir = out; }).has_value());
    core->BatchAhead = ahead;
    auto plain = [&](std::string text) {
      for (std::size_t at; (at = text.find(out)) != std::string::npos;) text.replace(at, out.size(), "<ablage>");
      return text;
    };
    BatchTrace t;
    BatchProgress last = core->Batch({}, {{dir / "in"}, false, true, false, false}, [&](const BatchProgress& q) {
      t.progress.push_back(plain(nlohmann::ordered_json(q).dump()));
    });
    EXPECT_EQ(last.Failed, 0);
    (void)core->Register->Close();
    for (const auto& f : fs::directory_iterator(out)) {
      t.files[f.path().filename()] = withoutID(testing::ReadText(f.path()));
    }
    t.rows = plain(Shell("sqlite3 " + Q(db) + " 'SELECT id, fingerprint, doc_key, bank_status, pdf_path FROM belege "
                         "ORDER BY id'").first);
    t.actions = plain(Shell("sqlite3 " + Q(db) + " 'SELECT id, beleg_id, kind, target FROM aktionen ORDER BY id'").first);
    return t;
  };
  const BatchTrace inTurn = run("reihe", 0), ahead = run("voraus", 4);

  // The run holds the cases that matter: a name taken twice, a new bank account, the collected PDF.
  EXPECT_TRUE(inTurn.files.contains("RE-2024-0815 (2).pdf"));
  EXPECT_NE(inTurn.rows.find("|neu|"), std::string::npos) << inTurn.rows;
  EXPECT_TRUE(inTurn.files.contains("Sammel-PDF 2025-03-10 09-30.pdf"));
  EXPECT_EQ(ahead.progress, inTurn.progress);
  EXPECT_EQ(ahead.rows, inTurn.rows);
  EXPECT_EQ(ahead.actions, inTurn.actions);
  ASSERT_EQ(ahead.files.size(), inTurn.files.size());
  for (const auto& [name, bytes] : inTurn.files) {
    auto it = ahead.files.find(name);
    ASSERT_NE(it, ahead.files.end()) << name;
    EXPECT_TRUE(it->second == bytes) << name << " differs";
  }
}

TEST(BatchForwardingTest, TheFirstRecordThenOneAfterMoreThanATenthOfASecond) {
  using namespace std::chrono;
  steady_clock::time_point now{};
  BatchForwarding forward([&] { return now; });
  BatchProgress running, finished;
  finished.Finished = true;
  struct step {
    nanoseconds advance;
    const BatchProgress* p;
    bool sent;
  } steps[] = {
      {0ns, &running, true},       {99'999'999ns, &running, false}, {1ns, &running, true},
      {99'999'999ns, &running, false}, {1ns, &running, true},       {200ms, &finished, false},
      {50ms, &running, false},     {50ms, &running, true},
  };
  int i = 0;
  for (const auto& s : steps) {
    now += s.advance;
    EXPECT_EQ(forward(*s.p), s.sent) << "step " << i++;
  }
}

TEST(BatchJSONTest, ProgressAndItemsHaveThePagesKeysAndNoNullLists) {
  BatchProgress p;
  EXPECT_EQ(nlohmann::ordered_json(p).dump(),
            R"({"total":0,"done":0,"current":"","ok":0,"failed":0,"skipped":0,"finished":false,"cancelled":false,)"
            R"("combined":"","printed":0,"items":[],"error":""})");
  p.Items.push_back(BatchItem{"/a.xml", "Rechnung 1", "/a.pdf", "", false, 1, 2, true});
  EXPECT_EQ(nlohmann::ordered_json(p)["items"][0].dump(),
            R"({"file":"/a.xml","title":"Rechnung 1","pdf":"/a.pdf","error":"","skipped":false,"errors":1,)"
            R"("warnings":2,"duplicate":true})");
  BatchOptions o = nlohmann::ordered_json::parse(
      R"({"paths":["/x","/y"],"recursive":true,"combined":false,"noPdf":true,"print":true})");
  EXPECT_EQ(o.Paths, (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(o.Recursive);
  EXPECT_FALSE(o.Combined);
  EXPECT_TRUE(o.NoPDF);
  EXPECT_TRUE(o.Print);
  BatchOptions none = nlohmann::ordered_json::parse(R"({"paths":null})");
  EXPECT_TRUE(none.Paths.empty());
}

}  // namespace
}  // namespace blv::app
