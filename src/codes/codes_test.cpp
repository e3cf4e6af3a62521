/*
 * Checks the code lookups through their public functions only. A parameterised suite pins single
 * calls, mainly the edge cases of case, blanks, empty text and unlisted codes. Separate tests then
 * walk hand-written lists of the table codes, so an entry removed from a table shows up. The
 * currency and unit lists are checked on samples and, when the official rules file is present,
 * against the value lists taken from it, by generating every two- and three-character candidate.
 */
#include "codes/codes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace blv::codes {
namespace {

struct Case {
  const char* name;
  // A callable and not a code, so that functions with different signatures fit in one table; it
  // runs inside the test body, not while the cases are registered.
  std::function<std::string()> call;
  std::string want;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << "\"" << c.want << "\""; }

class Lookup : public ::testing::TestWithParam<Case> {};

TEST_P(Lookup, GivesTheGermanTextOrTheCallersCode) { EXPECT_EQ(GetParam().call(), GetParam().want); }

// Folds the pair into one string so that DocumentType() fits a Case: " 381 " gives
// "Gutschrift|true", an unlisted "999" gives "|false". The suffix is the listed flag, not the
// credit flag.
std::string title(std::string_view code) {
  auto [t, ok] = DocumentType(code);
  return t + (ok ? "|true" : "|false");
}

// The lambda at the end makes the case name part of the test name. Names must therefore be unique
// within the suite and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Calls, Lookup,
    ::testing::Values(
        Case{"UnitLowerCase", [] { return Unit("h87"); }, "Stück"},
        Case{"UnitUnknown", [] { return Unit("XYZ"); }, "XYZ"},
        Case{"UnitUnknownKeepsCase", [] { return Unit("abc"); }, "abc"},
        Case{"UnitNotTrimmed", [] { return Unit(" KGM"); }, " KGM"},
        Case{"UnitSymbol", [] { return Unit("mtk"); }, "m²"},
        Case{"UnitBoxVersusCase", [] { return Unit("XBX") + "/" + Unit("BX"); }, "Kiste/Karton"},
        Case{"UnitFullCaseMapping", [] { return Unit("\u017Fet"); }, "Satz"},  // long s upper-cases to S
        Case{"UnitEmpty", [] { return Unit(""); }, ""},
        Case{"CountryLowerCase", [] { return Country("at"); }, "Österreich"},
        Case{"CountryUnknown", [] { return Country("XK"); }, "XK"},
        Case{"CountryUnknownKeepsCase", [] { return Country("xk"); }, "xk"},
        Case{"CountryNotTrimmed", [] { return Country("DE "); }, "DE "},
        Case{"DocumentTypeTrimmed", [] { return title(" 381 "); }, "Gutschrift|true"},
        Case{"DocumentTypeUnicodeSpace", [] { return title("\u00A0380\t\n"); }, "Rechnung|true"},
        Case{"DocumentTypeUnknown", [] { return title("999"); }, "|false"},
        Case{"DocumentTypeEmpty", [] { return title(""); }, "|false"},
        Case{"PaymentMeans", [] { return PaymentMeans("58"); }, "SEPA-Überweisung"},
        Case{"PaymentMeansNotTrimmed", [] { return PaymentMeans(" 58"); }, " 58"},
        Case{"PaymentMeansLetters", [] { return PaymentMeans("ZZZ"); }, "Vereinbarte Zahlungsart"},
        Case{"PaymentMeansCaseSensitive", [] { return PaymentMeans("zzz"); }, "zzz"},
        Case{"AllowanceEmpty", [] { return AllowanceReason("", false); }, "Nachlass"},
        Case{"ChargeEmpty", [] { return AllowanceReason("", true); }, "Zuschlag"},
        Case{"AllowanceCode", [] { return AllowanceReason("95", false); }, "Rabatt"},
        Case{"AllowanceCodeAsCharge", [] { return AllowanceReason("95", true); }, "95"},
        Case{"ChargeCode", [] { return AllowanceReason("FC", true); }, "Frachtkosten"},
        Case{"ChargeCodeAsAllowance", [] { return AllowanceReason("FC", false); }, "FC"},
        Case{"ChargeZZZ", [] { return AllowanceReason("ZZZ", true); }, "Zuschlag"},
        Case{"TaxCategoryCaseSensitive", [] { return TaxCategory("s"); }, "s"},
        Case{"TaxCategoryReverseCharge", [] { return TaxCategory("AE"); },
             "Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge)"},
        Case{"TaxCategoryNotTrimmed", [] { return TaxCategory("S "); }, "S "},
        Case{"DespatchUpperDelivery", [] { return DespatchType("DELIVERY"); }, ""},
        Case{"DespatchEmpty", [] { return DespatchType(""); }, ""},
        Case{"DespatchReturn", [] { return DespatchType("Return"); }, "Rücksendung"},
        Case{"DespatchOther", [] { return DespatchType("partial"); }, "partial"},
        Case{"DespatchNotTrimmed", [] { return DespatchType(" return"); }, " return"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(CodesTest, NineCreditNoteCodes) {
  const std::set<std::string> credit = {"81", "83", "262", "296", "308", "381", "389", "396", "532"};
  // Repeats the 27 keys of the document type table. A code added there is not covered until it is
  // added here, and to the set above if it is a credit note.
  const char* all[] = {"380", "381", "384", "389", "261", "326", "386", "875", "876", "877", "751", "383", "80", "84",
                       "81",  "83",  "82",  "262", "296", "308", "393", "396", "395", "575", "623", "532", "780"};
  for (const char* code : all) {
    EXPECT_TRUE(DocumentType(code).second) << code;
    // Compares in both directions: a credit note without the flag fails, and so does another type
    // that has it.
    EXPECT_EQ(IsCreditType(code), credit.count(code) == 1) << code;
  }
  EXPECT_TRUE(IsCreditType(" 389 "));
  EXPECT_FALSE(IsCreditType("999"));
  EXPECT_FALSE(IsCreditType(""));
}

TEST(CodesTest, TablesAreComplete) {
  // Written out a second time on purpose of comparison: the table cannot be enumerated through the
  // public functions.
  const char* units[] = {"KGM", "GRM", "TNE", "MGM", "MTR", "CMT", "MMT", "KMT", "KTM", "MTK", "CMK", "MTQ",
                         "LTR", "MLT", "CLT", "KWH", "MWH", "KWT", "P1",  "C62", "H87", "EA",  "PCE", "XPP",
                         "HUR", "MIN", "SEC", "DAY", "WEE", "MON", "ANN", "SET", "PR",  "PA",  "PK",  "XPK",
                         "BG",  "XBG", "BX",  "XBX", "CT",  "XCT", "PF",  "XPX", "XPF", "RO",  "XRO", "BO",
                         "XBO", "CA",  "XCA", "LS",  "E48", "ZZ",  "1I",  "TU",  "LM",  "LMT"};
  // Guards this list, not the table: dropping a code from the test by accident stops the build.
  static_assert(std::size(units) == 58);
  // An unlisted code comes back unchanged, so a result that differs from the code proves an entry.
  // This works only while no entry's text equals its own code; "MWH" and "MWh" differ just in
  // case.
  for (const char* u : units) EXPECT_NE(Unit(u), u) << u;
  const char* countries[] = {"DE", "AT", "CH", "FR", "NL", "BE", "LU", "DK", "PL", "CZ", "IT",
                             "ES", "PT", "SE", "FI", "NO", "GB", "IE", "US", "HU", "SK", "SI",
                             "HR", "RO", "BG", "GR", "EE", "LV", "LT", "CN", "JP", "TR", "LI"};
  static_assert(std::size(countries) == 33);
  for (const char* c : countries) EXPECT_NE(Country(c), c) << c;
  const char* means[] = {"1", "10", "20", "30", "31", "42", "48", "49", "54", "55", "57", "58", "59", "68", "97", "ZZZ"};
  static_assert(std::size(means) == 16);
  for (const char* m : means) EXPECT_NE(PaymentMeans(m), m) << m;
  EXPECT_EQ(Unit("lm"), "lfd. m");
  EXPECT_EQ(Unit("p1"), "%");
  EXPECT_EQ(Country("gb"), "Vereinigtes Königreich");
}

// These two predicates neither map case nor trim, unlike Unit(). They also do not follow the
// display table: "PCE" has a text there, but is expected not to be a listed unit code.
TEST(CodeLists, CurrentCurrenciesAndListedUnitsExactly) {
  struct ListCase {
    const char* code;
    bool currency;
    bool unit;
  };
  const ListCase cases[] = {
      {"EUR", true, false}, {"CHF", true, false}, {"ZWG", true, false}, {"VED", true, false},
      {"DEM", false, false},  // withdrawn in 2002
      {"HRK", false, false},  // withdrawn in 2023
      {"eur", false, false}, {"EU", false, false}, {"", false, false},
      {"C62", false, true}, {"H87", false, true}, {"XBX", false, true},  // rec. 21 (packages)
      {"c62", false, false}, {" C62", false, false}, {"PCE", false, false}, {"C6", false, false},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(IsCurrencyCode(c.code), c.currency) << c.code;
    EXPECT_EQ(IsUnitCode(c.code), c.unit) << c.code;
  }
}

// The codes between "contains('" and "'" in the test of the official rule id: the rule's value
// list.
std::set<std::string> officialList(const std::string& rules, const std::string& id) {
  // The id stands after the condition it belongs to. The search therefore goes forward to the id,
  // back to the nearest condition before it, and forward again to the list inside that condition.
  const std::size_t at = rules.find("<xsl:attribute name=\"id\">" + id + "</xsl:attribute>");
  // An unknown id gives an empty set, which the size assertions of the calling test turn into a
  // failure.
  if (at == std::string::npos) return {};
  const std::size_t test = rules.rfind("<xsl:when test=\"", at);
  const std::size_t open = rules.find("contains(' ", test);
  const std::size_t close = rules.find('\'', open + 10);
  // The offset 10 skips "contains('" and keeps the blank after it, which the stream drops. With
  // open at 100 and the list " EUR CHF ", the text starts at 110, close is 119 and the length is
  // 9.
  std::istringstream words(rules.substr(open + 10, close - open - 10));
  std::set<std::string> out;
  for (std::string w; words >> w;) out.insert(w);
  return out;
}

// Every code of the length and characters a list uses is accepted exactly when the official
// rule's value list holds it.
TEST(CodeLists, MatchTheOfficialRules) {
  const std::filesystem::path path = BLV_ORACLE_RULES;
  // The comparison needs an external file, so its absence skips the test and does not fail it.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "the official rules are absent: " << path;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::set<std::string> currencies = officialList(rules, "BR-CL-04");
  const std::set<std::string> units = officialList(rules, "BR-CL-23");
  // Lower bounds that stop the test when the extraction found nothing or only part of a list;
  // otherwise the loops would report a flood of mismatches that say nothing about the predicates.
  ASSERT_GT(currencies.size(), 150u);
  ASSERT_GT(units.size(), 2000u);

  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // 62 characters give 3,844 pairs and 238,328 triples. Lower case is included so that a predicate
  // ignoring case would be caught.
  const std::string chars = "0123456789" + letters + "abcdefghijklmnopqrstuvwxyz";
  int mismatches = 0;
  for (char a : letters) {
    for (char b : letters) {
      for (char c : letters) {
        const std::string code{a, b, c};
        // The counter rises only on a mismatch, because && skips it otherwise. The first nine are
        // reported by code, later ones are just counted.
        if (IsCurrencyCode(code) != currencies.contains(code) && ++mismatches < 10) ADD_FAILURE() << code;
      }
    }
  }
  for (char a : chars) {
    for (char b : chars) {
      const std::string two{a, b};
      if (IsUnitCode(two) != units.contains(two) && ++mismatches < 10) ADD_FAILURE() << two;
      for (char c : chars) {
        const std::string three{a, b, c};
        if (IsUnitCode(three) != units.contains(three) && ++mismatches < 10) ADD_FAILURE() << three;
      }
    }
  }
  // Fails with the total, which also covers the mismatches beyond the nine reported ones.
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace blv::codes
