// Saved mails unpacked into the inbox on a real core with a real register and the fixed clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "app/filenames.h"
#include "app/mail_fixture.h"
#include "app/test_support.h"
#include "nativehost/sidefile.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using testing::ReadText;
using testing::WriteText;
using testing::mailAttachment;

// The inbox folder of the fixed clock's day.
constexpr const char* kDay = "2025-03-10";

// Puts the inbox inside the fixture's own folder, so a test can look at what an expansion left on
// disk and build the expected paths from dir, the inbox name and kDay.
class MailInTest : public CoreFixture {
 protected:
  // The base set-up has to go first, since the inbox assignment dereferences core and builds on
  // dir.
  void SetUp() override {
    CoreFixture::SetUp();
    core->Inbox = dir / "Posteingang";
  }
  // Builds the path without creating the folder. The failure test depends on that: it checks that
  // the folder is still absent after mails that gave no file.
  std::string day() const { return dir / "Posteingang" + "/" + kDay; }
  // Writes a mail with a fixed subject and returns its path. The default sender and this subject
  // reappear word for word in the side file text the first test expects, so a change here has to
  // be made there too.
  std::string mail(const std::string& name, const std::vector<mailAttachment>& parts,
                   const std::string& from = "Buchhaltung <rechnung@example.com>") {
    return put(name, testing::EML(from, "Rechnung März", parts));
  }
};

// The mask drops the file type bits and keeps the permissions with the set-id and sticky bits, so
// a comparison with 0600 also fails on an extra special bit. If stat fails, the zeroed struct
// gives mode 0 beside the reported failure.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Only the two XML parts become files. The photo between them is left out without an error and
// without disturbing the order of the others.
TEST_F(MailInTest, TwoInvoicesAndAPhotoGiveTwoSavedFilesWithSideFiles) {
  const std::string inv1 = testing::RichInvoice(), inv2 = testing::DirectDebitInvoice();
  std::string m = mail("post.eml", {{"rechnung.xml", "application/xml", inv1},
                                    {"foto.jpg", "image/jpeg", "\xff\xd8\xff\xe0 not a real photo"},
                                    {"lastschrift.xml", "text/xml", inv2}});
  MailPaths got = core->ExpandMail(m);
  ASSERT_FALSE(got.Err) << got.Err->Message();
  ASSERT_EQ(got.Paths, (std::vector<std::string>{day() + "/rechnung.xml", day() + "/lastschrift.xml"}));
  EXPECT_EQ(ReadText(got.Paths[0]), inv1);
  EXPECT_EQ(ReadText(got.Paths[1]), inv2);
  EXPECT_EQ(modeOf(day()), 0700u);
  for (const auto& p : got.Paths) {
    EXPECT_EQ(modeOf(p), 0600u);
    EXPECT_EQ(modeOf(nativehost::SideFilePath(p)), 0600u);
    // Compared as exact text, so key order, the unescaped umlaut and the time offset all count.
    // The date is the mail's own, 7 March, while the folder is named after the clock's day, 10
    // March.
    EXPECT_EQ(ReadText(nativehost::SideFilePath(p)),
              R"({"from":"Buchhaltung <rechnung@example.com>","subject":"Rechnung März","date":"2025-03-07T09:15:00+01:00"})");
  }
  EXPECT_FALSE(fs::exists(day() + "/foto.jpg"));
}

// A subject of 2 MiB and a long sender: every side file keeps their first 1,000 characters and
// stays readable, far below the reader's limit.
TEST_F(MailInTest, LongSenderAndSubjectAreCutInEverySideFile) {
  std::string subject;
  for (int i = 0; i < (1 << 20); ++i) subject += "ü";
  const std::string from = std::string(5000, 'b') + "@example.com";
  std::string m = put("lang.eml", testing::EML(from, subject, {{"rechnung.xml", "application/xml", testing::RichInvoice()},
                                                               {"lastschrift.xml", "text/xml", testing::DirectDebitInvoice()}}));
  MailPaths got = core->ExpandMail(m);
  ASSERT_FALSE(got.Err) << got.Err->Message();
  ASSERT_EQ(got.Paths.size(), 2u);
  for (const auto& p : got.Paths) {
    // The kept text takes 2,000 bytes of subject and 1,000 of sender, so with keys and date a file
    // is a little over 3,000 bytes. An uncut subject alone would be 2 MiB.
    EXPECT_LT(fs::file_size(nativehost::SideFilePath(p)), 8'000u);
    auto origin = nativehost::ReadMailOrigin(p);
    ASSERT_TRUE(origin) << p;
    EXPECT_EQ(origin->Subject, subject.substr(0, 2000));  // 1,000 two-byte characters
    // The sender is plain ASCII, one byte per character, so the cut falls inside the run of "b"
    // and the domain is lost.
    EXPECT_EQ(origin->From, from.substr(0, 1000));
  }
}

// The number in the text counts the parts that could have been a document, not all parts: of
// a.xml, b.pdf and c.txt only the first two count, giving 2. A mail with no such part, whether it
// holds a photo or nothing, gets the other sentence.
TEST_F(MailInTest, FailureTextsNameTheMailAndCountTheCandidates) {
  struct row {
    std::string lang;
    std::vector<mailAttachment> parts;
    std::string want;
  } rows[] = {
      {"de", {{"notiz.xml", "application/xml", "<notiz>kein Beleg</notiz>"}},
       "leer.eml: Keiner der 1 Anhänge ist ein elektronischer Beleg"},
      {"de",
       {{"a.xml", "application/xml", "<a/>"}, {"b.pdf", "application/pdf", "%PDF-kaputt"}, {"c.txt", "text/plain", "x"}},
       "leer.eml: Keiner der 2 Anhänge ist ein elektronischer Beleg"},
      {"de", {{"foto.jpg", "image/jpeg", "jpeg"}}, "leer.eml: Die E-Mail enthält keine XML-, PDF- oder ZIP-Anhänge"},
      {"en", {{"notiz.xml", "application/xml", "<notiz/>"}},
       "leer.eml: None of the 1 attachments is an electronic document"},
      {"en", {}, "leer.eml: The e-mail has no XML, PDF or ZIP attachments"},
  };
  for (const auto& r : rows) {
    // Set before the expansion, because the expected sentence depends on the language while the
    // mail name in front of it does not.
    setLanguage(r.lang);
    MailPaths got = core->ExpandMail(mail("leer.eml", r.parts));
    EXPECT_TRUE(got.Paths.empty());
    ASSERT_TRUE(got.Err) << r.want;
    EXPECT_EQ(got.Err->Message(), r.want);
  }
  // Checked after the whole table: none of the failed expansions may leave even an empty day
  // folder behind.
  EXPECT_FALSE(fs::exists(day()));
}

// A name already taken is settled by content: equal bytes give back the existing path, different
// bytes move on to "rechnung (2).xml".
TEST_F(MailInTest, TheSameMailTwiceReusesItsFilesAndAnotherFileTakesTheNextName) {
  std::string m = mail("post.eml", {{"rechnung.xml", "application/xml", testing::RichInvoice()}});
  MailPaths first = core->ExpandMail(m);
  ASSERT_FALSE(first.Err);
  const std::string side = nativehost::SideFilePath(first.Paths[0]);
  fs::remove(side);  // as recording the document does

  MailPaths again = core->ExpandMail(m);
  ASSERT_FALSE(again.Err);
  // The side file was removed before this call, so the reuse cannot hang on it; the saved document
  // alone decides.
  EXPECT_EQ(again.Paths, first.Paths);
  EXPECT_FALSE(fs::exists(side)) << "no new side file for a reused file";

  std::string other = mail("andere.eml", {{"rechnung.xml", "application/xml", testing::CreditNote()}});
  MailPaths second = core->ExpandMail(other);
  ASSERT_FALSE(second.Err);
  ASSERT_EQ(second.Paths, std::vector<std::string>{day() + "/rechnung (2).xml"});
  EXPECT_EQ(ReadText(second.Paths[0]), testing::CreditNote());
  // The first file must still hold its own bytes, which shows that the second mail took a new name
  // instead of overwriting.
  EXPECT_EQ(ReadText(first.Paths[0]), testing::RichInvoice());
  EXPECT_TRUE(fs::exists(nativehost::SideFilePath(second.Paths[0])));
}

// Folder parts are dropped for both kinds of slash, forbidden characters are replaced one for one,
// and a Windows device name gets an underscore in front. In "Re<ch>nung|1?.xml" four characters
// change, giving "Re_ch_nung_1_.xml".
TEST_F(MailInTest, AttachmentNamesFromOutsideLandCleanedInTheDayFolder) {
  struct row {
    std::string name, want;
  } rows[] = {
      {"../../x.xml", "x.xml"},
      {"..\\..\\y.xml", "y.xml"},
      {"/etc/z.xml", "z.xml"},
      {"Re<ch>nung|1?.xml", "Re_ch_nung_1_.xml"},
      {"CON.xml", "_CON.xml"},
  };
  // Each row sends the same invoice bytes, but the cleaned names all differ, so no row gets a
  // "(2)" or reuses the file of another.
  for (const auto& r : rows) {
    MailPaths got = core->ExpandMail(mail("feind.eml", {{r.name, "application/xml", testing::RichInvoice()}}));
    ASSERT_FALSE(got.Err) << r.name << ": " << got.Err->Message();
    EXPECT_EQ(got.Paths, std::vector<std::string>{day() + "/" + r.want}) << r.name;
  }
  // Two steps up from the day folder lead past the inbox to dir, so this is where "../../x.xml"
  // would land if the name were used as sent.
  EXPECT_FALSE(fs::exists(dir / "x.xml"));
  EXPECT_FALSE(fs::exists("/etc/z.xml.mail.json"));
  // The fallback for a name that cleans to nothing; a candidate always keeps its extension's letters.
  EXPECT_EQ(SanitizeFileName("...", "Beleg.xml"), "Beleg.xml");
  // The leading dot goes, but "xml" remains, so the result is not empty and the fallback is not
  // taken.
  EXPECT_EQ(SanitizeFileName(".xml", "Beleg.xml"), "xml");
}

TEST_F(MailInTest, AMailAboveTwoHundredMebibytesIsRefusedBeforeItIsRead) {
  const std::string big = dir / "gross.eml";
  WriteText(big, "");
  // Lengthens the empty file to 210 MiB without writing data, so the test gets a size over the
  // limit at little cost.
  ASSERT_EQ(::truncate(big.c_str(), 210LL << 20), 0);
  MailPaths got = core->ExpandMail(big);
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err->Message(), "gross.eml ist zu groß");
}

// Opening a pipe for reading normally blocks until a writer appears. No writer comes here, so an
// expansion that simply opened the path would hang the test instead of failing it.
TEST_F(MailInTest, AFifoNamedLikeAMailIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir / "rohr.eml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  MailPaths got = core->ExpandMail(fifo);
  EXPECT_TRUE(got.Err);
  EXPECT_TRUE(got.Paths.empty());
}

TEST_F(MailInTest, MissingMailIsReportedByName) {
  MailPaths got = core->ExpandMail(dir / "fehlt.eml");
  ASSERT_TRUE(got.Err);
  // The text gives the bare file name, without the folder that was passed in.
  EXPECT_EQ(got.Err->Message(), "Die Datei fehlt.eml wurde nicht gefunden.");
}

// Upper-case ".EML" and ".msg" count as mails too. The other paths pass through unopened as far as
// the result shows: z.pdf holds just "egal" and still stays in the list.
TEST_F(MailInTest, APathListKeepsItsOrderWithMailsReplacedAndErrorsCollected) {
  std::string a = put("a.xml", testing::RichInvoice());
  std::string m = mail("post.EML", {{"r1.xml", "application/xml", testing::CreditNote()},
                                    {"r2.xml", "application/xml", testing::CorrectedInvoice()}});
  std::string bad = mail("leer.msg", {});
  std::string z = put("z.pdf", "egal");
  ExpandedPaths got = core->ExpandPaths({m, a, bad, z});
  // The mail's two attachments stand where the mail stood, the failed mail leaves no gap, and its
  // error goes to Errors while the paths after it are still handled.
  EXPECT_EQ(got.Paths, (std::vector<std::string>{day() + "/r1.xml", day() + "/r2.xml", a, z}));
  ASSERT_EQ(got.Errors.size(), 1u);
  EXPECT_TRUE(got.Errors[0].Message().starts_with("leer.msg: ")) << got.Errors[0].Message();
}

// Two expansions at once, each mail carrying its own "rechnung.xml": two files, each with its own
// bytes and side file. Also run under the ThreadSanitizer build.
TEST_F(MailInTest, ConcurrencyTwoMailsWithOneNameGiveTwoFiles) {
  // The two senders differ so that the side files can be told apart below and a mixed-up pair
  // would show.
  std::string m1 = mail("eins.eml", {{"rechnung.xml", "application/xml", testing::RichInvoice()}},
                        "eins@example.com");
  std::string m2 = mail("zwei.eml", {{"rechnung.xml", "application/xml", testing::CreditNote()}},
                        "zwei@example.com");
  for (int round = 0; round < 5; ++round) {
    // Without clearing the inbox, later rounds would find both files and reuse them, and the
    // contest for the first free name would take place just once.
    fs::remove_all(dir / "Posteingang");
    MailPaths r1, r2;
    {
      std::jthread t1([&] { r1 = core->ExpandMail(m1); });
      std::jthread t2([&] { r2 = core->ExpandMail(m2); });
    }
    ASSERT_FALSE(r1.Err);
    ASSERT_FALSE(r2.Err);
    ASSERT_EQ(r1.Paths.size(), 1u);
    ASSERT_EQ(r2.Paths.size(), 1u);
    // Which mail gets the plain name depends on timing, so the test asks just for two different
    // paths.
    EXPECT_NE(r1.Paths[0], r2.Paths[0]);
    EXPECT_EQ(ReadText(r1.Paths[0]), testing::RichInvoice());
    EXPECT_EQ(ReadText(r2.Paths[0]), testing::CreditNote());
    EXPECT_EQ(nativehost::ReadMailOrigin(r1.Paths[0])->From, "eins@example.com");
    EXPECT_EQ(nativehost::ReadMailOrigin(r2.Paths[0])->From, "zwei@example.com");
  }
}

}  // namespace
}  // namespace blv::app
