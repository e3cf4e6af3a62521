/*
 * Checks how named policy values turn into locked settings: which values are accepted, what they
 * change and which hive files may supply them. Most tests pass values to Read through an in-memory
 * source, lay the resulting Policy over userRecord() with enforced() and compare the outcome with
 * the untouched record. Two tables drive the parameterised tests, one with a working value for
 * each policy, one with limits, odd spellings and wrong types. The hive tests at the end write
 * real files and go through internal::FromHives, so they need root to set the owner. The fixtures
 * set BLV_POLICY_TEST around each of their tests, because path values refer to it.
 */
#include "policy/policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "settings/test_print.h"

namespace blv::policy {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using settings::Settings;

// A source held in memory. A name that is not in the map gives nullopt, which stands for a policy
// that nobody has set.
class FakeSource : public Source {
 public:
  FakeSource(std::initializer_list<std::pair<const std::string, Value>> values) : values_(values) {}
  std::optional<Value> Lookup(std::string_view name) const override {
    // The map compares std::string keys only, so the view has to be copied for the search.
    auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, Value> values_;
};

// Each helper fills one half of a Value: num leaves the text empty, str leaves the number 0. A
// value of the wrong type therefore reaches its policy as 0 or as empty text. str("5") for Copies
// arrives as 0, which is below the range, and is dropped.
Value num(int64_t n) { return Value{"", n}; }
Value str(std::string s) { return Value{std::move(s), 0}; }

// The record as the settings store shows it: the policies laid over a copy, then normalised.
Settings enforced(const Policy& p, Settings s) {
  p.Apply(s);
  s.Normalize();
  return s;
}

// A user's record in which every policy below changes something.
Settings userRecord() {
  Settings s = settings::Defaults();
  // These settings are moved away from what the policies in kRows bring, as the row test insists
  // that each policy changes something. Without the upload profile, for example, DisableUploads
  // would turn an empty list into an empty list.
  s.Proxy = "http://alt:3128";
  s.ColorPrint = true;
  s.Mail.Method = "thunderbird";
  upload::Profile p;
  p.ID = "u1";
  p.Kind = "folder";
  p.Target = "/srv/ablage";
  s.Uploads.push_back(p);
  // Normalised here because enforced() normalises too; otherwise a comparison could show
  // differences that no policy caused.
  s.Normalize();
  return s;
}

class PolicyTest : public ::testing::Test {
 protected:
  // The paths in the tables use this variable in both notations: "%BLV_POLICY_TEST%/pdf" must
  // become "/srv/firma/pdf" and "$BLV_POLICY_TEST/eingang" must become "/srv/firma/eingang".
  void SetUp() override { ::setenv("BLV_POLICY_TEST", "/srv/firma", 1); }
  void TearDown() override { ::unsetenv("BLV_POLICY_TEST"); }
};

// Each policy alone, with the JSON value it leaves in the settings.
struct RowCase {
  const char* name;
  Value value;
  // JSON pointer to the one place in the encoded settings that the policy may change.
  const char* pointer;
  const char* want;  // JSON text
  // gtest calls this to name the case in its messages; without it a struct is printed as raw
  // bytes.
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
};

// Several values are spelled differently from what is stored, so the row also shows the
// conversion: choices end up in lower case ("ArchivePrint" as "archiveprint"), the proxy loses its
// outer spaces and numbers for switches become true or false. A new policy needs a row here, since
// the table test compares the sizes.
const RowCase kRows[] = {
    {"Register", num(0), "/register", "false"},
    {"DueReminder", num(1), "/dueReminder", "true"},
    {"Theme", str("Dark"), "/theme", R"("dark")"},
    {"Language", str("EN"), "/language", R"("en")"},
    {"DocLanguage", str("de"), "/docLanguage", R"("de")"},
    {"Proxy", str("  http://proxy.firma:8080 "), "/proxy", R"("http://proxy.firma:8080")"},
    {"ShowStamp", num(0), "/showStamp", "false"},
    {"Stamps", str(R"({"invoice": {"title": "Eingang", "fields": [{"label": "Kostenstelle"}]}})"),
     "/stamps/invoice", R"({"title": "Eingang", "fields": [{"label": "Kostenstelle"}]})"},
    {"ColorPrint", num(0), "/colorPrint", "false"},
    {"GiroPrint", num(0), "/giroPrint", "false"},
    {"Printer", str("Etage 2"), "/printer", R"("Etage 2")"},
    {"PrinterInvoice", str("Buchhaltung"), "/printerByKind/invoice", R"("Buchhaltung")"},
    {"PrinterQuotation", str("Vertrieb"), "/printerByKind/quotation", R"("Vertrieb")"},
    {"PrinterDespatch", str("Lager"), "/printerByKind/despatch", R"("Lager")"},
    {"Copies", num(3), "/copies", "3"},
    {"PDFEngine", str("EDGE"), "/pdfEngine", R"("edge")"},
    {"PDFEmbedSource", num(0), "/pdfEmbedSource", "false"},
    {"PDFBaseDir", str("%BLV_POLICY_TEST%/pdf"), "/pdfBaseDir", R"("/srv/firma/pdf")"},
    {"PDFSubdirs", str("{Jahr}"), "/pdfSubdirs", R"("{Jahr}")"},
    {"PDFFileName", str("{Nummer}"), "/pdfFileName", R"("{Nummer}")"},
    {"PDFAskPath", num(0), "/pdfAskPath", "false"},
    {"MailMethod", str("SMTP"), "/mail/method", R"("smtp")"},
    {"MailTo", str("buchhaltung@firma.example"), "/mail/to", R"("buchhaltung@firma.example")"},
    {"MailCc", str("chef@firma.example"), "/mail/cc", R"("chef@firma.example")"},
    {"SMTPHost", str("smtp.firma.example"), "/mail/smtp/host", R"("smtp.firma.example")"},
    {"SMTPPort", num(2525), "/mail/smtp/port", "2525"},
    {"SMTPSecurity", str("TLS"), "/mail/smtp/security", R"("tls")"},
    {"SMTPFrom", str("rechnung@firma.example"), "/mail/smtp/from", R"("rechnung@firma.example")"},
    {"DisableUploads", num(1), "/uploads", "[]"},
    {"WatchEnabled", num(1), "/watch/enabled", "true"},
    {"WatchDir", str("$BLV_POLICY_TEST/eingang"), "/watch/dir", R"("/srv/firma/eingang")"},
    {"WatchAction", str("ArchivePrint"), "/watch/action", R"("archiveprint")"},
};

class PolicyRowTest : public PolicyTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(PolicyRowTest, WritesItsSettingAndLocksItsKey) {
  const RowCase& c = GetParam();
  FakeSource src{{c.name, c.value}};
  Policy p = Read(&src);
  EXPECT_EQ(p.Count(), 1);
  // Finds the table row of the same name, to take the expected lock key from the table instead of
  // repeating it in each case.
  const Row* row = nullptr;
  for (const Row& r : Table()) {
    if (r.Name == c.name) row = &r;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(p.Locked(), std::vector<std::string>{std::string(row->Locks)});

  // Compared as unordered JSON: a map made by the policy may sit elsewhere in the key order.
  nlohmann::json::json_pointer ptr(c.pointer);
  nlohmann::json want = nlohmann::json::parse(c.want);
  auto json = [](const Settings& s) { return nlohmann::json::parse(settings::Encode(s)); };
  nlohmann::json expect = json(userRecord());
  // A value that the record already had would let the comparison below pass even if the policy did
  // nothing. contains comes first because at throws for a missing key.
  ASSERT_FALSE(expect.contains(ptr) && expect.at(ptr) == want) << "the policy must change it";
  // Indexing with a pointer creates a key that is not there yet, which lets a case add an entry
  // such as /printerByKind/invoice.
  expect[ptr] = want;
  EXPECT_EQ(json(enforced(p, userRecord())), expect) << "only the policy's own setting changes";
}

// The policy's name becomes the last part of the test name, so names in the table must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PolicyRowTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PolicyTableTest, HasEveryPolicyOnceEachLockingItsOwnKey) {
  std::set<std::string_view> names, keys;
  for (const Row& r : Table()) {
    // insert reports false for a name it already holds, which exposes a duplicate.
    EXPECT_TRUE(names.insert(r.Name).second) << r.Name;
    EXPECT_TRUE(keys.insert(r.Locks).second) << r.Locks;
  }
  EXPECT_EQ(Table().size(), 32u);
  // Each row of kRows must find its policy in the table and the test names are unique, so equal
  // sizes mean that no policy is without a case.
  EXPECT_EQ(std::size(kRows), Table().size());
}

TEST_F(PolicyTest, NoPoliciesChangeNothing) {
  FakeSource empty{};
  // Different ways to end up without policies: a default object, no source, a source without
  // values, and hives whose files cannot be found. They must be indistinguishable to the caller.
  for (const Policy& p : {Policy{}, Read(nullptr), Read(&empty),
                          internal::FromHives({{"/nonexistent/registry.json"}, {""}})}) {
    EXPECT_EQ(p.Count(), 0);
    EXPECT_EQ(p.Locked(), std::vector<std::string>{});
    Settings s = userRecord();
    // Applied directly, without enforced(), so that normalising cannot hide a change.
    p.Apply(s);
    EXPECT_EQ(s, userRecord());
  }
}

// How a value is checked by its policy's kind.
struct CheckCase {
  const char* label;
  const char* name;
  Value value;
  // False when the value is refused. The policy then counts as not set: it locks no key and the
  // user's setting stays.
  bool present;
  const char* pointer;  // where the effect shows, when present
  const char* want;     // its JSON text there; nullptr when the key is left out
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }
};

// Numbers outside their range are dropped, not clamped: 25 copies leave the user's value, 20 are
// applied. Switches accept any number, with 5 as true and -3 as false, and a text counts as 0.
// Choices are compared by Unicode case folding, so U+017F (long s) followed by "mtp" matches
// "smtp", and "None" is stored as an empty method. Free text is trimmed, including a no-break
// space.
const CheckCase kChecks[] = {
    {"CopiesAboveRange", "Copies", num(25), false, "", nullptr},
    {"CopiesBelowRange", "Copies", num(0), false, "", nullptr},
    {"CopiesAtMaximum", "Copies", num(20), true, "/copies", "20"},
    {"NumberAsString", "Copies", str("5"), false, "", nullptr},
    {"PortAboveRange", "SMTPPort", num(65536), false, "", nullptr},
    {"PortAtMinimum", "SMTPPort", num(1), true, "/mail/smtp/port", "1"},
    {"ChoiceInCapitals", "Theme", str("DARK"), true, "/theme", R"("dark")"},
    {"ChoiceNotAllowed", "Theme", str("grau"), false, "", nullptr},
    {"ChoiceAsInteger", "Theme", num(1), false, "", nullptr},
    {"ChoiceBySimpleCaseFolding", "MailMethod", str("\u017Fmtp"), true, "/mail/method",
     R"("smtp")"},
    {"MailMethodNone", "MailMethod", str("None"), true, "/mail/method", R"("")"},
    {"FlagAboveOne", "DueReminder", num(5), true, "/dueReminder", "true"},
    {"FlagNegative", "ColorPrint", num(-3), true, "/colorPrint", "false"},
    {"FlagAsString", "ColorPrint", str("1"), true, "/colorPrint", "false"},
    {"TextTrimmedOfUnicodeSpace", "Proxy", str("\u00A0 http://p:1 \t"), true, "/proxy",
     R"("http://p:1")"},
    // An empty proxy is left out of the JSON.
    {"TextAsInteger", "Proxy", num(7), true, "/proxy", nullptr},
    {"UploadsKept", "DisableUploads", num(0), true, "/uploads/0/target", R"("/srv/ablage")"},
};

class PolicyCheckTest : public PolicyTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PolicyCheckTest, KeepsOrDropsTheValueByItsKind) {
  const CheckCase& c = GetParam();
  FakeSource src{{c.name, c.value}};
  Policy p = Read(&src);
  // A refused value must be missing from the count and from the locked keys alike, not merely
  // without effect.
  ASSERT_EQ(p.Count(), c.present ? 1 : 0);
  EXPECT_EQ(p.Locked().size(), c.present ? 1u : 0u);
  Settings got = enforced(p, userRecord());
  if (!c.present) {
    EXPECT_EQ(got, userRecord());
    return;
  }
  ordered_json j = settings::ToJSON(got);
  ordered_json::json_pointer ptr(c.pointer);
  // Here the policy is in force but its result is a key left out of the JSON, so the absence
  // itself is the expected effect.
  if (c.want == nullptr) {
    EXPECT_FALSE(j.contains(ptr)) << j.dump(2);
  } else {
    ASSERT_TRUE(j.contains(ptr)) << j.dump(2);
    EXPECT_EQ(j.at(ptr), ordered_json::parse(c.want));
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, PolicyCheckTest, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PolicyTest, BrokenStampsTextLeavesTheStampsButLocksThem) {
  // The texts fail at different depths: no JSON, JSON that is no object, a title of the wrong
  // type, and a good entry beside a bad one. The last shows that the text is taken whole or not at
  // all, as the valid "invoice" title must not get through either.
  for (const char* text : {"{kein JSON", "[]", R"({"invoice": {"title": 5}})",
                           R"({"invoice": {"title": "Neu"}, "quotation": {"fields": 1}})"}) {
    FakeSource src{{"Stamps", str(text)}};
    Policy p = Read(&src);
    EXPECT_EQ(p.Locked(), std::vector<std::string>{"stamps"}) << text;
    EXPECT_EQ(enforced(p, userRecord()), userRecord()) << text;
  }
}

TEST_F(PolicyTest, StampsReplaceOnlyTheirKinds) {
  FakeSource src{{"Stamps", str(R"({"invoice": {"title": "Eingang", "fields": [
                                       {"label": "Kostenstelle", "kind": "text"}]},
                                     "fremd": {"title": "Fremd"}})")}};
  // The kind "fremd" is ignored without spoiling the rest. Only the invoice stamp is replaced, and
  // the expected record keeps the user's stamps for the other kinds.
  Settings got = enforced(Read(&src), userRecord());
  Settings want = userRecord();
  want.Stamps["invoice"] =
      render::Stamp{"Eingang", {{"Kostenstelle", "", "", {}, "", false}}, 0, ""};
  EXPECT_EQ(got, want);
}

TEST_F(PolicyTest, EmptyKindPrinterFallsBackToThePrinter) {
  // The blank name is trimmed to an empty text and still counts as a policy. It removes the user's
  // "Eigener", so PrinterFor moves on to the general printer, and the key of the invoice printer
  // stays locked.
  FakeSource src{{"PrinterInvoice", str("  ")}, {"Printer", str("Etage 2")}};
  Policy p = Read(&src);
  Settings s = userRecord();
  s.PrinterByKind["invoice"] = "Eigener";
  Settings got = enforced(p, s);
  EXPECT_EQ(got.PrinterFor("invoice"), "Etage 2");
  EXPECT_EQ(p.Locked(), (std::vector<std::string>{"printer", "printerByKind.invoice"}));
}

TEST_F(PolicyTest, LockedKeysAreSortedByTheirBytes) {
  // The order follows the settings keys, not the policy names. By name "SMTPHost" comes before
  // "ShowStamp", because capital M sorts before small h; by key "showStamp" comes before
  // "smtpHost".
  FakeSource src{{"Theme", str("dark")},       {"SMTPHost", str("h")}, {"Register", num(1)},
                 {"PrinterInvoice", str("p")}, {"ShowStamp", num(1)},  {"Copies", num(2)}};
  EXPECT_EQ(Read(&src).Locked(),
            (std::vector<std::string>{"copies", "printerByKind.invoice", "register", "showStamp",
                                      "smtpHost", "theme"}));
}

// Policies through the real hive reader: only a hive file that the user cannot write counts.
class PolicyHiveTest : public PolicyTest {
 protected:
  void SetUp() override {
    // Runs before the skip, so that the variable is set and removed in pairs on both paths.
    PolicyTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give hive files to root and others";
    char tmpl[] = "/tmp/blv-policy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // After a skip no directory was made and there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
    PolicyTest::TearDown();
  }

  platform::Hive hive(const std::string& name, const ordered_json& values, mode_t mode = 0644,
                      uid_t owner = 0) {
    std::string path = dir_ + "/" + name;
    ordered_json j = {{"Software\\Policies\\Belvaro", values}};
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the owner changes. The mode is set afterwards with chmod, because the mode of a newly
    // created file depends on the umask.
    std::ofstream(path) << j.dump();
    EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return {path};
  }

  std::string dir_;
};

// The form in which a hive file stores a value: its registry type beside the data.
ordered_json dword(int64_t n) { return {{"type", "REG_DWORD"}, {"data", n}}; }
ordered_json sz(const std::string& s, const char* type = "REG_SZ") {
  return {{"type", type}, {"data", s}};
}

TEST_F(PolicyHiveTest, OnlyHivesTheUserCannotWriteHoldPolicies) {
  const ordered_json values = {{"Copies", dword(4)}, {"Theme", sz("dark")}};
  struct Case {
    const char* label;
    mode_t mode;
    uid_t owner;
    bool honoured;
  };
  // The refused modes differ from 0644 by a single write bit, for the group or for others. The
  // last case has an accepted mode but an owner other than root, who could write the file. A
  // refused file loses all its values, not just some.
  for (const Case& c :
       {Case{"root 0644", 0644, 0, true}, Case{"root 0600", 0600, 0, true},
        Case{"group-writable", 0664, 0, false}, Case{"world-writable", 0646, 0, false},
        Case{"owned by nobody", 0644, 65534, false}}) {
    Policy p = internal::FromHives({hive("machine.json", values, c.mode, c.owner)});
    if (c.honoured) {
      EXPECT_EQ(p.Count(), 2) << c.label;
      EXPECT_EQ(p.Locked(), (std::vector<std::string>{"copies", "theme"})) << c.label;
      EXPECT_EQ(enforced(p, userRecord()).Theme, "dark") << c.label;
    } else {
      EXPECT_EQ(p.Count(), 0) << c.label;
      EXPECT_EQ(p.Locked(), std::vector<std::string>{}) << c.label;
    }
  }
}

TEST_F(PolicyHiveTest, MachineValueWinsEvenWhenInvalid) {
  // The machine's hive is asked first, and the user's is asked only when the machine has no value
  // of a fitting type. The range is checked after that choice: 25 copies are found, then refused,
  // and the user's 3 is never used. The binary printer value does not fit, so the user's printer
  // is taken.
  auto machine =
      hive("machine.json", {{"Copies", dword(25)},
                            {"Theme", sz("dark")},
                            {"Printer", {{"type", "REG_BINARY"}, {"data", "AAE="}}},
                            {"PDFBaseDir", sz("%BLV_POLICY_TEST%\\pdf", "REG_EXPAND_SZ")},
                            {"SMTPPort", {{"type", "REG_QWORD"}, {"data", 465}}}});
  auto user = hive("user.json", {{"Copies", dword(3)},
                                 {"Theme", sz("light")},
                                 {"Printer", sz("Benutzerdrucker")},
                                 {"Register", dword(0)}});
  Policy p = internal::FromHives({machine, user});
  EXPECT_EQ(p.Locked(),
            (std::vector<std::string>{"pdfBaseDir", "printer", "register", "smtpPort", "theme"}));
  Settings got = enforced(p, userRecord());
  EXPECT_EQ(got.Copies, 1) << "the machine's invalid number makes the policy absent";
  EXPECT_EQ(got.Theme, "dark");
  EXPECT_EQ(got.Printer, "Benutzerdrucker") << "a value of another type falls through";
  // Only the variable is replaced; the backslash after it stays as written.
  EXPECT_EQ(got.PDFBaseDir, "/srv/firma\\pdf");
  EXPECT_EQ(got.Mail.SMTP.Port, 465);
  EXPECT_FALSE(got.Register);
}

TEST_F(PolicyHiveTest, UserHiveTheUserCanWriteIsIgnoredBesideTheMachines) {
  auto machine = hive("machine.json", {{"Theme", sz("dark")}});
  // Owned by uid 65534, so its Register value must not show up among the locked keys, while the
  // machine's hive keeps working.
  auto user = hive("user.json", {{"Register", dword(0)}}, 0644, 65534);
  Policy p = internal::FromHives({machine, user});
  EXPECT_EQ(p.Locked(), std::vector<std::string>{"theme"});
}

}  // namespace
}  // namespace blv::policy
