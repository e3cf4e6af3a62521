/*
 * Checks parseTerms against a table of inputs, each with the plain text and the terms it must
 * give. The single parameterized test turns the parsed terms into the local Term form, so that
 * whole lists can be compared and printed on failure.
 */
#include "parse/terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blv::parse {
namespace {

// One term in comparable form. The decimals are held as text so that their written places count:
// "2.00" and "2" differ.
struct Term {
  int64_t days;
  std::string percent;  // Dec::String(); "" when unset
  std::string base;
  // EXPECT_EQ on the two vectors needs this element comparison.
  bool operator==(const Term&) const = default;
};

// Lets GoogleTest show a differing term as {14, "2.00", ""} instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Term& t) {
  return os << "{" << t.days << ", \"" << t.percent << "\", \"" << t.base << "\"}";
}

struct TermsCase {
  const char* label;
  std::string in;
  std::string text;
  std::vector<Term> terms;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TermsCase; a case is then reported by its label.
void PrintTo(const TermsCase& c, std::ostream* os) { *os << c.label; }

class ParseTerms : public ::testing::TestWithParam<TermsCase> {};

TEST_P(ParseTerms, SeparatesCashDiscountTermsFromPlainText) {
  const auto& c = GetParam();
  auto [text, terms] = parseTerms(c.in);
  EXPECT_EQ(text, c.text);
  std::vector<Term> got;
  // Days is compared as a number, so a missing TAGE would show as 0, while an unset decimal gives
  // "".
  for (const auto& k : terms) got.push_back({k.Days, k.Percent.String(), k.Base.String()});
  EXPECT_EQ(got, c.terms);
}

// Generated test names end in the position within this list, so inserting a case in the middle
// renumbers those after it; the label identifies a case reliably.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTerms,
    ::testing::Values(
        TermsCase{"one term then a plain line", "#SKONTO#TAGE=14#PROZENT=2.00#\nZahlbar innerhalb 30 Tagen",
                  "Zahlbar innerhalb 30 Tagen", {{14, "2.00", ""}}},
        TermsCase{"two terms in one line", "#SKONTO#TAGE=7#PROZENT=3.00##SKONTO#TAGE=14#PROZENT=2.00#\n", "",
                  {{7, "3.00", ""}, {14, "2.00", ""}}},
        TermsCase{"small marker starts a term but does not split one",
                  "#skonto#TAGE=7#PROZENT=3#skonto#TAGE=14#", "", {{14, "3", ""}}},
        TermsCase{"text after the last # without = is lost", "#SKONTO#TAGE=14#PROZENT=2#bitte beachten", "",
                  {{14, "2", ""}}},
        TermsCase{"a term with only a base amount is dropped", "#SKONTO#BASISBETRAG=100.00#", "", {}},
        TermsCase{"percent with a decimal comma", "#SKONTO#TAGE=10#PROZENT=2,5#", "", {{10, "2.5", ""}}},
        TermsCase{"all three keys", "#SKONTO#TAGE=14#PROZENT=2.00#BASISBETRAG=119.00#", "",
                  {{14, "2.00", "119.00"}}},
        TermsCase{"keys trimmed and compared without regard to case", "#SKONTO# tage =5#Prozent= 1.5 #", "",
                  {{5, "1.5", ""}}},
        TermsCase{"later key replaces earlier", "#SKONTO#TAGE=5#TAGE=8#", "", {{8, "", ""}}},
        TermsCase{"unreadable values give an empty term", "#SKONTO#TAGE=vierzehn#PROZENT=zwei#", "", {}},
        TermsCase{"a marker inside a line is plain text", "Zahlbar sofort #SKONTO#TAGE=14#",
                  "Zahlbar sofort #SKONTO#TAGE=14#", {}},
        TermsCase{"lines trimmed, blank lines dropped", "  Zeile 1 \r\n\r\n\tZeile 2\r\n", "Zeile 1\nZeile 2", {}},
        TermsCase{"indented term line", "  #SKONTO#TAGE=3#PROZENT=1#\r\nRest", "Rest", {{3, "1", ""}}},
        TermsCase{"empty text", "", "", {}}));

}  // namespace
}  // namespace blv::parse
