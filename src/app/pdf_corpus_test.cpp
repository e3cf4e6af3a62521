// Every real document of the shared corpus saved as PDF with the default settings: a clean PDF,
// the original inside byte for byte, each attachment with data either appended or embedded.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <map>

#include <nlohmann/json.hpp>

#include "app/pdf_readback.h"
#include "app/test_support.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"

namespace blv::app::testing {
namespace {


class PDFCorpusTest : public CoreFixture {};

// Saves each document twice, once with the defaults and once with appending and embedding off. The
// second PDF gives the page count without attachments, against which the appended pages are
// measured.
TEST_F(PDFCorpusTest, EveryReadableDocumentBecomesACleanPDFWithItsOriginal) {
  const fs::path root = testsupport::CorpusRoot();
  auto files = testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml", ".pdf"}));
  if (files.empty()) GTEST_SKIP() << "no corpus at " << root;
  const settings::Settings defaults = store->Get();
  ASSERT_TRUE(defaults.PDFAppendAttach && defaults.PDFEmbedSource);
  int saved = 0, appended = 0, embedded = 0;
  for (const fs::path& f : files) {
    // Files the parser can't read are passed over; the minimum checked at the end keeps the test
    // from succeeding on too few documents.
    if (!parse::File(f.string())) continue;
    SCOPED_TRACE(f.string());
    auto info = core->Open(f.string());
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    auto e = core->get(info->ID).value();

    // The round before left both options off in the shared store, so the defaults must be set
    // again first.
    ASSERT_TRUE(store->Set(defaults).second == std::nullopt);
    auto pdf = core->PDF({}, info->ID);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    const std::string out = dir / "out.pdf";
    WriteText(out, *pdf);
    auto [check, rc] = Shell("qpdf --check " + Q(out));
    EXPECT_EQ(rc, 0) << check;

    settings::Settings plain = defaults;
    plain.PDFAppendAttach = plain.PDFEmbedSource = false;
    store->Set(plain);
    auto bare = core->PDF({}, info->ID);
    ASSERT_TRUE(bare.has_value());
    WriteText(dir / "bare.pdf", *bare);

    auto [json, rc2] = Shell("qpdf --json=2 --json-key=attachments " + Q(out));
    ASSERT_EQ(rc2, 0) << json;
    const fs::path x = dir.path() / "x";
    // Emptied for each document, or files extracted from the one before could be read as belonging
    // to this one.
    fs::remove_all(x);
    fs::create_directories(x);
    Shell("pdfdetach -saveall -o " + Q(x.string()) + " " + Q(out));
    std::map<std::string, std::string> inside;  // data -> name
    const nlohmann::json listed = nlohmann::json::parse(json);
    // Keyed by content, so a file is found whatever name it was embedded under; equal contents
    // share one entry.
    for (auto& [name, a] : listed["attachments"].items()) inside[ReadText(x / name)] = name;

    // The original: the file itself (for a ZUGFeRD PDF the PDF).
    const std::string original = ReadText(f);
    EXPECT_TRUE(inside.contains(original)) << "original missing";
    int appendedHere = 0, pagesAdded = 0;
    std::size_t withData = 0;
    for (const model::Attachment& a : e.doc->Attachments) {
      if (!a.Data || a.Data->empty()) continue;
      ++withData;
      // Bytes found among the embedded files need no page. Those not found must show up in the
      // page count below.
      if (inside.contains(*a.Data)) {
        ++embedded;
        continue;
      }
      // Appended: a picture as one page, a PDF with all its pages.
      ++appendedHere;
      if (a.Data->starts_with("%PDF-")) {
        WriteText(dir / "att.pdf", *a.Data);
        pagesAdded += Pages(dir / "att.pdf");
      } else {
        ++pagesAdded;
      }
    }
    // With 2 bare pages, one picture and a PDF of 3 pages, the full PDF must have 2 + 1 + 3 = 6. A
    // lost attachment raises only the expected side, so the comparison fails.
    EXPECT_EQ(Pages(out), Pages(dir / "bare.pdf") + pagesAdded) << "attachments neither appended nor embedded";
    appended += appendedHere;
    core->Close(info->ID);
    ++saved;
  }
  EXPECT_GT(saved, 200);
  std::printf("saved %d documents as PDF; %d attachments appended, %d embedded\n", saved, appended, embedded);
}

}  // namespace
}  // namespace blv::app::testing
