/*
 * Writes and reads side files in a fresh temporary folder for each test. Some tests go through
 * WriteMailOrigin and ReadMailOrigin together; others put raw content at the side file's path to
 * test the reader alone. The document itself is never created, since only its path matters.
 */
#include "nativehost/sidefile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace blv::nativehost {
namespace {

namespace fs = std::filesystem;

class SideFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and creates the folder
    // under the resulting name.
    std::string tmpl = (fs::temp_directory_path() / "blv-sidefile-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    doc_ = (dir_ / "Rechnung.pdf").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is closed at the end of the statement, so the content is complete on disk
  // before a reader opens it.
  void put(const std::string& content) { std::ofstream(SideFilePath(doc_), std::ios::binary) << content; }
  std::string content() {
    std::ifstream in(SideFilePath(doc_), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  std::string doc_;
};

TEST_F(SideFileTest, WrittenPrivatelyInMemberOrderAndReadBack) {
  MailOrigin o{"Anna Beispiel <anna@example.org>", "Rechnung 17 \"Juni\"", "2025-06-02T10:15:00+02:00"};
  auto w = WriteMailOrigin(doc_, o);
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  EXPECT_TRUE(*w);
  EXPECT_EQ(SideFilePath(doc_), doc_ + ".mail.json");
  // The text is compared byte for byte, which fixes the member order, the escaped quotes and the
  // absence of spaces.
  EXPECT_EQ(content(),
            R"({"from":"Anna Beispiel <anna@example.org>","subject":"Rechnung 17 \"Juni\"","date":"2025-06-02T10:15:00+02:00"})");
  struct stat st {};
  ASSERT_EQ(::stat(SideFilePath(doc_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An empty optional is unequal to any MailOrigin, so this fails as well when nothing could be
  // read.
  EXPECT_EQ(ReadMailOrigin(doc_), o);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SideFileTest, WrittenOnlyWithSenderOrSubject) {
  struct Case {
    MailOrigin o;
    bool written;
  };
  const Case cases[] = {
      {{"", "", "2025-06-02T10:15:00Z"}, false},
      {{"a@example.org", "", ""}, true},
      {{"", "Rechnung", ""}, true},
  };
  for (const Case& c : cases) {
    // Without this, the file of an earlier case could make the exists check below pass for the
    // wrong reason.
    fs::remove(SideFilePath(doc_));
    auto w = WriteMailOrigin(doc_, c.o);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(*w, c.written);
    EXPECT_EQ(fs::exists(SideFilePath(doc_)), c.written);
  }
}

TEST_F(SideFileTest, InvalidUTF8IsWrittenWithReplacementCharacters) {
  auto w = WriteMailOrigin(doc_, {"a\xFF@example.org", "x", ""});
  ASSERT_TRUE(w.has_value());
  // EF BF BD is U+FFFD in UTF-8, in place of the one invalid byte.
  EXPECT_EQ(ReadMailOrigin(doc_)->From, "a\xEF\xBF\xBD@example.org");
}

// n copies of the character c (UTF-8).
std::string repeat(std::string_view c, std::size_t n) {
  std::string s;
  s.reserve(c.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += c;
  return s;
}

// Sender, subject and date are cut to their first 1,000 characters, never inside a character, so
// that a side file stays far below the reader's limit of 1 MiB and is read back.
TEST_F(SideFileTest, LongMembersAreCutOnACharacterBoundary) {
  struct Case {
    MailOrigin written, read;
  };
  // The first case mixes characters of two and three bytes with control characters that JSON
  // escapes to six: 2000 + 3000 + 6000 bytes of text. The second has one text exactly at the limit
  // and one a single character above it. In the last, 5000 invalid bytes in a row become one
  // replacement character, so nothing is left to cut.
  const Case cases[] = {
      {{repeat("ä", 1 << 20), repeat("€", 700'000), repeat("\x01", 50'000)},
       {repeat("ä", 1000), repeat("€", 1000), repeat("\x01", 1000)}},
      {{repeat("a", 1000), repeat("😀", 1001), "2025-06-02T10:15:00Z"},
       {repeat("a", 1000), repeat("😀", 1000), "2025-06-02T10:15:00Z"}},
      {{"a@example.org", repeat("\xff", 5000), ""}, {"a@example.org", repeat("\xEF\xBF\xBD", 1), ""}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteMailOrigin(doc_, c.written).value());
    // The worst case for three texts is 18000 bytes, so this bound leaves room for the member
    // names and punctuation.
    EXPECT_LT(content().size(), 20'000u);
    EXPECT_EQ(ReadMailOrigin(doc_), c.read) << c.read.Subject.substr(0, 20);
  }
}

TEST_F(SideFileTest, ReadsMembersIgnoringLetterCaseAndUnknownOnes) {
  struct Case {
    std::string content;
    MailOrigin want;
  };
  // Missing members stay empty, and an unknown one may hold a list or a number. "from2" shows that
  // names must match in full, not just at the start.
  const Case cases[] = {
      {R"({"From":"a@example.org","SUBJECT":"Rechnung","extra":[1,2],"Date":""})", {"a@example.org", "Rechnung", ""}},
      {R"({"date":"2025-01-01","subject":"s"})", {"", "s", "2025-01-01"}},
      {R"({})", {}},
      {R"({"from":"x","from2":5})", {"x", "", ""}},
  };
  for (const Case& c : cases) {
    put(c.content);
    EXPECT_EQ(ReadMailOrigin(doc_), c.want) << c.content;
  }
}

TEST_F(SideFileTest, LeavesAloneWhatIsNoSideFile) {
  const char* contents[] = {
      R"(["from","subject"])",       // no object
      R"("from")",                   //
      R"({"from": 17})",             // a known member that is no text
      R"({"Subject": null})",        //
      R"({"from":"a", "date":{}})",  //
      R"({"from":"a")",              // broken JSON
      "",                            //
  };
  for (const char* c : contents) {
    put(c);
    // Each content is refused as a whole; the valid "from" beside a wrong "date" does not survive.
    EXPECT_FALSE(ReadMailOrigin(doc_).has_value()) << c;
  }
  // Larger than 1 MiB, though valid.
  put(R"({"from":")" + std::string(1 << 20, 'a') + R"("})");
  // The 1,048,576 letters and 11 bytes of JSON around them exceed the limit, so the size alone
  // decides.
  EXPECT_FALSE(ReadMailOrigin(doc_).has_value());
  // Absent.
  fs::remove(SideFilePath(doc_));
  EXPECT_FALSE(ReadMailOrigin(doc_).has_value());
  // A folder and a FIFO at the name: refused at once, never waited on.
  fs::create_directory(SideFilePath(doc_));
  // A folder can be opened for reading on Linux, so the check for a regular file is what refuses
  // it.
  EXPECT_FALSE(ReadMailOrigin(doc_).has_value());
  // mkfifo fails when the name exists, so the folder has to go first.
  fs::remove(SideFilePath(doc_));
  ASSERT_EQ(::mkfifo(SideFilePath(doc_).c_str(), 0600), 0);
  // No writer has the FIFO open, so an ordinary open for reading would block here. O_NONBLOCK lets
  // it return at once, and the check for a regular file then refuses it.
  EXPECT_FALSE(ReadMailOrigin(doc_).has_value());
}

TEST_F(SideFileTest, WriteFailsWhereTheFolderIsMissing) {
  // Sender and subject must be filled here: with both empty the call would return false before it
  // touched the disk. The missing folder is reported as an error, not created.
  auto w = WriteMailOrigin((dir_ / "gone" / "x.pdf").string(), {"a", "b", ""});
  EXPECT_FALSE(w.has_value());
}

}  // namespace
}  // namespace blv::nativehost
