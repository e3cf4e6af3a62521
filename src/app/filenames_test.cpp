/*
 * Checks the cleaning of names with tables of inputs and wanted results, and the search for a free
 * name on real files. The tests on files share FolderTest, which gives each of them a temporary
 * folder and helpers to fill, list and read it. WriteUnique is run by sixteen threads at once and
 * under three ways of putting a file in place, which PlaceOpsGuard switches and restores. The
 * umask, the interface language and the place operations reach beyond a single test, so whatever
 * changes them has to put them back.
 */
#include "app/filenames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "i18n/i18n.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;

// s repeated n times, so that the cases around the 150-byte limit can be written as byte counts.
std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct NameCase {
  const char* name;
  std::string in;
  std::string want;
};

// The length cases in numbers: 200 "a" plus ".pdf" leave 150 - 4 = 146 for the head. ".abcdefghij"
// has 11 bytes and gets no protection, so the cut falls at 150, right after the point behind the
// 149 "a", and that point is trimmed. In "a" plus 200 two-byte umlauts, 74 umlauts end at byte 149
// and a 75th would need 151, so the name stays at 149 bytes.
TEST(SanitizeFileNameTest, AnyTextBecomesOneSafeName) {
  // Some literals are split in two because a hex escape swallows all hex digits that follow:
  // "\x8B" directly before "ch" would read the "c" as part of the escape.
  const NameCase cases[] = {
      {"folder part dropped", "ordner/unter\\Rechnung.pdf", "Rechnung.pdf"},
      {"only dot-dot elements", "../../..", "F"},
      {"number with slash keeps its last part", "2026/17", "17"},
      {"reserved name with extension", "CON.xml", "_CON.xml"},
      {"reserved name in lower case", "con", "_con"},
      {"reserved printer port", "Lpt9.pdf", "_Lpt9.pdf"},
      {"reserved before a blank", "nul .txt", "_nul .txt"},
      {"not reserved: COM0", "COM0.xml", "COM0.xml"},
      {"not reserved: two extensions", "CON.tar.gz", "CON.tar.gz"},
      {"long name keeps its extension", rep("a", 200) + ".pdf", rep("a", 146) + ".pdf"},
      {"extension of 11 bytes is not kept", rep("a", 149) + "." + rep("x", 50) + ".abcdefghij",
       rep("a", 149)},
      {"blank before the cut removed", rep("a", 145) + " " + rep("b", 10) + ".pdf",
       rep("a", 145) + ".pdf"},
      {"cut never splits a character", "a" + rep("\xC3\xA4", 200), "a" + rep("\xC3\xA4", 74)},
      {"only points", "...", "F"},
      {"only blanks", "   ", "F"},
      {"only removed characters", "\x01\x7f\xE2\x80\x8B", "F"},
      {"empty", "", "F"},
      {"tab, line break and no-break space give one blank", "Rechnung \t\n\xC2\xA0 Nr 17",
       "Rechnung Nr 17"},
      {"trailing point", "Rechnung.", "Rechnung"},
      {"trailing points and blanks, leading points", " ..versteckt . .", "versteckt"},
      {"seven characters replaced", "a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"soft hyphen dropped", "Rech\xC2\xADnung.pdf", "Rechnung.pdf"},
      {"zero-width space and joiner dropped", "Re\xE2\x80\x8B" "ch\xE2\x80\x8Dnung", "Rechnung"},
      {"bidirectional override cannot turn the extension", "Rechnung\xE2\x80\xAE" "fdp.exe",
       "Rechnungfdp.exe"},
      {"C1 controls dropped like C0 ones", "RE-\xC2\x9B" "2J\xC2\x85-17\xC2\x80\xC2\x9F.pdf", "RE-2J-17.pdf"},
      {"escape and terminal title sequence lose their controls", "RE\x1B]0;x\x07-1\x1B[2J", "RE]0;x-1[2J"},
      {"every embedding, override and isolate dropped",
       "R\u202A\u202B\u202C\u202D\u202E" "E\u2066\u2067\u2068\u2069" "1", "RE1"},
      {"byte-order mark dropped", "\xEF\xBB\xBFRechnung.xml", "Rechnung.xml"},
      {"invalid UTF-8 dropped", "Re\xFF" "chnung\xC3.pdf", "Rechnung.pdf"},
      {"replacement character dropped", "Re\xEF\xBF\xBD" "chnung", "Rechnung"},
      {"ideographic space between words", "Rechnung\xE3\x80\x80" "17", "Rechnung 17"},
      {"umlauts kept", "Bestätigung Müller & Söhne.pdf", "Bestätigung Müller & Söhne.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeFileName(c.in, "F"), c.want) << c.name;
  EXPECT_EQ(SanitizeFileName("", "Fall/back?"), "Fall/back?");  // the fallback stays as given
}

// With the slashes turned into dashes first, nothing is cut off as a folder. "../.." becomes
// "..-..", and trimming the points at both ends leaves "-". In the last case the mark U+200E is
// dropped, the lone point is trimmed, and the fallback steps in.
TEST(SanitizeTitleTest, SlashesBecomeDashesBeforeCleaning) {
  const NameCase cases[] = {
      {"number with slash", "2026/17", "2026-17"},
      {"backslash", "RE\\2026\\17", "RE-2026-17"},
      {"dot-dot elements", "../..", "-"},
      {"reserved name", "aux", "_aux"},
      {"hostile title", "Rechnung 17 – Beispiel AG: \"Mahnung\"?", "Rechnung 17 – Beispiel AG_ _Mahnung__"},
      {"soft hyphen and zero-width", "Rech\xC2\xADnung\xE2\x80\x8C 1/2", "Rechnung 1-2"},
      {"invalid UTF-8", "\xC3(2026/17)", "(2026-17)"},
      {"nothing left", "\xE2\x80\x8E . ", "Beleg"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeTitle(c.in, "Beleg"), c.want) << c.name;
}

// Gives each test an empty folder of its own, so the numbers a test expects do not depend on files
// left by another one.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/blv-names-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string put(const std::string& name, const std::string& content = "x") {
    std::string p = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Hidden files are listed as well, which is how a leftover temporary file named ".blv-..." would
  // show up. The set makes comparisons independent of the order in which the folder is read.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename());
    return out;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

TEST_F(FolderTest, UniquePathProposesTheFirstFreeName) {
  put("a.pdf");
  put("a (2).pdf");
  put("ohne");
  fs::create_directory(dir_ + "/x.d");
  put("x.d/ohne");
  // The target "nirgends" does not exist. A look that followed the link would find nothing and
  // wrongly propose the name of the link itself.
  fs::create_symlink(dir_ + "/nirgends", dir_ + "/verwaist.xml");
  struct Case {
    const char* name;
    std::string path, want;
  };
  const Case cases[] = {
      {"free", dir_ + "/frei.pdf", dir_ + "/frei.pdf"},
      {"(2) taken too", dir_ + "/a.pdf", dir_ + "/a (3).pdf"},
      {"no extension", dir_ + "/ohne", dir_ + "/ohne (2)"},
      {"point only in the folder", dir_ + "/x.d/ohne", dir_ + "/x.d/ohne (2)"},
      {"dangling link counts as taken", dir_ + "/verwaist.xml", dir_ + "/verwaist (2).xml"},
  };
  for (const auto& c : cases) {
    auto got = UniquePath(c.path);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(FolderTest, UniquePathAndWriteUniqueFailWhenAllNamesAreTaken) {
  put("voll.pdf");
  // Together with the plain name this takes all 999 candidates: 1 + 998. One number fewer and both
  // calls would succeed.
  for (int n = 2; n <= 999; ++n) put("voll (" + std::to_string(n) + ").pdf");
  auto before = names();
  // Run in both languages because the message is translated, with the German text as the source.
  // The look and the write must report the same words.
  for (const char* lang : {"de", "en"}) {
    i18n::SetUI(lang);
    auto look = UniquePath(dir_ + "/voll.pdf");
    ASSERT_FALSE(look);
    auto write = WriteUnique(dir_ + "/voll.pdf", "neu", ".blv-*.pdf", 0600);
    ASSERT_FALSE(write);
    std::string want = std::string(lang) == "de" ? "kein freier Dateiname für " + dir_ + "/voll.pdf"
                                                 : "no free file name for " + dir_ + "/voll.pdf";
    EXPECT_EQ(look.error().Message(), want);
    EXPECT_EQ(write.error().Message(), want);
  }
  // The loop ends in English, so the language is set back for whatever runs later in this process.
  i18n::SetUI("de");
  EXPECT_EQ(names(), before);  // nothing written, no temporary file left
  EXPECT_EQ(read("voll (999).pdf"), "x");
}

struct Way {
  const char* name;
  const internal::PlaceOps* ops;  // nullptr: the system's
};
// Each refused operation pushes WriteUnique one step further down: without the flag it must place
// the file by a link, and without links too by exclusive creation. The promise never to replace a
// file has to hold on all three ways.
const Way kWays[] = {
    {"rename without replacing", nullptr},
    {"link fallback", internal::RefusingPlaceOps(internal::Refused::Flag)},
    {"exclusive-create fallback", internal::RefusingPlaceOps(internal::Refused::FlagAndLinks)},
};

// Puts the former operations back at the end of the scope, also when an ASSERT leaves the test
// early. It has to outlive the writing threads, which are joined in the same scope.
class PlaceOpsGuard {
 public:
  explicit PlaceOpsGuard(const internal::PlaceOps* ops) : old_(internal::SetPlaceOps(ops)) {}
  ~PlaceOpsGuard() { internal::SetPlaceOps(old_); }

 private:
  const internal::PlaceOps* old_;
};

TEST_F(FolderTest, WriteUniqueGivesEveryWriterItsOwnFile) {
  // umask can only be read by setting it, hence the second call that restores it. This happens
  // before the threads start because the mask belongs to the whole process.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    PlaceOpsGuard guard(way.ops);
    // Every way starts with an empty folder under the same path; files from the way before would
    // shift the expected numbers.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // The length is given because the text holds a NUL byte, at which the string would otherwise
    // end: 3 letters, the NUL and 0xFF make 5.
    const std::string old = std::string("alt\0\xFF", 5);
    put("Rechnung 17.pdf", old);
    put("Rechnung 17 (3).pdf", old);
    std::vector<std::string> got(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      // i is captured by value since the loop goes on changing it. Each thread writes only its own
      // element of got, which has its full size already, so no lock is needed.
      threads.emplace_back([&, i] {
        auto r = WriteUnique(dir_ + "/Rechnung 17.pdf", "Inhalt " + std::to_string(i),
                             ".blv-*.pdf", 0644);
        got[static_cast<std::size_t>(i)] = r ? *r : "Fehler: " + r.error().Message();
      });
    }
    for (auto& t : threads) t.join();
    // Two writers given the same path would shrink this set below 16.
    std::set<std::string> paths(got.begin(), got.end());
    EXPECT_EQ(paths.size(), 16u);
    for (int i = 0; i < 16; ++i) {
      const std::string& p = got[static_cast<std::size_t>(i)];
      // Which thread gets which number is left open, so only the start of the path is compared.
      // The " (" also rules out the plain name, which was taken beforehand.
      ASSERT_EQ(p.rfind(dir_ + "/Rechnung 17 (", 0), 0u) << p;
      EXPECT_EQ(read(fs::path(p).filename()), "Inhalt " + std::to_string(i)) << p;
      struct stat st;
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      // The file must end with the rights of a plain create, although its data went through a
      // temporary file: with a umask of 022, 0644 stays 0644; with 077 it becomes 0600.
      EXPECT_EQ(st.st_mode & 0777, 0644u & ~umask) << p;
    }
    EXPECT_EQ(read("Rechnung 17.pdf"), old);
    EXPECT_EQ(read("Rechnung 17 (3).pdf"), old);
    auto all = names();
    // 2 old files plus 16 new ones.
    EXPECT_EQ(all.size(), 18u);
    EXPECT_TRUE(all.contains("Rechnung 17 (18).pdf"));  // 2, 4..18: the sixteen new names
    for (const auto& n : all) EXPECT_EQ(n.find(".blv-"), std::string::npos) << n;
  }
}

// In a missing folder the staging fails already, and that error must come back as it is, not as
// the message about no free name.
TEST_F(FolderTest, WriteUniqueStopsAtAFailureOtherThanATakenName) {
  auto r = WriteUnique(dir_ + "/fehlt/a.pdf", "x", ".blv-*.pdf", 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
  // A folder in the way of the first name is taken like a file.
  fs::create_directory(dir_ + "/b.pdf");
  auto b = WriteUnique(dir_ + "/b.pdf", "x", ".blv-*.pdf", 0600);
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(*b, dir_ + "/b (2).pdf");
}

// Shows the order of the sources and how they differ: an id is cleaned like a path, so "Anlage
// 2026/1" leaves "1", while a description is cleaned as a title and keeps "2026-17". The media
// type counts only when the cleaned name has no extension, so "daten.csv" stays despite its PDF
// type. In the hostile name the quote becomes "_" and the line break is dropped.
TEST(AttachmentNameTest, NameFromFileNameIdOrDescriptionWithAnExtension) {
  struct Case {
    const char* name;
    model::Attachment a;
    std::string want;
  };
  // The key is fixed, so the cases with nothing to go on must end in "Anhang-a1".
  auto att = [](std::string file, std::string id, std::string desc, std::string mime) {
    model::Attachment a;
    a.Key = "a1";
    a.Filename = std::move(file);
    a.ID = std::move(id);
    a.Description = std::move(desc);
    a.MimeType = std::move(mime);
    return a;
  };
  const Case cases[] = {
      {"file name", att("Stundenzettel.pdf", "ID-1", "Zettel", "application/pdf"), "Stundenzettel.pdf"},
      {"file name with folder", att("../../etc/passwd", "", "", "text/plain"), "passwd.txt"},
      {"id when no file name", att("", "Anlage 2026/1", "", "image/png"), "1.png"},
      {"description as a title", att("", "", "Lieferschein 2026/17", "application/pdf"),
       "Lieferschein 2026-17.pdf"},
      {"nothing: key and type", att("", "", "", "image/png"), "Anhang-a1.png"},
      {"nothing: unknown type", att("", "", "", "application/x-unbekannt"), "Anhang-a1.bin"},
      {"name without extension gets the type's", att("foto", "", "", "image/jpeg"), "foto.jpg"},
      {"name's own extension wins", att("daten.csv", "", "", "application/pdf"), "daten.csv"},
      {"reserved device name", att("CON", "", "", "text/xml"), "_CON.xml"},
      {"hostile name", att("a\"; filename=b.exe\r\n", "", "", "application/pdf"),
       "a_; filename=b.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(AttachmentName(c.a), c.want) << c.name;
}

// Case is ignored but the rest must match exactly: a parameter behind the type or an empty text
// gives ".bin".
TEST(ExtForMimeTest, KnownTypesInAnyCaseElseBin) {
  struct Case { std::string_view mime, ext; };
  const Case cases[] = {
      {"text/csv", ".csv"},
      {"text/xml", ".xml"},
      {"application/xml", ".xml"},
      {"text/plain", ".txt"},
      {"image/gif", ".gif"},
      {"image/png", ".png"},
      {"IMAGE/JPEG", ".jpg"},
      {"image/tiff", ".tif"},
      {"image/webp", ".webp"},
      {"Application/PDF", ".pdf"},
      {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
      {"application/octet-stream", ".bin"},
      {"image/png; name=x.png", ".bin"},
      {"", ".bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(extForMime(c.mime), c.ext) << c.mime;
}

}  // namespace
}  // namespace blv::app
