#include "app/attachments.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace blv::app {
namespace {

TEST(OpenableTest, OnlyListedExtensionsInAnyCase) {
  struct Case {
    const char* name;
    bool openable;
  };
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
  Error wrapped = i18n::Errorf("%w", {ErrNotOpenable()});
  EXPECT_TRUE(wrapped.Is(ErrNotOpenable()));
  i18n::SetUI("de");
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
  a1.LineIDs = {"1"};
  model::Attachment a2;
  a2.Key = "a2";
  d.Attachments = {a1, a2};
  model::Line l1;
  l1.ID = "1";
  l1.AttachmentKeys = {"a1"};
  model::Line sub;
  sub.ID = "1.1";
  l1.Sub = {sub};
  model::Line noID;
  model::Line again;
  again.ID = "9";
  d.Lines = {l1, noID, again};
  return d;
}

struct Step {
  const char* key;
  const char* line;
  bool add;
  bool result;
};

std::vector<std::string> keysOf(const model::Document& d, std::string_view id) {
  for (const model::Line* l : d.AllLines()) {
    if (l->ID == id) return l->AttachmentKeys;
  }
  return {};
}

TEST(LinkAttachmentTest, HandSetLinksComeAndGoDocumentLinksStay) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    V a1Lines, a1Manual, a2Lines, a2Manual, keys1, keys11;
  };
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

}  // namespace
}  // namespace blv::app
