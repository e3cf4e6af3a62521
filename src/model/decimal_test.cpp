/*
 * Checks Dec from parsing through arithmetic to both text forms. Most expectations compare
 * String(), which shows value and scale together, so "3.50" and "3.5" count as different results.
 * Raw() serves as a marker: it is filled when an operation hands back a parsed operand and empty
 * when a new value was computed. Tables of cases drive the parsing, division, rounding and display
 * tests.
 */
#include "model/decimal.h"

#include <gtest/gtest.h>

namespace blv::model {
namespace {

// For texts known to be valid: a mistyped one aborts the whole test program instead of failing one
// test.
Dec D(std::string_view s) { return MustDec(s); }

// ---- ParseDec ----

struct ParseOk {
  const char* text;
  const char* str;  // String()
  int32_t scale;
  // The text without outer white space, but with its sign, comma and leading zeros.
  const char* raw;
  int sign;
};
// GoogleTest finds this by the parameter's namespace and uses it to show the case; otherwise it
// would print the bytes of the struct.
void PrintTo(const ParseOk& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseDecOk : public ::testing::TestWithParam<ParseOk> {};

TEST_P(ParseDecOk, ReadsValueScaleAndRaw) {
  const auto& c = GetParam();
  auto d = ParseDec(c.text);
  ASSERT_TRUE(d.has_value()) << c.text;
  EXPECT_TRUE(d->IsSet());
  EXPECT_EQ(d->String(), c.str);
  EXPECT_EQ(d->Scale(), c.scale);
  EXPECT_EQ(d->Raw(), c.raw);
  EXPECT_EQ(d->Sign(), c.sign);
}

// "-0.00" loses its sign in the value but keeps it in the raw text, and "5." has scale 0. The
// longest text has 39 digits, far more than a 64-bit integer holds.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDecOk,
    ::testing::Values(ParseOk{"12", "12", 0, "12", 1}, ParseOk{"12.50", "12.50", 2, "12.50", 1},
                      ParseOk{" 1,5 ", "1.5", 1, "1,5", 1}, ParseOk{"+7", "7", 0, "+7", 1},
                      ParseOk{"-0.00", "0.00", 2, "-0.00", 0}, ParseOk{".5", "0.5", 1, ".5", 1},
                      ParseOk{"5.", "5", 0, "5.", 1}, ParseOk{"007.10", "7.10", 2, "007.10", 1},
                      ParseOk{"-3,25", "-3.25", 2, "-3,25", -1},
                      // Unicode white space: tab, line break, no-break space, ideographic space
                      ParseOk{"\t\n\u00A012\u3000", "12", 0, "12", 1},
                      ParseOk{"12345678901234567890123456789.0123456789", "12345678901234567890123456789.0123456789",
                              10, "12345678901234567890123456789.0123456789", 1}));

class ParseDecFails : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseDecFails, GivesTheOneFixedError) {
  auto d = ParseDec(GetParam());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().Is(ErrInvalidDecimal()));
  EXPECT_EQ(d.error().Message(), "keine gültige Dezimalzahl");
}

// Grouped numbers fail with either separator, and white space is removed at the ends but not
// inside. The Arabic-Indic digits are digits in Unicode but not the ASCII ones accepted here.
INSTANTIATE_TEST_SUITE_P(Texts, ParseDecFails,
                         ::testing::Values("1.234,56", "1,234.56", "1 000", "1e3", "--5", "- 5", ".", "+", "-", "",
                                           "   ", "abc", "1.2.3", "1,2,3", "+-1", "\u0661\u0662",  // Arabic-Indic digits
                                           "12\u00A0000", "0x10"));

TEST(ParseDecTest, FailureValueIsUnset) {
  // The unset value is the zero value of the type.
  Dec unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_EQ(unset.Sign(), 0);
  EXPECT_EQ(unset.Scale(), 0);
  EXPECT_EQ(unset.Raw(), "");
  EXPECT_EQ(unset.String(), "");
}

TEST(ParseDecTest, LeadingZerosAreDecimalNotOctal) {
  // Read as octal, "010" would be 8, and "0008" would not be a number at all.
  EXPECT_EQ(D("010").String(), "10");
  EXPECT_EQ(D("0008").Cmp(D("8")), 0);
}

TEST(MustDecDeathTest, StopsOnATextThatIsNoDecimal) {
  // The statement runs in a child process, and the pattern is matched against what MustDec prints
  // to stderr before it aborts.
  EXPECT_DEATH(MustDec("1e3"), "keine gültige Dezimalzahl");
}

// ---- String ----

TEST(DecStringTest, PadsAndPlacesThePoint) {
  struct Case {
    const char* text;
    int unscaled;
    int32_t scale;
    const char* want;
  };
  const Case cases[] = {{"0.005", 5, 3, "0.005"}, {"-12.50", -1250, 2, "-12.50"}, {"0.00", 0, 2, "0.00"},
                        {"7", 7, 0, "7"}};
  for (const auto& c : cases) {
    Dec d = D(c.text);
    EXPECT_EQ(d.Unscaled(), c.unscaled) << c.text;
    EXPECT_EQ(d.Scale(), c.scale) << c.text;
    // Adding a zero of scale 0 changes neither value nor scale.
    EXPECT_EQ(d.Add(D("0")).String(), c.want) << c.text;  // a computed value, no raw text
  }
}

// ---- Arithmetic ----

TEST(DecAddTest, UnsetOperandYieldsTheOtherUnchanged) {
  Dec a = D(" 1,50 ");
  // The unset operand makes Add return a itself, which the kept raw text proves.
  Dec sum = a.Add(Dec());
  EXPECT_EQ(sum.String(), "1.50");
  EXPECT_EQ(sum.Raw(), "1,50");
  EXPECT_EQ(Dec().Add(a).Raw(), "1,50");
  EXPECT_FALSE(Dec().Add(Dec()).IsSet());
}

TEST(DecAddTest, SumKeepsTheLargerScaleAndHasNoRaw) {
  EXPECT_EQ(D("1.5").Add(D("2.25")).String(), "3.75");
  Dec s = D("1.50").Add(D("2"));
  EXPECT_EQ(s.String(), "3.50");
  EXPECT_EQ(s.Raw(), "");
  // The 1.5 is widened to 150 at scale 2, so the sum is 0 at scale 2 and prints both places.
  EXPECT_EQ(D("1.5").Add(D("-1.50")).String(), "0.00");
  EXPECT_EQ(D("1.5").Add(D("-1.50")).Sign(), 0);
}

TEST(DecSubTest, FollowsAddOfNeg) {
  EXPECT_EQ(D("1").Sub(D("2.5")).String(), "-1.5");
  Dec d = D("4.20");
  EXPECT_EQ(d.Sub(Dec()).Raw(), "4.20");  // d minus unset is d unchanged
  // Add returns the negated operand here, a computed value; in the line above, the negated unset
  // value stays unset and d comes back with its text.
  Dec n = Dec().Sub(d);
  EXPECT_EQ(n.String(), "-4.20");
  EXPECT_EQ(n.Raw(), "");
}

TEST(DecNegTest, ZeroStaysZeroAndUnsetStaysUnset) {
  EXPECT_EQ(D("0.0").Neg().String(), "0.0");
  EXPECT_EQ(D("0.0").Neg().Sign(), 0);
  EXPECT_EQ(D("-2").Neg().String(), "2");
  EXPECT_FALSE(Dec().Neg().IsSet());
  EXPECT_EQ(D("3").Neg().Raw(), "");
}

TEST(DecMulTest, ExactProductWithSummedScale) {
  // 150 times 25 is 3750 at scale 2 + 1 = 3; the closing zero is not removed.
  EXPECT_EQ(D("1.50").Mul(D("2.5")).String(), "3.750");
  EXPECT_EQ(D("-0.5").Mul(D("0")).String(), "0.0");
  EXPECT_FALSE(D("2").Mul(Dec()).IsSet());
  EXPECT_FALSE(Dec().Mul(D("2")).IsSet());
}

struct DivCase {
  const char* x;
  const char* y;
  int32_t n;
  const char* want;  // "" = unset
};
void PrintTo(const DivCase& c, std::ostream* os) { *os << c.x << " / " << c.y << " at " << c.n; }

class DecDivRound : public ::testing::TestWithParam<DivCase> {};

TEST_P(DecDivRound, RoundsHalfAwayFromZero) {
  const auto& c = GetParam();
  // An empty text in the table stands for an unset operand, just as an empty want stands for an
  // unset result.
  Dec x = *c.x ? D(c.x) : Dec();
  Dec y = *c.y ? D(c.y) : Dec();
  Dec q = x.DivRound(y, c.n);
  EXPECT_EQ(q.String(), c.want) << c.x << " / " << c.y;
  EXPECT_EQ(q.IsSet(), *c.want != '\0');
  EXPECT_EQ(q.Raw(), "");
  if (q.IsSet()) {
    // Holds because no case has a negative n, which would count as 0.
    EXPECT_EQ(q.Scale(), c.n);
  } else {
    EXPECT_EQ(q.FormatDE(2), "");
  }
}

// 1 / 8 is exactly 0.125 and rounds up to 0.13. 7.50 / 2.5 has more places in the dividend than
// the result needs, so the divisor is enlarged: 750 / 250. -0.001 / 3 rounds to zero and shows no
// minus sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecDivRound,
    ::testing::Values(DivCase{"10", "3", 2, "3.33"}, DivCase{"2", "3", 2, "0.67"}, DivCase{"-2", "3", 2, "-0.67"},
                      DivCase{"1", "8", 2, "0.13"}, DivCase{"2", "-3", 2, "-0.67"}, DivCase{"-2", "-3", 2, "0.67"},
                      DivCase{"1", "0.3", 1, "3.3"}, DivCase{"7.50", "2.5", 0, "3"},
                      DivCase{"0.001", "3", 2, "0.00"}, DivCase{"-0.001", "3", 2, "0.00"},
                      DivCase{"1", "0", 2, ""}, DivCase{"1", "0.00", 2, ""}, DivCase{"", "3", 2, ""},
                      DivCase{"3", "", 2, ""}));

struct RoundCase {
  const char* x;
  int32_t n;
  const char* want;
};
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.x << " at " << c.n; }

class DecRound : public ::testing::TestWithParam<RoundCase> {};

TEST_P(DecRound, RoundsHalfAwayFromZeroOnBothSides) {
  const auto& c = GetParam();
  EXPECT_EQ(D(c.x).Round(c.n).String(), c.want) << c.x;
}

// 1.005 and 2.675 are true halves here, while the nearest binary doubles lie just below and would
// round down. 99.995 carries through all its digits to 100.00.
INSTANTIATE_TEST_SUITE_P(Cases, DecRound,
                         ::testing::Values(RoundCase{"1.005", 2, "1.01"}, RoundCase{"-1.005", 2, "-1.01"},
                                           RoundCase{"2.675", 2, "2.68"}, RoundCase{"-2.674", 2, "-2.67"},
                                           RoundCase{"-0.004", 2, "0.00"}, RoundCase{"2.5", 0, "3"},
                                           RoundCase{"-2.5", 0, "-3"}, RoundCase{"-2.4", 0, "-2"},
                                           RoundCase{"1.2", 2, "1.2"}, RoundCase{"1.2", 1, "1.2"},
                                           RoundCase{"0.5", 0, "1"}, RoundCase{"99.995", 2, "100.00"}));

TEST(DecRoundTest, NeverAddsPlacesAndKeepsRawWhenUnchanged) {
  Dec d = D("1.2");
  // The scale is already small enough, so the value comes back as it was; filling up to two places
  // is left to FormatDE.
  Dec r = d.Round(2);
  EXPECT_EQ(r.Scale(), 1);
  EXPECT_EQ(r.Raw(), "1.2");
  EXPECT_EQ(d.FormatDE(2), "1,20");
  EXPECT_EQ(D("1.25").Round(1).Raw(), "");
  EXPECT_FALSE(Dec().Round(2).IsSet());
  EXPECT_EQ(D("-0.004").Round(2).Sign(), 0);
}

TEST(DecCmpTest, IgnoresScaleAndTreatsUnsetAsZero) {
  EXPECT_EQ(D("1.5").Cmp(D("1.50")), 0);
  // Unset counts as 0, which is greater than -0.01.
  EXPECT_EQ(Dec().Cmp(D("-0.01")), 1);
  EXPECT_EQ(D("-0.01").Cmp(Dec()), -1);
  EXPECT_EQ(Dec().Cmp(D("0.000")), 0);
  // As texts "2" would sort after "10"; the comparison is by value.
  EXPECT_EQ(D("2").Cmp(D("10")), -1);
  EXPECT_EQ(D("-2").Cmp(D("-10")), 1);
}

TEST(DecAbsDiffLETest, ComparesWithTolerance) {
  Dec tol = D("0.01");
  // The difference equals the tolerance, which still passes; the order of the operands does not
  // matter.
  EXPECT_TRUE(D("100.00").AbsDiffLE(D("100.01"), tol));
  EXPECT_TRUE(D("100.01").AbsDiffLE(D("100.00"), tol));
  EXPECT_FALSE(D("100.00").AbsDiffLE(D("100.02"), tol));
  EXPECT_FALSE(D("100.02").AbsDiffLE(D("100.00"), tol));
  // An unset operand leaves the magnitude of the other.
  EXPECT_TRUE(D("-0.01").AbsDiffLE(Dec(), tol));
  EXPECT_FALSE(D("-0.02").AbsDiffLE(Dec(), tol));
  EXPECT_FALSE(Dec().AbsDiffLE(D("0.02"), tol));
  // An unset tolerance counts as zero.
  EXPECT_TRUE(D("1.0").AbsDiffLE(D("1"), Dec()));
  EXPECT_FALSE(D("1.01").AbsDiffLE(D("1"), Dec()));
}

TEST(DecTrimmedTest, StopsAtScaleZero) {
  struct Case {
    const char* x;
    const char* want;
    int32_t scale;
  };
  const Case cases[] = {{"10.00", "10", 0}, {"1.500", "1.5", 1}, {"2.000", "2", 0},
                        {"0.000", "0", 0},  {"1200", "1200", 0}, {"-3.10", "-3.1", 1}};
  for (const auto& c : cases) {
    Dec t = D(c.x).Trimmed();
    EXPECT_EQ(t.String(), c.want) << c.x;
    EXPECT_EQ(t.Scale(), c.scale) << c.x;
    // The result is built anew even where no zero was removed, as with "1200", so the raw text is
    // gone in every case.
    EXPECT_EQ(t.Raw(), "") << c.x;
  }
  EXPECT_FALSE(Dec().Trimmed().IsSet());
}

// The results are discarded on purpose: the checks are on the operands, which may be used again
// after each operation.
TEST(DecTest, OperationsLeaveOperandsUnchanged) {
  Dec a = D("1.25"), b = D("-3.5");
  (void)a.Add(b);
  (void)a.Mul(b);
  (void)a.DivRound(b, 4);
  (void)a.Round(0);
  (void)b.Neg();
  (void)a.Trimmed();
  EXPECT_EQ(a.String(), "1.25");
  EXPECT_EQ(a.Raw(), "1.25");
  EXPECT_EQ(b.String(), "-3.5");
}

// ---- FormatDE ----

struct FormatCase {
  const char* x;
  int32_t n;
  const char* want;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.x << " at " << c.n; }

class DecFormatDE : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecFormatDE, GroupsThousandsWithCommaAndMinusSign) {
  const auto& c = GetParam();
  EXPECT_EQ(D(c.x).FormatDE(c.n), c.want) << c.x << " n=" << c.n;
}

// Rounding comes before grouping, so 999.995 gains a digit and a separator. 123456 shows that no
// separator is put in front of the first digit. With n = -1, 1234.5000 loses its closing zeros,
// and -0.004 rounds to a zero without a minus sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecFormatDE,
    ::testing::Values(FormatCase{"1234.5", 2, "1.234,50"}, FormatCase{"-1234567.891", 2, "\u22121.234.567,89"},
                      FormatCase{"1234.5000", -1, "1.234,5"}, FormatCase{"1234567.1234", -1, "1.234.567,1234"},
                      FormatCase{"1000", 0, "1.000"}, FormatCase{"999.995", 2, "1.000,00"},
                      FormatCase{"-0.004", 2, "0,00"}, FormatCase{"12.3456", 0, "12"}, FormatCase{"0.5", 3, "0,500"},
                      FormatCase{"-0.5", 0, "\u22121"}, FormatCase{"100", 2, "100,00"},
                      FormatCase{"123456", -1, "123.456"}, FormatCase{"-12", -1, "\u221212"}));

TEST(DecFormatDETest, UnsetIsEmptyAndNoHyphenMinusIsUsed) {
  EXPECT_EQ(Dec().FormatDE(2), "");
  EXPECT_EQ(Dec().FormatDE(-1), "");
  EXPECT_EQ(D("-5").FormatDE(2).find('-'), std::string::npos);
  // The literal is split because a hex escape takes in every hex digit that follows, so "\x925"
  // would swallow the 5. The three bytes are U+2212 in UTF-8.
  EXPECT_EQ(D("-5").FormatDE(2), "\xE2\x88\x92" "5,00");
}

}  // namespace
}  // namespace blv::model
