/*
 * Checks language choice, catalogue lookup, date and number forms and translated errors against
 * the embedded catalogues. The UI language and the environment are shared by the whole process, so
 * tests that change them build on LangTest, which puts them back; a Lang from Get is const and
 * needs no such care. Table suites pass a row through GetParam to a single test body. Where the
 * identity of a language matters, tests compare addresses, since Get keeps one object per
 * language.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

namespace blv::i18n {
namespace {

using namespace std::chrono;

// Restores the UI language and the language variables of the environment after each test.
class LangTest : public testing::Test {
 protected:
  // The order must match EnvCase::vars, whose values are assigned to these names by index.
  static constexpr const char* kVars[] = {"BLV_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  // Copies are needed because a getenv pointer may not survive a later setenv. nullopt keeps an
  // unset variable apart from an empty one, so that it can be unset again rather than set to "".
  void SetUp() override {
    for (const char* v : kVars) {
      const char* val = std::getenv(v);
      saved_.push_back(val ? std::optional<std::string>(val) : std::nullopt);
    }
  }
  // German is the state other tests start from, for instance ThreadsShareOneLanguageObject, which
  // expects UI to give it.
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) SetEnv(kVars[i], saved_[i]);
    SetUI("de");
  }
  static void SetEnv(const char* name, const std::optional<std::string>& v) {
    if (v) {
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST(LanguagesTest, GermanThenEnglish) {
  ASSERT_EQ(Languages().size(), 2u);
  EXPECT_EQ(Languages()[0].code, "de");
  EXPECT_EQ(Languages()[0].name, "Deutsch");
  EXPECT_EQ(Languages()[1].code, "en");
  EXPECT_EQ(Languages()[1].name, "English");
  EXPECT_EQ(Codes(), (std::vector<std::string>{"de", "en"}));
}

class NormalizeTest : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(NormalizeTest, GivesASupportedCode) {
  EXPECT_EQ(Normalize(GetParam().first), GetParam().second) << GetParam().first;
}

// Case and everything from the first separator on are ignored, but the rest must match a code
// exactly: "english" has no separator, stays whole and falls back to "de".
INSTANTIATE_TEST_SUITE_P(Tags, NormalizeTest,
                         testing::Values(std::pair{"en-GB", "en"}, std::pair{"EN_us.UTF-8", "en"},
                                         std::pair{"en@euro", "en"}, std::pair{"en.UTF-8", "en"},
                                         std::pair{"EN", "en"}, std::pair{"de-AT", "de"},
                                         std::pair{"fr-FR", "de"}, std::pair{"", "de"},
                                         std::pair{"english", "de"}, std::pair{"C", "de"}));

// An unknown tag shares the German object, as Get searches the cache by the normalised code.
TEST(GetTest, SameObjectForEveryTagOfALanguage) {
  const Lang& en = Get("en");
  EXPECT_EQ(en.Code(), "en");
  EXPECT_FALSE(en.German());
  EXPECT_EQ(&Get("EN-us"), &en);
  EXPECT_EQ(&Get("en_GB.UTF-8"), &en);
  const Lang& xx = Get("xx");
  EXPECT_EQ(xx.Code(), "de");
  EXPECT_TRUE(xx.German());
  EXPECT_EQ(&xx, &Get("de"));
}

// German can do without entries, since S returns the key when it finds none.
TEST(GetTest, EmbeddedCatalogues) {
  EXPECT_TRUE(Get("de").Catalog().empty());
  const auto& en = Get("en").Catalog();
  auto it = en.find("nicht gefunden");
  ASSERT_NE(it, en.end());
  EXPECT_EQ(it->second, "not found");
}

// Each thread writes only its own two slots, 2i and 2i+1, of a vector sized beforehand, so the
// slots need no lock. Odd and even threads ask for English with different tags, and the results
// are read after the joins.
TEST(GetTest, ThreadsShareOneLanguageObject) {
  constexpr int kThreads = 8;
  std::vector<const Lang*> got(kThreads * 2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&got, i] {
      got[2 * i] = &Get(i % 2 ? "en" : "EN-gb");
      got[2 * i + 1] = &UI();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(got[2 * i], &Get("en"));
    EXPECT_EQ(got[2 * i + 1], &Get("de"));
  }
}

struct EnvCase {
  std::string name;
  // Values of BLV_LANG, LANGUAGE, LC_ALL, LC_MESSAGES, LANG; nullopt leaves one unset.
  std::optional<std::string> vars[5];
  std::string setting;
  std::string want;
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because TestWithParam would add a second
// testing::Test base beside the one from LangTest.
class ResolveTest : public LangTest, public testing::WithParamInterface<EnvCase> {};

TEST_P(ResolveTest, FollowsSettingThenEnvironment) {
  const EnvCase& c = GetParam();
  // Sets or unsets all five, so the environment of the machine running the test has no influence.
  for (std::size_t i = 0; i < std::size(kVars); ++i) SetEnv(kVars[i], c.vars[i]);
  EXPECT_EQ(Resolve(c.setting), c.want);
}

const std::optional<std::string> kUnset;

// The first usable value ends the search even when it leads to German: with "fr_FR:en" neither
// "en" nor LC_ALL is tried. With ":de" the first entry is empty and the whole list is passed over,
// so LANG decides and gives "en". "C" is skipped only in exactly that spelling; "C.UTF-8" is taken
// and normalised to "de".
INSTANTIATE_TEST_SUITE_P(
    Settings, ResolveTest,
    testing::Values(
        EnvCase{"ProgramVariableWins", {"en-GB", "fr_FR", kUnset, kUnset, "de_DE"}, "", "en"},
        EnvCase{"AutoMeansDetected", {"en", kUnset, kUnset, kUnset, kUnset}, "auto", "en"},
        EnvCase{"CapitalAutoIsNoSetting", {"en", kUnset, kUnset, kUnset, kUnset}, "Auto", "de"},
        EnvCase{"ExplicitSettingWins", {"de", kUnset, kUnset, kUnset, kUnset}, "en", "en"},
        EnvCase{"UnsupportedSetting", {"en", kUnset, kUnset, kUnset, kUnset}, "fr", "de"},
        EnvCase{"UnsupportedProgramVariableGivesGerman",
                {"fr", "en_US", kUnset, kUnset, "en_US.UTF-8"}, "", "de"},
        EnvCase{"EmptyProgramVariableIsSkipped", {"", "en_GB:de", kUnset, kUnset, kUnset}, "", "en"},
        EnvCase{"PreferredListStartingFrenchGivesGerman",
                {"", "fr_FR:en", "en_US.UTF-8", kUnset, "en_US.UTF-8"}, "", "de"},
        EnvCase{"EmptyFirstPreferredEntryIsSkipped", {kUnset, ":de", kUnset, kUnset, "en_US.UTF-8"}, "",
                "en"},
        EnvCase{"LocaleVariablesInOrder", {kUnset, kUnset, "en_US.UTF-8", "de_DE", "de_DE"}, "", "en"},
        EnvCase{"CAndPosixAreSkipped", {kUnset, "", "C", "POSIX", "en_IE.UTF-8"}, "", "en"},
        EnvCase{"CWithEncodingCounts", {kUnset, kUnset, "C.UTF-8", kUnset, "en_US"}, "", "de"},
        EnvCase{"NothingSetGivesGerman", {kUnset, kUnset, kUnset, kUnset, kUnset}, "", "de"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LangTest, DetectReturnsTheTagUnchanged) {
  SetEnv("BLV_LANG", "en-GB");
  EXPECT_EQ(Detect(), "en-GB");
  // LANGUAGE is read before the locale variables, so only BLV_LANG has to be out of the way here.
  SetEnv("BLV_LANG", kUnset);
  SetEnv("LANGUAGE", "pt_BR:en");
  EXPECT_EQ(Detect(), "pt_BR");
  for (const char* v : kVars) SetEnv(v, kUnset);
  EXPECT_EQ(Detect(), "de");
}

TEST_F(LangTest, SetUIReplacesTheCurrentLanguage) {
  EXPECT_EQ(&UI(), &Get("de"));
  SetUI("en-US");
  EXPECT_EQ(&UI(), &Get("en"));
  EXPECT_EQ(T("nicht gefunden"), "not found");
  SetUI("xx");
  EXPECT_EQ(&UI(), &Get("de"));
  EXPECT_EQ(T("nicht gefunden"), "nicht gefunden");
}

TEST(LookupTest, MissingOrEmptyTranslationShowsTheGermanText) {
  const Lang& en = Get("en");
  EXPECT_EQ(en.S("Diesen Text gibt es nicht"), "Diesen Text gibt es nicht");
  EXPECT_EQ(S(nullptr, "nicht gefunden"), "nicht gefunden");
  EXPECT_EQ(S(&en, "nicht gefunden"), "not found");
  // Built directly rather than through Get, so it can hold an empty translation without touching
  // the cache.
  Lang partial("en", {{"leer", ""}, {"voll", "full"}});
  EXPECT_EQ(partial.S("leer"), "leer");
  EXPECT_EQ(partial.S("voll"), "full");
}

// T picks no plural, so 3 still gives "3 document". Without arguments the %d and the bare percent
// sign come through unchanged.
TEST(LookupTest, FormatsOnlyWithArguments) {
  const Lang& en = Get("en");
  EXPECT_EQ(en.T("%d Beleg"), "%d document");
  EXPECT_EQ(en.T("%d Beleg", {3}), "3 document");
  EXPECT_EQ(en.T("USt %"), "VAT %");
  EXPECT_EQ(Get("de").T("%d Beleg", {3}), "3 Beleg");
  EXPECT_EQ(T(nullptr, "%d Beleg"), "%d Beleg");
  EXPECT_EQ(T(nullptr, "%d Beleg", {2}), "2 Beleg");
  EXPECT_EQ(T(&en, "%d Beleg", {2}), "2 document");
}

class PluralTest : public testing::TestWithParam<std::tuple<int64_t, std::string, std::string>> {};

TEST_P(PluralTest, SingularOnlyForOne) {
  auto [n, de, en] = GetParam();
  EXPECT_EQ(Get("de").Plural(n, "%d Beleg", "%d Belege"), de);
  EXPECT_EQ(Get("en").Plural(n, "%d Beleg", "%d Belege"), en);
}

// Only exactly 1 takes the first text; 0 and -1 take the second, in both languages.
INSTANTIATE_TEST_SUITE_P(Counts, PluralTest,
                         testing::Values(std::tuple{int64_t{1}, "1 Beleg", "1 document"},
                                         std::tuple{int64_t{0}, "0 Belege", "0 documents"},
                                         std::tuple{int64_t{2}, "2 Belege", "2 documents"},
                                         std::tuple{int64_t{-1}, "-1 Belege", "-1 documents"}));

TEST(CatalogueTest, TextsOfTheSharedTypes) {
  const Lang& en = Get("en");
  EXPECT_EQ(en.S("Hinweis"), "Note");
  EXPECT_EQ(en.S("Warnung"), "Warning");
  EXPECT_EQ(en.S("Fehler"), "Errors");
  EXPECT_EQ(en.S("Nullsatz"), "zero rate");
  EXPECT_EQ(en.S(" bis {0}"), " until {0}");
  EXPECT_EQ(en.T("%d Belege", {4}), "4 documents");
}

struct DateCase {
  std::string name;
  sys_seconds t;
  int32_t offset;
  std::string de, en, deTime, enTime;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class DateTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateTest, LanguageForms) {
  const DateCase& c = GetParam();
  EXPECT_EQ(Get("de").Date(c.t, c.offset), c.de);
  EXPECT_EQ(Get("en").Date(c.t, c.offset), c.en);
  EXPECT_EQ(Get("de").DateTime(c.t, c.offset), c.deTime);
  EXPECT_EQ(Get("en").DateTime(c.t, c.offset), c.enTime);
}

// Builds a moment in UTC; a row that needs seconds adds them to the result.
sys_seconds At(int y, unsigned m, unsigned d, int h, int min) {
  return sys_days(year(y) / m / d) + hours(h) + minutes(min);
}

// 23:30 plus 3600 s is 00:30 on the next day, and 02:00 minus five hours is 21:00 in the previous
// year, so the date must be taken after the shift. 09:05:59 shows as 09:05 because seconds are cut
// off, not rounded.
INSTANTIATE_TEST_SUITE_P(
    Points, DateTest,
    testing::Values(
        DateCase{"ZeroIsEmpty", sys_seconds{}, 0, "", "", "", ""},
        DateCase{"Utc", At(2024, 3, 5, 14, 7), 0, "05.03.2024", "5 Mar 2024", "05.03.2024 14:07",
                 "5 Mar 2024, 14:07"},
        DateCase{"TwoDigitDay", At(2023, 12, 24, 9, 5) + seconds(59), 0, "24.12.2023", "24 Dec 2023",
                 "24.12.2023 09:05", "24 Dec 2023, 09:05"},
        DateCase{"EastOfUtcNextDay", At(2024, 3, 5, 23, 30), 3600, "06.03.2024", "6 Mar 2024",
                 "06.03.2024 00:30", "6 Mar 2024, 00:30"},
        DateCase{"WestOfUtcPreviousYear", At(2024, 1, 1, 2, 0), -5 * 3600, "31.12.2023", "31 Dec 2023",
                 "31.12.2023 21:00", "31 Dec 2023, 21:00"}),
    [](const auto& info) { return info.param.name; });

class NumTest : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(NumTest, SwapsSeparatorsOutsideGerman) {
  EXPECT_EQ(Get("en").Num(GetParam().first), GetParam().second);
  EXPECT_EQ(Get("de").Num(GetParam().first), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumTest,
                         testing::Values(std::pair{"1.234,50", "1,234.50"},
                                         std::pair{"1.234.567,89", "1,234,567.89"},
                                         std::pair{"\u22120,50", "\u22120.50"}, std::pair{"42", "42"},
                                         std::pair{"", ""}));

// The message is put together once, in the language current at that moment, so the later switch to
// German does not change e. The cause's message is inserted as it stands.
TEST_F(LangTest, ErrorfKeepsCauseAndLanguageOfCreation) {
  SetUI("en");
  Error cause("Zugriff verweigert");
  Error e = Errorf("%s konnte nicht gelesen werden: %w", {"a.xml", cause});
  EXPECT_EQ(e.Message(), "a.xml could not be read: Zugriff verweigert");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_TRUE(e.Is(cause));
  SetUI("de");
  EXPECT_EQ(e.Message(), "a.xml could not be read: Zugriff verweigert");
  Error de = Errorf("%s konnte nicht gelesen werden: %w", {"a.xml", cause});
  EXPECT_EQ(de.Message(), "a.xml konnte nicht gelesen werden: Zugriff verweigert");
}

// %v puts the error's message into the text but does not make it the cause.
TEST_F(LangTest, ErrorfWithoutWrapHasNoCause) {
  Error e = Errorf("%s konnte nicht gelesen werden: %v", {"a.xml", Error("x")});
  EXPECT_EQ(e.Message(), "a.xml konnte nicht gelesen werden: x");
  EXPECT_EQ(e.Cause(), nullptr);
}

// Sharing its key with ErrNotFound does not make an error count as that one: Is tells them apart.
// "USt %" shows that MakeError does not format.
TEST_F(LangTest, MakeErrorIsFixedWhenMade) {
  SetUI("en");
  Error e = MakeError("nicht gefunden");
  SetUI("de");
  EXPECT_EQ(e.Message(), "not found");
  EXPECT_EQ(MakeError("USt %").Message(), "USt %");
  EXPECT_FALSE(e.Is(ErrNotFound()));
}

// The message of wrapped was fixed in German when Errorf ran, while its cause still looks up its
// text on reading, hence "not found" after the switch.
TEST_F(LangTest, NotFoundFollowsTheUILanguageThroughWrapping) {
  Error wrapped = Errorf("%s konnte nicht gelesen werden: %w", {"d7", ErrNotFound()});
  EXPECT_TRUE(wrapped.Is(ErrNotFound()));
  EXPECT_EQ(ErrNotFound().Message(), "nicht gefunden");
  SetUI("en");
  EXPECT_EQ(ErrNotFound().Message(), "not found");
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Message(), "not found");
  EXPECT_EQ(wrapped.Message(), "d7 konnte nicht gelesen werden: nicht gefunden");
}

}  // namespace
}  // namespace blv::i18n
