// The written PDF read back with poppler's tools and qpdf: structure, page size, fonts, page
// labels, metadata, language, links, images, and the same pages as the print job.
#include <cairo.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <thread>

#include "pdfexport/internal.h"
#include "pdfexport/pdfexport.h"
#include "pdfexport/test_util.h"
#include "testsupport/doc_builder.h"

namespace blv::pdfexport {
namespace {

using testsupport::Company;
using testsupport::DocBuilder;
using testutil::FixedNow;
using testutil::Tool;
using testutil::WriteTemp;

// An invoice with the given number of equal items, so the page count follows from lines: 60 is
// used where a second page is needed, 1 where one page is enough. Each item is 2 pieces at 12.50,
// so Invoice(60) has 60 x 25.00 = 1500.00 before tax.
model::Document Invoice(int lines) {
  DocBuilder b;
  b.Number("RE-2026-0815").Issued("2026-11-08").Due("2026-11-22");
  b.Seller(Company("Muster GmbH", "Hauptstraße 1", "12345", "Berlin"));
  b.Buyer(Company("Kunde AG", "Nebenweg 2", "54321", "Köln"));
  for (int i = 1; i <= lines; ++i) {
    b.Line(testsupport::Item(std::to_string(i), "Artikel " + std::to_string(i), "2", "H87", "12.50", "19"));
  }
  b.Totalled();
  model::Document doc = b.Build();
  // These are set on the built document, because the page tests look for the IBAN and the builder
  // calls above do not give one.
  doc.Payment.IBAN = "DE02120300000000202051";
  doc.Seller.VATID = "DE123456789";
  return doc;
}

// The fixed time makes the dates in the PDF predictable. A test that needs other options changes
// the returned copy.
render::Options Opts(std::string lang = "de") {
  render::Options o;
  o.Lang = std::move(lang);
  o.Now = FixedNow();
  o.ColorPrint = true;
  return o;
}

// A failed run is recorded but does not stop the calling test; it goes on with an empty string,
// and its later checks then fail too.
std::string Written(const model::Document& doc, const render::Options& opt) {
  auto pdf = PDF(doc, opt);
  EXPECT_TRUE(pdf.has_value()) << pdf.error().Message();
  return pdf ? *pdf : std::string();
}

// Pages count from 1 here, unlike the page indices of a job. The same number as first and last
// page limits the output to that page, and "-" sends it to standard output.
std::string PageText(const std::string& path, int page) {
  return Tool({"/usr/bin/pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), path, "-"});
}

// The search resumes one byte after each hit, so overlapping hits count as well: "aa" is found
// twice in "aaa".
int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

// pdfinfo's "Key: value" lines.
std::map<std::string, std::string> Info(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(Tool({"/usr/bin/pdfinfo", path}));
  for (std::string line; std::getline(in, line);) {
    // Only the first colon separates key and value, so a value that has colons itself, such as a
    // time of day, stays whole.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    out[line.substr(0, colon)] = line.substr(v);
  }
  return out;
}

// A PDF opened with qpdf; keeps its own copy of the bytes, which qpdf reads in place.
struct Read {
  // Declared before the QPDF object, so it is filled before that object reads it and destroyed
  // after it. Swapping the two members would leave qpdf with a pointer to freed bytes.
  std::string bytes;
  QPDF q;
  explicit Read(std::string pdf) : bytes(std::move(pdf)) {
    q.setSuppressWarnings(true);
    q.processMemoryFile("test.pdf", bytes.data(), bytes.size());
  }
};

TEST(ReadBack, LongInvoiceIsCleanA4WithEmbeddedSourceSansAndPageLabels) {
  const std::string pdf = Written(Invoice(60), Opts());
  const std::string path = WriteTemp("two-pages.pdf", pdf);

  EXPECT_NE(Tool({"/usr/bin/qpdf", "--check", path}).find("No syntax or stream encoding errors found"),
            std::string::npos);

  auto info = Info(path);
  // A missing key gives an empty string here, on which stoi throws, so the test fails instead of
  // going on with a wrong page count.
  const int n = std::stoi(info["Pages"]);
  // Page 2 is read on its own below, so the test cannot go on with fewer pages.
  ASSERT_GE(n, 2);
  double w = 0, h = 0;
  ASSERT_EQ(std::sscanf(info["Page size"].c_str(), "%lf x %lf", &w, &h), 2) << info["Page size"];
  // A4 is 210 x 297 mm: 210 / 25.4 x 72 = 595.276 points and 297 / 25.4 x 72 = 841.890 points.
  EXPECT_NEAR(w, 595.276, 0.01);
  EXPECT_NEAR(h, 841.89, 0.01);
  EXPECT_EQ(info["Title"], "Rechnung Nr. RE-2026-0815 – Muster GmbH");
  EXPECT_EQ(info["Author"], "Muster GmbH");
  EXPECT_EQ(info["Subject"], "Rechnung Nr. RE-2026-0815");
  EXPECT_EQ(info["Creator"], "Belvaro");
  EXPECT_EQ(info["Producer"], "Belvaro (cairo)");

  std::istringstream fonts(Tool({"/usr/bin/pdffonts", path}));
  std::string line;
  std::getline(fonts, line);
  std::getline(fonts, line);
  int rows = 0;
  // One row of pdffonts: six capitals and a plus sign mark a subset font, the three "yes" stand
  // for embedded, subset and Unicode map, and the two numbers at the end are the object id.
  const std::regex row(R"(^[A-Z]{6}\+SourceSans3-(Regular|Bold|SemiBold|It)\s.*\syes\s+yes\s+yes\s+\d+\s+\d+\s*$)");
  while (std::getline(fonts, line)) {
    ++rows;
    EXPECT_TRUE(std::regex_match(line, row)) << line;
  }
  EXPECT_GE(rows, 3);

  const std::string p1 = PageText(path, 1), p2 = PageText(path, 2), last = PageText(path, n);
  // The label needs the total number of pages, so it is built from what pdfinfo reported.
  const std::string of = " von " + std::to_string(n);
  EXPECT_EQ(Count(p1, "Seite 1" + of), 1) << p1;
  EXPECT_EQ(Count(p2, "Seite 2" + of), 1);
  EXPECT_EQ(Count(last, "Seite " + std::to_string(n) + of), 1);
  EXPECT_NE(p1.find("RE-2026-0815"), std::string::npos);
  // The IBAN is set without blanks in the document and printed in groups of four.
  EXPECT_NE(p1.find("IBAN DE02 1203 0000 0000 2020 51"), std::string::npos);
  EXPECT_NE(p2.find("Artikel 60"), std::string::npos);

  // qpdf gives the stored strings themselves, so the language and the exact date notation, offset
  // included, can be compared.
  Read r(pdf);
  EXPECT_EQ(r.q.getRoot().getKey("/Lang").getUTF8Value(), "de-DE");
  QPDFObjectHandle docInfo = r.q.getTrailer().getKey("/Info");
  EXPECT_EQ(docInfo.getKey("/Producer").getUTF8Value(), "Belvaro (cairo)");
  EXPECT_EQ(docInfo.getKey("/CreationDate").getUTF8Value(), "D:20261108101500+01'00'");
  EXPECT_EQ(docInfo.getKey("/ModDate").getUTF8Value(), "D:20261108101500+01'00'");
}

// The note's pencil is in no embedded face: an installed outline font draws it, embedded like
// the others; the emoji variation selector and a character no font has are left out.
TEST(ReadBack, ALongUnbrokenNameAndNumberStayInsideTheRunningHeader) {
  model::Document doc = Invoice(60);
  // The name ends in an ellipsis of its own, far behind the point where it is cut. The two
  // ellipses counted at the end are therefore one for the shortened name and one for the shortened
  // number.
  doc.Seller.Name = std::string(9'999, 'W') + "…";
  doc.Number = "RE-" + std::string(300, '9');
  const std::string path = WriteTemp("long-head.pdf", Written(doc, Opts()));
  ASSERT_GE(std::stoi(Info(path)["Pages"]), 2);
  // Page 2 is read because the running header is looked for there. With -bbox each word comes with
  // its box in points, measured from the top-left corner.
  const std::string boxes = Tool({"/usr/bin/pdftotext", "-f", "2", "-l", "2", "-bbox", path, "-"});
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  constexpr double mm = 72 / 25.4;
  std::string head;
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    if (std::stod(m[3]) > 16 * mm) continue;  // below the running header
    head += m[4].str() + " ";
    // Inside the text area from 25 mm to 190 mm.
    EXPECT_GE(std::stod(m[1]), 25 * mm - 0.5) << m[4];
    // Half a point of tolerance, about 0.18 mm, absorbs rounding: 190 mm are 538.58 points, so a
    // word may end at 539.08.
    EXPECT_LE(std::stod(m[2]), 190 * mm + 0.5) << m[4];
  }
  EXPECT_TRUE(head.starts_with("WWW")) << head;
  EXPECT_NE(head.find("Rechnung Nr. RE-999"), std::string::npos) << head;
  EXPECT_EQ(Count(head, "…"), 2) << head;
}

// A word as poppler reads it back, in millimetres from the page's top-left corner.
struct Word {
  double x0, y0, x1, y1;
  std::string text;
};

// The words of every page of the PDF at path, page by page.
std::vector<std::vector<Word>> Words(const std::string& path) {
  const std::string boxes = Tool({"/usr/bin/pdftotext", "-bbox", path, "-"});
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  constexpr double mm = 72 / 25.4;
  std::vector<std::vector<Word>> pages;
  // The text is cut into pages first, because a word element does not say which page it is on.
  for (std::size_t at = boxes.find("<page "); at != std::string::npos; at = boxes.find("<page ", at + 1)) {
    const std::string page = boxes.substr(at, boxes.find("</page>", at) - at);
    auto& words = pages.emplace_back();
    for (auto it = std::sregex_iterator(page.begin(), page.end(), word); it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      // Dividing by the points per millimetre puts the boxes in the unit of the layout, so they
      // can be compared with its positions directly.
      words.push_back({std::stod(m[1]) / mm, std::stod(m[2]) / mm, std::stod(m[3]) / mm, std::stod(m[4]) / mm, m[5]});
    }
  }
  return pages;
}

// A seller name of any length leaves the footer in its box above the page's bottom edge: its
// column ends in "…" after a few lines, nothing of the footer reaches the body, the running
// header or the page's top, and the body still runs down to near its usual end.
TEST(ReadBack, ALongSellerNameStaysInsideTheFooterBox) {
  std::string words;
  // Ten characters a thousand times: as long as the unbroken name, but with places to wrap.
  for (int i = 0; i < 1000; ++i) words += "Wortreich ";
  const struct {
    const char* what;
    std::string name;
    std::size_t lines;  // lines of the tallest footer column
    bool cut;
  } cases[] = {
      {"short name", "Muster GmbH", 2, false},
      {"10,000 characters without a break", std::string(10'000, 'W'), kFootMaxLines, true},
      {"10,000 characters in words", words, kFootMaxLines, true},
  };
  for (const auto& c : cases) {
    model::Document doc = Invoice(60);
    doc.Seller.Name = c.name;
    const std::string path = WriteTemp("long-foot.pdf", Written(doc, Opts()));
    const auto pages = Words(path);
    ASSERT_GE(pages.size(), 2u) << c.what;
    // Where the footer's upper rule is expected: the box grows upwards from 290 mm by its lines.
    // Two lines give 290 - (1.45 + 6.174) = 282.376 mm, five give 290 - (1.45 + 15.435) = 273.115
    // mm.
    const double rule = 290 - (1.45 + static_cast<double>(c.lines) * 3.087);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const std::vector<Word>& page = pages[p];
      double bodyEnd = 0;
      std::set<long> footRows;       // tops of the footer lines, in 0.1 mm
      const Word* nameEnd = nullptr;  // the last word of the name in the footer
      for (const Word& w : page) {
        EXPECT_GE(w.y0, 0) << c.what << ", page " << p + 1 << ": " << w.text;
        EXPECT_LE(w.y1, 297) << c.what << ", page " << p + 1 << ": " << w.text;
        // Whatever starts above the rule counts as body. A footer that grew too tall would thus
        // push bodyEnd past its limit below and fail there.
        if (w.y0 < rule) {
          bodyEnd = std::max(bodyEnd, w.y1);
          continue;
        }
        EXPECT_GE(w.x0, 25 - 0.3) << c.what << ": " << w.text;
        EXPECT_LE(w.x1, 190 + 0.3) << c.what << ": " << w.text;
        if (w.y1 >= 290) continue;  // the page label
        // Words of one line share their top, so the set holds one entry per line. Rounding to 0.1
        // mm hides small differences but cannot merge two lines, which are about 3.1 mm apart.
        footRows.insert(std::lround(w.y0 * 10));
        // Comparing top first and left edge second finds the last word in reading order, whatever
        // order poppler lists them in. Both long names consist of words that start with W.
        if (w.text.starts_with("W") && (!nameEnd || std::pair{w.y0, w.x0} > std::pair{nameEnd->y0, nameEnd->x0})) {
          nameEnd = &w;
        }
      }
      // The body ends 3 mm above the footer rule, and reaches down near it on a full page.
      EXPECT_LE(bodyEnd, rule - 3 + 0.3) << c.what << ", page " << p + 1;
      // Only the first page is sure to be followed by another, so only there must the body be
      // nearly full. With two footer lines its limit is 279.4 mm, and it has to reach at least
      // 267.4 mm.
      if (p == 0) {
        EXPECT_GE(bodyEnd, rule - 3 - 12) << c.what;
      }
      EXPECT_EQ(footRows.size(), c.lines) << c.what << ", page " << p + 1;
      if (c.cut) {
        // The pointer is read on the next line, so a footer without the name has to end the test
        // here.
        ASSERT_NE(nameEnd, nullptr) << c.what;
        EXPECT_TRUE(nameEnd->text.ends_with("…")) << c.what << ": " << nameEnd->text;
      }
      // Nothing is drawn over anything else: word boxes of neighbouring lines touch (a box holds
      // the font's whole ascent and descent), words drawn over others overlap by half a line.
      for (std::size_t i = 0; i < page.size(); ++i) {
        // Starting at i + 1 compares each pair once and no word with itself.
        for (std::size_t j = i + 1; j < page.size(); ++j) {
          const Word &a = page[i], &b = page[j];
          // The overlap is negative when the boxes lie apart, so both directions must be positive
          // for a collision.
          const double dx = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
          const double dy = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
          // For two boxes 4 mm high, a shared height of up to 2 mm passes; anything above fails if
          // they also share more than 0.05 mm of width.
          EXPECT_FALSE(dx > 0.05 && dy > 0.5 * std::min(a.y1 - a.y0, b.y1 - b.y0))
              << c.what << ", page " << p + 1 << ": " << a.text << " / " << b.text;
        }
      }
    }
  }
}

TEST(ReadBack, CharactersTheFontsLackComeFromAnInstalledFontOrAreLeftOut) {
  // scripts/install-deps.sh installs fonts-symbola, which has both the pencil and the page's
  // paperclip (U+1F4CE).
  for (const char* charset : {":charset=270f:outline=true", ":charset=1f4ce:outline=true"}) {
    // Checked first so that a machine without a suitable font is reported as such and not as a
    // wrong PDF.
    ASSERT_FALSE(Tool({"/usr/bin/fc-list", charset, "file"}).empty()) << "no installed outline font for " << charset;
  }
  model::Document doc = Invoice(1);
  // One note covers the cases together: the pencil followed by its variation selector, the euro
  // sign, and U+0378, which no font is expected to have.
  doc.Notes = {"Notiz \u270F\uFE0F mit Stift: 5 \u20AC, A\u0378B"};
  const std::string pdf = Written(doc, Opts());
  const std::string path = WriteTemp("fallback.pdf", pdf);

  const std::string text = PageText(path, 1);
  // The characters left out leave no gap: the selector vanishes after the pencil, and "A", U+0378,
  // "B" reads "AB".
  EXPECT_NE(text.find("Notiz \u270F mit Stift: 5 \u20AC, AB"), std::string::npos) << text;
  EXPECT_EQ(text.find("\uFE0F"), std::string::npos);

  std::istringstream fonts(Tool({"/usr/bin/pdffonts", path}));
  std::string line;
  std::getline(fonts, line);
  std::getline(fonts, line);
  std::vector<std::string> names;
  // Unlike the pattern for the long invoice, this one accepts any font name and captures it
  // without the subset prefix, since the fallback font depends on the machine.
  const std::regex row(R"(^[A-Z]{6}\+(\S+)\s.*\syes\s+yes\s+yes\s+\d+\s+\d+\s*$)");
  while (std::getline(fonts, line)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, row)) << line;
    // After a failed match there is no group to read; the line has already been reported.
    if (!m.empty()) names.push_back(m[1]);
  }
  // The embedded faces and at least one more.
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.starts_with("SourceSans3-"); }))
      << ::testing::PrintToString(names);
  EXPECT_NE(Tool({"/usr/bin/qpdf", "--check", path}).find("No syntax or stream encoding errors found"),
            std::string::npos);
}

// The layout measures a fallback glyph with its own width, so text after it stays where the PDF
// draws it.
TEST(Fallback, MeasuresMissingCharactersWithTheInstalledFontOrNotAtAll) {
  auto fonts = Fonts();
  ASSERT_TRUE(fonts.has_value()) << fonts.error().Message();
  const face& r = (*fonts)->r;
  // The checks that follow say something about the fallback only if the regular face lacks the
  // character itself.
  ASSERT_EQ(r.glyph[0x0378], 0);
  EXPECT_EQ(Fallback(0x0378), nullptr);
  EXPECT_EQ(r.adv(0x0378), 0);
  EXPECT_EQ(r.adv(U'A'), r.advance[U'A']);
  // The pencil depends on the installed fonts, so without one that has it these checks do not
  // apply.
  if (const fallbackGlyph* g = Fallback(0x270F)) {
    ASSERT_EQ(r.glyph[0x270F], 0);
    EXPECT_NE(g->gid, 0u);
    EXPECT_GT(g->advance, 0);
    EXPECT_EQ(r.adv(0x270F), g->advance);
    // The same pointer shows that the second call returned the stored entry and did not search
    // again.
    EXPECT_EQ(Fallback(0x270F), g);  // found once
  }
}

TEST(ReadBack, EnglishDocumentHasItsLanguageAndPageLabel) {
  const std::string pdf = Written(Invoice(60), Opts("en"));
  const std::string path = WriteTemp("english.pdf", pdf);
  EXPECT_EQ(Count(PageText(path, 1), "Page 1 of " + Info(path)["Pages"]), 1);
  // The temporary Read lives until the end of the statement, long enough for the value to be
  // copied out of it.
  EXPECT_EQ(Read(pdf).q.getRoot().getKey("/Lang").getUTF8Value(), "en-GB");
  EXPECT_EQ(Info(path)["Title"], "Invoice No. RE-2026-0815 – Muster GmbH");
}

TEST(ReadBack, ZeroTimeMeansNow) {
  render::Options o = Opts();
  // A default-made time stands for "not given"; the written creation date then has to be the
  // current time.
  o.Now = {};
  const std::string pdf = Written(Invoice(1), o);
  const std::string d = Read(pdf).q.getTrailer().getKey("/Info").getKey("/CreationDate").getUTF8Value();
  // D:YYYYMMDDHHmmSS+HH'mm'
  ASSERT_EQ(d.size(), 23u) << d;
  using namespace std::chrono;
  const year_month_day ymd{year{std::stoi(d.substr(2, 4))}, month{static_cast<unsigned>(std::stoi(d.substr(6, 2)))},
                           day{static_cast<unsigned>(std::stoi(d.substr(8, 2)))}};
  sys_seconds t = sys_days{ymd} + hours{std::stoi(d.substr(10, 2))} + minutes{std::stoi(d.substr(12, 2))} +
                  seconds{std::stoi(d.substr(14, 2))};
  if (d[16] != 'Z') {
    const auto off = hours{std::stoi(d.substr(17, 2))} + minutes{std::stoi(d.substr(20, 2))};
    // The offset is taken off to get UTC: 10:15 with +01'00' is 09:15. A minus sign adds it, and Z
    // needs no change.
    t += d[16] == '+' ? -off : off;
  }
  // Two minutes leave room for a slow run, while a wrong offset would be off by far more.
  EXPECT_LT(abs(floor<seconds>(system_clock::now()) - t), minutes{2}) << d;
}

TEST(ReadBack, DraftWordStandsOncePerPage) {
  render::Options o = Opts();
  o.Draft = true;
  const std::string path = WriteTemp("draft.pdf", Written(Invoice(60), o));
  const int n = std::stoi(Info(path)["Pages"]);
  ASSERT_GE(n, 2);
  // Counting exactly one catches both a page without the mark and a page that has it twice.
  for (int p = 1; p <= n; ++p) EXPECT_EQ(Count(PageText(path, p), "ENTWURF"), 1) << p;
}

// Every word of the job's texts on a page stands in the PDF's text of that page.
TEST(ReadBack, PagesAndPDFHaveTheSamePagesAndTexts) {
  model::Document doc = Invoice(90);
  doc.Notes = {"Bitte geben Sie bei Zahlung die Rechnungsnummer an.\nVielen Dank für Ihren Auftrag!"};
  render::Options o = Opts();
  o.Carry = true;
  o.Draft = true;
  // Pages and PDF each lay out the document on their own, from the same input, so equal results
  // also show that the layout is repeatable.
  auto job = Pages(doc, o);
  ASSERT_TRUE(job.has_value()) << job.error().Message();
  const std::string path = WriteTemp("same.pdf", Written(doc, o));
  // Must hold before the loop, which asks for the PDF's pages by the job's count.
  ASSERT_EQ(Info(path)["Pages"], std::to_string(job->Pages.size()));
  ASSERT_GE(job->Pages.size(), 3u);
  EXPECT_EQ(job->Title, Info(path)["Title"]);
  for (std::size_t p = 0; p < job->Pages.size(); ++p) {
    const std::string text = PageText(path, static_cast<int>(p) + 1);
    for (const auto& op : job->Pages[p]) {
      if (op.Kind != "text") continue;
      // Compared word by word, because poppler may put other blanks or line breaks between the
      // words than the drawn text has.
      std::istringstream words(op.Text);
      for (std::string word; words >> word;) EXPECT_NE(text.find(word), std::string::npos) << "page " << p + 1 << ": " << word;
    }
  }
}

TEST(ReadBack, DocumentsRenderedAtTheSameTimeComeOutAsAlone) {
  const model::Document doc = Invoice(120);
  const render::Options o = Opts();
  auto alone = Pages(doc, o);
  ASSERT_TRUE(alone.has_value());
  std::vector<render::Job> jobs(4);
  std::vector<std::string> pdfs(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // Each thread takes its own copy of i, since the loop changes the variable, and writes only to
    // its own slot, so no lock is needed. A failed run leaves its slot empty, which the comparison
    // after the join reports.
    threads.emplace_back([&, i] {
      if (auto j = Pages(doc, o)) jobs[i] = std::move(*j);
      if (auto p = PDF(doc, o)) pdfs[i] = std::move(*p);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // The recorded pages are compared operation by operation with those of the single run; for the
    // PDFs the page count has to match.
    EXPECT_EQ(jobs[i].Pages, alone->Pages) << i;
    EXPECT_EQ(Info(WriteTemp("parallel" + std::to_string(i) + ".pdf", pdfs[i]))["Pages"],
              std::to_string(alone->Pages.size()));
  }
}

std::string SmallPNG() {
  // The format has no alpha channel, so the picture needs no soft mask, which the image count in
  // the link test would see as a second image.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int n) {
        // cairo delivers the PNG in pieces, and each call appends one. The lambda captures
        // nothing, as it has to serve as a C callback; the string comes in through the closure
        // pointer.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

TEST(ReadBack, LinksJumpToTheirTargetsAndImagesAreNotInterpolated) {
  render::view v = testutil::View();
  render::attView a1, a2;
  a1.Key = "A1";
  a2.Key = "A2";
  // Each attachment gets a link id under its key when the run is started, which is why the view is
  // filled before.
  v.Attach = {a1, a2};
  auto d = testutil::Start(v);
  ASSERT_NE(d, nullptr);
  d->newPage();
  d->registerImage("att1", SmallPNG());
  // Registered but never placed, while "missing" below is placed but never registered; neither may
  // add an image to the PDF or make it fail.
  d->registerImage("unused", SmallPNG());
  d->image("att1", 33, 100, 40, 20);
  d->image("missing", 33, 130, 40, 20);
  d->stampFrame(d->accent(), 25, 150, 70, 30);
  d->addLink(40, 60, 20, 4, d->attLinks.at("A1"));
  d->addLink(40, 70, 20, 4, d->attLinks.at("A2"));
  d->newPage();
  d->y = 50;
  // The target is the current page and height, so the new page and y have to be set first. A2
  // never gets a target: its page stays -1 and its link must not be written.
  d->setLink(d->attLinks.at("A1"));
  const std::string path = WriteTemp("links.pdf", [&] {
    auto pdf = finishPDF(*d);
    EXPECT_TRUE(pdf.has_value());
    return pdf ? *pdf : std::string();
  }());
  EXPECT_NE(Tool({"/usr/bin/qpdf", "--check", path}).find("No syntax or stream encoding errors found"),
            std::string::npos);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  Read r(bytes.str());
  auto pages = QPDFPageDocumentHelper(r.q).getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  QPDFObjectHandle annots = pages[0].getObjectHandle().getKey("/Annots");
  ASSERT_TRUE(annots.isArray());
  ASSERT_EQ(annots.getArrayNItems(), 1) << "the link without a target is left out";
  QPDFObjectHandle link = annots.getArrayItem(0);
  EXPECT_EQ(link.getKey("/Subtype").getName(), "/Link");
  const double k = 72 / 25.4;
  EXPECT_NEAR(link.getKey("/Rect").getArrayItem(0).getNumericValue(), 40 * k, 0.01);
  // PDF measures from the bottom edge, the layout from the top. The fourth number of the rectangle
  // is its upper edge, so 60 mm from the top becomes (297 - 60) x 72 / 25.4 = 671.81 points.
  EXPECT_NEAR(link.getKey("/Rect").getArrayItem(3).getNumericValue(), (297 - 60) * k, 0.01);
  QPDFObjectHandle dest = link.getKey("/Dest");
  // The destination must refer to the second page's own object, not just to some page number.
  EXPECT_EQ(dest.getArrayItem(0).getObjGen(), pages[1].getObjectHandle().getObjGen());
  EXPECT_NEAR(dest.getArrayItem(3).getNumericValue(), (297 - 50) * k, 0.01);

  int images = 0;
  for (auto& obj : r.q.getAllObjects()) {
    if (!obj.isStream() || !obj.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
    ++images;
    QPDFObjectHandle interp = obj.getDict().getKey("/Interpolate");
    // A missing entry means no interpolation, so only an explicit true fails.
    EXPECT_FALSE(interp.isBool() && interp.getBoolValue());
  }
  EXPECT_EQ(images, 1) << "the image placed once; the unused one is not drawn";
  // The content stream is decoded first, because its operators cannot be searched for while it is
  // compressed.
  auto buf = pages[0].getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_generalized);
  const std::string content(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  EXPECT_NE(content.find(" d"), std::string::npos) << "the stamp frame is dashed";
}

TEST(ReadBack, UnreadableImageFailsTheWholePDF) {
  auto d = testutil::Start(testutil::View());
  ASSERT_NE(d, nullptr);
  d->newPage();
  // The picture is registered but never placed, and still the run must fail: the error is kept in
  // the run and handed out by finishPDF in place of a PDF.
  d->registerImage("giro", "keine PNG-Daten");
  auto pdf = finishPDF(*d);
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().Message(), "Bild giro ist kein lesbares PNG-Bild");
}

}  // namespace
}  // namespace blv::pdfexport
