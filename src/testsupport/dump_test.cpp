/*
 * Covers the argument parser on its own first, then complete runs against a stored credit note.
 * The runs go through a fixture that captures both streams, so each test can check the exit code,
 * the printed result and the error text together. Since a run sets the process-wide UI language,
 * the fixture puts it back after each test. The PDF tests also write files to the temporary
 * directory and remove them again.
 */
#include "testsupport/dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "i18n/i18n.h"

namespace blv::testsupport {
namespace {

namespace fs = std::filesystem;

struct ArgsCase {
  std::vector<std::string> args;
  // Decides which half of the test applies: a null file expects a refusal and uses only the error,
  // any other value uses file and language.
  const char* file;   // nullptr: refused
  const char* lang;
  const char* error;  // the first line of the usage error
};

// GoogleTest finds this overload by argument lookup and uses it to show a parameter; without it, a
// failing case would be shown as raw bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

class DumpArgsParse : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(DumpArgsParse, ReadsOneFileAndTheLanguage) {
  const auto& c = GetParam();
  auto a = ParseDumpArgs(c.args);
  if (c.file == nullptr) {
    ASSERT_FALSE(a.has_value());
    // The usage is spelled out here on purpose of comparison, so a new option in the usage text
    // needs this line and the one for "--check=yes" changed too.
    EXPECT_EQ(a.error().Message(), std::string(c.error) + "\nusage: blv-dump [--lang CODE] [--check] [--view | --html | --summary] FILE | --pdf FILE OUT");
    return;
  }
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(a->file, c.file);
  EXPECT_EQ(a->lang, c.lang);
}

// Options are accepted before and after the file, in both value forms. In the "--pdf" rows the
// first file is the document, so one file is too few and three are too many.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DumpArgsParse,
    ::testing::Values(ArgsCase{{"a.xml"}, "a.xml", "de", ""},
                      ArgsCase{{"--lang", "en", "a.xml"}, "a.xml", "en", ""},
                      ArgsCase{{"a.xml", "--lang=en"}, "a.xml", "en", ""},
                      ArgsCase{{}, nullptr, "", "no file"},
                      ArgsCase{{"a.xml", "b.xml"}, nullptr, "", "more than one file"},
                      ArgsCase{{"--lang"}, nullptr, "", "missing value for --lang"},
                      ArgsCase{{"--lang", "fr", "a.xml"}, nullptr, "", "unsupported language \"fr\""},
                      ArgsCase{{"--png", "a.xml"}, nullptr, "", "unknown option --png"},
                      ArgsCase{{"--pdf", "a.xml"}, nullptr, "", "no output file for --pdf"},
                      ArgsCase{{"--pdf", "a.xml", "a.pdf", "b.pdf"}, nullptr, "", "more than one file"}));

TEST(DumpArgsPDF, TakesTheDocumentAndThenTheOutputFile) {
  // The language option follows both files, which shows that its value "en" is not counted as a
  // third file.
  auto a = ParseDumpArgs(std::vector<std::string>{"--pdf", "a.xml", "a.pdf", "--lang", "en"});
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_TRUE(a->pdf);
  EXPECT_EQ(a->file, "a.xml");
  EXPECT_EQ(a->out, "a.pdf");
  EXPECT_EQ(a->lang, "en");
}

TEST(DumpArgsCheck, IsAFlagWithoutValue) {
  auto plain = ParseDumpArgs(std::vector<std::string>{"a.xml"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->check);

  // "a.xml" directly follows the flag and must still be read as the file, not as a value of
  // "--check".
  auto checked = ParseDumpArgs(std::vector<std::string>{"--check", "a.xml", "--lang", "en"});
  ASSERT_TRUE(checked.has_value()) << checked.error().Message();
  EXPECT_TRUE(checked->check);
  EXPECT_EQ(checked->file, "a.xml");
  EXPECT_EQ(checked->lang, "en");

  // A value is refused, not ignored, even one that sounds like consent.
  auto valued = ParseDumpArgs(std::vector<std::string>{"--check=yes", "a.xml"});
  ASSERT_FALSE(valued.has_value());
  EXPECT_EQ(valued.error().Message(), "--check takes no value\nusage: blv-dump [--lang CODE] [--check] [--view | --html | --summary] FILE | --pdf FILE OUT");
}

class RunDumpTest : public ::testing::Test {
 protected:
  // Runs with "--lang en" leave the global language on English, which would change the texts seen
  // by later tests in the same process.
  void TearDown() override { i18n::SetUI("de"); }

  int run(std::vector<std::string> args) {
    // Empties both streams first, so that a test with several runs sees the output of the latest
    // one only.
    out_.str("");
    err_.str("");
    return RunDump(args, out_, err_);
  }
  std::ostringstream out_, err_;
  // The stored document has a date in the wrong format, which gives the tests a finding that
  // appears without any checks.
  const fs::path fixture_ = fs::path(BLV_TESTDATA_DIR) / "cii" / "credit_note_direct_debit.xml";
};

TEST_F(RunDumpTest, PrintsTheDocumentWithFindingsInTheChosenLanguage) {
  ASSERT_EQ(run({fixture_.string()}), 0) << err_.str();
  auto de = nlohmann::json::parse(out_.str());
  EXPECT_EQ(de["header"]["number"], "GS-17");
  EXPECT_EQ(de["findings"][0]["message"],
            "Datum „05.03.2024“ ist nicht im vorgeschriebenen Format JJJJ-MM-TT (BT-2).");

  ASSERT_EQ(run({"--lang", "en", fixture_.string()}), 0) << err_.str();
  auto en = nlohmann::json::parse(out_.str());
  // The message is translated while the rule identifier is not, so tools can rely on the rule in
  // either language.
  EXPECT_NE(en["findings"][0]["message"], de["findings"][0]["message"]);
  EXPECT_EQ(en["findings"][0]["rule"], "BLV-DATE");
}

TEST_F(RunDumpTest, LanguageComesFromTheArgumentsNotTheEnvironment) {
  // Starts from English although no language is passed. The German text below shows that the run
  // applies its own default instead of keeping what was set.
  i18n::SetUI("en");
  ASSERT_EQ(run({fixture_.string()}), 0) << err_.str();
  auto j = nlohmann::json::parse(out_.str());
  EXPECT_EQ(j["findings"][0]["message"],
            "Datum „05.03.2024“ ist nicht im vorgeschriebenen Format JJJJ-MM-TT (BT-2).");
}

TEST_F(RunDumpTest, CheckAddsTheFindingsOfTheBusinessRules) {
  // Reduces the output to the rule names in order, which is enough to compare the two runs.
  auto rules = [](const nlohmann::json& j) {
    std::vector<std::string> out;
    for (const auto& f : j["findings"]) out.push_back(f["rule"]);
    return out;
  };
  ASSERT_EQ(run({fixture_.string()}), 0) << err_.str();
  std::vector<std::string> read = rules(nlohmann::json::parse(out_.str()));
  ASSERT_EQ(run({"--check", fixture_.string()}), 0) << err_.str();
  std::vector<std::string> checked = rules(nlohmann::json::parse(out_.str()));
  // Must stop the test on failure: the comparison below walks the second list for the full length
  // of the first and would otherwise run past its end.
  ASSERT_GT(checked.size(), read.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), checked.begin()));
  // Searches only behind the findings from reading, so "BR-15" has to come from the checks. The
  // cast avoids mixing an unsigned size with iterator arithmetic.
  EXPECT_NE(std::find(checked.begin() + static_cast<std::ptrdiff_t>(read.size()), checked.end(), "BR-15"),
            checked.end());
}

TEST_F(RunDumpTest, CheckShowsThePDFCheckOfAPDFInvoice) {
  std::ifstream in(fixture_, std::ios::binary);
  std::stringstream xml;
  xml << in.rdbuf();
  // The page text repeats the number, date and amount, and the same XML is embedded as an
  // attachment. This agreement between page and data is what lets all three items be found.
  std::string pdf = fixture::PDF({{"Energieversorgung Nord GmbH an Familie Beispiel", "Gutschrift GS-17 vom 05.03.2024",
                                   "Betrag 143,40 EUR"}},
                                 {{"1", "factur-x.xml", "", xml.str()}});
  // The process id keeps test processes that run at the same time from using the same file.
  const fs::path path = fs::temp_directory_path() / ("blv-dump-" + std::to_string(::getpid()) + ".pdf");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the run reads it.
  std::ofstream(path, std::ios::binary) << pdf;

  ASSERT_EQ(run({path.string()}), 0) << err_.str();
  // Without "--check" no record is made, so the null here shows that the later object comes from
  // the option.
  EXPECT_TRUE(nlohmann::json::parse(out_.str())["pdfCheck"].is_null());
  ASSERT_EQ(run({"--check", path.string()}), 0) << err_.str();
  // Removed before the assertions on the result, so a failure there leaves no file behind.
  fs::remove(path);
  auto j = nlohmann::json::parse(out_.str());
  ASSERT_TRUE(j["pdfCheck"].is_object()) << out_.str();
  EXPECT_EQ(j["pdfCheck"]["checked"], true);
  ASSERT_EQ(j["pdfCheck"]["items"].size(), 3u);
  for (const auto& item : j["pdfCheck"]["items"]) EXPECT_EQ(item["found"], true) << item;
}

TEST_F(RunDumpTest, ViewPrintsTheViewModelInTheChosenLanguage) {
  ASSERT_EQ(run({"--view", "--lang", "en", fixture_.string()}), 0) << err_.str();
  auto j = nlohmann::json::parse(out_.str());
  EXPECT_EQ(j["lang"], "en");
  EXPECT_EQ(j["subject"], "Credit note No. GS-17");
  EXPECT_EQ(j["findings"]["warnings"], 3);
  EXPECT_TRUE(j["lines"].is_array());
  EXPECT_FALSE(j.contains("giroCode")) << "no payment code for a credit note";
  EXPECT_NE(j["generated"], "") << "rendered now";
  // "header" is a key of the document form, so its absence shows that the right mode was printed.
  EXPECT_FALSE(j.contains("header")) << "the view, not the document";
}

TEST_F(RunDumpTest, HTMLPrintsTheDocumentPage) {
  ASSERT_EQ(run({"--html", "--lang", "en", fixture_.string()}), 0) << err_.str();
  const std::string page = out_.str();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">")) << page.substr(0, 60);
  EXPECT_NE(page.find("<h1 class=\"subject\">Credit note No. GS-17</h1>"), std::string::npos);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(RunDumpTest, SummaryPrintsTheSidePanelRecordInTheChosenLanguage) {
  ASSERT_EQ(run({"--summary", "--lang", "en", fixture_.string()}), 0) << err_.str();
  // The ordered type is needed because the first key is checked; plain json would sort the keys.
  auto j = nlohmann::ordered_json::parse(out_.str());
  EXPECT_EQ(j.begin().key(), "kind");
  EXPECT_EQ(j["kind"], "creditnote");
  EXPECT_EQ(j["subject"], "Credit note No. GS-17");
  EXPECT_EQ(j["warnings"], 3);
  // The stored credit note is paid by direct debit, so the payment part carries that mark and no
  // payment code.
  EXPECT_TRUE(j["payment"]["directDebit"]);
  EXPECT_FALSE(j["payment"].contains("giroCode"));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(RunDumpTest, PDFWritesTheBuiltInPDF) {
  // The suffix keeps this name apart from the input file of the PDF check test.
  const fs::path path = fs::temp_directory_path() / ("blv-dump-" + std::to_string(::getpid()) + "-out.pdf");
  ASSERT_EQ(run({"--pdf", fixture_.string(), path.string()}), 0) << err_.str();
  std::ifstream in(path, std::ios::binary);
  std::stringstream pdf;
  pdf << in.rdbuf();
  // The content is already in memory, so the file can go before the checks.
  fs::remove(path);
  EXPECT_EQ(pdf.str().substr(0, 5), "%PDF-");
  EXPECT_NE(pdf.str().find("/Lang"), std::string::npos);
  // The PDF goes to the named file alone; nothing may be mixed into the normal output.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(RunDumpTest, UnreadableFileExitsWithTheErrorText) {
  const fs::path missing = fs::path(BLV_TESTDATA_DIR) / "cii" / "gibt-es-nicht.xml";
  // The arguments are valid and only the reading fails, hence 1 and not 2.
  EXPECT_EQ(run({missing.string()}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(err_.str().find("gibt-es-nicht.xml"), std::string::npos) << err_.str();

  // A directory exists but is no document. The error names just the last part of the path and is
  // German, as no language was given.
  EXPECT_EQ(run({fs::path(BLV_TESTDATA_DIR).string()}), 1);
  EXPECT_EQ(err_.str(), fs::path(BLV_TESTDATA_DIR).filename().string() + " ist keine Datei\n");
}

TEST_F(RunDumpTest, BadArgumentsExitWithTheUsage) {
  // The unknown option is refused before the missing file is noticed, and nothing is read or
  // printed.
  EXPECT_EQ(run({"--bogus"}), 2);
  EXPECT_NE(err_.str().find("usage: blv-dump"), std::string::npos);
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace blv::testsupport
