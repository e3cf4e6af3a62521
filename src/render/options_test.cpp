/*
 * Pins down the behaviour of stamps from template to JSON: which template a kind or key selects,
 * how the day and the document values get in, which logos pass, and the exact text that is written
 * and read back. Small builders at the top and between the tests make times, fields and a sample
 * document, so that a case states only what matters to it. Each test builds its own stamps and
 * documents, and the shared constants are not modified, so the tests do not depend on their order.
 */
#include "render/options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/base64.h"

namespace blv::render {
namespace {

using nlohmann::ordered_json;
using std::chrono::sys_days;

// timeOfDay counts from midnight UTC, not from local midnight; the offset is only stored beside it
// and does not shift Time.
ZonedTime At(std::chrono::year_month_day ymd, std::chrono::seconds timeOfDay = {}, int32_t offset = 0) {
  return ZonedTime{sys_days(ymd) + timeOfDay, offset};
}

constexpr auto kMarch3 = std::chrono::year(2026) / 3 / 3;

// The parameters are label, value and source, unlike the helper of the same name in options.cpp,
// whose second parameter is the kind. Kind stays empty here unless a test sets it.
StampField Field(std::string label, std::string value = {}, std::string source = {}) {
  StampField f;
  f.Label = std::move(label);
  f.Value = std::move(value);
  f.Source = std::move(source);
  return f;
}

// label, kind, value of each field
using FieldRow = std::tuple<std::string, std::string, std::string>;

// Besides collecting the rows, it checks that the parts a row does not show are at their defaults.
// It therefore suits factory stamps only; a stamp with options, a source or a required field would
// fail here.
std::vector<FieldRow> Rows(const Stamp& s) {
  std::vector<FieldRow> rows;
  for (const auto& f : s.Fields) {
    EXPECT_TRUE(f.Options.empty());
    EXPECT_TRUE(f.Source.empty());
    EXPECT_FALSE(f.Required);
    rows.emplace_back(f.Label, f.Kind, f.Value);
  }
  return rows;
}

// Shared by the five cases that end in the invoice template. The placeholder is expected
// unexpanded, since StampTemplate does not know a day.
const std::vector<FieldRow> kInvoiceFields = {
    {"Eingegangen am", "text", "{heute}"}, {"Kostenstelle", "text", ""},        {"Sachkonto", "text", ""},
    {"sachlich richtig", "check", ""},     {"rechnerisch richtig", "check", ""}, {"Zur Zahlung freigegeben", "sign", ""},
};

struct TemplateCase {
  std::string key;
  std::string title;
  std::vector<FieldRow> fields;
};

class StampTemplateTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(StampTemplateTest, GivesTheFactoryStampOfTheKey) {
  const auto& c = GetParam();
  Stamp s = StampTemplate(c.key);
  EXPECT_EQ(s.Title, c.title);
  EXPECT_EQ(Rows(s), c.fields);
  EXPECT_EQ(s.Columns, 0);
  EXPECT_EQ(s.Logo, "");
}

// "Invoice" and "Quotation" show that case counts: the latter gets the invoice template, not the
// quotation one. The empty key and "anything" take the same fallback.
INSTANTIATE_TEST_SUITE_P(
    Keys, StampTemplateTest,
    testing::Values(TemplateCase{"invoice", "Rechnungsprüfung", kInvoiceFields},
                    TemplateCase{"", "Rechnungsprüfung", kInvoiceFields},
                    TemplateCase{"Invoice", "Rechnungsprüfung", kInvoiceFields},
                    TemplateCase{"Quotation", "Rechnungsprüfung", kInvoiceFields},
                    TemplateCase{"anything", "Rechnungsprüfung", kInvoiceFields},
                    TemplateCase{"quotation",
                                 "Angebotsprüfung",
                                 {{"Eingegangen am", "text", "{heute}"},
                                  {"Vorgang / Projekt", "text", ""},
                                  {"Preise geprüft", "check", ""},
                                  {"Entscheidung", "sign", ""}}},
                    TemplateCase{"despatch",
                                 "Wareneingang",
                                 {{"Eingegangen am", "text", "{heute}"},
                                  {"Ware vollständig", "check", ""},
                                  {"Ware unbeschädigt", "check", ""},
                                  {"Lagerort", "text", ""},
                                  {"Geprüft von", "sign", ""}}}));

// Changing one result must not show up in the next call, as it would if the function handed out a
// shared object.
TEST(StampTemplate, IsAFreshCopyEachTime) {
  Stamp s = StampTemplate("invoice");
  s.Title = "geändert";
  s.Fields.clear();
  EXPECT_EQ(StampTemplate("invoice").Title, "Rechnungsprüfung");
  EXPECT_EQ(StampTemplate("invoice").Fields.size(), 6u);
}

TEST(StampKey, ChoosesTheStampOfTheDocumentKind) {
  // The last entry casts a bare number to the kind to reach the default branch of the switch.
  const std::pair<model::Kind, std::string> cases[] = {
      {model::Kind::Other, "invoice"},         {model::Kind::Invoice, "invoice"},
      {model::Kind::CreditNote, "invoice"},    {model::Kind::Quotation, "quotation"},
      {model::Kind::DespatchAdvice, "despatch"}, {static_cast<model::Kind>(9), "invoice"},
  };
  for (const auto& [kind, key] : cases) EXPECT_EQ(StampKey(kind), key) << static_cast<int>(kind);
}

TEST(Expand, ReplacesEveryTodayInValuesOnly) {
  Stamp s;
  s.Title = "{heute}";
  // The label holds the placeholder too and has to keep it. Two occurrences in one value show that
  // the replacement goes on after the first hit, and the "x" directly behind one shows that no
  // word boundary is needed.
  s.Fields = {Field("{heute}", "{heute}/{heute}"), Field("Ort", "Lager {heute}x")};
  s.Columns = 2;
  s.Logo = "data:image/png;base64,";
  // Kept for the comparison at the end, which would catch an expansion that works on the original
  // instead of a copy.
  const Stamp before = s;

  Stamp out = s.Expand(At(kMarch3, std::chrono::hours(10)));
  EXPECT_EQ(out.Fields[0].Value, "03.03.2026/03.03.2026");
  EXPECT_EQ(out.Fields[0].Label, "{heute}");
  EXPECT_EQ(out.Fields[1].Value, "Lager 03.03.2026x");
  EXPECT_EQ(out.Title, "{heute}");
  EXPECT_EQ(out.Columns, 2);
  EXPECT_EQ(out.Logo, before.Logo);
  EXPECT_EQ(s, before) << "the receiver is not modified";
}

TEST(Expand, WritesTheDayInTheZoneOfTheTime) {
  Stamp s;
  s.Fields = {Field("Eingegangen am", "{heute}")};
  // 2 March 2026, 23:30 UTC is already 3 March one hour east of UTC, still 2 March at UTC.
  const auto late = std::chrono::hours(23) + std::chrono::minutes(30);
  EXPECT_EQ(s.Expand(At(std::chrono::year(2026) / 3 / 2, late, 3600)).Fields[0].Value, "03.03.2026");
  EXPECT_EQ(s.Expand(At(std::chrono::year(2026) / 3 / 2, late, 0)).Fields[0].Value, "02.03.2026");
  // A negative offset goes the other way: 01:00 UTC minus two hours is 23:00 of the day before.
  EXPECT_EQ(s.Expand(At(std::chrono::year(2026) / 3 / 3, std::chrono::hours(1), -7200)).Fields[0].Value,
            "02.03.2026");
}

TEST(DefaultStamp, IsTheFactoryStampOfTheKindExpanded) {
  Stamp s = DefaultStamp(model::Kind::DespatchAdvice, At(kMarch3));
  EXPECT_EQ(s.Title, "Wareneingang");
  // An assertion rather than an expectation, because the next line indexes into the list.
  ASSERT_EQ(s.Fields.size(), 5u);
  EXPECT_EQ(s.Fields[0].Value, "03.03.2026");
  EXPECT_EQ(DefaultStamp(model::Kind::CreditNote, At(kMarch3)).Title, "Rechnungsprüfung");
}

model::Date Day(int y, unsigned m, unsigned d) {
  return model::Date::FromYMD(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

model::Document SourceDocument() {
  model::Document doc;
  doc.Number = "R-2026-17";
  doc.OrderRef = "B-88";
  doc.ProjectRef = "P-Nord";
  doc.BuyerReference = "04011000-12345-67";
  doc.DueDate = Day(2026, 3, 15);
  doc.Seller.Name = "Muster GmbH";
  // The first contract reference is empty on purpose, so "V-2" is the expected answer: neither the
  // first entry nor the last one, "V-3". There is no BT-19 entry and no line, which leaves the
  // cost centre without a value.
  doc.References = {{"Vertrag", "", "BT-12"}, {"Vertrag", "V-2", "BT-12"}, {"Vertrag", "V-3", "BT-12"}};
  return doc;
}

TEST(StampSource, TakesEachSourceFromTheDocument) {
  model::Document doc = SourceDocument();
  const std::pair<std::string, std::string> cases[] = {
      {"order", "B-88"},
      {"project", "P-Nord"},
      {"contract", "V-2"},
      {"buyerref", "04011000-12345-67"},
      {"number", "R-2026-17"},
      {"due", "15.03.2026"},
      {"seller", "Muster GmbH"},
      {"costcenter", ""},
      {"Order", ""},
      {"unknown", ""},
      {"", ""},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(StampSource(doc, key), want) << key;
}

TEST(StampSource, UnreadableDueDateGivesNothing) {
  model::Document doc;
  // 31 February does not exist, so the parsed date is unset; the assertion secures this before the
  // source is asked for it.
  doc.DueDate = model::ParseDate("31.02.2026").first;
  ASSERT_FALSE(doc.DueDate.IsSet());
  EXPECT_EQ(StampSource(doc, "due"), "");
  Stamp s;
  s.Fields = {Field("Fällig", "", "due")};
  EXPECT_TRUE(s.Prefill(doc).empty());
}

TEST(StampSource, CostCentrePrefersTheFirstFilledBT19Reference) {
  model::Document doc;
  // The empty BT-19 entry and the BT-11 entry must both be skipped to reach "4711". The line below
  // carries "9999", which would come out if the lines were asked first.
  doc.References = {{"Kontierung", "", "BT-19"}, {"Projekt", "X", "BT-11"}, {"Kontierung", "4711", "BT-19"}};
  doc.Lines.resize(1);
  doc.Lines[0].AccountingRef = "9999";
  EXPECT_EQ(StampSource(doc, "costcenter"), "4711");
}

TEST(Prefill, CostCentreFallsBackToTopLevelLinesOnly) {
  model::Document doc;
  doc.Lines.resize(3);
  // The first line has no reference of its own, only its sub-line has. The search must pass over
  // it and stop at the second line, so neither "SUB-1" nor "KST-9" may appear.
  doc.Lines[0].Sub.resize(1);
  doc.Lines[0].Sub[0].AccountingRef = "SUB-1";
  doc.Lines[1].AccountingRef = "KST-4711";
  doc.Lines[2].AccountingRef = "KST-9";
  Stamp s;
  // The second field has no source and must not create an entry in the map.
  s.Fields = {Field("Kostenstelle", "", "costcenter"), Field("Datum")};
  EXPECT_EQ(s.Prefill(doc), (std::map<std::string, std::string>{{"Kostenstelle", "KST-4711"}}));

  // With nothing but a sub-line reference there is no fallback left, and the map stays empty.
  model::Document onlySub;
  onlySub.Lines.resize(1);
  onlySub.Lines[0].Sub.resize(1);
  onlySub.Lines[0].Sub[0].AccountingRef = "SUB-1";
  EXPECT_TRUE(s.Prefill(onlySub).empty());
}

TEST(Prefill, LaterFieldsWithTheSameLabelWin) {
  model::Document doc = SourceDocument();
  Stamp s;
  // "Referenz" first gets "B-88" from the order and is then overwritten with "P-Nord" from the
  // project. The other two yield nothing, one for want of a value and one for an unknown source,
  // so they get no entry at all.
  s.Fields = {Field("Referenz", "", "order"), Field("Referenz", "", "project"), Field("Leer", "", "costcenter"),
              Field("Unbekannt", "", "nothing")};
  EXPECT_EQ(s.Prefill(doc), (std::map<std::string, std::string>{{"Referenz", "P-Nord"}}));
  // A later field without a value does not remove an earlier value.
  s.Fields.push_back(Field("Referenz", "", "costcenter"));
  EXPECT_EQ(s.Prefill(doc).at("Referenz"), "P-Nord");
}

TEST(ValidStampSource, AcceptsExactlyTheEightKeys) {
  for (const auto& row : StampSources()) EXPECT_TRUE(ValidStampSource(row.Key)) << row.Key;
  // The near misses are a different case, a trailing blank and a German word; "text" is a key of
  // the other table, StampKinds.
  for (std::string_view bad : {"", "Order", "order ", "kostenstelle", "text"}) {
    EXPECT_FALSE(ValidStampSource(bad)) << bad;
  }
}

TEST(StampTables, HaveTheirKeysAndLabelsInOrder) {
  // Comparing whole vectors also fixes the order of the rows, not just their content.
  EXPECT_EQ(StampKinds(), (std::vector<KeyLabel>{{"text", "Text"},
                                                  {"date", "Datum"},
                                                  {"select", "Auswahlliste"},
                                                  {"check", "Ankreuzfeld"},
                                                  {"sign", "Unterschrift"},
                                                  {"fixed", "Fester Text"}}));
  EXPECT_EQ(StampSources(), (std::vector<KeyLabel>{{"costcenter", "Kontierung / Kostenstelle (BT-19, BT-133)"},
                                                    {"order", "Bestellnummer (BT-13)"},
                                                    {"project", "Projekt (BT-11)"},
                                                    {"contract", "Vertrag (BT-12)"},
                                                    {"buyerref", "Käuferreferenz / Leitweg-ID (BT-10)"},
                                                    {"number", "Belegnummer"},
                                                    {"due", "Fälligkeitsdatum"},
                                                    {"seller", "Lieferant"}}));
  ordered_json j = ToJSON(StampKinds());
  ASSERT_EQ(j.size(), 6u);
  // The dump shows the key written before the label.
  EXPECT_EQ(j[0].dump(), R"({"key":"text","label":"Text"})");
}

// Spelled out again because the constant in options.cpp sits in an unnamed namespace and cannot be
// reached from here.
const std::string kPrefix = "data:image/png;base64,";

struct LogoCase {
  std::string name;
  std::string text;
  bool valid;
};

// Most refused texts break one rule at a time. 399,980 characters are a multiple of four and
// decode well, so with 400,002 bytes in total only the length limit can refuse them; 399,979 break
// both the limit and the grouping. "QUJD*A==" has eight characters, which leaves the asterisk as
// the only reason. The runs of "A" count as valid because the check looks at the text and not at
// an image format.
std::vector<LogoCase> LogoCases() {
  // Base64 comes in groups of four, so the longest valid text has 399,998 bytes.
  return {
      {"bare prefix", kPrefix, true},
      {"small image", kPrefix + EncodeBase64("\x89PNG\r\n\x1a\n"), true},
      {"longest valid text", kPrefix + std::string(399976, 'A'), true},
      {"400001 bytes", kPrefix + std::string(399979, 'A'), false},
      {"valid Base64 beyond 400000 bytes", kPrefix + std::string(399980, 'A'), false},
      {"jpeg media type", "data:image/jpeg;base64," + EncodeBase64("abc"), false},
      {"character outside the alphabet", kPrefix + "QUJD*A==", false},
      {"url-safe alphabet", kPrefix + "ab-_", false},
      {"missing padding", kPrefix + "QUI", false},
      {"embedded blank", kPrefix + "QUJD RA==", false},
      {"upper-case prefix", "DATA:image/png;base64,", false},
      {"shorter than the prefix", "data:image/png;base64", false},
      {"empty", "", false},
  };
}

TEST(ValidLogo, AnswersByPrefixLengthAndBase64) {
  for (const auto& c : LogoCases()) {
    EXPECT_EQ(ValidLogo(c.text), c.valid) << c.name;
    // A refused text must also decode to nothing, which keeps logoPNG in step with ValidLogo.
    if (!c.valid) {
      EXPECT_EQ(logoPNG(c.text), "") << c.name;
    }
  }
}

TEST(LogoPNG, DecodesTheImageBytes) {
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first one. The 16 bytes are 8 of signature, 4 of length and 4 of chunk type.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  EXPECT_EQ(logoPNG(kPrefix + EncodeBase64(png)), png);
  // The bare prefix passes the check but holds no image: nothing to draw.
  EXPECT_EQ(logoPNG(kPrefix), "");
}

TEST(StampJSON, OmitsEmptyOptionalKeys) {
  Stamp s;
  s.Title = "Prüfung";
  // Every optional key of this field is filled, while the first field in the list has only a
  // label. One dump thus covers both the written and the omitted form.
  StampField konto = Field("Konto", "4400", "order");
  konto.Kind = "select";
  konto.Options = {"4400", "4410"};
  konto.Required = true;
  s.Fields = {Field("Eingang"), konto};
  // The comparison is on the text, so a changed key order fails as well.
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"title":"Prüfung","fields":[{"label":"Eingang"},)"
            R"({"label":"Konto","value":"4400","kind":"select","options":["4400","4410"],"source":"order","required":true}]})");

  s.Columns = 2;
  s.Logo = kPrefix;
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"title":"Prüfung","fields":[{"label":"Eingang"},)"
            R"({"label":"Konto","value":"4400","kind":"select","options":["4400","4410"],"source":"order","required":true}],)"
            R"("columns":2,"logo":"data:image/png;base64,"})");
  // Title and fields are written even for an empty stamp.
  EXPECT_EQ(ToJSON(Stamp{}).dump(), R"({"title":"","fields":[]})");
}

TEST(StampJSON, ReadsWhatItWrites) {
  Stamp s = StampTemplate("despatch");
  s.Columns = 2;
  s.Logo = kPrefix + "QUJD";
  // The template leaves options, required and source at their defaults, which are not written.
  // Setting them here makes sure that these keys take part in the round trip too.
  s.Fields[1].Options = {"a", "b"};
  s.Fields[1].Required = true;
  s.Fields[3].Source = "number";
  // Going through dump and parse tests the path over real text rather than handing the same JSON
  // object back.
  auto back = StampFromJSON(ordered_json::parse(ToJSON(s).dump()));
  // Reading *back is only allowed when there is a value, hence the assertion.
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, s);
}

TEST(StampJSON, TakesMissingAndNullAsEmptyAndIgnoresUnknownKeys) {
  auto s = StampFromJSON(ordered_json::parse(
      R"({"title":null,"fields":[{"label":"A","kind":null,"extra":1},{}],"logo":null,"other":[1,2]})"));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Title, "");
  // The empty object still counts as a field, with everything at its default, and is not dropped.
  ASSERT_EQ(s->Fields.size(), 2u);
  EXPECT_EQ(s->Fields[0], Field("A"));
  EXPECT_EQ(s->Fields[1], StampField{});
  EXPECT_EQ(s->Columns, 0);
}

TEST(StampJSON, RefusesValuesOfTheWrongType) {
  // Each text is paired with the key the error must name. Errors inside a field name the inner
  // key, an element that is no object names "fields", and a top level that is no object names
  // "stamp", which is not a key in the JSON at all. The columns cases cover a string, a fraction
  // and 2^64 - 1, which does not fit into int64_t.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"title":5})", "title"},
      {R"({"fields":{}})", "fields"},
      {R"({"fields":["x"]})", "fields"},
      {R"({"fields":[{"label":1}]})", "label"},
      {R"({"fields":[{"options":"a"}]})", "options"},
      {R"({"fields":[{"options":["a",1]}]})", "options"},
      {R"({"fields":[{"required":"yes"}]})", "required"},
      {R"({"columns":"2"})", "columns"},
      {R"({"columns":2.5})", "columns"},
      {R"({"columns":18446744073709551615})", "columns"},
      {R"({"logo":false})", "logo"},
      {R"([])", "stamp"},
  };
  for (const auto& [text, key] : cases) {
    auto s = StampFromJSON(ordered_json::parse(text));
    ASSERT_FALSE(s.has_value()) << text;
    // The quotes belong to the search, so the name must appear as a quoted key and not just
    // somewhere in the sentence.
    EXPECT_NE(s.error().Message().find("\"" + key + "\""), std::string::npos) << s.error().Message();
  }
  EXPECT_FALSE(StampFieldFromJSON(ordered_json::parse(R"({"value":[]})")).has_value());
}

TEST(StampJSON, NestsInLargerRecords) {
  std::map<std::string, Stamp> stamps = {{"invoice", StampTemplate("invoice")}, {"despatch", StampTemplate("despatch")}};
  // nlohmann converts the map by itself and finds to_json for each stamp through the namespace of
  // Stamp, so the hooks have to stay in blv::render.
  ordered_json j = stamps;
  EXPECT_EQ(j["invoice"]["title"], "Rechnungsprüfung");
  // The additional parentheses keep the comma between the template arguments from splitting the
  // macro argument.
  EXPECT_EQ((j.get<std::map<std::string, Stamp>>()), stamps);
  // Inside a map there is no Result to return, so the wrong title has to surface as an exception.
  EXPECT_THROW((ordered_json::parse(R"({"invoice":{"title":1}})").get<std::map<std::string, Stamp>>()),
               ordered_json::type_error);
}

TEST(ZonedTime, ZeroMeansNow) {
  EXPECT_TRUE(ZonedTime{}.IsZero());
  // Its value is not zero, so OrNow must hand it back and not read the clock.
  const ZonedTime fixed = At(kMarch3, std::chrono::hours(9), 3600);
  EXPECT_EQ(OrNow(fixed).Time, fixed.Time);
  EXPECT_FALSE(OrNow(ZonedTime{}).IsZero());
}

}  // namespace
}  // namespace blv::render
