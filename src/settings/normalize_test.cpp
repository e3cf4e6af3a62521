/*
 * Checks Settings::Normalize by feeding it small JSON records and comparing the outcome. Most
 * tests are rows of tables: load decodes and normalises a row's JSON, and the row's own check
 * function inspects the result. Numeric limits have a leaner table of key, input and wanted value,
 * from which the JSON is built. The tests at the end start from Defaults or run Normalize a second
 * time, to look at whole records instead of single rules.
 */
#include <algorithm>
#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "render/options.h"
#include "settings/settings.h"
#include "settings/test_print.h"

namespace blv::settings {
namespace {

// The record of a settings file, normalised.
Settings load(const std::string& json) {
  // A decoding error is reported but does not stop the test: the checks then run on a normalised
  // empty record, so further failures after this one are only its consequences.
  auto s = Decode(json);
  EXPECT_TRUE(s) << json << ": " << s.error().Message();
  Settings out = s ? *s : Settings{};
  out.Normalize();
  return out;
}

// Copies whole strings, so repeat("ä", 120) is 120 code points but 240 bytes in UTF-8. The length
// cases use this to tell a limit in code points from one in bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One row of a table. The json is a std::string, not a literal, because several rows build theirs
// with repeat or fieldsJSON. The name must stay unique within its table after caseName has
// stripped it, since GoogleTest refuses repeated test names.
struct Case {
  const char* name;
  std::string json;
  std::function<void(const Settings&)> check;
};

// All the Case tables run through this one fixture. The prefix given at each instantiation keeps
// them apart, so "known choices stay" can occur under both Choices and Mail.
class NormalizeTest : public ::testing::TestWithParam<Case> {};

// Test names from the case descriptions: letters and digits, words run together.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string out;
  // Set at the start and after each dropped character, so the next letter begins a new word: "port
  // 0 with tls" becomes "Port0WithTls".
  bool upper = true;
  for (char c : std::string(info.param.name)) {
    // The cast is needed because isalnum and toupper are undefined for negative char values, which
    // non-ASCII bytes can have.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return out;
}

TEST_P(NormalizeTest, Cleans) {
  // Adds the readable description to failures raised inside the check function, whose line alone
  // would not tell which record was loaded.
  SCOPED_TRACE(GetParam().name);
  GetParam().check(load(GetParam().json));
}

// Taken as Defaults returns it, without Normalize. It suits comparisons of single values that
// Normalize copies over from the defaults.
const Settings kDefaults = Defaults();

// Each row picks a format on one side of an upgrade threshold. A key left out of the JSON reads as
// false or 0, so a true flag in the result must come from an upgrade step.
const Case kFormatCases[] = {
    {"format 0 gets the flags of format 1", R"({"carry": false})",
     [](const Settings& s) {
       // The record says false, yet format 0 takes the default regardless: the upgrade cannot tell
       // a stored false from a missing key.
       EXPECT_TRUE(s.Carry);
       EXPECT_TRUE(s.ShowStamp);
       EXPECT_TRUE(s.Extras);
       EXPECT_TRUE(s.Sidebar);
       // Format 0 lies below the later thresholds too, so their steps run as well.
       EXPECT_TRUE(s.PDFAskPath);
       EXPECT_TRUE(s.Register);
       EXPECT_TRUE(s.GiroPrint);
       EXPECT_EQ(s.Format, 5);
     }},
    {"format 5 keeps carry off", R"({"format": 5, "carry": false, "giroPrint": false})",
     [](const Settings& s) {
       EXPECT_FALSE(s.Carry);
       EXPECT_FALSE(s.GiroPrint);
       // Missing from the JSON, and with format 5 nothing fills it in, so it stays false.
       EXPECT_FALSE(s.ShowStamp);
     }},
    {"format 1 gets ask-path, register and embedding", R"({"format": 1})",
     [](const Settings& s) {
       // Only format 0 gets Carry from the defaults; format 1 is expected to have stored it.
       EXPECT_FALSE(s.Carry);
       EXPECT_TRUE(s.PDFAskPath);
       EXPECT_TRUE(s.Register);
       EXPECT_TRUE(s.PDFEmbedSource);
       EXPECT_TRUE(s.PDFAppendAttach);
     }},
    {"format 2 keeps ask-path off", R"({"format": 2})",
     [](const Settings& s) {
       // The ask-path step needs a format below 2, while the register step still covers 2.
       EXPECT_FALSE(s.PDFAskPath);
       EXPECT_TRUE(s.Register);
     }},
    {"format 4 gets the payment code but keeps the reminder",
     R"({"format": 4, "dueReminder": true, "dueDays": 10, "register": false})",
     [](const Settings& s) {
       // For format 4 only the last step runs. The reminder, its 10 days and the switched-off
       // register are therefore the user's own values and survive.
       EXPECT_TRUE(s.GiroPrint);
       EXPECT_TRUE(s.DueReminder);
       EXPECT_EQ(s.DueDays, 10);
       EXPECT_FALSE(s.Register);
     }},
    {"format 3 without watch gets the default watch",
     R"({"format": 3, "dueReminder": true, "dueDays": 10})",
     [](const Settings& s) {
       // Without a watch object the interval reads as 0, which makes Normalize take the default
       // watch as a whole.
       EXPECT_EQ(s.Watch, kDefaults.Watch);
       // Format 3 is below 4, so the stored true and 10 are replaced by the defaults, false and 3.
       EXPECT_FALSE(s.DueReminder);
       EXPECT_EQ(s.DueDays, 3);
     }},
    {"format 3 with a watch keeps it",
     R"({"format": 3, "dueReminder": true, "dueDays": 10,
         "watch": {"enabled": true, "dir": "/in", "action": "print", "interval": 60}})",
     [](const Settings& s) {
       // The interval of 60 is not 0, so the stored watch is kept. The reminder is still reset, as
       // that part of the step does not look at the watch.
       EXPECT_EQ(s.Watch, (Watch{true, "/in", "print", false, 60}));
       EXPECT_FALSE(s.DueReminder);
       EXPECT_EQ(s.DueDays, 3);
     }},
    {"a newer format runs no upgrade", R"({"format": 9, "carry": false})",
     [](const Settings& s) {
       // Format 9 is above every threshold, so Carry stays off, but the record is still written
       // back as format 5.
       EXPECT_FALSE(s.Carry);
       EXPECT_EQ(s.Format, 5);
     }},
};
INSTANTIATE_TEST_SUITE_P(Formats, NormalizeTest, ::testing::ValuesIn(kFormatCases), caseName);

// Values that must match a fixed list exactly, upper and lower case included. Each unknown value
// has its own fallback.
const Case kChoiceCases[] = {
    {"language is case-sensitive", R"({"language": "DE", "docLanguage": "fr"})",
     [](const Settings& s) {
       EXPECT_EQ(s.Language, "auto");
       EXPECT_EQ(s.DocLang, "ui");
     }},
    {"supported codes stay", R"({"language": "en", "docLanguage": "de"})",
     [](const Settings& s) {
       EXPECT_EQ(s.Language, "en");
       EXPECT_EQ(s.DocLang, "de");
     }},
    {"regional document language is reset", R"({"docLanguage": "en-GB"})",
     [](const Settings& s) { EXPECT_EQ(s.DocLang, "ui"); }},
    {"unknown choices fall back",
     R"({"theme": "blau", "pdfEngine": "chrome", "pdfDateBasis": "heute",
         "watch": {"action": "delete", "interval": 30}})",
     [](const Settings& s) {
       EXPECT_EQ(s.Theme, "system");
       EXPECT_EQ(s.PDFEngine, "builtin");
       EXPECT_EQ(s.PDFDateBasis, "doc");
       // The interval of 30 in the record matters. With no format given, an interval of 0 would
       // swap in the default watch, and "delete" would never reach the check of the action.
       EXPECT_EQ(s.Watch.Action, "open");
     }},
    {"known choices stay",
     R"({"format": 5, "theme": "dark", "pdfEngine": "edge", "pdfDateBasis": "export",
         "watch": {"action": "archiveprint", "interval": 30}})",
     [](const Settings& s) {
       EXPECT_EQ(s.Theme, "dark");
       EXPECT_EQ(s.PDFEngine, "edge");
       EXPECT_EQ(s.PDFDateBasis, "export");
       EXPECT_EQ(s.Watch.Action, "archiveprint");
     }},
};
INSTANTIATE_TEST_SUITE_P(Choices, NormalizeTest, ::testing::ValuesIn(kChoiceCases), caseName);

// The key is the JSON name. "watch.interval" stands for a nested value, which the test has to
// write as an object within an object.
struct RangeCase {
  const char* key;
  int64_t in;
  int64_t want;
};

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

int64_t field(const Settings& s, std::string_view key) {
  if (key == "sidebarWidth") return s.SidebarW;
  if (key == "zoom") return s.Zoom;
  if (key == "copies") return s.Copies;
  if (key == "dueDays") return s.DueDays;
  if (key == "watch.interval") return s.Watch.Interval;
  // No row wants -999, so a key that is missing above fails its test instead of passing by chance.
  return -999;
}

TEST_P(RangeTest, OutOfRangeBecomesTheDefault) {
  const RangeCase& c = GetParam();
  std::string key = c.key;
  // Format 5 keeps the upgrade steps out of the way. Without it, dueDays 60 would be replaced by
  // the default 3 before its range was checked. The row for zoom and 201 gives {"format": 5,
  // "zoom": 201}.
  std::string json = key == "watch.interval"
                         ? R"({"format": 5, "watch": {"interval": )" + std::to_string(c.in) + "}}"
                         : R"({"format": 5, ")" + key + R"(": )" + std::to_string(c.in) + "}";
  EXPECT_EQ(field(load(json), key), c.want) << key << " " << c.in;
}

// The rows sit on the limits and just beyond them, since both bounds are inclusive: dueDays 60
// stays and 61 becomes 3. A sidebar width of 0 is allowed although it lies below 280.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    ::testing::Values(RangeCase{"sidebarWidth", 279, 0}, RangeCase{"sidebarWidth", 1401, 0},
                      RangeCase{"sidebarWidth", 280, 280}, RangeCase{"sidebarWidth", 1400, 1400},
                      RangeCase{"sidebarWidth", 0, 0}, RangeCase{"zoom", 0, 100},
                      RangeCase{"zoom", 50, 50}, RangeCase{"zoom", 200, 200},
                      RangeCase{"zoom", 201, 100}, RangeCase{"copies", 21, 1},
                      RangeCase{"copies", 0, 1}, RangeCase{"copies", 20, 20},
                      RangeCase{"dueDays", -1, 3}, RangeCase{"dueDays", 0, 0},
                      RangeCase{"dueDays", 60, 60}, RangeCase{"dueDays", 61, 3},
                      RangeCase{"watch.interval", 5, 30}, RangeCase{"watch.interval", 10, 10},
                      RangeCase{"watch.interval", 3600, 3600},
                      RangeCase{"watch.interval", 3601, 30}),
    [](const ::testing::TestParamInfo<RangeCase>& info) {
      std::string key = info.param.key;
      // GoogleTest names may hold only letters, digits and underscores, so the dot and the minus
      // sign are replaced: watch_interval_5, dueDays_minus1.
      std::replace(key.begin(), key.end(), '.', '_');
      std::string v = std::to_string(info.param.in);
      if (v[0] == '-') v = "minus" + v.substr(1);
      return key + "_" + v;
    });

const Case kTextCases[] = {
    {"blank file-name template gets the default", R"({"pdfFileName": " \t\u00a0 "})",
     [](const Settings& s) { EXPECT_EQ(s.PDFFileName, "{Belegart} {Nummer} – {Firma}"); }},
    {"long file-name template is cut in code points",
     R"({"pdfFileName": ")" + repeat("ä", 130) + R"("})",
     [](const Settings& s) { EXPECT_EQ(s.PDFFileName, repeat("ä", 120)); }},
    {"Unicode white space is trimmed",
     R"({"pdfFileName": "\u3000{Nummer}\u2003", "pdfSubdirs": "\n{Jahr} ", "pdfBaseDir": " /srv ",
         "proxy": "\u00a0http://p:3128\t"})",
     [](const Settings& s) {
       EXPECT_EQ(s.PDFFileName, "{Nummer}");
       EXPECT_EQ(s.PDFSubdirs, "{Jahr}");
       EXPECT_EQ(s.PDFBaseDir, "/srv");
       EXPECT_EQ(s.Proxy, "http://p:3128");
     }},
    {"limits of sub-folders, proxy and base folder",
     R"({"pdfSubdirs": ")" + repeat("x", 201) + R"(", "proxy": ")" + repeat("p", 301) +
         R"(", "pdfBaseDir": ")" + repeat("b", 1000) + R"("})",
     [](const Settings& s) {
       // Each input is one code point over its limit. The base folder is trimmed but has no limit,
       // so all 1000 characters remain.
       EXPECT_EQ(s.PDFSubdirs, repeat("x", 200));
       EXPECT_EQ(s.Proxy, repeat("p", 300));
       EXPECT_EQ(s.PDFBaseDir.size(), 1000u);
     }},
    {"fields left as they are",
     R"({"lastDir": " /a ", "pdfDir": " /b ", "printer": " P ", "colorPrint": true,
         "window": {"x": -5, "y": 7, "width": 1, "height": 2},
         "watch": {"dir": " /w ", "interval": 30},
         "mail": {"thunderbird": " tb ", "smtp": {"user": " u ", "password": "dpapi:x", "fromName": " N "}}})",
     [](const Settings& s) {
       // Normalize leaves these values alone, spaces included; a change that starts trimming one
       // of them shows up here.
       EXPECT_EQ(s.LastDir, " /a ");
       EXPECT_EQ(s.PDFDir, " /b ");
       EXPECT_EQ(s.Printer, " P ");
       EXPECT_TRUE(s.ColorPrint);
       EXPECT_EQ(s.Window, (WindowState{-5, 7, 1, 2, false}));
       // Survives only because the record gives an interval. The record counts as format 0, and
       // with interval 0 the whole watch would be replaced.
       EXPECT_EQ(s.Watch.Dir, " /w ");
       EXPECT_EQ(s.Mail.Thunderbird, " tb ");
       EXPECT_EQ(s.Mail.SMTP.User, " u ");
       EXPECT_EQ(s.Mail.SMTP.Password, "dpapi:x");
       EXPECT_EQ(s.Mail.SMTP.FromName, " N ");
     }},
    {"printers by kind: blank and unknown entries go",
     R"({"printerByKind": {"invoice": "  ", "quotation": " Angebote ", "other": "X"}})",
     [](const Settings& s) {
       // The invoice entry is blank once trimmed, and "other" is not a kind key. The remaining
       // printer name is stored trimmed.
       EXPECT_EQ(s.PrinterByKind, (std::map<std::string, std::string>{{"quotation", "Angebote"}}));
     }},
};
INSTANTIATE_TEST_SUITE_P(Texts, NormalizeTest, ::testing::ValuesIn(kTextCases), caseName);

// The port rows cover each security choice, as the port put in for an invalid one depends on it.
const Case kMailCases[] = {
    {"port 0 with tls", R"({"mail": {"smtp": {"security": "tls", "port": 0}}})",
     [](const Settings& s) {
       EXPECT_EQ(s.Mail.SMTP.Security, "tls");
       EXPECT_EQ(s.Mail.SMTP.Port, 465);
     }},
    {"unknown security", R"({"mail": {"smtp": {"security": "SSL", "port": 70000}}})",
     [](const Settings& s) {
       // "SSL" is not in the list, so it becomes "starttls" first, and the port is then chosen for
       // that value and not for what was stored.
       EXPECT_EQ(s.Mail.SMTP.Security, "starttls");
       EXPECT_EQ(s.Mail.SMTP.Port, 587);
     }},
    {"none", R"({"mail": {"smtp": {"security": "none", "port": -1}}})",
     [](const Settings& s) { EXPECT_EQ(s.Mail.SMTP.Port, 25); }},
    {"valid port stays", R"({"mail": {"smtp": {"security": "tls", "port": 2525}}})",
     [](const Settings& s) { EXPECT_EQ(s.Mail.SMTP.Port, 2525); }},
    {"choices and templates",
     R"({"mail": {"method": "none", "attach": "zip", "batch": "x", "subject": " \t ",
                  "body": " ", "batchSubject": " Belege ", "batchBody": "",
                  "smtp": {"host": " mail.example.org ", "from": " a@example.org "}}})",
     [](const Settings& s) {
       // "none" is no known method, so the method becomes empty.
       EXPECT_EQ(s.Mail.Method, "");
       EXPECT_EQ(s.Mail.Attach, "both");
       EXPECT_EQ(s.Mail.Batch, "single");
       // White space alone counts as blank for a template, the same as an empty string or a
       // missing key.
       EXPECT_EQ(s.Mail.Subject, kDefaults.Mail.Subject);
       EXPECT_EQ(s.Mail.Body, kDefaults.Mail.Body);
       EXPECT_EQ(s.Mail.BatchSubject, " Belege ");  // a non-empty one keeps its white space
       EXPECT_EQ(s.Mail.BatchBody, kDefaults.Mail.BatchBody);
       EXPECT_EQ(s.Mail.SMTP.Host, "mail.example.org");
       EXPECT_EQ(s.Mail.SMTP.From, "a@example.org");
     }},
    {"known choices stay",
     R"({"mail": {"method": "thunderbird", "attach": "pdf", "batch": "combined"}})",
     [](const Settings& s) {
       EXPECT_EQ(s.Mail.Method, "thunderbird");
       EXPECT_EQ(s.Mail.Attach, "pdf");
       EXPECT_EQ(s.Mail.Batch, "combined");
     }},
    {"length limits",
     R"({"mail": {"subject": ")" + repeat("s", 201) + R"(", "body": ")" + repeat("ö", 5001) +
         R"(", "to": " )" + repeat("t", 1001) + R"( ", "cc": " c@x "}})",
     [](const Settings& s) {
       EXPECT_EQ(s.Mail.Subject, repeat("s", 200));
       // 5001 two-byte characters lose just one, so the limit is in code points. A limit in bytes
       // would leave about half.
       EXPECT_EQ(s.Mail.Body, repeat("ö", 5000));
       // The spaces on both sides go first, then 1001 characters are cut to 1000.
       EXPECT_EQ(s.Mail.To, repeat("t", 1000));
       EXPECT_EQ(s.Mail.Cc, "c@x");
     }},
};
INSTANTIATE_TEST_SUITE_P(Mail, NormalizeTest, ::testing::ValuesIn(kMailCases), caseName);

// The IDs in list order, so one comparison checks renaming, dropping and order together.
std::vector<std::string> ids(const Settings& s) {
  std::vector<std::string> out;
  for (const auto& p : s.Uploads) out.push_back(p.ID);
  return out;
}

// In the row with "u2" twice, the second finds its position name "u2" taken and becomes "u2x". The
// empty third becomes "u3". The fourth then finds its own "u2x" taken and becomes "u4". In the row
// of dropped kinds, "smb" and the upper-case "FTP" go, yet positions 1 and 3 stay used up, which
// leaves "u2" and "u4".
const Case kUploadCases[] = {
    {"absent list becomes empty", R"({})",
     [](const Settings& s) { EXPECT_TRUE(s.Uploads.empty()); }},
    {"repeated id gets its position", R"({"uploads": [{"id": "a", "kind": "ftp"}, {"id": "a", "kind": "sftp"}]})",
     [](const Settings& s) { EXPECT_EQ(ids(s), (std::vector<std::string>{"a", "u2"})); }},
    {"position id taken gets an x",
     R"({"uploads": [{"id": "u2", "kind": "ftp"}, {"id": "u2", "kind": "ftp"}, {"id": "", "kind": "folder"},
                     {"id": "u2x", "kind": "webdav"}]})",
     [](const Settings& s) { EXPECT_EQ(ids(s), (std::vector<std::string>{"u2", "u2x", "u3", "u4"})); }},
    {"dropped kinds still count",
     R"({"uploads": [{"id": "a", "kind": "smb"}, {"id": "", "kind": "folder"}, {"kind": "FTP"}, {"kind": "sftp"}]})",
     [](const Settings& s) { EXPECT_EQ(ids(s), (std::vector<std::string>{"u2", "u4"})); }},
    {"fields are cleaned",
     R"({"uploads": [{"id": "p", "kind": "ftp", "dateBasis": "doc2", "what": "zip", "ftpTls": "ssl",
                      "port": 70000, "name": ")" + repeat(" n", 40) + R"(", "subdirs": " {Jahr} "}]})",
     [](const Settings& s) {
       // ASSERT, not EXPECT, because reading the first profile of an empty list would be
       // undefined.
       ASSERT_EQ(s.Uploads.size(), 1u);
       const upload::Profile& p = s.Uploads[0];
       EXPECT_EQ(p.DateBasis, "doc");
       EXPECT_EQ(p.What, "original");
       EXPECT_EQ(p.FTPTLS, "explicit");
       EXPECT_EQ(p.Port, 0);
       // Trimming the 80 characters leaves 79. The cut falls right after a space, which stays
       // because nothing is trimmed afterwards.
       EXPECT_EQ(p.Name, repeat("n ", 30));  // trimmed, then cut to 60 code points
       EXPECT_EQ(p.Subdirs, "{Jahr}");
     }},
    {"known values and other fields stay",
     R"({"uploads": [{"id": "p", "kind": "sftp", "dateBasis": "upload", "what": "both", "ftpTls": "implicit",
                      "port": 65535, "target": " h ", "user": " u ", "password": "dpapi:x", "baseDir": " /b ",
                      "keyFile": "/k", "hostKey": "SHA256:y", "insecure": true}]})",
     [](const Settings& s) {
       ASSERT_EQ(s.Uploads.size(), 1u);
       // Filled by position, so the values must follow the order of the members in
       // upload::Profile. The two empty strings are the name and the sub-folders, which the record
       // leaves out.
       upload::Profile want{"p",   "",    "sftp",    " h ", 65535, " u ",      "dpapi:x", " /b ",
                            "",    "upload", "both", "implicit", "/k", "SHA256:y", true};
       EXPECT_EQ(s.Uploads[0], want);
     }},
};
INSTANTIATE_TEST_SUITE_P(Uploads, NormalizeTest, ::testing::ValuesIn(kUploadCases), caseName);

// Yields n objects joined by commas, labelled F0 to F(n-1), without brackets, so that a case can
// place them after other fields in the same array.
std::string fieldsJSON(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += R"({"label": "F)" + std::to_string(i) + R"("})";
  }
  return out;
}

// Must stay above kStampCases, whose initialiser copies it. Objects like these are initialised in
// the order they stand in the file.
const std::string kLogo = "data:image/png;base64,iVBORw0KGgo=";

// Covers the stamp map as a whole, then the limits of one stamp, then the rules for each kind of
// field. The row with the blank label shows that a field goes only when label and value both have
// length zero.
const Case kStampCases[] = {
    {"missing stamps are the factory ones, other keys go",
     R"({"stamps": {"invoice": {"title": "Eigener"}, "other": {"title": "X"}}})",
     [](const Settings& s) {
       EXPECT_EQ(s.Stamps.size(), 3u);
       EXPECT_EQ(s.Stamps.at("invoice").Title, "Eigener");
       // A stored stamp is not filled up from the factory one: it has a title only, so its fields
       // stay empty.
       EXPECT_TRUE(s.Stamps.at("invoice").Fields.empty());
       EXPECT_EQ(s.Stamps.at("quotation"), render::StampTemplate("quotation"));
       EXPECT_EQ(s.Stamps.at("despatch"), render::StampTemplate("despatch"));
     }},
    {"first 16 fields after empty ones are dropped",
     R"({"stamps": {"invoice": {"fields": [{"label": ""}, {"label": "", "value": ""}, )" +
         fieldsJSON(20) + R"(]}}})",
     [](const Settings& s) {
       const auto& f = s.Stamps.at("invoice").Fields;
       // Of 22 fields the two empty ones go first, and the remaining 20 are cut to F0 to F15.
       // Cutting first would have ended at F13.
       ASSERT_EQ(f.size(), 16u);
       EXPECT_EQ(f.front().Label, "F0");
       EXPECT_EQ(f.back().Label, "F15");
     }},
    {"a blank label is not empty",
     R"({"stamps": {"invoice": {"fields": [{"label": " "}, {"label": "", "value": "v"}]}}})",
     [](const Settings& s) { EXPECT_EQ(s.Stamps.at("invoice").Fields.size(), 2u); }},
    {"title, label and value lengths, columns, logo",
     R"({"stamps": {"invoice": {"title": ")" + repeat("T", 61) + R"(", "columns": 3, "logo": "data:image/jpeg;base64,",
         "fields": [{"label": ")" + repeat("ü", 61) + R"(", "value": ")" + repeat("v", 81) + R"("}]},
         "quotation": {"columns": 2, "logo": ")" + kLogo + R"(", "fields": []}}})",
     [](const Settings& s) {
       const auto& inv = s.Stamps.at("invoice");
       EXPECT_EQ(inv.Title, repeat("T", 60));
       // Only 2 is kept as a column count, so 3 becomes 0, as in the quotation stamp below, which
       // keeps its 2.
       EXPECT_EQ(inv.Columns, 0);
       EXPECT_EQ(inv.Logo, "");
       EXPECT_EQ(inv.Fields[0].Label, repeat("ü", 60));
       EXPECT_EQ(inv.Fields[0].Value, repeat("v", 80));
       EXPECT_EQ(s.Stamps.at("quotation").Columns, 2);
       EXPECT_EQ(s.Stamps.at("quotation").Logo, kLogo);
     }},
    {"kinds, options, sources and required marks",
     R"({"stamps": {"invoice": {"fields": [
         {"label": "Auswahl", "kind": "select", "options": ["Eins", " Eins ", "", " \u00a0"], "source": "order", "required": true},
         {"label": "Unterschrift", "kind": "sign", "source": "order", "required": true, "options": ["x"]},
         {"label": "Haken", "kind": "check", "source": "order", "required": true},
         {"label": "Fest", "kind": "fixed", "source": "number", "required": true},
         {"label": "Text", "kind": "text", "source": "order", "required": true},
         {"label": "Datum", "kind": "date", "source": "erfunden"},
         {"label": "Anders", "kind": "Datum", "source": "due"}]}}})",
     [](const Settings& s) {
       const auto& f = s.Stamps.at("invoice").Fields;
       ASSERT_EQ(f.size(), 7u);
       // Trimmed, " Eins " repeats the first option, and the last two are blank, so one is left.
       // Source and the required mark are kept for a select.
       EXPECT_EQ(f[0], (render::StampField{"Auswahl", "", "select", {"Eins"}, "order", true}));
       EXPECT_EQ(f[1], (render::StampField{"Unterschrift", "", "sign", {}, "", false}));
       // A check loses its source but stays required, whereas the sign and fixed fields lose both.
       EXPECT_EQ(f[2], (render::StampField{"Haken", "", "check", {}, "", true}));
       EXPECT_EQ(f[3], (render::StampField{"Fest", "", "fixed", {}, "", false}));
       // "text" is stored as the empty kind and otherwise keeps its source and required mark.
       EXPECT_EQ(f[4], (render::StampField{"Text", "", "", {}, "order", true}));
       EXPECT_EQ(f[5], (render::StampField{"Datum", "", "date", {}, "", false}));
       // The kind "Datum" is unknown and is cleared, but "due" is a valid source and stays. In the
       // row before, the kind is valid and the source is not.
       EXPECT_EQ(f[6], (render::StampField{"Anders", "", "", {}, "due", false}));
     }},
    {"at most 40 options of 60 code points",
     [] {
       std::string opts;
       // Makes O0 to O44, with one overlong option put before them and one after, 47 in all.
       for (int i = 0; i < 45; ++i) opts += (i ? "," : "") + std::string("\"O") + std::to_string(i) + "\"";
       opts += ",\"" + repeat("ß", 61) + "\"";
       return R"({"stamps": {"invoice": {"fields": [{"label": "A", "kind": "select", "options": [")" +
              repeat("ß", 61) + "\"," + opts + "]}]}}}";
     }(),
     [](const Settings& s) {
       const auto& o = s.Stamps.at("invoice").Fields[0].Options;
       ASSERT_EQ(o.size(), 40u);
       EXPECT_EQ(o[0], repeat("ß", 60));
       // The first place goes to the shortened long option, so O0 to O38 fill the other 39. The
       // loop then stops and never reaches the last one.
       EXPECT_EQ(o[39], "O38");
     }},
};
INSTANTIATE_TEST_SUITE_P(Stamps, NormalizeTest, ::testing::ValuesIn(kStampCases), caseName);

// Shows that the factory values lie within all the limits that Normalize sets. If a default falls
// outside its own range or list, this test fails.
TEST(NormalizeRecordTest, DefaultsOnlyLoseTheExplicitTextKind) {
  Settings s = Defaults();
  s.Normalize();
  Settings want = Defaults();
  for (auto& [key, stamp] : want.Stamps) {
    for (auto& f : stamp.Fields) {
      // The one expected difference: Normalize knows no "text" kind and stores such fields with an
      // empty one.
      if (f.Kind == "text") f.Kind.clear();
    }
  }
  EXPECT_EQ(s, want);
}

// A factory stamp put in for a missing key is stored as it is, so only a record holding all three
// stamps is unchanged by a second pass.
TEST(NormalizeRecordTest, NormalisingTwiceChangesNothing) {
  // The record breaks many rules at once: an old format, zoom 7, an unknown language, a repeated
  // ID, a blank subject, port 0, five columns and a doubled option.
  Settings s = load(R"({"format": 2, "zoom": 7, "language": "xx", "uploads": [{"id": "a", "kind": "ftp"},
      {"id": "a", "kind": "ftp"}], "printerByKind": {"invoice": " P "},
      "mail": {"subject": " ", "smtp": {"port": 0, "security": "tls"}},
      "stamps": {"invoice": {"columns": 5, "fields": [{"label": "x", "kind": "select", "options": ["a", "a"]}]},
                 "quotation": {"fields": [{"label": "y", "kind": "text"}]}, "despatch": {}}})");
  Settings again = s;
  // The first pass has set the format to 5, so this one runs no upgrade step and only repeats the
  // checks.
  again.Normalize();
  EXPECT_EQ(again, s);
}

TEST(NormalizeRecordTest, DocLanguageOfAnUnnormalisedRegionalCode) {
  Settings s = Defaults();
  s.DocLang = "en-GB";
  // Has to be read before Normalize runs. DocLanguage shortens the regional code to "en", whereas
  // Normalize does not shorten it but resets the setting to "ui".
  EXPECT_EQ(s.DocLanguage(), "en");
  s.Normalize();
  EXPECT_EQ(s.DocLang, "ui");
}

}  // namespace
}  // namespace blv::settings
