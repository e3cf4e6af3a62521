/*
 * Runs the mapper and its helper functions on small XML strings and compares values, findings,
 * extras and notes with literal expectations. A parameterized case typically becomes a fragment
 * below an Invoice root, is parsed into a tree, and is read into a fresh document, so a stray
 * finding fails the case just like a missing one. Fixtures that compare messages select German
 * first, because the expected texts are German. Reading an element leaves a mark on its tree, and
 * collectExtras depends on those marks, so tests parse their own trees and the order of calls on
 * one tree matters.
 */
#include "parse/mapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace blv::parse {
namespace {

// A parsed tree kept alive for the test.
struct Tree {
  // Stays default-constructed when the XML does not parse; the test then runs on with that empty
  // result after the failure reported in the constructor.
  xmlx::Result r;
  explicit Tree(const std::string& xml) {
    auto p = xmlx::Parse(xml);
    // A fatal ASSERT cannot be used in a constructor, hence EXPECT and the separate check below.
    // The streamed operand is evaluated only on failure, so error() is not called on a successful
    // parse.
    EXPECT_TRUE(p.has_value()) << p.error().Message();
    if (p) r = *p;
  }
  xmlx::Node* root() const { return r.Root; }
};

class MapperTest : public ::testing::Test {
 protected:
  // The mapper words its findings through i18n::T, which is passed no language, so the language
  // must be chosen before the first reading.
  void SetUp() override { i18n::SetUI("de"); }
};

// One decimal reading. With rule set to nullptr the test returns before it looks at severity and
// message, so such rows fill them with {} and nullptr.
struct DecCase {
  const char* label;
  const char* xml;        // the element PayableAmount below Invoice/LegalMonetaryTotal
  const char* btLabel;
  std::string want;       // Dec::String(); "" for unset
  const char* rule;       // nullptr: no finding
  model::Severity severity;
  const char* message;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of DecCase.
// It makes a failing case show its label instead of the bytes of the struct.
void PrintTo(const DecCase& c, std::ostream* os) { *os << c.label; }

class MapperDec : public ::testing::TestWithParam<DecCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(MapperDec, ReadsDecimalsAndReportsBadOnes) {
  const auto& c = GetParam();
  Tree t(std::string("<Invoice>\n<LegalMonetaryTotal>\n") + c.xml + "\n</LegalMonetaryTotal>\n</Invoice>");
  model::Document doc;
  mapper m(doc);
  model::Dec d = m.dec(t.root(), "LegalMonetaryTotal/PayableAmount", c.btLabel);
  EXPECT_EQ(d.String(), c.want);
  EXPECT_EQ(d.IsSet(), !c.want.empty());
  if (c.rule == nullptr) {
    EXPECT_TRUE(doc.Findings.empty());
    return;
  }
  // Must be fatal: the lines below index the first finding.
  ASSERT_EQ(doc.Findings.size(), 1u);
  const auto& f = doc.Findings[0];
  EXPECT_EQ(f.Rule, c.rule);
  EXPECT_EQ(f.Severity, c.severity);
  EXPECT_EQ(f.Message, c.message);
  EXPECT_EQ(f.Path, "/Invoice/LegalMonetaryTotal/PayableAmount");
  EXPECT_EQ(f.Line, 3);
}

// A decimal comma is tolerated: 12,50 gives 12.50 and a warning. 1.234,50 does not parse, so dec
// returns an unset value before its comma check and leaves one finding, not two. The last row
// shows the text quoted trimmed, and an empty label adding no parentheses.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapperDec,
    ::testing::Values(
        DecCase{"plain", "<PayableAmount>12.50</PayableAmount>", "BT-115", "12.50", nullptr, {}, nullptr},
        DecCase{"absent", "<Other>1</Other>", "BT-115", "", nullptr, {}, nullptr},
        DecCase{"only white space", "<PayableAmount> \n </PayableAmount>", "BT-115", "", nullptr, {}, nullptr},
        DecCase{"decimal comma", "<PayableAmount>12,50</PayableAmount>", "BT-115", "12.50", "BLV-NUM",
                model::Severity::Warning, "Zahl „12,50“ verwendet ein Komma statt eines Punkts (BT-115)."},
        DecCase{"thousands separator and decimal comma", "<PayableAmount>1.234,50</PayableAmount>", "BT-115", "",
                "BLV-NUM", model::Severity::Warning, "„1.234,50“ ist keine gültige Zahl (BT-115)."},
        DecCase{"no number, no label", "<PayableAmount> zwölf </PayableAmount>", "", "", "BLV-NUM",
                model::Severity::Warning, "„zwölf“ ist keine gültige Zahl."}));

// One date reading. As in DecCase, severity and message count only when rule is present, but here
// set is stated separately from the formatted text.
struct DateCase {
  const char* label;
  const char* text;
  std::string want;  // FormatDE
  bool set;
  const char* rule;
  model::Severity severity;
  const char* message;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.label; }

class MapperDate : public ::testing::TestWithParam<DateCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(MapperDate, ReadsDatesAndReportsBadOnes) {
  const auto& c = GetParam();
  Tree t(std::string("<Invoice><IssueDate>") + c.text + "</IssueDate></Invoice>");
  model::Document doc;
  mapper m(doc);
  model::Date d = m.date(t.root(), "IssueDate", "BT-2");
  EXPECT_EQ(d.IsSet(), c.set);
  // For an unreadable text this must be empty too: the mapper returns a new Date instead of the
  // one ParseDate gave, so "morgen" does not reach the display.
  EXPECT_EQ(d.FormatDE(), c.want);
  if (c.rule == nullptr) {
    EXPECT_TRUE(doc.Findings.empty());
    return;
  }
  ASSERT_EQ(doc.Findings.size(), 1u);
  EXPECT_EQ(doc.Findings[0].Rule, c.rule);
  EXPECT_EQ(doc.Findings[0].Severity, c.severity);
  EXPECT_EQ(doc.Findings[0].Message, c.message);
  EXPECT_EQ(doc.Findings[0].Path, "/Invoice/IssueDate");
  EXPECT_EQ(doc.Findings[0].Line, 1);
}

// Severity follows whether the value survives. 05.03.2024 is readable and keeps its date, so its
// form (a dot and no hyphen) earns only a Note; "morgen" loses its value and earns a Warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapperDate,
    ::testing::Values(
        DateCase{"ISO", "2024-03-05", "05.03.2024", true, nullptr, {}, nullptr},
        DateCase{"empty", "", "", false, nullptr, {}, nullptr},
        DateCase{"German form", "05.03.2024", "05.03.2024", true, "BLV-DATE", model::Severity::Note,
                 "Datum „05.03.2024“ ist nicht im vorgeschriebenen Format JJJJ-MM-TT (BT-2)."},
        DateCase{"no date keeps no text", "morgen", "", false, "BLV-DATE", model::Severity::Warning,
                 "„morgen“ ist kein gültiges Datum (BT-2)."}));

TEST_F(MapperTest, ValueSetsTheReadMarkAlsoForEmptyText) {
  Tree t("<Invoice><Amount>  </Amount><Name> Muster GmbH </Name><Other>x</Other></Invoice>");
  model::Document doc;
  mapper m(doc);
  EXPECT_FALSE(m.dec(t.root(), "Amount", "BT-1").IsSet());
  // Slashes at either end of a path do not change which element it leads to.
  EXPECT_EQ(m.str(t.root(), "/Name/"), "Muster GmbH");
  EXPECT_EQ(m.str(nullptr, "Name"), "");
  // An empty path reads the given node itself rather than looking for a child.
  EXPECT_EQ(m.str(xmlx::Child(t.root(), "Other"), ""), "x");
  std::vector<std::string> unused;
  // Returning true continues the walk, so a failure would not stop at the first element left over.
  xmlx::Unused(t.root(), [&](xmlx::Node* n) {
    unused.emplace_back(n->Local());
    return true;
  });
  EXPECT_TRUE(unused.empty());
}

TEST_F(MapperTest, FindWithoutNodeHasNoPlace) {
  model::Document doc;
  // The earlier finding shows that find appends: the new one must land at index 1.
  doc.Findings.push_back({model::Severity::Note, "X", "vorher", "", 0});
  mapper m(doc);
  m.find(model::Severity::Error, "BLV-LINE", "Meldung", nullptr);
  ASSERT_EQ(doc.Findings.size(), 2u);
  EXPECT_EQ(doc.Findings[1].Rule, "BLV-LINE");
  EXPECT_EQ(doc.Findings[1].Message, "Meldung");
  EXPECT_EQ(doc.Findings[1].Path, "");
  EXPECT_EQ(doc.Findings[1].Line, 0);
}

// One byte per character, so the length is the same for limits counted in bytes and in characters.
std::string ascii(std::size_t n) { return std::string(n, 'x'); }

// For a multi-byte unit the two counts differ: 10,000 times "ä" is 20,000 bytes, which gets past
// the byte-length shortcut in cutText and makes it count characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// One text reading. xml and want are std::string because the long values are built at run time.
struct TextCase {
  const char* label;
  std::string xml;   // below an Invoice root
  const char* path;  // from the root
  std::string want;
  const char* message;  // of the one "BLV-CUT" warning; nullptr: no finding
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class Texts : public ::testing::TestWithParam<TextCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(Texts, LongTextsAreCutOnACharacterBoundaryWithAWarning) {
  const TextCase& c = GetParam();
  Tree t("<Invoice>\n" + c.xml + "</Invoice>");
  model::Document doc;
  mapper m(doc);
  EXPECT_EQ(m.str(t.root(), c.path), c.want);
  if (c.message == nullptr) {
    EXPECT_TRUE(doc.Findings.empty());
    return;
  }
  ASSERT_EQ(doc.Findings.size(), 1u);
  EXPECT_EQ(doc.Findings[0].Severity, model::Severity::Warning);
  EXPECT_EQ(doc.Findings[0].Rule, "BLV-CUT");
  EXPECT_EQ(doc.Findings[0].Message, c.message);
  EXPECT_EQ(doc.Findings[0].Line, 2);
}

// The ellipsis counts toward the limit. 10,001 characters are over 10,000, so 9,999 are kept and
// "…" makes 10,000; 9,998 letters and five emoji leave room for one whole emoji before it. The
// limit depends on the element: Content gets the larger note limit only directly below
// IncludedNote, so 20,000 characters pass there while 10,001 are cut below Other.
INSTANTIATE_TEST_SUITE_P(
    Cases, Texts,
    ::testing::Values(
        TextCase{"10,000 characters of two bytes stay whole", "<Name>" + repeat("ä", 10'000) + "</Name>", "Name",
                 repeat("ä", 10'000), nullptr},
        TextCase{"10,001 characters keep 9,999 and the ellipsis", "<Name>" + repeat("ä", 10'001) + "</Name>", "Name",
                 repeat("ä", 9'999) + "…",
                 "Der Text von /Invoice/Name war länger als 10000 Zeichen und wurde gekürzt."},
        TextCase{"a character of four bytes is not split", "<A><B>" + ascii(9'998) + repeat("😀", 5) + "</B></A>", "A/B",
                 ascii(9'998) + "😀…", "Der Text von /Invoice/A/B war länger als 10000 Zeichen und wurde gekürzt."},
        TextCase{"a note may be far longer", "<Note>" + ascii(200'000) + "</Note>", "Note", ascii(200'000), nullptr},
        TextCase{"a note over its own limit", "<Note>" + ascii((1u << 20) + 1) + "</Note>", "Note",
                 ascii((1u << 20) - 1) + "…",
                 "Der Text von /Invoice/Note war länger als 1048576 Zeichen und wurde gekürzt."},
        TextCase{"the content of a CII note counts as a note",
                 "<IncludedNote><Content>" + ascii(20'000) + "</Content></IncludedNote>", "IncludedNote/Content",
                 ascii(20'000), nullptr},
        TextCase{"content elsewhere is a field", "<Other><Content>" + ascii(10'001) + "</Content></Other>",
                 "Other/Content", ascii(9'999) + "…",
                 "Der Text von /Invoice/Other/Content war länger als 10000 Zeichen und wurde gekürzt."}));

TEST_F(MapperTest, LongAttributeValuesAreCutLikeTexts) {
  struct Case {
    const char* label;
    std::string value;  // of the attribute filename; "-" for none
    std::string want;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"absent", "-", "", false},
      {"10,000 characters stay whole", repeat("ä", 10'000), repeat("ä", 10'000), false},
      {"10,001 characters keep 9,999 and the ellipsis", repeat("ä", 10'001), repeat("ä", 9'999) + "…", true},
      {"a character of four bytes is not split", ascii(9'998) + repeat("😀", 5), ascii(9'998) + "😀…", true},
  };
  for (const Case& c : cases) {
    // The leading blank belongs to the attribute, so a case without one still gives a well-formed
    // tag.
    const std::string attr = c.value == "-" ? "" : " filename=\"" + c.value + "\"";
    Tree t("<Invoice>\n<A><Bin" + attr + ">x</Bin></A></Invoice>");
    model::Document doc;
    mapper m(doc);
    EXPECT_EQ(m.attr(xmlx::Find(t.root(), "A/Bin"), "filename"), c.want) << c.label;
    if (!c.cut) {
      EXPECT_TRUE(doc.Findings.empty()) << c.label;
      continue;
    }
    // Being fatal, this ends the whole test, so later cases do not run after a wrong count.
    ASSERT_EQ(doc.Findings.size(), 1u) << c.label;
    EXPECT_EQ(doc.Findings[0].Severity, model::Severity::Warning);
    EXPECT_EQ(doc.Findings[0].Rule, "BLV-CUT");
    EXPECT_EQ(doc.Findings[0].Message,
              "Der Text von /Invoice/A/Bin/@filename war länger als 10000 Zeichen und wurde gekürzt.");
    EXPECT_EQ(doc.Findings[0].Line, 2) << c.label;
  }
  // No element: nothing, and no finding.
  model::Document doc;
  mapper m(doc);
  EXPECT_EQ(m.attr(nullptr, "filename"), "");
  EXPECT_TRUE(doc.Findings.empty());
}

// Quoting cuts the text without reporting it, so 50,000 characters give the number warning alone
// and no additional "BLV-CUT". The message stays bounded at 9,999 characters of the text and "…".
TEST_F(MapperTest, UnreadableNumbersAreQuotedCutInTheirFinding) {
  Tree t("<Invoice><Amount>" + ascii(50'000) + "</Amount></Invoice>");
  model::Document doc;
  mapper m(doc);
  EXPECT_FALSE(m.dec(t.root(), "Amount", "BT-115").IsSet());
  ASSERT_EQ(doc.Findings.size(), 1u);
  EXPECT_EQ(doc.Findings[0].Message, "„" + ascii(9'999) + "…“ ist keine gültige Zahl (BT-115).");
}

struct ExtraCase {
  const char* label;
  std::string text;
  std::string want;
};

void PrintTo(const ExtraCase& c, std::ostream* os) { *os << c.label; }

// Needs no language setup, since collectExtras adds no findings.
class Extras : public ::testing::TestWithParam<ExtraCase> {};

TEST_P(Extras, CutsLongValuesOnACharacterBoundary) {
  Tree t("<Invoice><Note>" + GetParam().text + "</Note></Invoice>");
  model::Document doc;
  collectExtras(doc, t.root());
  ASSERT_EQ(doc.Extras.size(), 1u);
  EXPECT_EQ(doc.Extras[0].Value, GetParam().want);
}

// This limit counts bytes, unlike that of the mapper. 299 letters and a two-byte "ä" make 301
// bytes; a cut at 300 would split the "ä", so 299 remain. The suffix " …" takes four bytes more,
// so a cut value can reach 304.
INSTANTIATE_TEST_SUITE_P(Cases, Extras,
                         ::testing::Values(ExtraCase{"300 bytes stay whole", ascii(300), ascii(300)},
                                           ExtraCase{"301 bytes are cut to 300", ascii(301), ascii(300) + " …"},
                                           ExtraCase{"a character across the limit is left out",
                                                     ascii(299) + "ä", ascii(299) + " …"},
                                           ExtraCase{"trimmed before cutting", "  " + ascii(300) + "  ", ascii(300)}));

TEST(CollectExtras, TakesUnreadElementsWithPathBelowTheRootAndLine) {
  Tree t(
      "<Invoice>\n"
      "<AccountingCost>4711</AccountingCost>\n"
      "<Party>\n"
      "  <Name>Muster</Name>\n"
      "  <Empty>  </Empty>\n"
      "  <OnlyAttr a=\"1\"/>\n"
      "  <Read>gelesen</Read>\n"
      "</Party>\n"
      "</Invoice>");
  xmlx::Node* root = t.root();
  xmlx::Text(xmlx::Find(root, "Party/Read"));
  xmlx::Text(xmlx::Child(root, "Party"));  // the parent alone: its children stay unread
  model::Document doc;
  collectExtras(doc, root);
  // Only AccountingCost and Name remain: Read was read above, and Party, Empty and OnlyAttr have
  // no text of their own to keep.
  ASSERT_EQ(doc.Extras.size(), 2u);
  EXPECT_EQ(doc.Extras[0].Path, "AccountingCost");
  EXPECT_EQ(doc.Extras[0].Value, "4711");
  EXPECT_EQ(doc.Extras[0].Line, 2);
  EXPECT_EQ(doc.Extras[1].Path, "Party/Name");
  EXPECT_EQ(doc.Extras[1].Value, "Muster");
  EXPECT_EQ(doc.Extras[1].Line, 4);

  // Collecting marks what it took: a second run finds nothing more.
  model::Document again;
  collectExtras(again, root);
  EXPECT_TRUE(again.Extras.empty());
}

// The prefix to strip is "/Invoice/" with its closing slash, which the root's own path "/Invoice"
// does not start with, so nothing is removed.
TEST(CollectExtras, ARootWithoutChildrenKeepsItsFullPath) {
  Tree t("<Invoice>nur Text</Invoice>");
  model::Document doc;
  collectExtras(doc, t.root());
  ASSERT_EQ(doc.Extras.size(), 1u);
  EXPECT_EQ(doc.Extras[0].Path, "/Invoice");
}

TEST(TextHelpers, JoinNonEmptyTrimsAndDropsEmptyParts) {
  // A no-break space is trimmed like a blank, and dropped parts leave no doubled separator.
  EXPECT_EQ(joinNonEmpty(", ", {" a ", "", "  ", "b\u00a0"}), "a, b");
  EXPECT_EQ(joinNonEmpty(", ", {"", " "}), "");
  EXPECT_EQ(joinNonEmpty(" ", std::vector<std::string>{"Haupt-", " straße 1 "}), "Haupt- straße 1");
}

TEST(TextHelpers, FirstNonEmptyGivesTheFirstTrimmedValue) {
  EXPECT_EQ(firstNonEmpty({"", " \t", " zwei ", "drei"}), "zwei");
  EXPECT_EQ(firstNonEmpty({" ", ""}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

struct NoteCase {
  const char* in;
  std::vector<std::string> notes;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.in; }

class AddNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(AddNote, DropsAThreeLetterSubjectCode) {
  model::Document doc;
  addNote(doc, GetParam().in);
  EXPECT_EQ(doc.Notes, GetParam().notes);
}

// The code is dropped only when the second "#" is at index 4: "#ADU#" has it there, "#AB#" at
// index 3, so the latter stays whole. Only that second "#" is looked for, so one later in the text
// survives. Trimming comes first, which lets the indented "#AAI#" match.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddNote,
    ::testing::Values(NoteCase{"#ADU#Bitte pünktlich zahlen.", {"Bitte pünktlich zahlen."}},
                      NoteCase{"  #AAI#  Text mit # Raute ", {"Text mit # Raute"}},
                      NoteCase{"#AB#Zwei Buchstaben", {"#AB#Zwei Buchstaben"}},
                      NoteCase{"#ADU ohne zweite Raute", {"#ADU ohne zweite Raute"}},
                      NoteCase{"Einfacher Hinweis", {"Einfacher Hinweis"}}, NoteCase{" \n ", {}},
                      NoteCase{"", {}}));

TEST(TextHelpers, AddRefTrimsAndSkipsEmptyValues) {
  std::vector<model::LabeledValue> refs;
  addRef(refs, "Objektkennung", "   ", "BT-18");
  EXPECT_TRUE(refs.empty());
  addRef(refs, "Objektkennung", "  OBJ-1 ", "BT-18");
  // Only an empty value suppresses the entry; an empty business term is stored as it is.
  addRef(refs, "Vertrag", "V-9", "");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].Label, "Objektkennung");
  EXPECT_EQ(refs[0].Value, "OBJ-1");
  EXPECT_EQ(refs[0].BT, "BT-18");
  EXPECT_EQ(refs[1].Value, "V-9");
  EXPECT_EQ(refs[1].BT, "");
}

TEST(TextHelpers, StripSpaceRemovesOnlyTabsLineBreaksAndBlanks) {
  EXPECT_EQ(stripSpace(" QUJD\r\n\tREVG \n"), "QUJDREVG");
  // Unlike the trimming helpers, stripSpace leaves a no-break space in place, and also a vertical
  // tab.
  EXPECT_EQ(stripSpace("a\u00a0b\vc"), "a\u00a0b\vc");
}

}  // namespace
}  // namespace blv::parse
