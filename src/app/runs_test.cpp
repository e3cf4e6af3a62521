#include "app/runs.h"

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/test_support.h"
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

}  // namespace
}  // namespace blv::app
