// The window-less modes of the built belvaro as a process: output lines, exit codes and the files
// written (or not) for check, pdf, export and anon.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "fixture/fixture.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "platform/testchild.h"
#include "program_env.h"
#include "register/register.h"
#include "render/html.h"
#include "testsupport/temp_dir.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::Child;

using testing::Slurp;

// Slurp gives an empty text for a file it cannot open; the first replaced() on that text then
// reports it.
std::string rich() { return Slurp(fs::path(BLV_TESTDATA_DIR) / "cii/rich_invoice.xml"); }

// Changes the first occurrence and leaves later ones alone. A text that is not found fails the
// test, so a changed sample file cannot quietly turn a variant back into the plain invoice. EXPECT
// is used because ASSERT cannot stand in a function that returns a value. The amounts passed in
// end with "<", so they match a whole value and not the start of a longer one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The rich invoice with its tax and totals made to add up: no findings.
std::string clean() {
  // The four values depend on each other. 11141.97 less the tax of 1778.97 leaves 9363.00, and 19
  // % of that is exactly 1778.97. The payable amount stays as it is, because 11141.97 plus the
  // rounding of 0.03 gives the same 11142.00 as before. Changing one of them alone would bring a
  // finding back.
  std::string t = rich();
  t = replaced(t, "<ram:CalculatedAmount>1778.95<", "<ram:CalculatedAmount>1778.97<");
  t = replaced(t, "<ram:TaxTotalAmount currencyID=\"EUR\">1778.95<", "<ram:TaxTotalAmount currencyID=\"EUR\">1778.97<");
  t = replaced(t, "<ram:RoundingAmount>0.05<", "<ram:RoundingAmount>0.03<");
  return replaced(t, "<ram:GrandTotalAmount>11142.00<", "<ram:GrandTotalAmount>11141.97<");
}

// A payable amount that does not add up: one finding of severity error.
std::string withError() { return replaced(clean(), "<ram:DuePayableAmount>10142.00<", "<ram:DuePayableAmount>10143.00<"); }

// The tax off by two cents (a warning), an odd BIC and an unknown version (two notes).
std::string withWarningAndNotes() {
  // Starts from rich(), whose tax is 1778.95 and not 1778.97. The grand total is lowered to
  // 9363.00 + 1778.95 = 11141.95 so that the sum fits the wrong tax, and the old rounding of 0.05
  // still leads to 11142.00. That leaves the tax itself as the one amount to complain about.
  std::string t = replaced(rich(), "<ram:GrandTotalAmount>11142.00<", "<ram:GrandTotalAmount>11141.95<");
  t = replaced(t, "<ram:BICID>BYLADEM1001<", "<ram:BICID>XX<");
  return replaced(t, "xrechnung_3.0<", "xrechnung_9.9<");
}

// Sorted, because the order of a directory_iterator is unspecified. Hidden files and subfolders
// are listed too, so a leftover of a run shows up in the comparisons.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test a folder tree of its own and starts belvaro in it. The runs of one test share
// the data folder, so a settings.json written there, or a register row from an earlier run, is
// still present in the next run.
class Runs : public ::testing::Test {
 protected:
  Runs() : tmp_("blv-runs") {
    for (const char* d : {"data", "home", "run", "in"}) fs::create_directories(tmp_.path() / d);
  }

  // Runs belvaro with args to its end: exit code and everything it wrote; extra adds variables.
  std::pair<int, std::string> run(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> argv = {BELVARO_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path& d = tmp_.path();
    std::map<std::string, std::string> env = {{"BLV_DATA", (d / "data").string()},
                                              {"BLV_LANG", "de"},
                                              {"HOME", (d / "home").string()},
                                              {"XDG_CONFIG_HOME", (d / "home" / ".config").string()},
                                              {"XDG_RUNTIME_DIR", (d / "run").string()},
                                              {"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", ""}};
    // insert keeps keys that are already there: extra can add a variable such as CUPS_SERVER, but
    // cannot replace BLV_DATA, BLV_LANG or DISPLAY.
    env.insert(extra.begin(), extra.end());
    Child c(argv, env);
    auto code = c.Wait(60s);
    // -1 means there was no exit code within the 60 seconds, which no test expects.
    return {code.value_or(-1), c.Output()};
  }

  // The name may contain a folder, as "sub/b.xml" does, and a file of that name is overwritten.
  // The stream is a temporary that closes at the end of its statement, so the content is written
  // out before the path is returned.
  std::string put(const std::string& name, const std::string& content) {
    fs::path p = tmp_.path() / "in" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  fs::path in() const { return tmp_.path() / "in"; }
  fs::path data() const { return tmp_.path() / "data"; }

  // Rows in the register file of the data folder; 0 without one.
  int64_t registerRows() {
    // Checked first to tell a run that left no register (0) from a register that cannot be opened
    // or counted (-1).
    if (!fs::exists(data() / "rechnungsbuch.db")) return 0;
    auto reg = register_::Open(data() / "rechnungsbuch.db");
    if (!reg) return -1;
    auto n = (*reg)->Count(std::stop_token{});
    (void)(*reg)->Close();
    return n.value_or(-1);
  }

  testsupport::TempDir tmp_;
};

TEST_F(Runs, EveryModeWithoutFilesPrintsTheUsageAndFails) {
  // Usage() below runs in the test's own process, so that process needs the language that run()
  // gives the child through BLV_LANG.
  i18n::SetUI("de");
  for (const char* mode : {"pdf", "check", "export", "anon"}) {
    auto [code, out] = run({mode});
    EXPECT_EQ(code, 1) << mode;
    EXPECT_EQ(out, app::Usage() + "\n") << mode;
  }
  // The usage is printed before the log is opened, so a mistyped command leaves no log file.
  EXPECT_FALSE(fs::exists(data() / "belvaro.log"));
}

// The libraries the dynamic loader reports mapping (LD_DEBUG=libs): one file name each.
std::set<std::string> mappedLibraries(const std::string& debugOutput) {
  // The loader writes one "calling init: " line for each library it initialises, also for those
  // loaded while the program runs. The marker is 14 characters long and the path follows it:
  // "calling init: /lib/libc.so.6" gives "libc.so.6". The set drops repeats.
  std::set<std::string> out;
  std::istringstream in(debugOutput);
  for (std::string line; std::getline(in, line);) {
    auto at = line.find("calling init: ");
    if (at == std::string::npos) continue;
    out.insert(fs::path(line.substr(at + 14)).filename().string());
  }
  return out;
}

TEST_F(Runs, WindowLessModesMapNoWindowLibraries) {
  const std::string doc = put("a.xml", clean());
  const std::string pdf = (tmp_.path() / "a.pdf").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    bool window;  // the mode opens the window, which fails without a display
  };
  // The last case is the counter-check: it must map every library listed below. A misspelt prefix
  // would fail there instead of passing unnoticed in the cases that expect no such library.
  const Case cases[] = {
      {{"version"}, 0, false},
      {{"--help"}, 0, false},
      {{"check", doc}, 0, false},
      {{"pdf", doc, pdf}, 0, false},
      {{"export", doc}, 0, false},
      {{"anon", doc}, 0, false},
      {{"printto", doc, "Nirgends"}, 1, false},  // no print server: the print fails
      {{doc}, 1, true},
  };
  // A print server socket that does not exist, so that no run reaches the machine's.
  const std::string noCups = (tmp_.path() / "cups.sock").string();
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    auto [code, out] = run(c.args, {{"LD_DEBUG", "libs"}, {"CUPS_SERVER", noCups}});
    EXPECT_EQ(code, c.code) << what << "\n" << out;
    const std::set<std::string> libs = mappedLibraries(out);
    // Without this check an empty loader report would pass as "no window library mapped". Every
    // run needs libc, so its absence means the report itself is missing.
    EXPECT_TRUE(std::any_of(libs.begin(), libs.end(), [](const std::string& l) { return l.starts_with("libc.so"); }))
        << what << ": no loader report";
    if (c.window) EXPECT_NE(out.find("Programmfehler: GTK kann nicht starten: keine Anzeige"), std::string::npos) << out;
    for (const char* window : {"libbelvaro-window", "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                               "libgstreamer", "libsoup"}) {
      const bool mapped =
          std::any_of(libs.begin(), libs.end(), [&](const std::string& l) { return l.starts_with(window); });
      // Compared both ways: a window-less mode must not map the library, and the window start
      // must.
      EXPECT_EQ(mapped, c.window) << what << ": " << window;
    }
  }
}

TEST_F(Runs, CheckPrintsOneResultPerFileAndTheWorstExitCode) {
  const std::string ok = put("ok.xml", clean());
  const std::string bad = put("fehler.xml", withError());
  const std::string missing = (in() / "fehlt.xml").string();

  auto [okCode, okOut] = run({"check", ok});
  EXPECT_EQ(okCode, 0);
  EXPECT_EQ(okOut, ok + ": in Ordnung (Rechnung RE-2024-0815, XRechnung (CII))\n");

  auto [badCode, badOut] = run({"check", bad});
  EXPECT_EQ(badCode, 2) << badOut;
  // rfind with position 0 matches at the start of the text alone, so this pins the summary and the
  // head of the first finding but not its wording. The finding comes from the payable amount of
  // 10143.00 where 10142.00 would add up.
  EXPECT_EQ(badOut.rfind(bad + ": 1 Fehler, 0 Warnungen (Rechnung RE-2024-0815, XRechnung (CII))\n  Fehler   BR-CO-16       ", 0), 0u)
      << badOut;

  struct Case {
    std::vector<std::string> files;
    int code;
  } cases[] = {
      {{bad, ok}, 2},
      {{ok, bad}, 2},
      {{bad, missing}, 1},
      {{missing, bad}, 1},
  };
  // The order of severity is not the order of the numbers: 2 (errors found) outranks 0, but 1 (a
  // file could not be read) outranks 2. Taking the largest code would give 2 for {bad, missing}.
  // Each pair runs in both orders, so neither the first nor the last file may decide.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    auto [code, out] = run(args);
    EXPECT_EQ(code, c.code) << out;
  }
  auto [code, out] = run({"check", missing});
  EXPECT_EQ(out, missing + ": nicht lesbar – Die Datei fehlt.xml wurde nicht gefunden.\n");
  EXPECT_EQ(registerRows(), 0);  // check leaves the register alone
}

TEST_F(Runs, CheckListsAWarningWithTheNotesUnderItsSummary) {
  const std::string p = put("w.xml", withWarningAndNotes());
  auto [code, out] = run({"check", p});
  // Warnings and notes leave the exit code at 0; errors raise it to 2.
  EXPECT_EQ(code, 0);
  std::vector<std::string> lines;
  std::stringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One summary and three findings. An ASSERT, because the lines are indexed next. The two notes
  // appear as lines of their own but are not counted in the summary.
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], p + ": 0 Fehler, 1 Warnungen (Rechnung RE-2024-0815, XRechnung (CII))");
  std::multiset<std::string> heads;
  // The first 26 characters hold two blanks, the severity padded to 9 and the rule padded to 15,
  // so the texts are left out. The multiset leaves the order of the findings open but still
  // notices a repeated one.
  for (std::size_t i = 1; i < lines.size(); ++i) heads.insert(lines[i].substr(0, 26));
  EXPECT_EQ(heads, (std::multiset<std::string>{"  Warnung  BR-S-09        ", "  Hinweis  BLV-BIC        ",
                                               "  Hinweis  BLV-VER        "}))
      << out;
}

TEST_F(Runs, CheckAsJsonListsEveryFileWithFindingsAlwaysAList) {
  const std::string missing = (in() / "fehlt.xml").string();
  const std::string bad = put("fehler.xml", withError());
  auto [code, out] = run({"check", "--json", missing, bad});
  EXPECT_EQ(code, 1);
  // ordered_json keeps the keys in the order they were printed, so the comparisons below pin the
  // order as well as the values.
  auto j = nlohmann::ordered_json::parse(out);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 2u);
  // An unreadable file has a "meldung" and lacks "standard", "belegart" and "nummer"; a readable
  // one is the reverse. "befunde" is present in both, here as an empty list, so a reader can loop
  // over it without a check.
  EXPECT_EQ(j[0].dump(), nlohmann::ordered_json({{"datei", missing},
                                                 {"lesbar", false},
                                                 {"fehler", 0},
                                                 {"warnungen", 0},
                                                 {"meldung", "Die Datei fehlt.xml wurde nicht gefunden."},
                                                 {"befunde", nlohmann::ordered_json::array()}})
                             .dump());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"datei", "lesbar", "fehler", "warnungen", "standard", "belegart",
                                            "nummer", "befunde"}));
  EXPECT_EQ(j[1]["fehler"], 1);
  EXPECT_EQ(j[1]["belegart"], "Rechnung");
  EXPECT_EQ(j[1]["befunde"][0]["schwere"], "Fehler");
  EXPECT_EQ(j[1]["befunde"][0]["regel"], "BR-CO-16");
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(out.find("\n  {\n    \"datei\""), std::string::npos) << out;  // two blanks per level
}

TEST_F(Runs, CheckSpeaksTheUsersLanguageButKeepsTheSeverityKeyGerman) {
  // run() still passes BLV_LANG=de, so the English output also shows that the language in
  // settings.json wins over the variable.
  std::ofstream(data() / "settings.json") << R"({"language": "en"})";
  const std::string ok = put("ok.xml", clean());
  auto [code, out] = run({"check", ok});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, ok + ": OK (Invoice RE-2024-0815, XRechnung (CII))\n");
  auto [jcode, jout] = run({"check", "--json", put("fehler.xml", withError())});
  EXPECT_EQ(jcode, 2);
  auto j = nlohmann::ordered_json::parse(jout);
  EXPECT_EQ(j[0]["belegart"], "Invoice");
  // The document type above is translated, but the severity serves as a key for other programs and
  // stays the same in both languages.
  EXPECT_EQ(j[0]["befunde"][0]["schwere"], "Fehler");
}

TEST_F(Runs, PdfRefusesAnExistingTargetAfterRecordingTheDocument) {
  const std::string a = put("a.xml", rich());
  // The content is not a PDF on purpose: if it still reads "alt" afterwards, the target was not
  // touched.
  const std::string b = put("b.pdf", "alt");
  auto [code, out] = run({"pdf", a, b});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "Fehler: " + b + " existiert bereits und wird nicht überschrieben\n");
  EXPECT_EQ(Slurp(b), "alt");
  // No staging file may stay behind beside the refused target.
  EXPECT_EQ(namesIn(in()), (std::vector<std::string>{"a.xml", "b.pdf"}));
  // The document is recorded before the target is checked, so the refused run still leaves its
  // row.
  EXPECT_EQ(registerRows(), 1);
}

// A missing folder, and a file where the folder should be: the runs that write to a target the
// user names tell it, in the user's language, and never the staging file or the system's English
// text.
TEST_F(Runs, OutputsIntoAMissingFolderNameTheTargetInTheUsersLanguage) {
  const std::string a = put("a.xml", clean());
  struct Run {
    const char* mode;
    const char* file;
    std::string prefix;  // what the line names before the target
  };
  // The pdf mode names the source in front of the target; export and anon name the target alone.
  for (const Run& r : {Run{"pdf", "x.pdf", "a.xml: "}, Run{"export", "x.json", ""}, Run{"anon", "x.xml", ""}}) {
    // The second folder is the XML file itself, which gives a target like ".../a.xml/x.pdf". The
    // system reports a different error for it than for a missing folder, but the user gets the
    // same sentence for both.
    for (const fs::path& folder : {tmp_.path() / "fehlt" / "dir", fs::path(a)}) {
      const std::string target = (folder / r.file).string();
      struct Case {
        const char* language;
        std::string line;
      };
      for (const Case& c :
           {Case{"de", "Fehler: " + r.prefix + target + " kann nicht gespeichert werden: Der Ordner " + folder.string() +
                           " wurde nicht gefunden.\n"},
            Case{"en", "Error: " + r.prefix + target + " cannot be saved: the folder " + folder.string() +
                           " was not found.\n"}}) {
        SCOPED_TRACE(std::string(r.mode) + " " + target + " " + c.language);
        // Opening the file for writing empties it, so each pass replaces the language of the pass
        // before.
        std::ofstream(data() / "settings.json") << R"({"language": ")" << c.language << R"("})";
        auto [code, out] = run({r.mode, a, target});
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out, c.line);
        // Already covered by the comparison of the whole line; stated separately so that a failure
        // tells which unwanted text got in.
        EXPECT_EQ(out.find(".blv-"), std::string::npos);
        EXPECT_EQ(out.find("No such file"), std::string::npos);
        EXPECT_EQ(out.find("Not a directory"), std::string::npos);
      }
    }
  }
  // A failed run must not create the missing folders, nor replace the file that stood in a
  // folder's place.
  EXPECT_FALSE(fs::exists(tmp_.path() / "fehlt"));
  EXPECT_TRUE(fs::is_regular_file(a));
}

TEST_F(Runs, PdfIntoAFolderTwiceTakesTheNextFreeName) {
  const std::string a = put("a.xml", clean());
  const fs::path out = tmp_.path() / "pdfs";
  fs::create_directories(out);
  auto [c1, o1] = run({"pdf", a, out.string()});
  ASSERT_EQ(c1, 0) << o1;
  auto [c2, o2] = run({"pdf", a, out.string()});
  ASSERT_EQ(c2, 0) << o2;
  auto names = namesIn(out);
  ASSERT_EQ(names.size(), 2u);
  // Told apart by length, because sorting puts the second name first: in "X (2).pdf" and "X.pdf"
  // the blank after X comes before the dot.
  const std::string first = names[0].size() < names[1].size() ? names[0] : names[1];
  const std::string second = names[0].size() < names[1].size() ? names[1] : names[0];
  ASSERT_TRUE(first.ends_with(".pdf"));
  // Takes off the four characters of ".pdf" and puts the number in front of the extension.
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + " (2).pdf");
  EXPECT_EQ(o2, "a.xml -> " + (out / second).string() + " (0 Fehler, 0 Warnungen)\n");
  EXPECT_EQ(Slurp(out / second).rfind("%PDF-", 0), 0u);
}

TEST_F(Runs, ExportWritesOneFilePerSourceOrAllIntoTheTarget) {
  const std::string a = put("a.xml", rich());
  // In a subfolder, to show that each output goes beside its own source and not into one common
  // folder. The changed number makes it a different document.
  const std::string b = put("sub/b.xml", replaced(rich(), "RE-2024-0815", "RE-2024-0816"));
  auto [code, out] = run({"export", "--format", "ods", a, b});
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "1 Beleg -> " + (in() / "a.ods").string() + "\n1 Beleg -> " + (in() / "sub" / "b.ods").string() + "\n");
  // An ODS file is a ZIP archive, and those begin with "PK".
  EXPECT_EQ(Slurp(in() / "a.ods").rfind("PK", 0), 0u);

  // Again: free names, nothing replaced.
  auto [again, againOut] = run({"export", "--format", "ods", a});
  EXPECT_EQ(again, 0);
  EXPECT_EQ(againOut, "1 Beleg -> " + (in() / "a (2).ods").string() + "\n");

  const std::string all = (tmp_.path() / "alle.json").string();
  // The last path is no source: it does not exist yet and becomes the one target of both
  // documents.
  auto [c2, o2] = run({"export", "--format", "json", a, b, all});
  EXPECT_EQ(c2, 0) << o2;
  EXPECT_EQ(o2, "2 Belege -> " + all + "\n");
  auto j = nlohmann::json::parse(Slurp(all));
  ASSERT_TRUE(j.is_array());
  // The list keeps the order of the command line, so the second entry is b.
  EXPECT_EQ(j[1]["datei"], b);
  // Mode 0644. A file that kept the 0600 which mkstemp gives would fail here.
  EXPECT_EQ(fs::status(all).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(Runs, ExportRefusesAnUnknownFormatBeforeReadingAnything) {
  // The file is missing as well, yet the line names the format alone: the format is checked before
  // a source is opened.
  auto [code, out] = run({"export", "--format", "xlsx", (in() / "fehlt.xml").string()});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "Fehler: unbekanntes Format \"xlsx\" (json, csv oder ods)\n");
  EXPECT_TRUE(namesIn(in()).empty());
}

TEST_F(Runs, AnonOfAZugferdPdfWritesItsXmlBesideItUnderFreeNames) {
  const std::string pdf = put("Rechnung 7.pdf", fixture::PDF({{"Rechnung"}}, {{"", "factur-x.xml", "", rich()}}));
  auto [c1, o1] = run({"anon", pdf});
  ASSERT_EQ(c1, 0) << o1;
  const fs::path first = in() / "Rechnung 7-anonymisiert.xml";
  // The number of replaced values follows the opening bracket and is left open; the text around it
  // is checked.
  EXPECT_EQ(o1.rfind(pdf + " -> " + first.string() + " (", 0), 0u) << o1;
  EXPECT_NE(o1.find(" Angaben ersetzt; Beträge und Belegnummern bleiben erhalten)\n"), std::string::npos) << o1;
  const std::string copy = Slurp(first);
  // The document number must survive and the seller's name must not. The closing tag belongs to
  // the search text, so it is the name element that is tested.
  EXPECT_NE(copy.find("RE-2024-0815"), std::string::npos);
  EXPECT_EQ(copy.find("Müller &amp; Söhne Haustechnik GmbH</ram:Name>"), std::string::npos);

  auto [c2, o2] = run({"anon", pdf});
  ASSERT_EQ(c2, 0) << o2;
  EXPECT_TRUE(fs::exists(in() / "Rechnung 7-anonymisiert (2).xml")) << o2;
  // The second run took a free name and left the first copy as it was.
  EXPECT_EQ(Slurp(first), copy);
  EXPECT_EQ(registerRows(), 0);
}

TEST_F(Runs, AnonOfTwoFilesIntoAnExistingFolder) {
  const std::string a = put("a.xml", rich());
  const std::string b = put("b.xml", replaced(rich(), "RE-2024-0815", "RE-2024-0816"));
  const fs::path out = tmp_.path() / "kopien";
  fs::create_directories(out);
  // The last argument is an existing folder, so it is taken as the target and both copies go there
  // instead of beside their sources.
  auto [code, text] = run({"anon", a, b, out.string()});
  EXPECT_EQ(code, 0) << text;
  EXPECT_EQ(namesIn(out), (std::vector<std::string>{"a-anonymisiert.xml", "b-anonymisiert.xml"}));

  // A file without XML: its line, the run goes on, 1 at the end.
  const std::string plain = put("c.pdf", fixture::PDF({{"nur Text"}}));
  auto [c2, t2] = run({"anon", plain, a});
  EXPECT_EQ(c2, 1);
  EXPECT_EQ(t2.rfind("Fehler: c.pdf ", 0), 0u) << t2;
}

// CPU seconds of all children waited for so far.
double childCPU() {
  // RUSAGE_CHILDREN covers children that have ended and been waited for, so the difference before
  // and after a run() that saw its child end is the cost of that run. 2 s and 500000 µs give 2.5.
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

TEST_F(Runs, APDFWithManyNamesForOneLargeStreamEndsInCheckAndPdf) {
  // A few KiB of PDF: 300 file specifications of one stream that decodes to 40 MiB, after a file
  // of one byte so that the sum is never met exactly, and the invoice last.
  fixture::EmbeddedFile shared{"b", "gross.bin", "", std::string(40u << 20, '\0')};
  // Decoding the stream once for each name would come to 300 × 40 MiB = 12000 MiB; decoded once
  // and shared, it stays at 40 MiB.
  shared.Copies = 300;
  const std::string pdf =
      put("viele.pdf", fixture::PDF({{"Seite"}}, {{"a", "eins.bin", "", "1"}, shared,
                                                  {"z", "factur-x.xml", "", clean()}}));
  const fs::path out = tmp_.path() / "pdfs";
  fs::create_directories(out);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"check", pdf},
                                               std::vector<std::string>{"pdf", pdf, out.string()}}) {
    double before = childCPU();
    auto [code, text] = run(args);
    // run() gives -1 when the program did not end in time. The exit code itself is left open,
    // because the test is about ending and still naming the file.
    ASSERT_GE(code, 0) << args[0] << " did not end";
    EXPECT_NE(text.find("viele.pdf"), std::string::npos) << text;
    // The run's cost for the record, not a bar.
    RecordProperty(args[0] + "_cpu_seconds", std::to_string(childCPU() - before));
    std::cout << args[0] << ": " << childCPU() - before << " s CPU\n";
  }
}

TEST_F(Runs, ASellerNameOf30MiBIsCutWithAWarningAndPageAndPDFStaySmall) {
  // A ZIP of a few dozen KiB whose invoice names its seller with 30 MiB of one letter.
  const std::string xml = replaced(clean(), "Müller &amp; Söhne Haustechnik GmbH</ram:Name>",
                                   std::string(30u << 20, 'M') + "</ram:Name>");
  const std::string zip = put("lang.zip", fixture::ZIP({{"rechnung.xml", xml}}));
  // 9999 letters and the ellipsis make the 10000 characters that the warning speaks of. The limit
  // counts characters, not bytes: the ellipsis alone takes three bytes in UTF-8.
  const std::string cutName = std::string(9'999, 'M') + "…";

  // Parsed in this process first, where the cut field and the size of the page can be looked at
  // directly; the program itself follows.
  auto doc = parse::Bytes("lang.zip", Slurp(zip));
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Seller.Name, cutName);
  auto page = render::HTML(*doc, render::Options{});
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_LT(page->size(), 2u << 20);

  auto [code, out] = run({"check", "--json", zip});
  // A cut text is a warning, so the exit code stays 0. The output shown on failure is shortened,
  // because it could hold the long name.
  EXPECT_EQ(code, 0) << out.substr(0, 2000);
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, so the next line can fail with the output attached.
  auto j = nlohmann::ordered_json::parse(out, nullptr, false);
  ASSERT_TRUE(j.is_array()) << out.substr(0, 2000);
  std::vector<std::string> cut;
  // Findings of other rules are passed over; of this one there must be exactly one, so the name is
  // not reported again for each place that uses it.
  for (const auto& f : j[0]["befunde"]) {
    if (f["regel"] == "BLV-CUT") cut.push_back(f["schwere"].get<std::string>() + " " + f["text"].get<std::string>());
  }
  EXPECT_EQ(cut, (std::vector<std::string>{"Warnung Der Text von /CrossIndustryInvoice/SupplyChainTradeTransaction/"
                                           "ApplicableHeaderTradeAgreement/SellerTradeParty/Name war länger als "
                                           "10000 Zeichen und wurde gekürzt."}));

  const fs::path pdfs = tmp_.path() / "pdfs";
  fs::create_directories(pdfs);
  auto [pcode, pout] = run({"pdf", zip, pdfs.string()});
  ASSERT_EQ(pcode, 0) << pout.substr(0, 2000);
  ASSERT_EQ(namesIn(pdfs).size(), 1u);
  EXPECT_LT(fs::file_size(pdfs / namesIn(pdfs)[0]), 8u << 20);
}

TEST_F(Runs, APDFOfRepeatedFlateFormsIsCheckedWithinItsBudgetAndReportedAsUnread) {
  // A few KiB: 30 pages that each draw one form 200 times, whose content decodes to 16 MiB.
  const std::string pdf = put("formen.pdf", fixture::RepeatedFormPDF(30, 200, 16u << 20,
                                                                     {{"", "factur-x.xml", "", clean()}}));
  // Makes sure the sample is as small as intended, so that the cost lies in the decoding and not
  // in reading the file.
  ASSERT_LT(fs::file_size(pdf), 200u << 10);
  const std::string unread = "Der Text der PDF-Sichtkopie ist nicht lesbar – Abgleich nicht möglich.";

  // Workers left behind by the run would become this process's children.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const double before = childCPU();
  auto [code, out] = run({"check", pdf});
  const double cpu = childCPU() - before;
  // -1 with ECHILD means no child is left at all. 0 would be one still running, and a positive
  // number one that had ended but was not collected.
  const pid_t left = ::waitpid(-1, nullptr, WNOHANG);
  // Saved at once, because the prctl call that follows may change errno.
  const int leftErrno = errno;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(left, -1) << "a worker outlived the run";
  EXPECT_EQ(leftErrno, ECHILD);
  EXPECT_EQ(code, 0) << out;
  const auto lineBreak = out.find('\n');
  EXPECT_EQ(out.rfind(pdf + ": in Ordnung (Rechnung RE-2024-0815, ", 0), 0u) << out;
  // After the summary comes this one sentence and nothing else. It is a remark, not a finding: the
  // summary still says "in Ordnung" and the code is 0.
  EXPECT_EQ(out.substr(lineBreak + 1), "  " + unread + "\n") << out;
  // The run's cost, workers included, for the record, not a bar.
  RecordProperty("check_cpu_seconds", std::to_string(cpu));
  std::cout << "check: " << cpu << " s CPU\n";

  std::ofstream(data() / "settings.json") << R"({"language": "en"})";
  auto [jcode, jout] = run({"check", "--json", pdf});
  EXPECT_EQ(jcode, 0) << jout;
  auto j = nlohmann::ordered_json::parse(jout, nullptr, false);
  ASSERT_TRUE(j.is_array()) << jout;
  // value() returns the empty text when the key is missing, so the comparison fails with the
  // output instead of stopping the test with an exception.
  EXPECT_EQ(j[0].value("pdfAbgleich", ""), "The text of the PDF copy cannot be read – no comparison possible.") << jout;
  EXPECT_TRUE(j[0]["befunde"].empty()) << jout;

  // A PDF whose text is read gets no such line.
  const std::string plain = put("text.pdf", fixture::PDF({{"Rechnung RE-2024-0815"}}, {{"", "factur-x.xml", "", clean()}}));
  auto [pcode, pout] = run({"check", "--json", plain});
  // The key is left out altogether when the text could be read, not printed empty.
  EXPECT_EQ(pout.find("pdfAbgleich"), std::string::npos) << pout;
}

}  // namespace
}  // namespace blv::belvaro
