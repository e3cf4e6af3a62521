/*
 * Pins the output format by building small documents in memory, converting them and parsing the
 * text back. Most checks use the plain json type, which sorts keys; where key order matters, the
 * raw text or the ordered type is compared instead.
 */
#include "testsupport/document_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace blv::testsupport {
namespace {

using nlohmann::json;

// The digest of zero bytes, expected for the attachment whose data is present but empty.
constexpr const char* kEmptySHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(DocumentJSON, DecimalsKeepTheirScaleAndUnsetValuesAreNull) {
  model::Document doc;
  // The trailing zero is the point: a numeric conversion would print 1190.5, and "0.000" would
  // shrink to 0.
  doc.Totals.Payable = model::MustDec("1190.50");
  doc.Totals.Prepaid = model::MustDec("0.000");
  json j = json::parse(DocumentJSON(doc));
  EXPECT_EQ(j["totals"]["payable"], "1190.50");
  EXPECT_EQ(j["totals"]["prepaid"], "0.000");
  EXPECT_TRUE(j["totals"]["taxTotal"].is_null());
}

TEST(DocumentJSON, UnsetDateIsNullAndSetDateIsItsDay) {
  model::Document doc;
  doc.IssueDate = model::ParseDate("20240305").first;
  doc.DueDate = model::ParseDate("kein Datum").first;  // unset, keeps its text
  // The wall-clock time and offset must come back unchanged, although the time is stored apart
  // from the offset.
  doc.DeliveryDate = model::ParseDate("2024-03-05T10:30:00+01:00").first;
  json j = json::parse(DocumentJSON(doc));
  EXPECT_EQ(j["header"]["issueDate"], "2024-03-05");
  EXPECT_TRUE(j["header"]["dueDate"].is_null());
  EXPECT_EQ(j["header"]["deliveryDate"], "2024-03-05T10:30:00+01:00");
}

TEST(DocumentJSON, BytesAreSizeAndHashAndAbsentBytesAreNull) {
  model::Document doc;
  doc.SourceXML = "<a/>";
  // Three states of one field: never set, set to empty, and filled. Only the first may print as
  // null.
  model::Attachment none, empty, some;
  empty.Data = "";
  some.Data = "abc";
  doc.Attachments = {none, empty, some};
  json j = json::parse(DocumentJSON(doc));
  EXPECT_TRUE(j["sourcePdf"].is_null());
  EXPECT_EQ(j["sourceXml"]["size"], 4);
  EXPECT_TRUE(j["attachments"][0]["data"].is_null());
  EXPECT_EQ(j["attachments"][1]["data"]["size"], 0);
  EXPECT_EQ(j["attachments"][1]["data"]["sha256"], kEmptySHA256);
  EXPECT_EQ(j["attachments"][2]["data"]["sha256"],
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DocumentJSON, FindingsCarrySeverityRuleMessagePathAndLine) {
  model::Document doc;
  doc.Add({model::Severity::Warning, "BLV-NUM", "Text", "/A/B", 7});
  // Parsed with the ordered type because dump() is compared as text; plain json would put "line"
  // first.
  auto j = nlohmann::ordered_json::parse(DocumentJSON(doc));
  ASSERT_EQ(j["findings"].size(), 1u);
  EXPECT_EQ(j["findings"][0].dump(), R"({"severity":1,"rule":"BLV-NUM","message":"Text","path":"/A/B","line":7})");
}

TEST(DocumentJSON, SubLinesNestAndKeysKeepTheirOrder) {
  model::Document doc;
  model::Line parent, child;
  parent.ID = "1";
  child.ID = "1.1";
  parent.Sub.push_back(child);
  doc.Lines.push_back(parent);
  std::string out = DocumentJSON(doc);
  json j = json::parse(out);
  EXPECT_EQ(j["lines"][0]["sub"][0]["id"], "1.1");
  EXPECT_LT(out.find("\"fileName\""), out.find("\"header\""));
  EXPECT_LT(out.find("\"header\""), out.find("\"findings\""));
  // Converting the same document twice must give identical bytes, or comparison with stored files
  // would be useless.
  EXPECT_EQ(out, DocumentJSON(doc));
  EXPECT_EQ(out.back(), '\n');
}

TEST(DocumentJSON, InvalidUTF8IsReplacedNotThrown) {
  model::Document doc;
  // 0xC3 opens a two-byte sequence, but '-' cannot continue it. Only that byte is replaced by
  // U+FFFD, which is EF BF BD in UTF-8; the '-' survives.
  doc.Number = "R\xC3-1";
  json j = json::parse(DocumentJSON(doc));
  EXPECT_EQ(j["header"]["number"], "R\xEF\xBF\xBD-1");
}

}  // namespace
}  // namespace blv::testsupport
