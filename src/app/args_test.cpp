/*
 * Checks ParseArgs against a real temporary folder, and Usage line by line in German and English.
 * The fixture creates the files and folders that the command lines name, since the parser's choice
 * between input, target and printer depends on what exists. One table test runs the command lines
 * and compares every field of the Request; a second test changes the current folder to show which
 * base a relative path gets. The usage tests split the text with lines and measure columns with
 * codePoints, and they set the interface language before calling Usage because the text follows
 * it.
 */
#include "app/args.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;

// A working folder with the files and folders the command lines below name.
class ParseArgsTest : public ::testing::Test {
 protected:
  // Builds a fresh folder for each test. The names carry meaning: "exists.*" are possible targets
  // that are already there, "pat" holds names whose byte order differs from alphabetical order,
  // and "dots" has a hidden file for the wildcard.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "blv-args-XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, so tmpl holds the real folder name
    // only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* f : {"a.xml", "B.xml", "exists.xml", "exists.pdf", "exists.csv", "pat/a.xml", "pat/B.xml",
                          "dots/.x.xml", "dots/y.xml", "dots/z.txt"}) {
      // The parent is created first, because ofstream does not create missing folders such as
      // "pat" and would fail silently.
      fs::create_directories((dir_ / f).parent_path());
      std::ofstream(dir_ / f) << "x";
    }
    // A folder with a file's extension, to show that being a folder counts before the name does.
    fs::create_directories(dir_ / "out.pdf");
    fs::create_directories(dir_ / "folder");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Relative names made absolute in the working folder; names starting with "/" stay.
  std::vector<std::string> abs(const std::vector<std::string>& names) const {
    // The order of names is kept, because Files is compared element by element.
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(n.starts_with('/') ? n : (dir_ / n).string());
    return out;
  }

  fs::path dir_;
};

// One command line and the Request it must give. Paths are written relative to the working folder
// because its name differs in each run; json comes last with a default so that rows without the
// switch can leave it out.
struct Case {
  const char* name;
  std::vector<std::string> args;
  Mode mode;
  std::vector<std::string> files;  // relative to the working folder
  std::string out;                 // relative to the working folder for pdf, export, anon
  std::string format;
  bool json = false;
};

// The rows run from general rules to the modes: mode word and dropped arguments, then check, pdf,
// anon, export and printto, then wildcard patterns. Neighbouring rows often differ in one point,
// such as whether the last file exists, so that a failure points at a single condition of the
// parser.
TEST_F(ParseArgsTest, CommandLinesGiveModeFilesTargetAndOptions) {
  const std::vector<Case> cases = {
      {"no arguments", {}, Mode::Show, {}, "", ""},
      {"files without mode word open in the window", {"a.xml", "B.xml"}, Mode::Show, {"a.xml", "B.xml"}, "", ""},
      {"mode word in capitals", {"PDF", "a.xml"}, Mode::PDF, {"a.xml"}, "", ""},
      {"German mode word with umlaut in capitals", {"PRÜFEN", "a.xml"}, Mode::Check, {"a.xml"}, "", ""},
      {"slash form", {"/p", "a.xml"}, Mode::Print, {"a.xml"}, "", ""},
      {"drucken prints without dialog", {"drucken", "a.xml"}, Mode::PrintTo, {"a.xml"}, "", ""},
      {"unknown option first is dropped", {"--frobnicate", "a.xml", "B.xml"}, Mode::Show, {"a.xml", "B.xml"}, "", ""},
      {"version ignores the rest", {"version", "a.xml", "--format", "csv"}, Mode::Version, {}, "", ""},
      {"help by /?", {"/?", "a.xml"}, Mode::Help, {}, "", ""},
      {"mode word only first", {"a.xml", "pdf"}, Mode::Show, {"a.xml", "pdf"}, "", ""},
      {"empty argument and unknown option dropped", {"check", "", "--frob", "a.xml"}, Mode::Check, {"a.xml"}, "", ""},
      {"quotes removed, dots cleaned", {"\"sub/../a.xml\""}, Mode::Show, {"a.xml"}, "", ""},
      {"absolute path cleaned", {"/tmp//x/../y.xml"}, Mode::Show, {"/tmp/y.xml"}, "", ""},

      {"check with json", {"check", "--json", "a.xml"}, Mode::Check, {"a.xml"}, "", "", true},
      {"json switch exact", {"check", "--JSON", "a.xml"}, Mode::Check, {"a.xml"}, "", ""},
      {"json switch only in check", {"pdf", "--json", "a.xml"}, Mode::PDF, {"a.xml"}, "", ""},

      {"pdf target existing file", {"pdf", "a.xml", "exists.pdf"}, Mode::PDF, {"a.xml"}, "exists.pdf", ""},
      {"pdf target new file any case", {"pdf", "a.xml", "new.PDF"}, Mode::PDF, {"a.xml"}, "new.PDF", ""},
      {"pdf three files no target", {"pdf", "a.xml", "B.xml", "c.pdf"}, Mode::PDF, {"a.xml", "B.xml", "c.pdf"}, "", ""},
      {"pdf folder named like a pdf",
       {"pdf", "a.xml", "B.xml", "out.pdf"},
       Mode::PDF,
       {"a.xml", "B.xml"},
       "out.pdf",
       ""},
      {"pdf folder target", {"pdf", "a.xml", "B.xml", "folder"}, Mode::PDF, {"a.xml", "B.xml"}, "folder", ""},
      {"pdf single file is no target", {"pdf", "folder"}, Mode::PDF, {"folder"}, "", ""},
      {"pdf pattern counts its matches",
       {"pdf", "pat/*.xml", "x.pdf"},
       Mode::PDF,
       {"pat/B.xml", "pat/a.xml", "x.pdf"},
       "",
       ""},

      {"anon existing xml is an input", {"anon", "a.xml", "B.xml"}, Mode::Anon, {"a.xml", "B.xml"}, "", ""},
      {"anon new xml is the target", {"anon", "a.xml", "new.xml"}, Mode::Anon, {"a.xml"}, "new.xml", ""},
      {"anon three files no target",
       {"anon", "a.xml", "B.xml", "new.xml"},
       Mode::Anon,
       {"a.xml", "B.xml", "new.xml"},
       "",
       ""},
      {"anon folder target",
       {"anonymisieren", "a.xml", "B.xml", "folder"},
       Mode::Anon,
       {"a.xml", "B.xml"},
       "folder",
       ""},

      {"export default json", {"export", "a.xml"}, Mode::Export, {"a.xml"}, "", "json"},
      {"export format option lower-cased",
       {"export", "--format", "CSV", "a.xml", "B.xml", "out.csv"},
       Mode::Export,
       {"a.xml", "B.xml"},
       "out.csv",
       "csv"},
      {"export short option", {"export", "-f", "ods", "a.xml", "out.ODS"}, Mode::Export, {"a.xml"}, "out.ODS", "ods"},
      {"export format with equals",
       {"export", "--format=Csv", "a.xml", "out.csv"},
       Mode::Export,
       {"a.xml"},
       "out.csv",
       "csv"},
      {"export empty format", {"export", "--format=", "a.xml"}, Mode::Export, {"a.xml"}, "", ""},
      {"export target extension follows last format",
       {"export", "a.xml", "out.csv", "-f", "csv"},
       Mode::Export,
       {"a.xml"},
       "out.csv",
       "csv"},
      {"export other extension is an input",
       {"export", "a.xml", "out.csv"},
       Mode::Export,
       {"a.xml", "out.csv"},
       "",
       "json"},
      {"export existing file is an input",
       {"export", "--format", "csv", "a.xml", "exists.csv"},
       Mode::Export,
       {"a.xml", "exists.csv"},
       "",
       "csv"},
      {"export folder target", {"export", "a.xml", "folder"}, Mode::Export, {"a.xml"}, "folder", "json"},
      {"format option at the end is dropped", {"export", "a.xml", "--format"}, Mode::Export, {"a.xml"}, "", "json"},
      {"format option only in export", {"check", "--format", "csv", "a.xml"}, Mode::Check, {"csv", "a.xml"}, "", ""},

      {"printto printer between files",
       {"printto", "a.xml", "Laser 2", "B.xml"},
       Mode::PrintTo,
       {"a.xml"},
       "Laser 2",
       ""},
      {"printto printer in quotes", {"printto", "a.xml", "\"Büro\""}, Mode::PrintTo, {"a.xml"}, "Büro", ""},
      {"printto existing files no printer", {"printto", "a.xml", "B.xml"}, Mode::PrintTo, {"a.xml", "B.xml"}, "", ""},
      {"printto first argument is always a file",
       {"printto", "Laser", "a.xml"},
       Mode::PrintTo,
       {"Laser", "a.xml"},
       "",
       ""},
      {"printto folder is no printer", {"printto", "a.xml", "folder"}, Mode::PrintTo, {"a.xml", "folder"}, "", ""},

      {"pattern in byte order", {"pat/*.xml"}, Mode::Show, {"pat/B.xml", "pat/a.xml"}, "", ""},
      {"pattern with question mark", {"pat/?.xml"}, Mode::Show, {"pat/B.xml", "pat/a.xml"}, "", ""},
      {"bracket class", {"pat/[a-z]*.xml"}, Mode::Show, {"pat/a.xml"}, "", ""},
      {"bracket alone does not expand", {"pat/[a-z].xml"}, Mode::Show, {"pat/[a-z].xml"}, "", ""},
      {"pattern matches case-sensitively", {"pat/*.XML"}, Mode::Show, {"pat/*.XML"}, "", ""},
      {"pattern matches dot files", {"dots/*.xml"}, Mode::Show, {"dots/.x.xml", "dots/y.xml"}, "", ""},
      {"unclosed bracket stays as written", {"pat/[ab*.xml"}, Mode::Show, {"pat/[ab*.xml"}, "", ""},
      {"trailing backslash stays as written", {"pat/*\\"}, Mode::Show, {"pat/*\\"}, "", ""},
      {"pattern in missing folder stays", {"none/*.xml"}, Mode::Show, {"none/*.xml"}, "", ""},
      {"pattern only in the last element", {"p*t/a.xml"}, Mode::Show, {"p*t/a.xml"}, "", ""},
  };
  // All rows share the one folder from SetUp. That works because ParseArgs looks files up but
  // creates none: a target such as "new.xml" is still missing when a later row names it again.
  for (const auto& c : cases) {
    // Adds the row's name to a failure message; the expectations below are the same lines for
    // every row and could not be told apart otherwise.
    SCOPED_TRACE(c.name);
    Request r = ParseArgs(c.args, dir_.string());
    EXPECT_EQ(r.Mode, c.mode);
    EXPECT_EQ(r.Files, abs(c.files));
    // Out is a path for pdf, export and anon but a plain printer name for printto, which must come
    // back without the folder in front. An empty out is kept apart as well, since joining it to
    // the folder would give a path where "" is expected.
    bool pathOut = c.mode != Mode::PrintTo && !c.out.empty();
    EXPECT_EQ(r.Out, pathOut ? (dir_ / c.out).string() : c.out);
    EXPECT_EQ(r.Format, c.format);
    EXPECT_EQ(r.JSON, c.json);
  }
}

// Three calls from inside "folder" with different bases. Given dir_, "a.xml" lands in dir_; given
// "", it lands in "folder", where no such file exists, and it is passed on all the same; given
// "..", it becomes "../a.xml" and, read from "folder", is the one in dir_ again. The patterns show
// that the folder to be listed is found by the same rule.
TEST_F(ParseArgsTest, RelativePathsResolveAgainstTheGivenFolderElseTheCurrentOne) {
  fs::path other = dir_ / "folder";
  // The current folder belongs to the whole process, so it is remembered here to be put back.
  fs::path before = fs::current_path();
  fs::current_path(other);

  // A second start hands over its own working folder: that one counts, not the current one.
  Request handed = ParseArgs({"a.xml", "pat/*.xml"}, dir_.string());
  // The first start passes none: the current folder counts.
  Request first = ParseArgs({"a.xml", "../pat/*.xml"}, "");
  // A relative working folder is itself read against the current folder.
  Request relative = ParseArgs({"a.xml"}, "..");
  // Restored before the comparisons and before TearDown, which deletes the folder that was
  // current; later tests would otherwise start in a folder that is gone.
  fs::current_path(before);

  EXPECT_EQ(handed.Files, abs({"a.xml", "pat/B.xml", "pat/a.xml"}));
  EXPECT_EQ(first.Files, abs({"folder/a.xml", "pat/B.xml", "pat/a.xml"}));
  EXPECT_EQ(relative.Files, abs({"a.xml"}));
}

// Splits at each line feed and keeps empty lines. The rest after the last line feed is always
// added, so "a\n" gives "a" and "", and an empty string gives one empty line. A line break at the
// end of the usage text therefore shows up as an extra element.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(s.substr(start, nl - start));
  out.push_back(s.substr(start));
  return out;
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 marks a continuation byte.
// "…" takes three bytes and counts as one, so columns can be compared between lines with and
// without it. The text must be valid UTF-8.
std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Holds a full copy of the text, blanks included, so a change to the wording or spacing in Usage
// has to be made here as well.
TEST(UsageTest, GermanTextAsWritten) {
  i18n::SetUI("de");
  const std::vector<std::string> want = {
      "Belvaro – E-Rechnungen, Angebote und Lieferscheine lesbar machen",
      "",
      "Aufruf:",
      "  belvaro [Datei …]                 Belege anzeigen",
      "  belvaro print Datei …             Belege anzeigen und Druckdialog öffnen",
      "  belvaro pdf Datei [Ziel.pdf]      ohne Oberfläche als PDF speichern",
      "  belvaro pdf Datei … [Zielordner]  mehrere Belege als PDF speichern",
      "  belvaro check [--json] Datei …    Belege prüfen und Befunde ausgeben",
      "  belvaro export [--format json|csv|ods] Datei … [Ziel]",
      "                                  Kopf- und Positionsdaten exportieren",
      "                                  (Ziel = Datei für alle oder Ordner; ohne Ziel neben der Quelle)",
      "  belvaro anon Datei [Ziel.xml]     anonymisierte Kopie für die Fehlersuche",
      "  belvaro printto Datei … [Drucker] ohne Dialog drucken (eingestellter bzw. Standarddrucker)",
      "  belvaro --version",
      "",
      "Unterstützt: XRechnung (UBL/CII), ZUGFeRD/Factur-X (PDF), Peppol BIS, UBL 2.x",
      "(Rechnung, Gutschrift, Angebot, Lieferschein), openTRANS 2.1 (Angebot, Lieferavis, Rechnung).",
      "Exit-Code: 0 = in Ordnung, 1 = Fehler, 2 = Beleg mit Prüffehlern (bei check: mindestens ein Beleg).",
      "Vorhandene Dateien werden nie überschrieben.",
  };
  EXPECT_EQ(lines(Usage()), want);
}

TEST(UsageTest, EnglishTranslatesTheWholeText) {
  i18n::SetUI("en");
  std::string u = Usage();
  // Set back before the comparison, so that the language does not stay English for tests that run
  // later.
  i18n::SetUI("de");
  const std::vector<std::string> want = {
      "Belvaro – making e-invoices, quotations and despatch advices readable",
      "",
      "Usage:",
      "  belvaro [file …]                 show documents",
      "  belvaro print file …             show documents and open the print dialog",
      "  belvaro pdf file [target.pdf]    save as PDF without a window",
      "  belvaro pdf file … [folder]      save several documents as PDF",
      "  belvaro check [--json] file …    check documents and print the findings",
      "  belvaro export [--format json|csv|ods] file … [target]",
      "                                 export header and line data",
      "                                 (target = one file for all, or a folder; without a target beside the source)",
      "  belvaro anon file [target.xml]   anonymised copy for troubleshooting",
      "  belvaro printto file … [printer] print without a dialog (configured or default printer)",
      "  belvaro --version",
      "",
      "Supported: XRechnung (UBL/CII), ZUGFeRD/Factur-X (PDF), Peppol BIS, UBL 2.x",
      "(invoice, credit note, quotation, despatch advice), openTRANS 2.1 (quotation, despatch notification, invoice).",
      "Exit code: 0 = in order, 1 = error, 2 = document with check errors (for check: at least one document).",
      "Existing files are never overwritten.",
  };
  // The whole text is compared, so a line left in German fails here.
  EXPECT_EQ(lines(u), want);
}

// Descriptions begin one blank after the longest command form (printto's), counted in code
// points; the export line's two description lines begin two columns to the left of that.
TEST(UsageTest, DescriptionsStartInOneColumn) {
  for (const char* lang : {"de", "en"}) {
    SCOPED_TRACE(lang);
    i18n::SetUI(lang);
    // The text is fetched while lang is set, and the language goes back to German at once; the
    // ASSERT lines below may leave the test early and would skip a reset placed at the end.
    std::string u = Usage();
    i18n::SetUI("de");
    EXPECT_FALSE(u.ends_with('\n'));
    auto l = lines(u);
    // Must hold before the fixed indexes below are used, hence ASSERT. A line added to or removed
    // from the usage text shifts these indexes too.
    ASSERT_EQ(l.size(), 19u);
    const std::string& printto = l[12];
    // The first "] " ends the printer argument, the last part of the command form.
    std::size_t form = printto.find("] ");
    ASSERT_NE(form, std::string::npos);
    // The form with its blank, in code points. In German "  belvaro printto Datei … [Drucker] "
    // has 36, so descriptions start at column 36, counted from 0; in English the form has 35.
    std::size_t column = codePoints(printto.substr(0, form + 2));
    for (int i : {3, 4, 5, 6, 7, 11, 12}) {
      SCOPED_TRACE(l[i]);
      std::string_view line = l[i];
      // The byte offset of the column, then: a blank before it, text from it on.
      std::size_t cp = 0, b = 0;
      // Stops just after the first byte of the last code point before the column; the next loop
      // steps over that character's remaining bytes. With "…" before the column, b ends up two
      // larger than column: 38 for column 36.
      for (; b < line.size() && cp < column; ++b) cp += (static_cast<unsigned char>(line[b]) & 0xC0) != 0x80;
      while (b < line.size() && (static_cast<unsigned char>(line[b]) & 0xC0) == 0x80) ++b;
      // A line that ends before the column would leave b at its size, and line[b] below would read
      // past the view.
      ASSERT_LT(b, line.size());
      EXPECT_EQ(line[b - 1], ' ');
      EXPECT_NE(line[b], ' ');
      EXPECT_TRUE(line.starts_with("  belvaro "));
    }
    for (int i : {9, 10}) {
      // find_first_not_of counts bytes, which equals code points here because only blanks come
      // before the text: 34 in German, 33 in English.
      EXPECT_EQ(l[i].find_first_not_of(' '), column - 2) << l[i];
    }
    EXPECT_EQ(l[13], "  belvaro --version");
  }
}

}  // namespace
}  // namespace blv::app
