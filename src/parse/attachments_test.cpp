/*
 * Checks how attachments are tied to the lines of a document and how missing content is fetched by
 * file name. The first part passes conventionLine one attachment at a time against a fixed set of
 * lines and compares the id it returns. The second runs finishAttachments twice on one document,
 * so keys, links and back links are tested both fresh and after a new attachment has shifted the
 * positions. The last does the same with resolveReferenced, whose lookup callback records the
 * names it is asked for.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "parse/internal.h"

namespace blv::parse {
namespace {

model::Line line(std::string id, std::string item = "", std::vector<model::Line> sub = {}) {
  model::Line l;
  l.ID = std::move(id);
  l.SellerItemID = std::move(item);
  l.Sub = std::move(sub);
  return l;
}

model::Attachment attachment(std::string id, std::string filename = "", std::string description = "") {
  model::Attachment a;
  a.ID = std::move(id);
  a.Filename = std::move(filename);
  a.Description = std::move(description);
  return a;
}

// The field line holds the expected line id; an empty string means that the attachment names no
// line.
struct ConventionCase {
  const char* label;
  model::Attachment attachment;
  const char* line;
};

// GoogleTest finds this overload through the argument's namespace and prints the label for a case
// instead of the bytes of the struct.
void PrintTo(const ConventionCase& c, std::ostream* os) { *os << c.label; }

class ConventionLine : public ::testing::TestWithParam<ConventionCase> {};

TEST_P(ConventionLine, FindsTheLineTheAttachmentNames) {
  // "1" and "10" share a prefix, so a match that stops too early shows up. "Ä7" needs lower-casing
  // beyond ASCII.
  std::vector<model::Line> lines = {line(""), line("1"), line("10"), line("2", "ART-4711"), line("3", "XYZ"),
                                    line("Ä7")};
  // The view points into lines, so lines must not grow or go away while the view is in use.
  std::vector<const model::Line*> view;
  for (const auto& l : lines) view.push_back(&l);
  EXPECT_EQ(internal::conventionLine(view, GetParam().attachment), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConventionLine,
    ::testing::Values(
        ConventionCase{"pos-10 is not line 1", attachment("", "Aufmass pos-10.pdf"), "10"},
        ConventionCase{"at the end of the text", attachment("", "", "Anlage pos-1"), "1"},
        ConventionCase{"small letters", attachment("POS_2"), "2"},
        ConventionCase{"pos. with point", attachment("", "pos.2.pdf"), "2"},
        ConventionCase{"pos. with blank", attachment("", "", "siehe Pos. 2"), "2"},
        ConventionCase{"pos with blank", attachment("pos 2"), "2"},
        ConventionCase{"position with blank", attachment("", "", "Position 2 Datenblatt"), "2"},
        ConventionCase{"position with hyphen", attachment("", "Position-10"), "10"},
        ConventionCase{"only the first occurrence counts", attachment("", "", "pos-12 und pos-1"), ""},
        ConventionCase{"texts joined by blanks", attachment("pos", "2"), "2"},
        ConventionCase{"article number of four characters", attachment("", "", "Datenblatt art-4711"), "2"},
        ConventionCase{"article number of three characters", attachment("", "xyz.pdf"), ""},
        ConventionCase{"line id compared in small letters", attachment("POS-ä7"), "Ä7"},
        ConventionCase{"nothing named", attachment("Lageplan", "plan.pdf", "Plan"), ""},
        ConventionCase{"all texts empty", attachment(""), ""}));

TEST(FinishAttachments, NumbersTheAttachmentsAndLinksLinesBothWays) {
  model::Document doc;
  doc.Lines = {line("1", "", {line("11"), line("12")}), line("2")};
  doc.Lines[1].AttachmentKeys = {"A9"};  // stale keys are replaced
  // The three attachments cover the three outcomes: no line named, a line found by convention, and
  // links already set before the call.
  doc.Attachments = {attachment("Plan"), attachment("", "Position 12.pdf"), attachment("x")};
  doc.Attachments[2].LineIDs = {"1", "2"};
  internal::finishAttachments(doc);

  ASSERT_EQ(doc.Attachments.size(), 3u);
  EXPECT_EQ(doc.Attachments[0].Key, "A1");
  EXPECT_EQ(doc.Attachments[1].Key, "A2");
  EXPECT_EQ(doc.Attachments[2].Key, "A3");
  EXPECT_TRUE(doc.Attachments[0].LineIDs.empty());
  EXPECT_FALSE(doc.Attachments[0].AutoLinked);
  EXPECT_EQ(doc.Attachments[1].LineIDs, (std::vector<std::string>{"12"}));
  EXPECT_TRUE(doc.Attachments[1].AutoLinked);
  // Links from the reader stay and are not marked as made by convention.
  EXPECT_EQ(doc.Attachments[2].LineIDs, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(doc.Attachments[2].AutoLinked);

  EXPECT_EQ(doc.Lines[0].AttachmentKeys, (std::vector<std::string>{"A3"}));
  EXPECT_TRUE(doc.Lines[0].Sub[0].AttachmentKeys.empty());
  EXPECT_EQ(doc.Lines[0].Sub[1].AttachmentKeys, (std::vector<std::string>{"A2"}));
  EXPECT_EQ(doc.Lines[1].AttachmentKeys, (std::vector<std::string>{"A3"}));

  // A second run after more attachments came keeps the links and renumbers by position.
  doc.Attachments.insert(doc.Attachments.begin(), attachment("neu"));
  // The inserted attachment takes A1, so the former A2 becomes A3 and the former A3 becomes A4.
  // The back links in the lines have to follow.
  internal::finishAttachments(doc);
  EXPECT_EQ(doc.Attachments[2].Key, "A3");
  EXPECT_EQ(doc.Attachments[2].LineIDs, (std::vector<std::string>{"12"}));
  // The link already exists in this run, yet it must still be marked as made by convention.
  EXPECT_TRUE(doc.Attachments[2].AutoLinked);
  EXPECT_EQ(doc.Lines[0].Sub[1].AttachmentKeys, (std::vector<std::string>{"A3"}));
  EXPECT_EQ(doc.Lines[1].AttachmentKeys, (std::vector<std::string>{"A4"}));
}

TEST(ResolveReferenced, LoadsOnlyNamedAttachmentsWithoutContentOrAddress) {
  // The expected finding below is German text, so the language is fixed first.
  i18n::SetUI("de");
  model::Document doc;
  doc.Attachments = {attachment("1", "da.pdf"), attachment("2", "fehlt.pdf"), attachment("3", ""),
                     attachment("4", "da.pdf"), attachment("5", "da.pdf"), attachment("6", "weg.pdf")};
  doc.Attachments[3].URI = "https://example.org/da.pdf";
  // Content that is present but empty still counts as content, so this attachment is not looked
  // up.
  doc.Attachments[4].Data = "";
  std::vector<std::string> asked;
  internal::resolveReferenced(doc, [&](std::string_view name) -> std::optional<std::string> {
    asked.emplace_back(name);
    if (name == "da.pdf") return std::string("inhalt");
    return std::nullopt;
  });
  // "da.pdf" stands in three attachments but is asked for once, since one of the others has an
  // address and the other has content. The attachment without a file name is skipped.
  EXPECT_EQ(asked, (std::vector<std::string>{"da.pdf", "fehlt.pdf", "weg.pdf"}));
  EXPECT_EQ(doc.Attachments[0].Data, "inhalt");
  EXPECT_FALSE(doc.Attachments[1].Data.has_value());
  EXPECT_FALSE(doc.Attachments[3].Data.has_value());
  EXPECT_EQ(doc.Attachments[4].Data, "");
  ASSERT_EQ(doc.Findings.size(), 2u);
  EXPECT_EQ(doc.Findings[0].Message,
            "Der Anhang „fehlt.pdf“ wird im Beleg erwähnt, liegt aber nicht neben der Datei.");
  EXPECT_EQ(doc.Findings[1].Rule, "BLV-ATT");
  EXPECT_EQ(doc.Findings[1].Severity, model::Severity::Note);

  // A second lookup asks again only for what is still missing.
  asked.clear();
  internal::resolveReferenced(doc, [&](std::string_view name) -> std::optional<std::string> {
    asked.emplace_back(name);
    return std::string("spaet");
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"fehlt.pdf", "weg.pdf"}));
  EXPECT_EQ(doc.Attachments[1].Data, "spaet");
  // The successful second lookup adds no finding, and the two from the first run stay.
  EXPECT_EQ(doc.Findings.size(), 2u);
}

}  // namespace
}  // namespace blv::parse
