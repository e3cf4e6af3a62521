// Every real-world document that the readers take gives a view whose subject, line rows, totals
// and VAT rows agree with the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "parse/parse.h"
#include "render/view.h"
#include "testsupport/corpus.h"

namespace blv::render {
namespace {

namespace fs = std::filesystem;

// The documents of the corpus: XML, PDF and ZIP files outside the schema folders.
std::vector<fs::path> Documents(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Turning off the pending descent is what prunes a folder named schemas at whatever depth it
    // sits; the continue alone would pass over the folder entry and still walk its content.
    if (it->is_directory() && it->path().filename() == "schemas") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".xml" || ext == ".pdf" || ext == ".zip") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The expected texts are recomputed from doc with the render formatters, so this finds missing,
// extra or swapped values rather than a wrong number format. A failing ASSERT leaves just this
// function; the caller goes on with the next check.
void CheckView(const model::Document& doc, const std::string& lang) {
  SCOPED_TRACE(lang);
  Options opt;
  opt.Lang = lang;
  opt.Now = LocalNow();
  opt.GiroCode = true;
  const view v = newView(doc, opt);
  const i18n::Lang& l = *v.L;

  // An empty number would be found at position 0 of whatever subject, and the next check would
  // pass for nothing.
  ASSERT_FALSE(doc.Number.empty()) << "every corpus document has a number";
  EXPECT_NE(v.Subject.find(doc.Number), std::string::npos) << v.Subject;
  // Sub-lines have rows of their own in v.Lines, so only depth 0 is counted: two lines, one of
  // them with three sub-lines, give five rows but a count of 2.
  EXPECT_EQ(std::count_if(v.Lines.begin(), v.Lines.end(), [](const lineView& r) { return r.Depth == 0; }),
            static_cast<std::ptrdiff_t>(doc.Lines.size()));
  EXPECT_FALSE(v.SourceNote.empty());

  if (doc.Kind == model::Kind::DespatchAdvice) {
    EXPECT_TRUE(v.Totals.empty());
    EXPECT_TRUE(v.Taxes.empty());
    return;
  }
  const model::Dec& due = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  if (due.IsSet()) {
    // Searching from the end takes the last strong row as the amount due, whatever rows above it
    // are set in bold.
    auto strong = std::find_if(v.Totals.rbegin(), v.Totals.rend(), [](const totalRow& r) { return r.Strong; });
    ASSERT_NE(strong, v.Totals.rend()) << "no strong totals row";
    EXPECT_EQ(strong->Value, moneyCur(l, due, doc.Currency));
  }
  // The loop indexes both lists with one counter, so a length mismatch has to stop here.
  ASSERT_EQ(v.Taxes.size(), doc.Taxes.size());
  for (std::size_t i = 0; i < doc.Taxes.size(); ++i) {
    EXPECT_EQ(v.Taxes[i].Rate, pct(l, doc.Taxes[i].Percent));
    EXPECT_EQ(v.Taxes[i].Base, num(l, doc.Taxes[i].Taxable, 2));
    EXPECT_EQ(v.Taxes[i].Tax, num(l, doc.Taxes[i].Tax, 2));
  }
}

TEST(ViewCorpus, EveryReadableDocumentGivesAConsistentView) {
  const fs::path root = testsupport::CorpusRoot();
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root << " (set BLV_CORPUS)";

  int viewed = 0;
  std::vector<std::string> notYet;
  for (const auto& path : Documents(root)) {
    SCOPED_TRACE(path.string());
    auto doc = parse::File(path.string());
    // An unsupported format is noted and passed over; a different parse error ends the whole test
    // at the ASSERT below.
    if (!doc && doc.error().Is(parse::ErrUnsupported())) {
      notYet.push_back(fs::relative(path, root).string());
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    CheckView(*doc, "de");
    CheckView(*doc, "en");
    ++viewed;
  }
  if (viewed == 0) GTEST_SKIP() << "no readable document under " << root;
  std::cout << "views of " << viewed << " documents; " << notYet.size() << " not readable yet (skipped)";
  for (const auto& n : notYet) std::cout << "\n  " << n;
  std::cout << "\n";
}

}  // namespace
}  // namespace blv::render
