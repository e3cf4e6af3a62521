/*
 * Tests the attachment functions without a Core: the check of file types, the editing of links on
 * a document built in memory, and the writing of files below a temporary folder. Each link case
 * starts from a new fixture, applies its steps and compares the lists on both the attachment and
 * the line side. The file tests look at content, mode and zone mark, and at what a refused call
 * leaves behind. The language is shared between tests, so those that switch to English go back to
 * German, which the other expected texts need.
 */
#include "app/attachments.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "i18n/i18n.h"

namespace blv::app {
namespace {

TEST(OpenableTest, OnlyListedExtensionsInAnyCase) {
  struct Case {
    const char* name;
    bool openable;
  };
  // The last extension decides, so "rechnung.pdf.exe" is refused. A dot in a folder name does not
  // count, as in "ordner.pdf/ohne", while the bare name ".pdf" counts as an extension and passes.
  const Case cases[] = {
      {"rechnung.pdf", true},   {"FOTO.PNG", true},       {"scan.Jpeg", true},
      {"tabelle.xlsx", true},   {"brief.odt", true},      {"notiz.rtf", true},
      {"daten.csv", true},      {"bild.tiff", true},      {"rechnung.exe", false},
      {"Anhang-a1.bin", false}, {"seite.html", false},    {"bild.svg", false},
      {"rechnung.pdf.exe", false}, {"ohne", false},       {"ordner.pdf/ohne", false},
      {"skript.js", false},     {".pdf", true},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Openable(c.name), c.openable) << c.name;
}

TEST(OpenableTest, RefusalIsTranslatedWhenRead) {
  // Callers may add context to the refusal, so Is must still find the sentinel inside a wrapping
  // error.
  Error wrapped = i18n::Errorf("%w", {ErrNotOpenable()});
  EXPECT_TRUE(wrapped.Is(ErrNotOpenable()));
  i18n::SetUI("de");
  // The same object is read in German and then in English, which would fail if its text were fixed
  // at first use.
  EXPECT_EQ(ErrNotOpenable().Message(),
            "dieser Dateityp wird aus Sicherheitsgründen nicht direkt geöffnet – bitte „Speichern unter …“ verwenden");
  i18n::SetUI("en");
  EXPECT_EQ(ErrNotOpenable().Message(),
            "for security reasons this file type is not opened directly – please use “Save as …”");
  i18n::SetUI("de");
}

// A document with attachment "a1" linked by the document to line "1", attachment "a2" unlinked,
// lines "1" with sub-line "1.1", a line without id, and a second line "1" at the end.
model::Document linkFixture() {
  model::Document d;
  model::Attachment a1;
  a1.Key = "a1";
  // A link made by the document stands in LineIDs here and in AttachmentKeys of the line below,
  // with Manual left empty. That empty Manual is what makes it not removable.
  a1.LineIDs = {"1"};
  model::Attachment a2;
  a2.Key = "a2";
  d.Attachments = {a1, a2};
  model::Line l1;
  l1.ID = "1";
  l1.AttachmentKeys = {"a1"};
  model::Line sub;
  sub.ID = "1.1";
  // Assigning copies the line, so sub must be complete before this point, just as l1 must be
  // before it goes into d.Lines.
  l1.Sub = {sub};
  model::Line noID;
  model::Line again;
  // The id is "9", so ids are unique in the fixture. LastMatchingAttachmentAndLineWin renames this
  // line to "1" when it needs a duplicate.
  again.ID = "9";
  d.Lines = {l1, noID, again};
  return d;
}

// One call of linkAttachment with the value it must return.
struct Step {
  const char* key;
  const char* line;
  bool add;
  bool result;
};

// Returns the keys of the first line with this id, so it cannot tell two lines of the same id
// apart; the test with duplicates reads d.Lines directly.
std::vector<std::string> keysOf(const model::Document& d, std::string_view id) {
  for (const model::Line* l : d.AllLines()) {
    if (l->ID == id) return l->AttachmentKeys;
  }
  return {};
}

TEST(LinkAttachmentTest, HandSetLinksComeAndGoDocumentLinksStay) {
  using V = std::vector<std::string>;
  // The lists describe the state after the last step, and the return values are checked step by
  // step.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    V a1Lines, a1Manual, a2Lines, a2Manual, keys1, keys11;
  };
  // In the case that removes twice, the first removal empties Manual of a2, so the second finds no
  // hand-set link and returns false. Refused steps must leave all lists as the fixture made them.
  const Case cases[] = {
      {"link to a sub-line", {{"a2", "1.1", true, true}}, {"1"}, {}, {"1.1"}, {"1.1"}, {"a1"}, {"a2"}},
      {"twice: second changes nothing",
       {{"a2", "1.1", true, true}, {"a2", "1.1", true, true}},
       {"1"}, {}, {"1.1"}, {"1.1"}, {"a1"}, {"a2"}},
      {"existing document link: true, unchanged", {{"a1", "1", true, true}}, {"1"}, {}, {}, {}, {"a1"}, {}},
      {"line without id", {{"a2", "", true, false}}, {"1"}, {}, {}, {}, {"a1"}, {}},
      {"unknown line", {{"a2", "7", true, false}}, {"1"}, {}, {}, {}, {"a1"}, {}},
      {"unknown attachment", {{"a9", "1", true, false}}, {"1"}, {}, {}, {}, {"a1"}, {}},
      {"document link cannot be removed", {{"a1", "1", false, false}}, {"1"}, {}, {}, {}, {"a1"}, {}},
      {"hand-set link removed everywhere",
       {{"a2", "1", true, true}, {"a2", "1", false, true}},
       {"1"}, {}, {}, {}, {"a1"}, {}},
      {"removing twice fails the second time",
       {{"a2", "1.1", true, true}, {"a2", "1.1", false, true}, {"a2", "1.1", false, false}},
       {"1"}, {}, {}, {}, {"a1"}, {}},
      {"second attachment on a line with one", {{"a2", "1", true, true}}, {"1"}, {}, {"1"}, {"1"}, {"a1", "a2"}, {}},
  };
  for (const auto& c : cases) {
    // A new document for each case keeps links from leaking into the next one.
    model::Document d = linkFixture();
    for (const Step& s : c.steps) {
      EXPECT_EQ(linkAttachment(d, s.key, s.line, s.add), s.result) << c.name << ": " << s.key << " " << s.line;
    }
    EXPECT_EQ(d.Attachments[0].LineIDs, c.a1Lines) << c.name;
    EXPECT_EQ(d.Attachments[0].Manual, c.a1Manual) << c.name;
    EXPECT_EQ(d.Attachments[1].LineIDs, c.a2Lines) << c.name;
    EXPECT_EQ(d.Attachments[1].Manual, c.a2Manual) << c.name;
    EXPECT_EQ(keysOf(d, "1"), c.keys1) << c.name;
    EXPECT_EQ(keysOf(d, "1.1"), c.keys11) << c.name;
  }
}

TEST(LinkAttachmentTest, LastMatchingAttachmentAndLineWin) {
  model::Document d = linkFixture();
  model::Attachment dup;
  dup.Key = "a2";
  d.Attachments.push_back(dup);
  d.Lines[2].ID = "1";  // a second line "1" after the first and its sub-line
  ASSERT_TRUE(linkAttachment(d, "a2", "1", true));
  EXPECT_TRUE(d.Attachments[1].LineIDs.empty());
  EXPECT_EQ(d.Attachments[2].LineIDs, std::vector<std::string>{"1"});
  EXPECT_EQ(d.Lines[0].AttachmentKeys, std::vector<std::string>{"a1"});
  EXPECT_EQ(d.Lines[2].AttachmentKeys, std::vector<std::string>{"a2"});
}

namespace fs = std::filesystem;

// data distinguishes nullopt, a reference without content, from an empty string, content of length
// zero. Both must be refused when writing.
model::Attachment withData(std::string key, std::string file, std::string mime,
                           std::optional<std::string> data) {
  model::Attachment a;
  a.Key = std::move(key);
  a.Filename = std::move(file);
  a.MimeType = std::move(mime);
  a.Data = std::move(data);
  return a;
}

// Looks at the name itself without following a link, and gives 0 if nothing is there.
mode_t modeOf(const std::string& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The zone mark of path, or nullopt when the file system keeps no user attributes.
std::optional<std::string> zoneMark(const std::string& path) {
  char buf[64];
  ssize_t n = ::getxattr(path.c_str(), "user.Zone.Identifier", buf, sizeof buf);
  // Only missing support for attributes gives nullopt and lets a test skip the check. Other
  // failures give an empty text, which cannot equal the expected mark.
  if (n < 0) return errno == ENOTSUP ? std::nullopt : std::optional<std::string>("");
  return std::string(buf, static_cast<std::size_t>(n));
}

class AttachmentFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/blv-attfile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(AttachmentFileTest, SavedFileReplacesThePickedPathAndIsMarked) {
  // The length is given because the data contains a zero byte; without it the string would end
  // after 8 of the 10 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\x01", 10);
  std::string target = dir_ + "/foto.png";
  // The old file is longer than the new data, so a leftover tail would show. The temporary stream
  // closes at the end of the statement, before the save begins.
  std::ofstream(target) << std::string(5000, 'x');
  ASSERT_TRUE(saveAttachmentData(withData("a1", "foto.png", "image/png", png), target));
  EXPECT_EQ(ReadFile(target).value(), png);
  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  // With a umask of 022 this expects 0644, with 077 it expects 0600.
  EXPECT_EQ(modeOf(target), 0644u & ~umask);
  if (auto mark = zoneMark(target)) {
    EXPECT_EQ(*mark, "[ZoneTransfer]\r\nZoneId=3\r\n");
  }

  for (auto data : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // English is active only during the call, yet the message read afterwards is expected in
    // English: this error fixes its text when it is made, unlike ErrNotOpenable.
    i18n::SetUI("en");
    auto r = saveAttachmentData(withData("a2", "nur.pdf", "application/pdf", data), dir_ + "/nur.pdf");
    i18n::SetUI("de");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "the attachment is only a reference and contains no data");
    EXPECT_FALSE(fs::exists(dir_ + "/nur.pdf"));
  }
}

TEST_F(AttachmentFileTest, CopyForOpeningLiesInAPrivateDigestFolder) {
  // The parent "tmp" does not exist yet either, so the call has to create more than one level.
  std::string temp = dir_ + "/tmp/Belvaro";
  auto pdf = withData("a1", "Stundenzettel.pdf", "application/pdf", "%PDF-1.7 Inhalt");
  auto path = attachmentCopy(pdf, temp);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_TRUE(std::regex_match(*path, std::regex(temp + "/[0-9a-f]{12}/Stundenzettel\\.pdf"))) << *path;
  EXPECT_EQ(ReadFile(*path).value(), "%PDF-1.7 Inhalt");
  EXPECT_EQ(modeOf(*path), 0600u);
  EXPECT_EQ(modeOf(temp), 0700u);
  EXPECT_EQ(modeOf(fs::path(*path).parent_path()), 0700u);
  if (auto mark = zoneMark(*path)) {
    EXPECT_EQ(*mark, "[ZoneTransfer]\r\nZoneId=3\r\n");
  } else {
    std::cout << "zone mark not checked: no user attributes on " << dir_ << "\n";
  }
  // The same data lands in the same folder; the copy is written afresh.
  std::ofstream(*path) << "verändert";
  // Equal data and name must give the same path, and the text just written over the copy must be
  // gone.
  EXPECT_EQ(attachmentCopy(pdf, temp).value(), *path);
  EXPECT_EQ(ReadFile(*path).value(), "%PDF-1.7 Inhalt");

  // A link planted at the copy's name is replaced, its target left alone.
  std::string victim = dir_ + "/opfer.txt";
  std::ofstream(victim) << "bleibt";
  // The earlier copy has to go first, because create_symlink fails on a name that exists.
  fs::remove(*path);
  fs::create_symlink(victim, *path);
  ASSERT_TRUE(attachmentCopy(pdf, temp));
  EXPECT_FALSE(fs::is_symlink(*path));
  // Writing through the link would have put the PDF data into this file.
  EXPECT_EQ(ReadFile(victim).value(), "bleibt");
}

TEST_F(AttachmentFileTest, CopyRefusedForUnsafeTypesAndFolders) {
  auto pdf = withData("a1", "rechnung.pdf", "application/pdf", "%PDF-1.7");
  struct Case {
    const char* name;
    model::Attachment att;
    // A function, so that the folder is prepared just before its own case runs.
    std::function<std::string()> folder;  // prepares and returns the folder
    std::function<bool(const Error&)> want;
  };
  auto notOpenable = [](const Error& e) { return e.Is(ErrNotOpenable()); };
  // Recognised by a part of the German message, so this test relies on German being the active
  // language.
  auto notPrivate = [](const Error& e) { return e.Message().find("nicht privat") != std::string::npos; };
  // Names a folder without creating it. That it still does not exist at the end shows that type
  // and missing data are checked before a folder is made.
  auto fresh = [&] { return dir_ + "/frisch"; };
  const Case cases[] = {
      {"program", withData("a1", "rechnung.exe", "application/octet-stream", "MZ"), fresh, notOpenable},
      {"unknown type named .bin", withData("a1", "", "application/octet-stream", "xx"), fresh, notOpenable},
      {"HTML page", withData("a1", "seite.html", "text/html", "<p>"), fresh, notOpenable},
      {"reference only", withData("a1", "rechnung.pdf", "application/pdf", std::nullopt), fresh,
       [](const Error& e) { return e.Message() == "der Anhang ist nur ein Verweis und enthält keine Daten"; }},
      {"folder is a link", pdf,
       [&] {
         // The target is a real folder with mode 0700, so the link alone can be the reason for the
         // refusal.
         fs::create_directory(dir_ + "/echt");
         ::chmod((dir_ + "/echt").c_str(), 0700);
         fs::create_symlink(dir_ + "/echt", dir_ + "/link");
         return dir_ + "/link";
       },
       notPrivate},
      {"folder open to everyone", pdf,
       [&] {
         // chmod follows because the umask would take bits away at creation: with 022 the folder
         // would get 0755 and not be writable by everyone.
         fs::create_directory(dir_ + "/offen");
         ::chmod((dir_ + "/offen").c_str(), 0777);
         return dir_ + "/offen";
       },
       notPrivate},
  };
  for (const auto& c : cases) {
    std::string folder = c.folder();
    auto r = attachmentCopy(c.att, folder);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(c.want(r.error())) << c.name << ": " << r.error().Message();
  }
  EXPECT_FALSE(fs::exists(dir_ + "/frisch"));
  // Nothing may have been written through the link into its target, nor into the open folder.
  EXPECT_TRUE(fs::is_empty(dir_ + "/echt"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/offen"));
}

}  // namespace
}  // namespace blv::app
