/*
 * Runs one table-driven test over Sprintf, comparing its whole output with an expected text, then
 * checks two helpers that only read a format. A row travels through GetParam into Sprintf, and the
 * suites differ in what their rows cover: verbs and padding, character counting, quoting, and
 * wrong arguments. The WrappedError tests pin down which argument a %w reaches, and the last test
 * what internal::Verbs recognises.
 */
#include "i18n/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "i18n/internal.h"

namespace blv::i18n {
namespace {

// One row of the tables. The lambda that closes each suite makes name part of the test's name, so
// it must be unique there and hold only letters, digits or underscores.
struct FormatCase {
  std::string name;
  std::string format;
  std::vector<Arg> args;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SprintfTest : public testing::TestWithParam<FormatCase> {};

TEST_P(SprintfTest, Formats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
}

const Error kCause("Datei fehlt");

// -1.5 with %06.2f is first "-1.50", five characters; the missing zero goes behind the sign,
// giving "-01.50". The sign also counts in %03d, so -5 becomes "-05". 2.5 with %.0f gives "2",
// since a tie goes to the even digit, and %.0d writes nothing for 0.
INSTANTIATE_TEST_SUITE_P(
    Verbs, SprintfTest,
    testing::Values(
        FormatCase{"TextAndInteger", "%s hat %d Zeilen", {"a.xml", 42}, "a.xml hat 42 Zeilen"},
        FormatCase{"NegativeInteger", "%d", {-7}, "-7"},
        FormatCase{"SmallestInteger", "%d", {std::numeric_limits<long long>::min()},
                   "-9223372036854775808"},
        FormatCase{"LiteralPercent", "%s %% von %s", {"19", "100,00"}, "19 % von 100,00"},
        FormatCase{"DefaultForms", "%v|%v|%v|%v|%v", {"x", 3, 1.5, true, kCause},
                   "x|3|1.5|true|Datei fehlt"},
        FormatCase{"ErrorAsText", "lesen: %s", {kCause}, "lesen: Datei fehlt"},
        FormatCase{"WrappedErrorInsertsMessage", "%s: %w", {"a", kCause}, "a: Datei fehlt"},
        FormatCase{"FloatDefaultShortest", "%v %v %v", {0.1, 123456.0, 0.0001}, "0.1 123456 0.0001"},
        FormatCase{"FloatDefaultExponent", "%v %v %v %v", {1e6, 1234567.0, 0.00001, -1.5e-300},
                   "1e+06 1.234567e+06 1e-05 -1.5e-300"},
        FormatCase{"FloatSpecials", "%v %v %.2f",
                   {std::numeric_limits<double>::infinity(), std::nan(""),
                    -std::numeric_limits<double>::infinity()},
                   "+Inf NaN -Inf"},
        FormatCase{"FloatPrecision", "%.1f MB|%.2f|%f|%.0f", {2.56, 9.5, 1.5, 2.5},
                   "2.6 MB|9.50|1.500000|2"},
        FormatCase{"FloatWidthAndZeros", "[%5.1f][%06.2f][%-6.1f]", {3.14159, -1.5, 2.0},
                   "[  3.1][-01.50][2.0   ]"},
        FormatCase{"FaceKey", "%s/%.2f", {"r", 9.5}, "r/9.50"},
        FormatCase{"HexColour", "#%02x%02x%02x", {31, 78, 140}, "#1f4e8c"},
        FormatCase{"HexUpperZeroPadded", "__attach_version1.0_#%08X", {255},
                   "__attach_version1.0_#000000FF"},
        FormatCase{"HexNegativeAndText", "%x %X", {-255, "hi"}, "-ff 6869"},
        FormatCase{"ZeroPaddedIntegers", "%s,%02d|%02d|%03d|%02d", {"1.234", 5, -5, -5, 123},
                   "1.234,05|-5|-05|123"},
        FormatCase{"IntegerWidthAndPrecision", "[%5d][%-5d][%.3d][%.0d]", {42, 42, 7, 0},
                   "[   42][42   ][007][]"},
        FormatCase{"MinusOverridesZero", "[%-05d]", {7}, "[7    ]"},
        FormatCase{"PaddedColumns", "  %-8s %-14s %s", {"Fehler", "BR-CO-10", "Summe falsch"},
                   "  Fehler   BR-CO-10       Summe falsch"}),
    [](const auto& info) { return info.param.name; });

// Widths and precisions count characters: "ä" and "€" are one each although two and three bytes.
INSTANTIATE_TEST_SUITE_P(
    WidthsInCharacters, SprintfTest,
    testing::Values(FormatCase{"RightAligned", "[%5s]", {"€"}, "[    €]"},
                    FormatCase{"LeftAligned", "[%-6s]", {"Größe"}, "[Größe ]"},
                    FormatCase{"Wider", "[%2s]", {"Übermaß"}, "[Übermaß]"},
                    FormatCase{"PrecisionCutsCharacters", "[%.2s][%.3v]", {"äöü", "€uro"}, "[äö][€ur]"},
                    FormatCase{"QuotedPadded", "[%6q]", {"ä"}, "[   \"ä\"]"},
                    FormatCase{"InvalidByteCountsOne", "[%3s]", {"a\xff"}, "[ a\xff]"}),
    [](const auto& info) { return info.param.name; });

// Printable characters outside ASCII stay as they are, while a no-break space, private-use
// characters and tags are escaped. Invalid UTF-8 becomes \x escapes byte by byte, as with the lone
// lead byte c3. The text with a zero byte needs its explicit length of 3, or it would end there.
INSTANTIATE_TEST_SUITE_P(
    Quoted, SprintfTest,
    testing::Values(
        FormatCase{"QuoteAndBackslash", "%q", {"a\"b\\c"}, R"("a\"b\\c")"},
        FormatCase{"ControlEscapes", "%q", {"\a\b\f\n\r\t\v"}, R"("\a\b\f\n\r\t\v")"},
        FormatCase{"OtherControls", "%q", {std::string("\x01\x7f\0", 3)}, R"("\x01\x7f\x00")"},
        FormatCase{"PrintableNonAscii", "%q", {"Grüße €"}, "\"Grüße €\""},
        FormatCase{"NoBreakSpace", "%q", {"a\u00a0b"}, R"("a\u00a0b")"},
        FormatCase{"PrivateUseAndTag", "%q", {"\ue000\U000e0001"}, R"("\ue000\U000e0001")"},
        FormatCase{"EmojiIsPrintable", "%q", {"\U0001F600"}, "\"\U0001F600\""},
        FormatCase{"InvalidBytes", "%q", {"a\xff\xc3"}, R"("a\xff\xc3")"},
        FormatCase{"QuotedError", "%q", {kCause}, "\"Datei fehlt\""}),
    [](const auto& info) { return info.param.name; });

// Mistakes end up in the text instead of raising an error. Numbers are not converted to fit a
// verb, so %.1f rejects the integer 1. A trailing % consumes no argument, which is why the 1 after
// "USt %" is also reported as surplus. An excessive width is dropped and the value still printed.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, SprintfTest,
    testing::Values(
        FormatCase{"MissingArgument", "%s und %d", {"a"}, "a und %!d(MISSING)"},
        FormatCase{"ExtraArguments", "nur %s", {"a", 1, "x"}, "nur a%!(EXTRA int=1, string=x)"},
        FormatCase{"NoArgumentsAtAll", "%v", {}, "%!v(MISSING)"},
        FormatCase{"TextForInteger", "%d", {"abc"}, "%!d(string=abc)"},
        FormatCase{"IntegerForText", "%s", {5}, "%!s(int=5)"},
        FormatCase{"IntegerForFloat", "%.1f", {1}, "%!f(int=1)"},
        FormatCase{"FloatForInteger", "%d", {1.5}, "%!d(float64=1.5)"},
        FormatCase{"BoolForText", "%s", {false}, "%!s(bool=false)"},
        FormatCase{"TextForWrap", "%w", {"x"}, "%!w(string=x)"},
        FormatCase{"UnknownVerb", "%z", {1}, "%!z(int=1)"},
        FormatCase{"MultiByteVerb", "%ä", {1}, "%!ä(int=1)"},
        FormatCase{"TrailingPercent", "USt %", {1}, "USt %!(NOVERB)%!(EXTRA int=1)"},
        FormatCase{"HugeWidth", "%9999999d", {5}, "%!(BADWIDTH)5"}),
    [](const auto& info) { return info.param.name; });

// %v takes other, %% takes nothing and %s takes "x", so %w meets kCause. An error shown by %v does
// not count as wrapped.
TEST(WrappedErrorTest, FindsTheErrorConsumedByW) {
  Error other("anders");
  auto e = WrappedError("%v %% %s: %w", {other, "x", kCause});
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->Is(kCause));
  EXPECT_FALSE(e->Is(other));
}

// Covers an error that goes to %v, a text that goes to %w, and a %w left without an argument.
TEST(WrappedErrorTest, NothingWithoutAnErrorForW) {
  EXPECT_FALSE(WrappedError("%s: %v", {"a", kCause}).has_value());
  EXPECT_FALSE(WrappedError("%s: %w", {"a", "b"}).has_value());
  EXPECT_FALSE(WrappedError("%s: %w", {"a"}).has_value());
}

TEST(WrappedErrorTest, FirstOfSeveral) {
  Error second("zweiter");
  auto e = WrappedError("%w, %w", {kCause, second});
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->Is(kCause));
}

// Verbs keeps flags, width and precision and lists %% too. Unlike Sprintf, which reports %z as a
// mistake, it passes over letters it does not know.
TEST(VerbsTest, ListsKnownVerbsAsWritten) {
  using V = std::vector<std::string>;
  EXPECT_EQ(internal::Verbs("%s %% von %s"), (V{"%s", "%%", "%s"}));
  EXPECT_EQ(internal::Verbs("  %-8s %-14s %s"), (V{"%-8s", "%-14s", "%s"}));
  EXPECT_EQ(internal::Verbs("%.1f MB, %02d, %08X, %q, %w, %v, %x"),
            (V{"%.1f", "%02d", "%08X", "%q", "%w", "%v", "%x"}));
  // A percent sign before a blank, another letter or the end is no verb.
  EXPECT_EQ(internal::Verbs("USt %"), V{});
  EXPECT_EQ(internal::Verbs("20 % Rabatt, 100%ig"), V{});
}

}  // namespace
}  // namespace blv::i18n
