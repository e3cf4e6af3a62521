#include "settings/settings.h"
#include "settings/test_print.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/atomic_file.h"

#include "i18n/i18n.h"

namespace blv::settings {
namespace {

using nlohmann::ordered_json;

// A record with every optional part present and every field away from its zero value.
Settings full() {
  Settings s = Defaults();
  s.LastDir = "/home/a/Belege";
  s.PDFDir = "/home/a/PDF";
  s.SidebarW = 400;
  s.Theme = "dark";
  s.Language = "en";
  s.DocLang = "de";
  s.ColorPrint = true;
  s.Printer = "Büro";
  s.PrinterByKind = {{"invoice", "Rechnungen"}, {"despatch", "Lager"}};
  s.PDFBaseDir = "/srv/pdf";
  s.PDFSubdirs = "{Jahr}";
  s.Mail.Method = "smtp";
  s.Mail.To = "a@example.org";
  s.Mail.SMTP = {"smtp.example.org", 465, "tls", "anna", "dpapi:AAA", "a@example.org", "Anna"};
  s.Uploads.push_back({"u1", "Archiv", "sftp", "host", 22, "anna", "dpapi:BBB", "/in", "{Jahr}",
                       "upload", "both", "explicit", "/k", "SHA256:x", true});
  s.DueReminder = true;
  s.Watch = {true, "/srv/eingang", "archive", false, 60};
  s.Proxy = "http://proxy:3128";
  s.Window = WindowState{10, -20, 1200, 800, true};
  s.Stamps["invoice"].Columns = 2;
  s.Stamps["invoice"].Fields[1].Options = {"A", "B"};
  s.Stamps["invoice"].Fields[1].Source = "costcenter";
  s.Stamps["invoice"].Fields[1].Required = true;
  return s;
}

TEST(SettingsJSONTest, DefaultsMatchTheGoldenFile) {
  EXPECT_EQ(Encode(Defaults()), ReadFile(BLV_TESTDATA_DIR "/settings/defaults.json").value());
}

TEST(SettingsJSONTest, RoundTripKeepsEveryField) {
  Settings s = full();
  auto back = Decode(Encode(s));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, s);
}

TEST(SettingsJSONTest, KeysInFieldOrderWithOptionalOnesOnlyWhenSet) {
  ordered_json j = ToJSON(full());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "format", "carry", "showStamp", "extras", "stamps", "lastDir", "pdfDir",
                      "sidebar", "sidebarWidth", "zoom", "theme", "language", "docLanguage",
                      "colorPrint", "giroPrint", "printer", "printerByKind", "copies",
                      "pdfEngine", "pdfBaseDir", "pdfSubdirs", "pdfFileName", "pdfAskPath",
                      "pdfDateBasis", "register", "pdfEmbedSource", "pdfAppendAttach", "mail",
                      "uploads", "dueReminder", "dueDays", "watch", "proxy", "window"}));
  EXPECT_EQ(j["window"].dump(), R"({"x":10,"y":-20,"width":1200,"height":800,"maximised":true})");
  EXPECT_EQ(j["mail"]["smtp"]["password"], "dpapi:AAA");

  Settings d = Defaults();
  d.Window = WindowState{1, 2, 3, 4, false};
  ordered_json dj = ToJSON(d);
  for (const char* k : {"lastDir", "pdfDir", "printerByKind", "pdfBaseDir", "proxy"}) {
    EXPECT_FALSE(dj.contains(k)) << k;
  }
  EXPECT_FALSE(dj["window"].contains("maximised"));
  EXPECT_FALSE(dj["mail"]["smtp"].contains("password"));
  EXPECT_TRUE(dj["uploads"].is_array());
}

TEST(SettingsJSONTest, ManyStampAndPrinterKeysRoundTripInKeyOrder) {
  // Keys of a file written by hand or by an attacker: every one is read and written back, each
  // member appended once, in the maps' key order.
  constexpr int kKeys = 200'000;
  Settings s = Defaults();
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "k" + std::to_string(i);
    s.PrinterByKind[key] = "Drucker " + key;
    s.Stamps[key] = render::Stamp{};
  }
  const ordered_json j = ToJSON(s);
  ASSERT_EQ(j["printerByKind"].size(), std::size_t{kKeys});
  ASSERT_EQ(j["stamps"].size(), s.Stamps.size());
  auto printer = s.PrinterByKind.begin();
  for (const auto& [key, value] : j["printerByKind"].items()) {
    ASSERT_EQ(key, printer->first);
    ASSERT_EQ(value, printer->second);
    ++printer;
  }
  auto stamp = s.Stamps.begin();
  for (const auto& [key, value] : j["stamps"].items()) {
    ASSERT_EQ(key, stamp->first);
    ++stamp;
  }
  auto back = Decode(j.dump());
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, s);
}

TEST(SettingsJSONTest, ReadsIntoAZeroRecordIgnoringUnknownKeys) {
  auto s = Decode(R"({"zoom": 120, "unbekannt": {"x": 1}, "theme": null, "window": null,
                      "mail": {"smtp": {"port": 25}}})");
  ASSERT_TRUE(s);
  Settings want;
  want.Zoom = 120;
  want.Mail.SMTP.Port = 25;
  EXPECT_EQ(*s, want);
  EXPECT_FALSE(s->Carry);
  EXPECT_EQ(s->Format, 0);
}

TEST(SettingsJSONTest, ValueOfTheWrongTypeIsAnErrorNamingItsKey) {
  i18n::SetUI("de");
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"zoom": "100"})", "ungültiger Wert für \"zoom\""},
      {R"({"zoom": 1.5})", "ungültiger Wert für \"zoom\""},
      {R"({"carry": 1})", "ungültiger Wert für \"carry\""},
      {R"({"theme": false})", "ungültiger Wert für \"theme\""},
      {R"({"mail": {"smtp": {"port": "x"}}})", "ungültiger Wert für \"mail.smtp.port\""},
      {R"({"mail": []})", "ungültiger Wert für \"mail\""},
      {R"({"watch": {"interval": true}})", "ungültiger Wert für \"watch.interval\""},
      {R"({"window": {"x": "1"}})", "ungültiger Wert für \"window.x\""},
      {R"({"uploads": {}})", "ungültiger Wert für \"uploads\""},
      {R"({"uploads": [{"kind": "ftp"}, {"port": "1"}]})", "ungültiger Wert für \"uploads[2].port\""},
      {R"({"printerByKind": {"invoice": 5}})", "ungültiger Wert für \"printerByKind.invoice\""},
      {R"({"printerByKind": "x"})", "ungültiger Wert für \"printerByKind\""},
      {R"({"stamps": []})", "ungültiger Wert für \"stamps\""},
      {R"({"stamps": {"invoice": {"title": 5}}})", "ungültiger Wert für \"title\" im Stempel"},
      {R"([])", "kein JSON-Objekt"},
      {R"("text")", "kein JSON-Objekt"},
      {R"({"zoom": 1)", "kein gültiges JSON (Byte 11)"},
      {"", "kein gültiges JSON (Byte 1)"},
  };
  for (const Case& c : cases) {
    auto s = Decode(c.json);
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error().Message(), c.message) << c.json;
  }
}

TEST(SettingsJSONTest, TextsThatAreNotUTF8AreWrittenWithoutFailing) {
  Settings s = Defaults();
  s.Printer = std::string("Dru\xff") + "cker";
  std::string text = Encode(s);
  EXPECT_NE(text.find("\"printer\": \"Dru\xef\xbf\xbd" "cker\""), std::string::npos);
}

TEST(SettingsAccessorsTest, PrinterForPrefersTheKindEntry) {
  Settings s = Defaults();
  s.Printer = "Standard";
  s.PrinterByKind = {{"invoice", "Rechnungen"}, {"quotation", ""}};
  EXPECT_EQ(s.PrinterFor("invoice"), "Rechnungen");
  EXPECT_EQ(s.PrinterFor("quotation"), "Standard");
  EXPECT_EQ(s.PrinterFor("despatch"), "Standard");
  s.Printer.clear();
  EXPECT_EQ(s.PrinterFor("despatch"), "");
}

TEST(SettingsAccessorsTest, LanguagesOfUIAndDocuments) {
  const char* old = std::getenv("BLV_LANG");
  std::string keep = old ? old : "";
  ::setenv("BLV_LANG", "en_US.UTF-8", 1);
  struct Case {
    const char* language;
    const char* docLang;
    const char* ui;
    const char* doc;
  };
  const Case cases[] = {
      {"auto", "ui", "en", "en"}, {"", "", "en", "en"},     {"de", "ui", "de", "de"},
      {"de", "en", "de", "en"},   {"en", "en-GB", "en", "en"}, {"de", "fr", "de", "de"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.Language = c.language;
    s.DocLang = c.docLang;
    EXPECT_EQ(s.UILang(), c.ui) << c.language;
    EXPECT_EQ(s.DocLanguage(), c.doc) << c.language << " " << c.docLang;
  }
  if (old) ::setenv("BLV_LANG", keep.c_str(), 1); else ::unsetenv("BLV_LANG");
}

}  // namespace
}  // namespace blv::settings
