/*
 * Checks the helpers behind the message loop directly, without descriptors or a started program:
 * name cleaning, the type check, numbered storing, the reply's JSON and the answers to malformed
 * messages. Only the storing test touches the disk, in a temporary folder of its own.
 */
#include "nativehost/host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testsupport/temp_dir.h"

namespace blv::nativehost {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string transmitted;
  std::string saved;
};

// GoogleTest finds this by its name and argument type. A failed case then shows the transmitted
// name with its control bytes escaped.
void PrintTo(const NameCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.transmitted); }

class SafeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNames, BecomeOneSafeFileName) {
  EXPECT_EQ(SafeName(GetParam().transmitted), GetParam().saved);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The NUL case passes its length of 7, as the string would otherwise end after "a". The literal
// with \xDF is split because the "e" after it would be read as another hex digit; its two invalid
// bytes become one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Hostile, SafeNames,
    ::testing::Values(NameCase{"..\\..\\Rechnung.pdf", "Rechnung.pdf"}, NameCase{"../../x.xml", "x.xml"},
                      NameCase{"/etc/x.pdf", "x.pdf"}, NameCase{"CON.xml", "_CON.xml"}, NameCase{"lpt3.PDF", "_lpt3.PDF"},
                      NameCase{"CONSOLE.xml", "CONSOLE.xml"}, NameCase{"a:b.pdf", "a_b.pdf"},
                      NameCase{"<>\"|?*.pdf", "______.pdf"}, NameCase{" . . ", "Anhang"}, NameCase{"", "Anhang"},
                      NameCase{std::string("a\0b.pdf", 7), "a_b.pdf"}, NameCase{"a\tb\x7f.pdf", "a_b_.pdf"},
                      NameCase{"\u202Efdp.exe\u202C.pdf", "fdp.exe.pdf"}, NameCase{"a\u200Bb.pdf", "ab.pdf"},
                      NameCase{"Gr\xFC\xDF" "e.pdf", "Gr\uFFFDe.pdf"}, NameCase{"Über ü.xml", "Über ü.xml"},
                      NameCase{" .Rechnung.pdf. ", "Rechnung.pdf"}));

TEST(SafeName, LongNamesKeepTheirExtensionWithinCharactersAndBytes) {
  EXPECT_EQ(SafeName(repeat("a", 200) + ".pdf"), repeat("a", 116) + ".pdf");
  // Four-byte characters: 120 characters would be 468 bytes; the byte cap keeps 239 at most.
  const std::string cut = SafeName(repeat("\U0001F600", 300) + ".pdf");
  // The character limit first leaves 116 of the 300, then the byte limit leaves 58: 58 * 4 + 4 =
  // 236 bytes.
  EXPECT_EQ(cut, repeat("\U0001F600", 58) + ".pdf");
  EXPECT_LE(cut.size(), kMaxNameBytes);
  // An extension that alone is too long is cut with the name and then refused.
  const std::string longExt = SafeName("a." + repeat("x", 130));
  // The extension has 131 characters, more than the limit, so the whole name is cut to 120: "a."
  // and 118 times "x".
  EXPECT_EQ(longExt, "a." + repeat("x", 118));
  EXPECT_FALSE(internal::allowed(longExt));
}

TEST(Allowed, OnlyXmlPdfAndZipInAnyCase) {
  // Only the last extension counts, so "x.tar.zip" passes and "a.pdf.exe" below does not.
  for (const char* ok : {"a.xml", "a.PDF", "a.Zip", "x.tar.zip"}) EXPECT_TRUE(internal::allowed(ok)) << ok;
  for (const char* no : {"a.txt", "Anhang", "a.pdf.exe", "a.pdf/b", ".pdfx"}) EXPECT_FALSE(internal::allowed(no)) << no;
}

TEST(WriteUnique, NumbersTakenNamesAndGivesUpAfter999) {
  testsupport::TempDir dir("blv-unique");
  const std::string folder = dir.path().string();
  auto first = internal::writeUnique(folder, "a.pdf", "1");
  auto second = internal::writeUnique(folder, "a.pdf", "2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, folder + "/a (2).pdf");
  struct stat st {};
  ASSERT_EQ(::stat(second->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Each temporary stream creates an empty file and closes it at once. With the two files above,
  // all 999 names are then taken.
  for (int n = 3; n <= 999; ++n) std::ofstream(folder + "/a (" + std::to_string(n) + ").pdf");
  auto full = internal::writeUnique(folder, "a.pdf", "x");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Message(), "zu viele gleichnamige Dateien");
  // Nothing is left behind, not even the staged copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 999);
}

TEST(Encode, KeepsTheMemberOrderLeavesOutEmptyOnesAndReplacesInvalidText) {
  Response r;
  // "ok" and "app" appear even when false; only empty texts and lists are left out.
  EXPECT_EQ(Encode(r), R"({"ok":false,"app":false})");
  r = {true, "Fehler \xFF", "1.0.0", true, {"/a"}, "/in"};
  EXPECT_EQ(Encode(r), "{\"ok\":true,\"error\":\"Fehler \uFFFD\",\"version\":\"1.0.0\",\"app\":true,\"files\":[\"/a\"],"
                       "\"inbox\":\"/in\"}");
}

TEST(Handle, NeverThrowsOnAnyShape) {
  // AppPath, Launch and Now stay empty, and the inbox is only a name.
  Host h;
  h.Inbox = "/nonexistent-inbox";
  // No message here names a known action, so OK must stay false whether decoding fails or an empty
  // action is reported as unknown.
  for (const char* m : {"", "{", "null", "1e999999", R"({"files":null,"action":null})", "\xFF"}) {
    Response r = h.Handle(m);
    EXPECT_FALSE(r.OK) << m;
  }
}

}  // namespace
}  // namespace blv::nativehost
