/*
 * Tests the profile and draft files in the fixture's data folder, the next-number proposal and the
 * form's setup record. Most cases write a file by hand or through the save functions and compare
 * what loading returns, down to exact text and file modes. Failures are provoked by putting a
 * folder where a file is expected, which works for every user, root included. Log output is
 * captured where a test asks whether an error is reported or passed over in silence.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "app/create_test_support.h"
#include "applog/applog.h"
#include "i18n/i18n.h"
#include "testsupport/log_capture.h"

namespace blv::app::testing {
namespace {

class ProfileTest : public CreateFixture {
 protected:
  std::string file(const char* name) { return createFile(name); }
  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the permission bits and drops the file type, so the result compares with plain octal
    // modes.
    return st.st_mode & 07777;
  }
};

TEST_F(ProfileTest, WithoutAFileTheDefaultsHold) {
  const CreateProfile p = LoadCreateProfile();
  EXPECT_EQ(p.Seller.Country, "DE");
  EXPECT_EQ(p.Seller.Name, "");
  EXPECT_EQ(p.Payment.Means, "58");
  EXPECT_EQ(p.Syntax, "cii");
  EXPECT_EQ(p.Currency, "EUR");
  EXPECT_EQ(p.TaxMode, "standard");
  EXPECT_EQ(p.DueDays, 14);
  EXPECT_EQ(p.DefaultRate, "19");
  EXPECT_EQ(p.DefaultUnit, "C62");
  EXPECT_EQ(p.LastNumber, "");
  EXPECT_EQ(p.SaveDir, "");
}

// Each case writes a file, applies want to a fresh default profile and expects loading to give the
// same.
TEST_F(ProfileTest, FilesDecodeOverTheDefaults) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(CreateProfile&)> want;  // applied to the defaults
  };
  const std::vector<Case> cases = {
      {"currency only", R"({"currency":"CHF"})", [](CreateProfile& p) { p.Currency = "CHF"; }},
      {"seller name only keeps the country", R"({"seller":{"name":"X"}})", [](CreateProfile& p) { p.Seller.Name = "X"; }},
      {"payment merges field by field", R"({"payment":{"iban":"DE89"}})", [](CreateProfile& p) { p.Payment.IBAN = "DE89"; }},
      {"a wrong type keeps its default beside the others", R"({"dueDays":"x","currency":"CHF"})",
       [](CreateProfile& p) { p.Currency = "CHF"; }},
      {"a wrong type inside the seller", R"({"seller":{"name":"X","zip":7}})",
       [](CreateProfile& p) { p.Seller.Name = "X"; }},
      {"null keeps the default", R"({"syntax":null,"dueDays":0,"lastNumber":"RE-9"})",
       [](CreateProfile& p) {
         // A zero is a real value and replaces the 14, unlike the null beside it, which keeps
         // "cii".
         p.DueDays = 0;
         p.LastNumber = "RE-9";
       }},
      {"broken JSON leaves every default", R"({"currency":"CHF",)", [](CreateProfile&) {}},
      {"not an object", R"(["CHF"])", [](CreateProfile&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(file(kProfileFile), c.json);
    CreateProfile want;
    c.want(want);
    // Compares all members, so a value that changed although the case does not mention it shows up
    // as well.
    EXPECT_EQ(LoadCreateProfile(), want);
  }
}

TEST_F(ProfileTest, SavedIndentedWithoutFinalLineBreakAndPrivate) {
  // The data folder is made again when it is gone, 0700 whatever the umask.
  fs::remove_all(datadir::Dir());
  // With no mask the modes on disk are those the code asked for, so one that is too wide cannot be
  // hidden. The mask belongs to the process, so it is put back before the assertion that may leave
  // the test.
  const mode_t old = ::umask(0);
  CreateProfile p;
  p.Seller.Name = "Muster GmbH";
  auto saved = SaveCreateProfile(p);
  ::umask(old);
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  EXPECT_EQ(modeOf(datadir::Dir()), 0700u);
  EXPECT_EQ(modeOf(file(kProfileFile)), 0600u);
  // The exact text also shows what is left out: exemptReason, lastNumber and saveDir are empty and
  // do not appear.
  EXPECT_EQ(ReadText(file(kProfileFile)),
            "{\n"
            "  \"seller\": {\n"
            "    \"name\": \"Muster GmbH\",\n"
            "    \"street\": \"\",\n"
            "    \"zip\": \"\",\n"
            "    \"city\": \"\",\n"
            "    \"country\": \"DE\",\n"
            "    \"eAddress\": \"\"\n"
            "  },\n"
            "  \"payment\": {\n"
            "    \"means\": \"58\"\n"
            "  },\n"
            "  \"syntax\": \"cii\",\n"
            "  \"currency\": \"EUR\",\n"
            "  \"taxMode\": \"standard\",\n"
            "  \"dueDays\": 14,\n"
            "  \"defaultRate\": \"19\",\n"
            "  \"defaultUnit\": \"C62\"\n"
            "}");
  // The omitted members come back as their defaults, so the round trip gives an equal profile.
  EXPECT_EQ(LoadCreateProfile(), p);

  // The draft file likewise.
  ::umask(0);
  auto draft = SaveCreateDraft(FormFixture("create-cii.json"));
  ::umask(old);
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(modeOf(file(kDraftFile)), 0600u);
  EXPECT_FALSE(ReadText(file(kDraftFile)).ends_with("\n"));
}

TEST_F(ProfileTest, AFailedRenameKeepsTheTemporaryFileAndReportsIt) {
  // A folder at the target stops the rename, also for root.
  fs::create_directories(file(kProfileFile));
  CreateProfile p;
  p.Currency = "USD";
  auto saved = SaveCreateProfile(p);
  ASSERT_FALSE(saved.has_value());
  // The message names the step, which tells this failure from one while writing.
  EXPECT_THAT(saved.error().Message(), ::testing::HasSubstr("rename"));
  EXPECT_TRUE(fs::is_regular_file(file(kProfileFile) + ".tmp"));
  // The temporary file holds the new profile, so the data that did not reach its target is still
  // on disk.
  EXPECT_THAT(ReadText(file(kProfileFile) + ".tmp"), ::testing::HasSubstr("\"USD\""));
}

TEST_F(ProfileTest, AFailedWriteLeavesTheOldProfileInForce) {
  CreateProfile p;
  p.Currency = "CHF";
  ASSERT_TRUE(SaveCreateProfile(p).has_value());
  // A folder at the temporary name stops the save before the real file is touched.
  fs::create_directories(file(kProfileFile) + ".tmp");
  p.Currency = "USD";
  EXPECT_FALSE(SaveCreateProfile(p).has_value());
  EXPECT_EQ(LoadCreateProfile().Currency, "CHF");
}

// Each thread appends its own letter ten times. If loading and saving were separate steps, two
// threads could start from the same text and one letter would be lost.
TEST_F(ProfileTest, EightThreadsChangingTheProfileLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int k = 0; k < 10; ++k) {
        auto r = UpdateCreateProfile([&](CreateProfile& p) { p.ExemptReason.push_back(char('a' + t)); });
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string reason = LoadCreateProfile().ExemptReason;
  EXPECT_EQ(reason.size(), 80u);
  // Counting per letter shows which thread lost a change, which the total of 80 alone would not.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(std::count(reason.begin(), reason.end(), char('a' + t)), 10) << t;
}

TEST(NextNumberTest, TheLastDigitRunCountsOn) {
  // Covers growth by a digit, kept width, trimmed blanks, text without digits and the limit of 64
  // bits: the run ending in 614 still counts on, the one ending in 615 gets "-1" appended.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RE-2026-0099", "RE-2026-0100"},
      {"A9B", "A10B"},
      {"999", "1000"},
      {"2026/12", "2026/13"},
      {"RE", "RE-1"},
      {" R5 ", "R6"},
      {"", ""},
      {"   ", ""},
      {"R007", "R008"},
      {std::string(30, '9'), std::string(30, '9') + "-1"},
      {"18446744073709551614", "18446744073709551615"},
      // The largest run would wrap to zeros: it does not fit either.
      {"18446744073709551615", "18446744073709551615-1"},
      {"N-18446744073709551615", "N-18446744073709551615-1"},
  };
  // The input is printed in quotes so that blanks remain visible in a failure.
  for (const auto& [in, want] : cases) EXPECT_EQ(NextNumber(in), want) << "\"" << in << "\"";
}

class DraftTest : public ProfileTest {};

TEST_F(DraftTest, ABrokenDraftGivesNoneAndNoLogLine) {
  auto log = std::make_shared<testsupport::LogCapture>();
  applog::SetOutput(log);
  // Three ways to be no form: text that breaks off, a number where a string belongs, and valid
  // JSON that is not an object.
  for (const char* json : {R"({"number":"RE-1",)", R"({"number":7})", R"("text")"}) {
    SCOPED_TRACE(json);
    WriteText(file(kDraftFile), json);
    auto d = LoadCreateDraft();
    // The outer value says that no error occurred, the inner one that there is no draft.
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->has_value());
    EXPECT_FALSE(NewCreateSetup().Draft.has_value());
  }
  applog::SetOutput(nullptr);
  EXPECT_EQ(log->Text(), "");
}

TEST_F(DraftTest, AnUnreadableDraftIsLoggedWithoutItsContent) {
  // Reading a folder fails with an error other than a missing file, which is the case that gets
  // logged.
  fs::create_directories(file(kDraftFile));
  auto log = std::make_shared<testsupport::LogCapture>();
  applog::SetOutput(log);
  EXPECT_FALSE(NewCreateSetup().Draft.has_value());
  applog::SetOutput(nullptr);
  EXPECT_THAT(log->Text(), ::testing::HasSubstr("Rechnungsentwurf nicht lesbar: "));
}

TEST_F(DraftTest, DraftsKeepTheirBookIdButNoAttachments) {
  EXPECT_TRUE(SaveCreateDraft(std::nullopt).has_value()) << "removing a missing draft is no error";
  xrgen::Invoice form = FormFixture("create-cii.json");
  // Set so that the round trip can show that the link to the book row is kept while the
  // attachments are dropped.
  form.BookID = 7;
  form.Attachments = {{"0123456789abcdef", "a.pdf", "application/pdf", "", 4, "%PDF"}};
  ASSERT_TRUE(SaveCreateDraft(form).has_value());
  EXPECT_THAT(ReadText(file(kDraftFile)), ::testing::Not(::testing::HasSubstr("attachments")));
  // Unknown members are ignored.
  std::string text = ReadText(file(kDraftFile));
  // Position 1 is just behind the opening brace, so the text stays valid JSON with one more member
  // in front.
  text.insert(1, "\"spaeter\": true,");
  WriteText(file(kDraftFile), text);
  auto d = LoadCreateDraft();
  ASSERT_TRUE(d.has_value() && d->has_value());
  EXPECT_EQ((*d)->BookID, 7);
  EXPECT_TRUE((*d)->Attachments.empty());
  EXPECT_EQ((*d)->Number, form.Number);

  // A draft file written with attachments (by an older program) comes back without.
  WriteText(file(kDraftFile), R"({"number":"RE-1","attachments":[{"id":"x","name":"a.pdf","size":4}]})");
  // Goes through the setup this time, so the attachments are shown to be gone from what the form
  // receives too.
  auto withAtts = NewCreateSetup();
  ASSERT_TRUE(withAtts.Draft.has_value());
  EXPECT_TRUE(withAtts.Draft->Attachments.empty());

  ASSERT_TRUE(SaveCreateDraft(std::nullopt).has_value());
  EXPECT_FALSE(fs::exists(file(kDraftFile)));
}

TEST_F(ProfileTest, TheSetupListsInOrderWithLabelsInTheUILanguage) {
  ASSERT_TRUE(UpdateCreateProfile([](CreateProfile& p) { p.LastNumber = "RE-2026-0099"; }).has_value());
  // Taken before the switch to English; its labels are finished strings, so they stay as they are
  // for the comparison below.
  const CreateSetup de = NewCreateSetup();
  setLanguage("en");
  CreateSetup s = NewCreateSetup();
  EXPECT_EQ(s.Next, "RE-2026-0100");
  EXPECT_EQ(s.MaxAtt, 5242880);
  // Reduces a list to its codes, so the order can be checked apart from the labels.
  auto codes = [](const std::vector<Choice>& cs) {
    std::vector<std::string> out;
    for (const Choice& c : cs) out.push_back(c.Code);
    return out;
  };
  EXPECT_EQ(codes(s.TypeCodes), (std::vector<std::string>{"380", "381", "384", "326", "875", "876", "877"}));
  EXPECT_EQ(codes(s.TaxModes),
            (std::vector<std::string>{"standard", "smallcompany", "reverse", "intra", "export", "exempt", "outside"}));
  EXPECT_EQ(codes(s.Units), (std::vector<std::string>{"C62", "H87", "HUR", "MIN", "DAY", "WEE", "MON", "ANN",
                                                      "LS",  "SET", "PR",  "XPK", "KGM", "GRM", "TNE", "MTR",
                                                      "KMT", "MTK", "MTQ", "LTR", "KWH", "P1"}));
  EXPECT_EQ(codes(s.Means), (std::vector<std::string>{"58", "30", "59", "10"}));
  // One for each of the seven tax modes except "standard", which needs none.
  EXPECT_EQ(s.Reasons.size(), 6u);
  EXPECT_FALSE(s.Reasons.contains("standard"));
  // Every German label has its English entry (the symbols that are the same in both aside).
  const std::set<std::string> same = {"Minute", "kg", "g", "t", "m", "km", "m²", "m³", "l", "kWh"};
  const std::vector<std::pair<const std::vector<Choice>*, const std::vector<Choice>*>> lists = {
      {&de.TypeCodes, &s.TypeCodes}, {&de.TaxModes, &s.TaxModes}, {&de.Units, &s.Units}, {&de.Means, &s.Means}};
  for (const auto& [g, e] : lists) {
    // Stops on different lengths, because the loop uses one index for both lists.
    ASSERT_EQ(g->size(), e->size());
    for (std::size_t k = 0; k < g->size(); ++k) {
      if (same.contains((*g)[k].Label)) continue;
      EXPECT_NE((*g)[k].Label, (*e)[k].Label) << (*g)[k].Code << " has no English label";
    }
  }
  for (const auto& [mode, reason] : s.Reasons) EXPECT_NE(reason, de.Reasons.at(mode)) << mode;
  EXPECT_EQ(s.TaxModes[0].Label, "VAT liable (rate per line)");
  EXPECT_EQ(s.Units[2].Label, "Hour");
  for (const auto& [mode, reason] : s.Reasons) {
    // Asks the catalogue itself for the German text, so a missing entry is found directly and not
    // only through equal labels.
    EXPECT_TRUE(i18n::Get("en").Catalog().contains(xrgen::DefaultReason(mode))) << mode;
  }
  // The conversion runs through to_json, so the keys below are those the page receives, in that
  // order.
  nlohmann::ordered_json j = s;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"profile", "draft", "nextNumber", "typeCodes", "taxModes", "reasons",
                                            "units", "means", "maxAttachment"}));
  // No draft was saved here, yet the key is present with null.
  EXPECT_TRUE(j["draft"].is_null());
  EXPECT_EQ(j["profile"]["lastNumber"], "RE-2026-0099");
  EXPECT_FALSE(j["profile"].contains("saveDir"));
}

}  // namespace
}  // namespace blv::app::testing
