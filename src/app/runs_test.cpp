#include "app/runs.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/pdf_readback.h"
#include "app/test_support.h"
#include "base/text.h"
#include "i18n/i18n.h"

namespace blv::app {
namespace {

using namespace testing;

class DataExport : public CoreFixture {
 protected:
  std::string open(const std::string& name, const std::string& content) {
    auto info = core->Open(put(name, content));
    EXPECT_TRUE(info) << info.error().Message();
    return info ? info->ID : std::string();
  }
};

TEST_F(DataExport, NameOfOneDocumentIsItsPdfNameWithTheFormat) {
  const std::string id = open("a.xml", RichInvoice());
  const std::string pdf = core->PDFTarget(id).value().second;
  ASSERT_TRUE(pdf.ends_with(".pdf"));
  EXPECT_EQ(ExportName(*core, {}, {{id, 0}}, "ods"), pdf.substr(0, pdf.size() - 4) + ".ods");
}

TEST_F(DataExport, NameOfSeveralOrUnknownDocumentsCarriesTodaysDate) {
  const std::string id = open("a.xml", RichInvoice());
  const std::string id2 = open("b.xml", CreditNote());
  const auto now = testsupport::FixedNow();
  const auto day = std::chrono::floor<std::chrono::days>(now.Time + std::chrono::seconds(now.Offset));
  const std::chrono::year_month_day ymd{day};
  const std::string expect = fmt::format("Belegdaten {:04}-{:02}-{:02}.csv", static_cast<int>(ymd.year()),
                                         static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  EXPECT_EQ(ExportName(*core, {}, {{id, 0}, {id2, 0}}, "csv"), expect);
  EXPECT_EQ(ExportName(*core, {}, {{"gibt-es-nicht", 0}}, "csv"), expect);
  setLanguage("en");
  EXPECT_EQ(ExportName(*core, {}, {}, "csv"), "Document data" + expect.substr(std::string("Belegdaten").size()));
}

TEST_F(DataExport, DataOfTheDocumentsThatResolveTheOthersLeftOut) {
  const std::string id = open("a.xml", RichInvoice());
  auto bytes = ExportData(*core, {}, {{"weg", 0}, {id, 0}}, "json");
  ASSERT_TRUE(bytes) << bytes.error().Message();
  auto j = nlohmann::json::parse(*bytes);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["datei"], dir / "a.xml");
  EXPECT_EQ(j["nummer"], "RE-2024-0815");
}

TEST_F(DataExport, DataFailsWithEveryReasonWhenNoDocumentResolves) {
  auto none = ExportData(*core, {}, {{"weg", 0}, {"", 4711}}, "csv");
  ASSERT_FALSE(none);
  const std::string nf = ErrNotFound().Message();
  EXPECT_EQ(none.error().Message(), "keiner der Belege ist verfügbar; " + nf + "; " + nf);

  auto format = ExportData(*core, {}, {{"weg", 0}}, "xlsx");
  ASSERT_FALSE(format);
  EXPECT_EQ(format.error().Message(), "unbekanntes Exportformat \"xlsx\"");
}

TEST_F(DataExport, AnonymisedCopyOfAnOpenDocumentOrNoXml) {
  const std::string id = open("Beleg 1.xml", RichInvoice());
  auto a = AnonXML(*core, {}, {id, 0});
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->Name, "Beleg 1-anonymisiert.xml");
  EXPECT_GT(a->Replaced, 0);
  EXPECT_EQ(a->Data.find("Müller &amp; Söhne Haustechnik GmbH</ram:Name>"), std::string::npos);

  entry bare;
  bare.path = "/x/y.xml";
  bare.doc = std::make_shared<const model::Document>();
  auto none = anonEntry(bare);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "keine XML-Daten vorhanden");
}

// Runs a mode in this process; exit code and output.
std::pair<int, std::string> runIn(Core& c, Mode m, std::vector<std::string> files, std::string out = {},
                                  std::string format = "json", bool json = false) {
  Request r;
  r.Mode = m;
  r.Files = std::move(files);
  r.Out = std::move(out);
  r.Format = std::move(format);
  r.JSON = json;
  std::ostringstream text;
  int code = 0;
  switch (m) {
    case Mode::Check: code = RunCheck(c, r, text); break;
    case Mode::Export: code = RunExport(c, r, text); break;
    case Mode::Anon: code = RunAnon(c, r, text); break;
    case Mode::PrintTo: code = c.RunPrintTo({}, r, text); break;
    default: code = RunPDF(c, {}, r, text); break;
  }
  return {code, text.str()};
}

TEST_F(DataExport, AFileMadeAtTheExplicitTargetMeanwhileStaysUntouched) {
  const std::string a = put("a.xml", RichInvoice());
  const std::string target = dir / "ziel.json";
  internal::SetBeforeExplicitWrite([](const std::string& t) { WriteText(t, "fremd"); });
  auto [code, out] = runIn(*core, Mode::Export, {a}, target);
  internal::SetBeforeExplicitWrite(nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "Fehler: " + target + " existiert bereits und wird nicht überschrieben\n");
  EXPECT_EQ(ReadText(target), "fremd");
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".blv-")) << e.path();
  }
}

TEST_F(DataExport, CheckJsonWritesNonUtf8FileNamesAsReplacementCharacters) {
  const std::string odd = dir / "r\xe4tsel.xml";
  auto [code, out] = runIn(*core, Mode::Check, {odd}, {}, {}, true);
  EXPECT_EQ(code, 1);
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j[0]["datei"], dir / "r\xef\xbf\xbdtsel.xml");
  EXPECT_EQ(j[0]["meldung"], "Die Datei r\xef\xbf\xbdtsel.xml wurde nicht gefunden.");
}

// Where text holds a character that steers a terminal: a C0 control but tab and line end, DEL, a
// C1 control, a bidirectional control (U+202A to U+202E, U+2066 to U+2069), or bytes that are not
// UTF-8 (a lone C1 byte among them); npos when none.
std::size_t steering(std::string_view text) {
  if (!ValidUTF8(text)) return 0;
  auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = at(i);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return i;
    if (c == 0xC2 && at(i + 1) <= 0x9F) return i;
    if (c == 0xE2 && ((at(i + 1) == 0x80 && at(i + 2) >= 0xAA && at(i + 2) <= 0xAE) ||
                      (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9))) {
      return i;
    }
  }
  return std::string_view::npos;
}

TEST_F(DataExport, CheckTextShowsControlCharactersOfNamesAndValuesAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string number = "<ram:ID>RE-2024-0815</ram:ID>";
  struct Case {
    const char* name;
    std::string file;
    std::string docNumber;  // as written in the XML; empty: a file that cannot be read
    std::string value;      // the number as read, kept by --json
    std::string shown;      // what the text line shows of the name or value
  };
  const Case cases[] = {
      {"value forging a line", "a.xml", "RE-1\n/x/echt.xml: in Ordnung (Rechnung 1, XRechnung)",
       "RE-1\n/x/echt.xml: in Ordnung (Rechnung 1, XRechnung)", "RE-1" + fffd + "/x/echt.xml: in Ordnung"},
      {"carriage return overwriting the line", "b.xml", "RE-1&#13;/x/echt.xml: in Ordnung", "RE-1\r/x/echt.xml: in Ordnung",
       "RE-1" + fffd + "/x/echt.xml: in Ordnung"},
      {"escape, bell and tab in a file name", "d\x1B]0;x\x07\tx.xml", "RE-2", "RE-2", "d" + fffd + "]0;x" + fffd + "\tx.xml"},
      {"line feed and a lone C1 byte in the name of an unreadable file", "e\nf\x9B.xml", "", "",
       "e" + fffd + "f" + fffd + ".xml"},
      {"bidi override in a file name, C1 title sequence and isolates in a number", "g\u202Elmx.xml",
       "RE-\xC2\x9D" "0;x\xC2\x9C\u20661\u2069", "RE-\xC2\x9D" "0;x\xC2\x9C\u20661\u2069",
       "g" + fffd + "lmx.xml: "},
  };
  for (const Case& c : cases) {
    const std::string path = c.docNumber.empty()
                                 ? dir / c.file
                                 : put(c.file, Derive(RichInvoice(), {{number, "<ram:ID>" + c.docNumber + "</ram:ID>"}}));
    auto [code, out] = runIn(*core, Mode::Check, {path});
    if (c.docNumber.empty()) EXPECT_EQ(code, 1) << c.name;
    EXPECT_EQ(steering(out), std::string_view::npos) << c.name << ": " << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.name << ": " << out;
    // Only the program's own lines: one for the file, then one per finding indented by two blanks.
    std::size_t start = 0, count = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1, ++count) {
      if (count > 0) EXPECT_TRUE(out.compare(start, 2, "  ") == 0) << c.name << ": " << out;
    }
    EXPECT_EQ(start, out.size()) << c.name;

    // The JSON output keeps the value itself, escaped.
    auto [jcode, json] = runIn(*core, Mode::Check, {path}, {}, {}, true);
    EXPECT_EQ(steering(json), std::string_view::npos) << c.name;
    auto j = nlohmann::json::parse(json);
    if (!c.docNumber.empty()) EXPECT_EQ(j[0]["nummer"], c.value) << c.name;
  }
}

TEST_F(DataExport, EveryModeShowsControlCharactersOfNamesAndNumbersAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // ESC with a terminal-title sequence, a C1 CSI and a bidi override in the file names; a C1 CSI,
  // a bidi override and isolates, DEL, a carriage return, a C1 title sequence (OSC ... ST) and a
  // line feed in the invoice number; a C1 CSI, DEL, a carriage return and a bidi override in the
  // seller's name.
  const std::string hostile = "r\x1B]0;owned\x07\xC2\x9B" "2J\u202Elmx";
  const std::string number = "RE\xC2\x9B" "31m\u202Egnp\u2066-1\u2069\x7F&#13;\xC2\x9D" "0;owned\xC2\x9C&#10;17";
  const std::string seller = "Evil\xC2\x9B" "2J\x7F&#13;\u202ESeller";
  const std::string shownMissing = "r" + fffd + "]0;owned" + fffd + fffd + "2J" + fffd + "lmx-fehlt.xml";
  core->Printer = [](const std::vector<render::Job>&, std::string_view, int, std::string_view name) -> Result<void> {
    return Fail(Error("Auftrag " + std::string(name) + " abgelehnt"));
  };
  // The document information of a PDF made: the number's and the name's controls dropped.
  const std::map<std::string, std::string> pdfInfo = {
      {"Title", "Rechnung Nr. RE31mgnp-10;owned17 – Evil2JSeller"},
      {"Subject", "Rechnung Nr. RE31mgnp-10;owned17"},
      {"Author", "Evil2JSeller"},
  };
  const struct {
    Mode mode;
    const char* what;
    std::string out;    // "" or a folder made for the run
    std::string shown;  // in the result line: the name's or the number's text, its controls replaced
  } cases[] = {
      {Mode::PDF, "pdf", "pdf-aus", "r" + fffd + "]0;owned" + fffd + fffd + "2Jlmx.xml -> "},
      {Mode::Export, "export", "", "1 Beleg -> "},
      {Mode::Anon, "anon", "", "r" + fffd + "]0;owned" + fffd + fffd + "2J" + fffd + "lmx.xml -> "},
      {Mode::PrintTo, "printto", "",
       "Rechnung RE" + fffd + "31mgnp-1" + fffd + fffd + fffd + "0;owned" + fffd + fffd + "17 – "},
  };
  for (const auto& c : cases) {
    const fs::path run = dir / c.what;
    fs::create_directories(run);
    const std::string missing = run / (hostile + "-fehlt.xml");
    const std::string file =
        put(std::string(c.what) + "/" + hostile + ".xml",
            Derive(RichInvoice(), {{"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>" + number + "</ram:ID>"},
                                   {"<ram:Name>Müller &amp; Söhne Haustechnik GmbH</ram:Name>",
                                    "<ram:Name>" + seller + "</ram:Name>"}}));
    std::string out;
    if (!c.out.empty()) fs::create_directories(out = run / c.out);
    auto [code, text] = runIn(*core, c.mode, {missing, file}, out);
    EXPECT_EQ(code, 1) << c.what << ": " << text;
    EXPECT_EQ(steering(text), std::string_view::npos) << c.what << ": " << text;
    // Two lines only: the failure of the missing file and the result of the other.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << c.what << ": " << text;
    EXPECT_NE(text.find(shownMissing), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.what << ": " << text;

    // The names the run made carry none of these characters either.
    std::vector<fs::path> made;
    for (const auto& e : fs::recursive_directory_iterator(run)) {
      if (e.is_regular_file() && e.path() != fs::path(file)) made.push_back(e.path());
    }
    EXPECT_EQ(made.size(), c.mode == Mode::PrintTo ? 0u : 1u) << c.what;
    for (const fs::path& path : made) {
      const std::string name = path.filename();
      EXPECT_EQ(steering(name), std::string_view::npos) << c.what << ": " << name;
      EXPECT_NE(name.find("owned"), std::string::npos) << c.what << ": " << name;
      EXPECT_NE(text.find(name), std::string::npos) << c.what << ": " << text;
      if (c.mode != Mode::PDF) continue;
      // What a PDF reader shows in its title bar and lists, read back with poppler.
      auto info = testing::PDFInfo(path);
      for (const auto& [key, want] : pdfInfo) {
        EXPECT_EQ(steering(info[key]), std::string_view::npos) << key << ": " << info[key];
        EXPECT_EQ(info[key], want) << key;
      }
    }
  }
}

}  // namespace
}  // namespace blv::app
