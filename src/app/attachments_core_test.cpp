/*
 * Runs the attachment, link and compare methods of Core on documents opened from files, and checks
 * the written files, error texts, revisions and the links kept in Register. The fixture opens the
 * test invoice before each test and makes sure that its id is "d1", which the tests then use
 * literally. Most tests are tables of calls with the expected outcome. The rows of the link table
 * build on one another, so their order matters, while the save, copy and compare rows stand alone.
 * Expected texts are German until a test switches the language.
 */
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <regex>

#include "app/attachments.h"
#include "app/test_support.h"
#include "base/atomic_file.h"
#include "i18n/i18n.h"
#include "testsupport/scoped_env.h"

namespace blv::app::testing {
namespace {

// The invoice with a PNG "foto.png" (A1, linked by the document to line "1"), a reference only
// (A2), "rechnung.exe" (A3), an unnamed "application/octet-stream" attachment (A4), a PDF (A5)
// and hostile ones (A6..A9); lines "1", "1.1" and one without id.
std::string attachmentInvoice() { return ReadText(fs::path(BLV_TESTDATA_DIR) / "app/attachments.xml"); }

// lstat reports on a link itself, not on its target. The zeroed struct makes a missing file yield
// mode 0, which fails the comparisons instead of reading garbage. The mask drops the file type and
// keeps the permission, set-id and sticky bits.
mode_t modeOf(const std::string& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// "ok", "none" (the file system keeps no user attributes) or what the mark holds.
std::string zoneMark(const std::string& path) {
  // The expected mark has 26 bytes. A value longer than the buffer makes getxattr fail with ERANGE
  // and is then reported as "missing".
  char buf[64];
  ssize_t n = ::getxattr(path.c_str(), "user.Zone.Identifier", buf, sizeof buf);
  // Keeps a file system that cannot hold the mark, which the tests accept, apart from a file that
  // was left unmarked, which fails them.
  if (n < 0) return errno == ENOTSUP ? "none" : "missing";
  // The attribute value has no terminating zero, so its length must come from n.
  std::string got(buf, static_cast<std::size_t>(n));
  return got == "[ZoneTransfer]\r\nZoneId=3\r\n" ? "ok" : got;
}

// Takes the first line with this id, sub-lines included. An empty result means either no such line
// or a line without attachments.
std::vector<std::string> keysOf(const model::Document& d, std::string_view id) {
  for (const model::Line* l : d.AllLines()) {
    if (l->ID == id) return l->AttachmentKeys;
  }
  return {};
}

class AttachmentCoreTest : public CoreFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first, since core and dir are used right after it.
    CoreFixture::SetUp();
    // Sends the copies below the test's own folder, so AttachmentTempFile does not fall back to
    // the user's runtime folder.
    core->TempDir = dir / "kopien";
    path = put("anhaenge.xml", attachmentInvoice());
    auto i = core->Open(path);
    ASSERT_TRUE(i.has_value()) << i.error().Message();
    // The tests below name the document "d1" literally, so a change in numbering should stop here
    // and not as a puzzling failure later.
    ASSERT_EQ(i->ID, "d1");
  }
  std::string path;
};

TEST_F(AttachmentCoreTest, AttachmentsFoundSavedAndCopied) {
  using Check = std::function<void(const std::string& name)>;
  struct Case {
    const char* name;
    std::function<Result<std::string>()> run;  // the path written, or the error
    std::string error;                         // the expected message; empty: success
    Check check;
  };
  // Returns a closure, so the call runs when its case is reached and not while the table is built.
  // key and to are captured by value because they are gone by then. Returning the path gives save
  // and copy the same signature.
  auto save = [&](const char* key, const std::string& to) {
    return [&, key, to]() -> Result<std::string> {
      auto r = core->SaveAttachment("d1", key, to);
      if (!r) return Fail(r.error());
      return to;
    };
  };
  auto copy = [&](const char* id, const char* key) {
    return [&, id, key] { return core->AttachmentTempFile(id, key); };
  };
  const std::string reference = "der Anhang ist nur ein Verweis und enthält keine Daten";
  const std::string notOpenable = ErrNotOpenable().Message();
  // Takes the expected bytes from the open document, so the test data can change without a
  // constant here going stale.
  auto bytesOf = [&](const char* key) { return *core->Attachment("d1", key).value()->Data; };
  std::string picked = dir / "gewaehlt.png";
  // The old content is far longer than the 75 bytes of the PNG, so writing over it without cutting
  // it off would leave a tail and fail the comparison.
  WriteText(picked, std::string(4096, 'x'));
  const Case cases[] = {
      {"save a PNG over the picked file", save("A1", picked), "",
       [&](const std::string& p) {
         EXPECT_EQ(ReadText(p), bytesOf("A1"));
         // Only the owner's read and write bits are compared, as the group and world bits depend
         // on the umask of the run.
         EXPECT_EQ(modeOf(p) & 0600, 0600u);
         std::string mark = zoneMark(p);
         EXPECT_TRUE(mark == "ok" || mark == "none") << mark;
       }},
      {"save a reference only", save("A2", dir / "verweis.pdf"), reference,
       [&](const std::string&) { EXPECT_FALSE(fs::exists(dir / "verweis.pdf")); }},
      {"save an unknown key", save("A99", dir / "fehlt.bin"), "nicht gefunden", {}},
      {"copy a PDF", copy("d1", "A5"), "",
       [&](const std::string& p) {
         EXPECT_TRUE(std::regex_match(p, std::regex(dir / "kopien/[0-9a-f]{12}/lieferschein\\.pdf"))) << p;
         EXPECT_EQ(ReadText(p), bytesOf("A5"));
         EXPECT_EQ(modeOf(p), 0600u);
         EXPECT_EQ(modeOf(fs::path(p).parent_path()), 0700u);
         EXPECT_EQ(modeOf(dir / "kopien"), 0700u);
         std::string mark = zoneMark(p);
         EXPECT_TRUE(mark == "ok" || mark == "none") << mark;
       }},
      {"copy a PNG", copy("d1", "A1"), "",
       [&](const std::string& p) { EXPECT_EQ(fs::path(p).filename(), "foto.png"); }},
      {"copy rechnung.exe", copy("d1", "A3"), notOpenable, {}},
      {"copy an unnamed attachment named .bin", copy("d1", "A4"), notOpenable, {}},
      {"copy an HTML page", copy("d1", "A6"), notOpenable, {}},
      {"copy a reference only", copy("d1", "A2"), reference, {}},
      {"copy of a closed document", copy("d7", "A1"), "nicht gefunden", {}},
  };
  // A check also runs after an expected failure. It then gets no path and must know for itself
  // which file to look for, as the reference case does with "verweis.pdf".
  for (const Case& c : cases) {
    auto r = c.run();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
      if (c.check) c.check(*r);
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
      if (c.check) c.check("");
    }
  }
  // The table compares texts. These lines check the identity of the errors, which callers can test
  // with Is in any language.
  EXPECT_TRUE(core->AttachmentTempFile("d1", "A3").error().Is(ErrNotOpenable()));
  EXPECT_TRUE(core->Attachment("d1", "A99").error().Is(ErrNotFound()));
  EXPECT_TRUE(core->Attachment("d2", "A1").error().Is(ErrNotFound()));
}

TEST_F(AttachmentCoreTest, AttachmentSharesTheBytesOfTheOpenDocument) {
  auto a = core->Attachment("d1", "A1");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)->Filename, "foto.png");
  {
    // The inner scope drops this snapshot before Close, so that afterwards a is what keeps the
    // document alive in this test.
    auto snap = core->get("d1");
    ASSERT_TRUE(snap.has_value());
    // Compares addresses, not content: an equal copy of the bytes would fail.
    EXPECT_EQ((*a)->Data->data(), snap->doc->Attachments[0].Data->data());
  }
  // The record keeps its document alive after the document is closed.
  core->Close("d1");
  EXPECT_EQ((*a)->Data->size(), 75u);
  // Skips the first byte of the PNG signature, 0x89, which is not ASCII; the three letters follow
  // it.
  EXPECT_EQ((*a)->Data->substr(1, 3), "PNG");
}

TEST_F(AttachmentCoreTest, DefaultCopyFolderIsThePrivateRuntimeFolder) {
  std::string runtime = dir / "laufzeit";
  // The mode of a new folder depends on the umask, so it is set to 0700 explicitly afterwards.
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
  // Undoes the fixture's setting: AttachmentTempFile asks for the runtime folder only when TempDir
  // is empty.
  core->TempDir.clear();
  auto p = core->AttachmentTempFile("d1", "A5");
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  // rfind with position 0 can match at the start only, which makes this a prefix test.
  EXPECT_EQ(p->rfind(runtime + "/Belvaro/", 0), 0u) << *p;
  EXPECT_EQ(modeOf(runtime + "/Belvaro"), 0700u);
}

TEST_F(AttachmentCoreTest, LinksSetByHandComeAndGoAndReturnOnReopening) {
  struct Step {
    const char* name;
    const char* key;
    const char* line;
    bool add;
    std::string error;  // empty: success
    int64_t rev;        // the revision after the step
    std::vector<std::string> a2Lines, keys1, keys11;
    std::vector<std::pair<std::string, std::string>> stored;
  };
  using V = std::vector<std::string>;
  using S = std::vector<std::pair<std::string, std::string>>;
  const std::string noLine = "Anhang oder Position nicht gefunden (Positionen ohne Kennung lassen sich nicht zuordnen)";
  const std::string onlyManual = "nur von Hand gesetzte Zuordnungen lassen sich lösen";
  // Each row gives the whole state after its step. The revision starts at 1 and stays there
  // through two refusals, then goes to 2, to 3 for the repeated link, which counts although no
  // list changes, and to 4. The refused removal leaves 4, and the last step makes 5.
  const Step steps[] = {
      {"line without id", "A2", "", true, noLine, 1, {}, {"A1"}, {}, {}},
      {"unknown attachment", "A42", "1", true, noLine, 1, {}, {"A1"}, {}, {}},
      {"link to a sub-line", "A2", "1.1", true, "", 2, {"1.1"}, {"A1"}, {"A2"}, {{"A2", "1.1"}}},
      {"same link again", "A2", "1.1", true, "", 3, {"1.1"}, {"A1"}, {"A2"}, {{"A2", "1.1"}}},
      {"link to line 1", "A2", "1", true, "", 4, {"1.1", "1"}, {"A1", "A2"}, {"A2"}, S{{"A2", "1.1"}, {"A2", "1"}}},
      {"document link cannot be removed", "A1", "1", false, onlyManual, 4, {"1.1", "1"}, {"A1", "A2"}, {"A2"},
       S{{"A2", "1.1"}, {"A2", "1"}}},
      {"hand-set link removed", "A2", "1.1", false, "", 5, {"1"}, {"A1", "A2"}, {}, S{{"A2", "1"}}},
  };
  for (const Step& s : steps) {
    auto r = core->LinkAttachment({}, "d1", s.key, s.line, s.add);
    if (s.error.empty()) {
      ASSERT_TRUE(r.has_value()) << s.name << ": " << r.error().Message();
      EXPECT_FALSE(r->Err.has_value()) << s.name;
      EXPECT_EQ(r->Info.Rev, s.rev) << s.name;
    } else {
      ASSERT_FALSE(r.has_value()) << s.name;
      EXPECT_EQ(r.error().Message(), s.error) << s.name;
    }
    auto snap = core->get("d1");
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->rev, s.rev) << s.name;
    EXPECT_EQ(snap->doc->Attachments[1].LineIDs, s.a2Lines) << s.name;
    // The document itself links nothing to A2, so its Manual and LineIDs must stay equal
    // throughout.
    EXPECT_EQ(snap->doc->Attachments[1].Manual, s.a2Lines) << s.name;
    EXPECT_EQ(keysOf(*snap->doc, "1"), s.keys1) << s.name;
    EXPECT_EQ(keysOf(*snap->doc, "1.1"), s.keys11) << s.name;
    auto links = core->Register->Links({}, snap->fp);
    ASSERT_TRUE(links.has_value());
    S stored, want = s.stored;
    for (const auto& l : *links) stored.emplace_back(l.AttKey, l.LineID);
    // Both sides are sorted because the order in which Register returns links does not matter
    // here.
    std::sort(stored.begin(), stored.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(stored, want) << s.name;
  }
  // Closed and opened again, the document shows the stored link; so does a later run.
  core->Close("d1");
  auto again = core->Open(path);
  ASSERT_TRUE(again.has_value());
  // Reopening gives a new id, so the test uses the returned one; the last line shows that "d1"
  // stays closed.
  auto snap = core->get(again->ID);
  EXPECT_EQ(snap->doc->Attachments[1].LineIDs, (V{"1"}));
  EXPECT_EQ(snap->doc->Attachments[1].Manual, (V{"1"}));
  EXPECT_EQ(keysOf(*snap->doc, "1"), (V{"A1", "A2"}));
  EXPECT_TRUE(core->LinkAttachment({}, "d1", "A2", "1", true).error().Is(ErrNotFound()));
}

TEST_F(AttachmentCoreTest, LinkKeptOnTheDocumentWhenTheRegisterRefusesIt) {
  auto snap = core->get("d1");
  // A closed register makes SetLink fail while the pointer is still set, so LinkAttachment goes
  // past its check and meets the error.
  ASSERT_TRUE(core->Register->Close().has_value());
  auto r = core->LinkAttachment({}, "d1", "A2", "1", true);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_TRUE(r->Err.has_value());
  // The revision rose from 1 to 2 although the link could not be stored.
  EXPECT_EQ(r->Info.Rev, 2);
  EXPECT_EQ(core->get("d1")->doc->Attachments[1].LineIDs, std::vector<std::string>{"1"});
  // The snapshot taken before the change still shows the document before it.
  EXPECT_TRUE(snap->doc->Attachments[1].LineIDs.empty());
}

TEST_F(AttachmentCoreTest, CompareNeedsTwoOpenDocuments) {
  // This is the second document opened in the test, hence "d2" in the table below.
  auto other = core->Open(put("rechnung.xml", RichInvoice()));
  ASSERT_TRUE(other.has_value());
  struct Case {
    const char* a;
    const char* b;
    std::string error;
  };
  // The last row shows the order of the checks: "d9" equals "d9", but the failed lookup is
  // reported first.
  const Case cases[] = {
      {"d1", "d2", ""},
      {"d1", "d1", "bitte zwei verschiedene Belege wählen"},
      {"d1", "d9", "nicht gefunden"},
      {"d9", "d9", "nicht gefunden"},
  };
  for (const Case& c : cases) {
    auto r = core->Compare(c.a, c.b);
    EXPECT_EQ(r.has_value(), c.error.empty()) << c.a << " " << c.b;
    if (!r) {
      EXPECT_EQ(r.error().Message(), c.error) << c.a << " " << c.b;
    }
  }
  // The same refusals must now come in English, without opening the documents again.
  setLanguage("en");
  EXPECT_EQ(core->Compare("d1", "d1").error().Message(), "please choose two different documents");
  EXPECT_EQ(core->LinkAttachment({}, "d1", "A2", "", true).error().Message(),
            "Attachment or line not found (lines without an ID cannot be assigned)");
  EXPECT_EQ(core->LinkAttachment({}, "d1", "A1", "1", false).error().Message(),
            "only manually set assignments can be removed");
  EXPECT_EQ(core->SaveAttachment("d1", "A2", dir / "x").error().Message(),
            "the attachment is only a reference and contains no data");
}

}  // namespace
}  // namespace blv::app::testing
