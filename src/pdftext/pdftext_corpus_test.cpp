// The PDFs of the shared corpus: the text read through the workers is, byte for byte, the text
// that poppler's C++ front end gives page by page, whatever the order the PDFs come in.
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "i18n/i18n.h"
#include "pdftext/internal.h"
#include "pdftext/pdftext.h"
#include "testsupport/corpus.h"

namespace blv::pdftext {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first pages' text as the front end gives it, each page followed by "\n".
std::string frontEndText(const std::string& pdf) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) return "not loaded";
  std::string out;
  for (int i = 0; i < doc->pages() && i < internal::kMaxPages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array text = page->text().to_utf8();
    out.append(text.data(), text.size());
    out += '\n';
  }
  return out;
}

TEST(PDFTextCorpus, EveryPDFGivesTheFrontEndsTextInEitherOrder) {
  i18n::SetUI("de");
  const fs::path root = testsupport::CorpusRoot();
  if (!fs::is_directory(root)) GTEST_SKIP() << "corpus folder " << root << " is missing (set BLV_CORPUS)";
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 26u);
  std::vector<fs::path> reversed(files.rbegin(), files.rend());
  for (const auto* order : {&files, &reversed}) {
    for (const fs::path& path : *order) {
      SCOPED_TRACE(path.string());
      const std::string pdf = slurp(path);
      auto text = Extract(pdf);
      ASSERT_TRUE(text.has_value()) << text.error().Message();
      EXPECT_GT(text->size(), 1000u);
      EXPECT_EQ(*text, frontEndText(pdf));
    }
  }
}

}  // namespace
}  // namespace blv::pdftext
