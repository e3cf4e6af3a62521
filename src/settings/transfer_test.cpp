/*
 * Exercises the settings transfer from both ends: what Export leaves out, what Import takes from
 * the file or keeps from the current record, and which message a bad file produces. Most tests
 * start from sample(), change the file side or the local side, and compare the imported record.
 * Cases that need passwords or invalid values in the file edit the JSON built by transferOf,
 * because Export would remove the passwords. The password rules run as parameter tables, one for
 * SMTP servers and one for upload profiles. EqualFold is tested on its own at the end.
 */
#include "settings/transfer.h"
#include "settings/test_print.h"

#include <functional>

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace blv::settings {
namespace {

using nlohmann::ordered_json;

// The whole message when the kind is wrong; other failures append a colon and the reason. It is
// the German text, so tests that compare with it need the UI language "de".
constexpr const char* kNotSettings = "die Datei ist keine Einstellungs-Datei von Belvaro";

// Port, TLS mode and the insecure flag keep their defaults here, so the table cases below can
// change one of them at a time against a known local profile.
upload::Profile profile(std::string id, std::string target, std::string user,
                        std::string password) {
  upload::Profile p;
  p.ID = std::move(id);
  p.Name = "Ablage";
  p.Kind = "sftp";
  p.Target = std::move(target);
  p.User = std::move(user);
  p.Password = std::move(password);
  p.KeyFile = "/home/anna/.ssh/id_ed25519";
  p.HostKey = "SHA256:lokal";
  return p;
}

// A normalised record as the store hands it out, with every kind of local and secret value set.
Settings sample() {
  Settings s = Defaults();
  s.LastDir = "/home/anna/Belege";
  s.PDFDir = "/home/anna/PDF";
  s.Zoom = 125;
  s.SidebarW = 320;
  s.Proxy = "http://proxy.example:3128";
  s.Printer = "Büro";
  s.PrinterByKind["invoice"] = "Buchhaltung";
  s.Mail.Method = "smtp";
  s.Mail.SMTP.Host = "mail.example.com";
  s.Mail.SMTP.User = "anna";
  s.Mail.SMTP.Password = "dpapi:bWFpbA==";
  s.Uploads.push_back(profile("u1", "sftp.example.com", "anna", "dpapi:c2Z0cA=="));
  s.Window = WindowState{10, 20, 1200, 800, true};
  // Import returns a normalised record, so the sample must be normalised too, or the round trip
  // could differ in values that Normalize adjusts.
  s.Normalize();
  return s;
}

// Calls fn for every member name of every object in j.
void eachKey(const ordered_json& j, const std::function<void(const std::string&)>& fn) {
  // Walks depth first and reports a name before descending into its value. Plain values end the
  // recursion.
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      fn(k);
      eachKey(v, fn);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) eachKey(v, fn);
  }
}

// Unlike Export, this keeps the passwords and local folders in the file, so a test can prove that
// Import ignores them. The kind is spelled out instead of using kTransferKind, so a changed
// constant makes the importing tests fail.
ordered_json transferOf(const Settings& s) {
  ordered_json j = ordered_json::object();
  j["belvaro"] = "einstellungen";
  j["format"] = 5;
  j["settings"] = ToJSON(s);
  return j;
}

// The UI language outlives a single test, and one test switches it to English. Setting German
// before and after keeps the message comparisons independent of the test order.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
  void TearDown() override { i18n::SetUI("de"); }
};

TEST_F(TransferTest, ExportLeavesOutPasswordsAndLocalFolders) {
  const Settings s = sample();
  ordered_json j = ordered_json::parse(Export(s));
  ASSERT_TRUE(j.is_object());
  // The object type keeps insertion order, so this checks that the kind marker really comes first
  // in the file.
  EXPECT_EQ(j.begin().key(), "belvaro");
  EXPECT_EQ(j["belvaro"], "einstellungen");
  EXPECT_EQ(j["format"], 5);
  // Looks at names at every depth, so a password inside the SMTP record or an upload profile is
  // found as well. The keys themselves must be missing, not just empty.
  eachKey(j, [](const std::string& k) {
    EXPECT_NE(k, "password");
    EXPECT_NE(k, "lastDir");
    EXPECT_NE(k, "pdfDir");
  });
  const ordered_json& out = j["settings"];
  EXPECT_EQ(out["window"]["width"], 1200);
  EXPECT_EQ(out["proxy"], "http://proxy.example:3128");
  EXPECT_EQ(out["printerByKind"]["invoice"], "Buchhaltung");
  EXPECT_EQ(out["uploads"][0]["hostKey"], "SHA256:lokal");
  EXPECT_EQ(out["uploads"][0]["keyFile"], "/home/anna/.ssh/id_ed25519");
  // Zoom is written to the file although Import later prefers the local value.
  EXPECT_EQ(out["zoom"], 125);
}

TEST_F(TransferTest, ExportThenImportOnTheSameMachineGivesBackTheSettings) {
  const Settings s = sample();
  // The exported text holds no passwords or folders; they return because the same record also
  // serves as the current one and its logins match.
  auto back = Import(Export(s), s);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, s);
}

TEST_F(TransferTest, ImportKeepsTheLocalViewStateAndTakesTheRestFromTheFile) {
  Settings file = sample();
  file.SidebarW = 400;
  file.Theme = "dark";
  file.Window = WindowState{1, 2, 900, 700, false};
  Settings cur = Defaults();
  cur.LastDir = "/hier";
  cur.PDFDir = "/hier/pdf";
  cur.Zoom = 80;
  cur.Sidebar = false;

  auto got = Import(Export(file), cur);
  ASSERT_TRUE(got) << got.error().Message();
  // The expectation starts from the file and overrides just the four local view values and the
  // passwords. SidebarW stays at the file's 400, since the sidebar's width, unlike its visibility,
  // travels with the file.
  Settings want = file;
  want.LastDir = "/hier";
  want.PDFDir = "/hier/pdf";
  want.Zoom = 80;
  want.Sidebar = false;
  want.Mail.SMTP.Password.clear();   // no such login here
  want.Uploads[0].Password.clear();  // no such profile here
  EXPECT_EQ(*got, want);
}

TEST_F(TransferTest, FileWithoutSettingsGivesTheUpgradedEmptyRecord) {
  Settings cur = sample();
  // Import copies this false into the new record, but Normalize runs afterwards and its upgrade
  // turns it back to true.
  cur.Sidebar = false;
  // The 5 in the envelope is checked for its type and then dropped. Without a settings object the
  // record itself stays at format 0.
  auto got = Import(R"({"belvaro": "einstellungen", "format": 5})", cur);
  ASSERT_TRUE(got) << got.error().Message();
  Settings want = Defaults();
  want.LastDir = cur.LastDir;
  want.PDFDir = cur.PDFDir;
  want.Zoom = cur.Zoom;
  want.Sidebar = true;  // the upgrade of a format-0 record sets it
  EXPECT_EQ(*got, want);
}

TEST_F(TransferTest, ImportRepairsValuesOutsideTheirRanges) {
  ordered_json j = transferOf(sample());
  j["settings"]["copies"] = 99;
  j["settings"]["theme"] = "pink";
  // This second profile does not survive the import, which is why one of the two is left below.
  // The odd values are repaired or dropped without failing the whole file.
  j["settings"]["uploads"].push_back({{"id", "u9"}, {"kind", "gopher"}});
  auto got = Import(j.dump(), sample());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Copies, 1);
  EXPECT_EQ(got->Theme, "system");
  EXPECT_EQ(got->Uploads.size(), 1u);
}

// The name labels the test, and PrintTo makes a failure show it in place of the raw file bytes,
// which may be invalid UTF-8 or hundreds of brackets.
struct BadFileCase {
  const char* name;
  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
  std::string data;
  std::string want;
};

// Deriving from TransferTest brings the German UI language that the expected messages rely on.
class ImportBadFileTest : public TransferTest, public ::testing::WithParamInterface<BadFileCase> {};

// Byte positions count from 1. "format=5" fails at byte 2, where "false" would need an "a"; the
// cut file has 34 bytes, so its error is at 35, just past the end; 1e400 ends at byte 57. An
// integer that is too long is still valid JSON and fails later, as a wrong value for its key.
// TypeErrorBeforeKindCheck has two faults and pins which one is reported.
const BadFileCase kBadFiles[] = {
    {"CapitalKind", R"({"belvaro": "Einstellungen", "settings": {}})", kNotSettings},
    {"NoKind", R"({"format": 5, "settings": {}})", kNotSettings},
    {"OtherProgram", R"({"belvaro": "rechnung"})", kNotSettings},
    {"NotJSON", "format=5", std::string(kNotSettings) + ": kein gültiges JSON (Byte 2)"},
    {"Cut", R"({"belvaro": "einstellungen", "sett)",
     std::string(kNotSettings) + ": kein gültiges JSON (Byte 35)"},
    {"Array", "[]", std::string(kNotSettings) + ": kein JSON-Objekt"},
    {"KindOfWrongType", R"({"belvaro": 1})",
     std::string(kNotSettings) + ": ungültiger Wert für \"belvaro\""},
    {"FormatOfWrongType", R"({"belvaro": "einstellungen", "format": "5"})",
     std::string(kNotSettings) + ": ungültiger Wert für \"format\""},
    {"SettingsNotAnObject", R"({"belvaro": "einstellungen", "settings": []})",
     std::string(kNotSettings) + ": ungültiger Wert für \"settings\""},
    {"SettingValueOfWrongType",
     R"({"belvaro": "einstellungen", "settings": {"mail": {"smtp": {"port": "25"}}}})",
     std::string(kNotSettings) + ": ungültiger Wert für \"mail.smtp.port\""},
    {"TypeErrorBeforeKindCheck", R"({"belvaro": "x", "settings": {"zoom": true}})",
     std::string(kNotSettings) + ": ungültiger Wert für \"zoom\""},
    {"NumberBeyondDouble", R"({"belvaro": "einstellungen", "settings": {"copies": 1e400}})",
     std::string(kNotSettings) + ": kein gültiges JSON (Byte 57)"},
    {"IntegerBeyond64Bits", R"({"belvaro": "einstellungen", "settings": {"copies": 123456789012345678901234567890}})",
     std::string(kNotSettings) + ": ungültiger Wert für \"copies\""},
    {"NotUTF8", "{\"belvaro\": \"einstellungen\xff\"}", std::string(kNotSettings) + ": kein gültiges JSON (Byte 27)"},
    {"NestedTooDeep", "{\"belvaro\": \"einstellungen\", \"settings\": {\"x\": " + std::string(300, '[') + "}}",
     std::string(kNotSettings) + ": kein gültiges JSON (mehr als 256 Ebenen)"},
};

TEST_P(ImportBadFileTest, FailsWithItsMessage) {
  auto got = Import(GetParam().data, sample());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), GetParam().want);
  EXPECT_EQ(got.error().Cause(), nullptr) << "the decoder's message is only quoted";
}

// The case name becomes part of the test name, so it has to be unique within the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ImportBadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A program named in the file would run at the next sending: the local path stays, and a different
// one in the file is reported as left out.
TEST_F(TransferTest, ProgramPathsStayLocalAndADifferentOneIsNamedAsLeftOut) {
  struct Case {
    std::string inFile, local, want;
    std::vector<std::string> leftOut;
  };
  // The local path wins in each case. The key is reported only when the file names a program and
  // it differs from the local one; an empty path in the file is no loss and reports nothing.
  const Case cases[] = {
      {"/tmp/anders.sh", "", "", {"mail.thunderbird"}},
      {"/tmp/anders.sh", "/usr/bin/thunderbird", "/usr/bin/thunderbird", {"mail.thunderbird"}},
      {"/usr/bin/thunderbird", "/usr/bin/thunderbird", "/usr/bin/thunderbird", {}},
      {"", "/opt/thunderbird/thunderbird", "/opt/thunderbird/thunderbird", {}},
  };
  for (const Case& c : cases) {
    Settings file = sample();
    // The sample uses "smtp", so finding "thunderbird" after the import shows that the method came
    // from the file even though the path did not.
    file.Mail.Method = "thunderbird";
    file.Mail.Thunderbird = c.inFile;
    Settings cur = sample();
    cur.Mail.Thunderbird = c.local;
    // The entry put in beforehand must be gone afterwards: Import replaces the list, also when it
    // has nothing to report.
    std::vector<std::string> leftOut{"vorher"};
    auto got = Import(Export(file), cur, &leftOut);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Mail.Thunderbird, c.want) << c.inFile;
    EXPECT_EQ(got->Mail.Method, "thunderbird") << "the rest comes from the file";
    EXPECT_EQ(leftOut, c.leftOut) << c.inFile;
  }
}

TEST_F(TransferTest, BadFileMessageFollowsTheUILanguage) {
  i18n::SetUI("en");
  auto got = Import("[]", sample());
  ASSERT_FALSE(got);
  // The expected text is built through the same translation lookups as the real one, with the "%v"
  // pattern as key.
  EXPECT_EQ(got.error().Message(),
            i18n::T(std::string(kNotSettings) + ": %v", {i18n::T("kein JSON-Objekt")}));
  // Without this check the test would also pass if both sides fell back to the German text.
  EXPECT_NE(got.error().Message(), std::string(kNotSettings) + ": kein JSON-Objekt");
}

// What the file's SMTP server says, against the local sample() server "mail.example.com", user
// "anna", security "starttls".
struct SMTPCase {
  const char* name;
  friend void PrintTo(const SMTPCase& c, std::ostream* os) { *os << c.name; }
  // Changes a copy of the sample server, whose fields then go into the transfer JSON; the next
  // function changes the current settings instead.
  std::function<void(SMTP&)> file;
  std::function<void(SMTP&)> local;
  bool kept;
};

class ImportSMTPTest : public TransferTest, public ::testing::WithParamInterface<SMTPCase> {};

// Encryption counts in one direction: from the local "starttls" to "none" drops the password, from
// "none" to "tls" keeps it. Host names ignore letter case, user names do not, and another port is
// no obstacle.
const SMTPCase kSMTPCases[] = {
    {"SameLogin", [](SMTP&) {}, [](SMTP&) {}, true},
    {"HostInOtherLetterCase", [](SMTP& s) { s.Host = "Mail.EXAMPLE.com"; }, [](SMTP&) {}, true},
    {"OtherHost", [](SMTP& s) { s.Host = "mail.example.org"; }, [](SMTP&) {}, false},
    {"UserInOtherLetterCase", [](SMTP& s) { s.User = "Anna"; }, [](SMTP&) {}, false},
    {"OtherUser", [](SMTP& s) { s.User = "bert"; }, [](SMTP&) {}, false},
    {"NoLocalServer", [](SMTP&) {}, [](SMTP& s) { s = SMTP{}; }, false},
    {"FileTurnsOffEncryption", [](SMTP& s) { s.Security = "none"; }, [](SMTP&) {}, false},
    {"BothUnencrypted", [](SMTP& s) { s.Security = "none"; }, [](SMTP& s) { s.Security = "none"; },
     true},
    {"FileTurnsOnEncryption", [](SMTP& s) { s.Security = "tls"; },
     [](SMTP& s) { s.Security = "none"; }, true},
    {"OtherPort", [](SMTP& s) { s.Port = 2525; }, [](SMTP&) {}, true},
};

TEST_P(ImportSMTPTest, CarriesTheLocalPasswordOnlyToTheSameLogin) {
  Settings cur = sample();
  GetParam().local(cur.Mail.SMTP);
  // Set after the case's change, so even the emptied server of NoLocalServer has a password that
  // must not leak. It differs from the one in the file, so the result shows which side it came
  // from.
  cur.Mail.SMTP.Password = "dpapi:bG9rYWw=";
  ordered_json j = transferOf(sample());
  SMTP fileSMTP = sample().Mail.SMTP;
  GetParam().file(fileSMTP);
  ordered_json& smtp = j["settings"]["mail"]["smtp"];
  smtp["host"] = fileSMTP.Host;
  smtp["user"] = fileSMTP.User;
  smtp["security"] = fileSMTP.Security;
  smtp["port"] = fileSMTP.Port;
  smtp["password"] = "dpapi:ZnJlbWQ=";  // a password in the file is never used

  auto got = Import(j.dump(), cur);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Mail.SMTP.Password, GetParam().kept ? "dpapi:bG9rYWw=" : "");
  EXPECT_EQ(got->Mail.SMTP.Host, fileSMTP.Host);
}

INSTANTIATE_TEST_SUITE_P(Servers, ImportSMTPTest, ::testing::ValuesIn(kSMTPCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An imported upload profile against the local profile of sample(): id "u1", sftp to
// "sftp.example.com" as "anna", host key "SHA256:lokal".
struct ProfileCase {
  const char* name;
  friend void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
  // Works on raw JSON, so a case can remove a key or write a value that a normalised profile would
  // not hold, such as port 70000.
  std::function<void(ordered_json&)> file;
  std::function<void(upload::Profile&)> local;
  bool kept;
  std::string hostKey;  // the imported profile's host key afterwards
};

class ImportProfileTest : public TransferTest, public ::testing::WithParamInterface<ProfileCase> {};

// Where the password is refused, the host key still follows the file, because the profile itself
// is imported. "sicher" and port 70000 match since both sides are reduced to "explicit" and 0
// before comparing. A file may drop the insecure mark and keep the password, but not add it.
const ProfileCase kProfileCases[] = {
    {"SameProfile", [](ordered_json&) {}, [](upload::Profile&) {}, true, "SHA256:lokal"},
    {"TargetInOtherLetterCase_NoHostKeyInFile",
     [](ordered_json& p) {
       p["target"] = "SFTP.Example.COM";
       p.erase("hostKey");
     },
     [](upload::Profile&) {}, true, "SHA256:lokal"},
    {"OtherID", [](ordered_json& p) { p["id"] = "u7"; }, [](upload::Profile&) {}, false,
     "SHA256:lokal"},
    {"OtherTarget", [](ordered_json& p) { p["target"] = "evil.example"; }, [](upload::Profile&) {},
     false, "SHA256:lokal"},
    {"UserInOtherLetterCase", [](ordered_json& p) { p["user"] = "Anna"; }, [](upload::Profile&) {},
     false, "SHA256:lokal"},
    {"OtherHostKeyInFile", [](ordered_json& p) { p["hostKey"] = "SHA256:fremd"; },
     [](upload::Profile&) {}, false, "SHA256:fremd"},
    {"OtherKind", [](ordered_json& p) { p["kind"] = "ftp"; }, [](upload::Profile&) {}, false,
     "SHA256:lokal"},
    {"OtherTLSMode", [](ordered_json& p) { p["ftpTls"] = "none"; }, [](upload::Profile&) {}, false,
     "SHA256:lokal"},
    {"UnknownTLSModeReadsAsExplicit", [](ordered_json& p) { p["ftpTls"] = "sicher"; },
     [](upload::Profile&) {}, true, "SHA256:lokal"},
    {"OtherPort", [](ordered_json& p) { p["port"] = 2222; }, [](upload::Profile&) {}, false,
     "SHA256:lokal"},
    {"PortOutOfRangeReadsAsStandard", [](ordered_json& p) { p["port"] = 70000; },
     [](upload::Profile&) {}, true, "SHA256:lokal"},
    {"FileMarksInsecure", [](ordered_json& p) { p["insecure"] = true; }, [](upload::Profile&) {},
     false, "SHA256:lokal"},
    {"FileMarksSecure", [](ordered_json&) {}, [](upload::Profile& p) { p.Insecure = true; }, true,
     "SHA256:lokal"},
    {"BothInsecure", [](ordered_json& p) { p["insecure"] = true; },
     [](upload::Profile& p) { p.Insecure = true; }, true, "SHA256:lokal"},
};

TEST_P(ImportProfileTest, CarriesTheLocalPasswordOnlyToTheSamePeer) {
  Settings cur = sample();
  GetParam().local(cur.Uploads[0]);
  ordered_json j = transferOf(sample());
  ordered_json& p = j["settings"]["uploads"][0];
  // Replaces the sample's password, which equals the local one; otherwise a password wrongly taken
  // from the file would look like a correct result.
  p["password"] = "dpapi:ZnJlbWQ=";
  GetParam().file(p);

  auto got = Import(j.dump(), cur);
  ASSERT_TRUE(got) << got.error().Message();
  // A profile that matches no local one stays in the list without a password, and local profiles
  // are not added to it.
  ASSERT_EQ(got->Uploads.size(), 1u);
  EXPECT_EQ(got->Uploads[0].Password, GetParam().kept ? "dpapi:c2Z0cA==" : "");
  EXPECT_EQ(got->Uploads[0].HostKey, GetParam().hostKey);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ImportProfileTest, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, LastMatchingLocalProfileGivesPasswordAndHostKey) {
  Settings cur = sample();
  upload::Profile second = cur.Uploads[0];
  second.Password = "dpapi:endlich";
  second.HostKey = "SHA256:zweiter";
  cur.Uploads.push_back(second);  // not normalised: the same id twice
  ordered_json j = transferOf(sample());
  // With no key in the file, both local profiles match despite their different keys. The second
  // then overwrites the password and key taken from the first.
  j["settings"]["uploads"][0].erase("hostKey");

  auto got = Import(j.dump(), cur);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Uploads[0].Password, "dpapi:endlich");
  EXPECT_EQ(got->Uploads[0].HostKey, "SHA256:zweiter");
}

TEST(EqualFoldTest, ComparesIgnoringLetterCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // The Kelvin sign takes three bytes and "k" one, so a comparison by length or byte would fail.
  // Simple folding maps one code point to one, so "ß" cannot equal "SS". A stray byte must match
  // exactly, while the letter before it still folds.
  const Case cases[] = {
      {"Mail.Example.COM", "mail.example.com", true},
      {"ÄÖÜ", "äöü", true},
      {"\u212A", "k", true},         // Kelvin sign
      {"\u017F", "S", true},         // long s
      {"straße", "STRASSE", false},  // no full folding
      {"mail", "mail.", false},
      {"", "", true},
      {"a\xff", "A\xff", true},
      {"a\xff", "a\xfe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Swapping the arguments checks that the result does not depend on which side is shorter or
    // malformed.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace blv::settings
