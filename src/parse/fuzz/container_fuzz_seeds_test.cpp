// Runs the container fuzz entry (PDF or ZIP, as BLV_FUZZ_CONTAINER names) over seeds built with the
// fixture builder from the CII fixtures, their cut-off prefixes and a fixed set of mutations, so
// that the entry's checks also hold in every ordinary test run. With BLV_FUZZ_SEEDS_DIR set, the
// seeds are also written to that folder as the start corpus of a fuzzing run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "testsupport/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

#define BLV_STRINGIFY2(x) #x
// Two steps are needed so that the argument is expanded first: with BLV_FUZZ_CONTAINER defined as
// pdf this gives "pdf", while # alone would give the macro's name.
#define BLV_STRINGIFY(x) BLV_STRINGIFY2(x)
constexpr std::string_view kContainer = BLV_STRINGIFY(BLV_FUZZ_CONTAINER);

std::vector<std::string> ciiFixtures() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(BLV_TESTDATA_DIR) / "cii")) {
    if (e.path().extension() != ".xml") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    out.push_back(s.str());
  }
  return out;
}

// The second file is no XML, so the path for further attachments runs as well.
std::string pdfWith(const std::string& xml, const std::string& name = "factur-x.xml") {
  return blv::fixture::PDF({{"Rechnung", "Zahlbetrag 1.234,50 EUR"}},
                           {{"1", name, "Rechnung", xml}, {"2", "anlage.pdf", "Anlage Pos-1", "%PDF-1.4 Anlage"}});
}

// At least one CII fixture must exist, since front() and back() on an empty vector are undefined.
std::vector<std::string> seeds() {
  auto cii = ciiFixtures();
  std::vector<std::string> out;
  if (kContainer == "pdf") {
    for (const auto& xml : cii) out.push_back(pdfWith(xml));
    out.push_back(pdfWith(cii.front(), "invoice.xml"));
    out.push_back(blv::fixture::PDF({{"Seite ohne Anhang"}}));
    return out;
  }
  using blv::fixture::ZipEntry;
  for (const auto& xml : cii) out.push_back(blv::fixture::ZIP({{"2024/rechnung.xml", xml}, {"2024/anlage.pdf", "PDF"}}));
  // a.pdf sorts first, so this seed leads from the ZIP path into the PDF path.
  out.push_back(blv::fixture::ZIP({{"b.xml", cii.front()}, {"a.pdf", pdfWith(cii.back())}}));
  ZipEntry folder{"ordner/", ""};
  folder.Folder = true;
  ZipEntry stored{"r.xml", cii.front(), true};
  // A folder, a name that climbs and an uncompressed entry in one archive; only r.xml is left to
  // read.
  out.push_back(blv::fixture::ZIP({folder, {"../x.xml", cii.front()}, stored}));
  // An archive inside an archive, under a name that makes it a candidate.
  out.push_back(blv::fixture::ZIP({{"innen.xml", blv::fixture::ZIP({{"r.xml", cii.front()}})}}));
  return out;
}

using blv::testsupport::RunFuzzEntry;

TEST(ContainerFuzzSeeds, SeedsAndTheirPrefixesHoldTogether) {
  auto all = seeds();
  // The PDF list has two seeds besides those per fixture and the ZIP list three, so four seeds
  // need two fixtures for PDF and one for ZIP.
  ASSERT_GE(all.size(), 4u);
  if (const char* dir = std::getenv("BLV_FUZZ_SEEDS_DIR")) {
    fs::create_directories(dir);
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The container's name starts the file name, as in pdf-seed-0, so both start corpora can
      // share a folder.
      std::ofstream(fs::path(dir) / (std::string(kContainer) + "-seed-" + std::to_string(i)), std::ios::binary)
          << all[i];
    }
  }
  for (const auto& s : all) blv::testsupport::RunFuzzPrefixes(s, 61);
}

TEST(ContainerFuzzSeeds, MutatedSeedsHoldTogether) {
  // Signatures, keywords and path parts of both formats go into either container. No piece may
  // contain a zero byte, because insert reads them as C strings and would stop there.
  static const char* const kPieces[] = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "\xFF\xFF\xFF\xFF", "..",
                                        "/",          "obj",        "endobj",     "stream",           "endstream",
                                        "/Length 999999", "/FlateDecode", "/EmbeddedFiles", "/Names [",
                                        "xref",       "trailer",    "%%EOF",      "factur-x.xml",     "<"};
  std::mt19937 rng(20240305);
  for (const auto& seed : seeds()) {
    for (int round = 0; round < 150; ++round) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      // The check for empty text keeps the remainder below from dividing by zero.
      for (int e = 0; e < edits && !s.empty(); ++e) {
        std::size_t at = rng() % s.size();
        // Deleting and inserting shift what follows, so the offsets stored in the container no
        // longer fit; overwriting one byte keeps them and damages a single field.
        switch (rng() % 3) {
          case 0: s.erase(at, 1 + rng() % 16); break;
          case 1: s[at] = static_cast<char>(rng()); break;
          default: s.insert(at, kPieces[rng() % std::size(kPieces)]); break;
        }
      }
      RunFuzzEntry(s);
    }
  }
}

}  // namespace
