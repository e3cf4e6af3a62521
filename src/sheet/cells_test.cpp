/*
 * Checks how spreadsheet cells are built and how their content is turned into text. The first
 * table compares cells made by the constructors field by field; the later ones feed cells into the
 * CSV and ODS text functions in German and English. Column names, XML escaping and plain number
 * output are tested directly. The last test covers the apostrophe placed before formula-like texts
 * in CSV.
 */
#include <gtest/gtest.h>

#include "sheet/internal.h"
#include "sheet/readback.h"
#include "sheet/sheet.h"

namespace blv::sheet {
namespace {

using testing::UILang;

struct CellCase {
  const char* name;
  // Built by the constructor under test while the parameter list is set up; the test body only
  // compares.
  Cell got;
  Cell want;
};

class Constructors : public ::testing::TestWithParam<CellCase> {};

TEST_P(Constructors, MakeTheCell) {
  const auto& c = GetParam();
  EXPECT_EQ(c.got.Text, c.want.Text);
  EXPECT_EQ(c.got.Kind, c.want.Kind);
  EXPECT_EQ(c.got.ISO, c.want.ISO);
  // Exact comparison holds because 123456 / 100 rounds to the same double as the literal 1234.56.
  EXPECT_EQ(c.got.Value, c.want.Value);
}

// Money does not parse its text, so the typographic minus is kept and the value comes from the
// cents. That literal is split because "5" would otherwise join the hex escape. "inf" does parse
// as a number and becomes text only through the finiteness check.
INSTANTIATE_TEST_SUITE_P(
    Cells, Constructors,
    ::testing::Values(
        CellCase{"TextKeepsItsText", Text(" a;b "), {" a;b ", "", "", 0}},
        CellCase{"EmptyTextIsEmptyCell", Text(""), {}},
        CellCase{"IntPositive", Int(42), {"42", "float", "", 42}},
        CellCase{"IntNegative", Int(-7), {"-7", "float", "", -7}},
        CellCase{"MoneyFromCents", Money("1.234,56", 123456), {"1.234,56", "money", "", 1234.56}},
        CellCase{"MoneyNegative", Money("\xE2\x88\x92" "5,00", -500), {"\xE2\x88\x92" "5,00", "money", "", -5}},
        CellCase{"MoneyWithoutTextIsEmpty", Money("", 100), {}},
        CellCase{"DateValid", Date("2025-03-05"), {"05.03.2025", "date", "2025-03-05", 0}},
        CellCase{"DateLeapDay", Date("2024-02-29"), {"29.02.2024", "date", "2024-02-29", 0}},
        CellCase{"DateNotPaddedIsText", Date("2025-3-5"), {"2025-3-5", "", "", 0}},
        CellCase{"DateInvalidDayIsText", Date("2025-02-30"), {"2025-02-30", "", "", 0}},
        CellCase{"DateWithTimeIsText", Date("2025-03-05T10:00"), {"2025-03-05T10:00", "", "", 0}},
        CellCase{"DateEmptyIsEmptyCell", Date(""), {}},
        CellCase{"NumWithPoint", Num("1234.5"), {"1234,5", "float", "", 1234.5}},
        CellCase{"NumNegative", Num("-0.25"), {"-0,25", "float", "", -0.25}},
        CellCase{"NumWholeNumber", Num("19"), {"19", "float", "", 19}},
        CellCase{"NumWordIsText", Num("viel"), {"viel", "", "", 0}},
        CellCase{"NumTrailingGarbageIsText", Num("12abc"), {"12abc", "", "", 0}},
        CellCase{"NumInfinityIsText", Num("inf"), {"inf", "", "", 0}},
        CellCase{"NumEmptyIsEmptyCell", Num(""), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no zero digit, so each step divides by 26 and subtracts 1: 702 gives A, then 26 gives
// A, then 0 gives A. 16383 is the last column of an xlsx sheet.
TEST(ColName, BijectiveBase26) {
  const std::pair<int, const char*> cases[] = {{0, "A"},    {25, "Z"},   {26, "AA"}, {27, "AB"},
                                               {51, "AZ"},  {52, "BA"},  {701, "ZZ"}, {702, "AAA"},
                                               {16383, "XFD"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(ColName(n), want) << n;
}

// A broken sequence yields one replacement per byte, so the two bytes after "cut" give two. U+FFFF
// is well-formed UTF-8 but not allowed in XML.
TEST(Esc, EscapesMarkupAndReplacesWhatXMLForbids) {
  const std::pair<std::string, std::string> cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
      {"x\ty\nz\r", "x&#x9;y&#xA;z&#xD;"},
      {"Grüße €", "Grüße €"},
      {std::string("a\x01" "b\x1f", 4), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"bad\xFF\xFE", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},  // each byte of a broken sequence
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD"},                 // U+FFFF
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(internal::esc(in), want) << in;
}

// The value 1e21 must be written out with its 21 zeros.
TEST(Number, ShortestRoundTripWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {1234.5, "1234.5"}, {0.1, "0.1"}, {-12, "-12"}, {1000000, "1000000"}, {1e21, "1000000000000000000000"},
      {1234.56, "1234.56"}, {0.000001, "0.000001"}, {0, "0"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(internal::number(v), want) << v;
}

struct TextCase {
  const char* name;
  Cell cell;
  const char* csvDE;
  const char* csvEN;
  const char* odsDE;
  const char* odsEN;
};

class CellText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CellText, FollowsTheLanguage) {
  const auto& c = GetParam();
  const i18n::Lang& de = i18n::Get("de");
  const i18n::Lang& en = i18n::Get("en");
  EXPECT_EQ(internal::csvText(c.cell, de), c.csvDE);
  EXPECT_EQ(internal::csvText(c.cell, en), c.csvEN);
  EXPECT_EQ(internal::odsText(c.cell, de), c.odsDE);
  EXPECT_EQ(internal::odsText(c.cell, en), c.odsEN);
}

// English CSV stays machine-readable: the ISO date, and money from the value without grouping.
// English ODS text is meant for reading, as in "1,234.56". Kinds match exactly, so "Float" counts
// as text. With a bad ISO date, CSV passes it through while ODS falls back to the German text.
INSTANTIATE_TEST_SUITE_P(
    Cells, CellText,
    ::testing::Values(
        TextCase{"Date", Date("2025-03-05"), "05.03.2025", "2025-03-05", "05.03.2025", "5 Mar 2025"},
        TextCase{"Float", Num("1234.5"), "1234,5", "1234.5", "1234,5", "1234.5"},
        TextCase{"Money", Money("1.234,56", 123456), "1.234,56", "1234.56", "1.234,56", "1,234.56"},
        TextCase{"NegativeMoney", Money("-1.234,50", -123450), "-1.234,50", "-1234.50", "-1.234,50", "-1,234.50"},
        TextCase{"Text", Text("a.b,c"), "a.b,c", "a.b,c", "a.b,c", "a.b,c"},
        TextCase{"UnknownKindIsText", Cell{"1,5", "Float", "", 1.5}, "1,5", "1,5", "1,5", "1,5"},
        TextCase{"DateCellWithBadISOShowsText", Cell{"05.03.2025", "date", "bad", 0}, "05.03.2025", "bad",
                 "05.03.2025", "05.03.2025"}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts that a spreadsheet program would run as formulas get a leading apostrophe in CSV.
TEST(CellText, FormulaLikeTextsAreDefusedInCSVOnly) {
  const char* risky[] = {"=HYPERLINK(\"x\")", "+1", "-2+3", "@SUM(A1)", "\tcmd", "\rcmd"};
  for (const char* t : risky) {
    // The apostrophe is decided before the language is looked at, so both must agree.
    for (const char* code : {"de", "en"}) {
      EXPECT_EQ(internal::csvText(Text(t), i18n::Get(code)), std::string("'") + t) << t << " " << code;
      EXPECT_EQ(internal::odsText(Text(t), i18n::Get(code)), t) << t << " " << code;
    }
  }
  EXPECT_EQ(internal::csvText(Text("a=b"), i18n::Get("de")), "a=b");
  // Numbers keep their leading minus, because the formula check applies only to text cells.
  EXPECT_EQ(internal::csvText(Num("-1.5"), i18n::Get("de")), "-1,5");
  EXPECT_EQ(internal::csvText(Int(-3), i18n::Get("en")), "-3");
}

}  // namespace
}  // namespace blv::sheet
