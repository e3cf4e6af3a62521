/*
 * Checks how a document, its source path and the settings turn into the folder and file name of a
 * PDF. The tables start from one sample document and one set of settings, change a few fields per
 * row and compare literal results: first the placeholder values, then their expansion in a
 * template, then the whole target. Dates come from the sample's issue date 2026-11-02 or from the
 * fixed clock, which shows up as 2025-03-10. The last tests go through the core instead, with
 * opened files and unsaved settings. UI language and HOME belong to the whole process, so the
 * tests that change them set them back.
 */
#include "app/targets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/test_support.h"
#include "i18n/i18n.h"
#include "settings/settings.h"
#include "testsupport/doc_builder.h"

namespace blv::app {
namespace {

using namespace std::chrono;
using testing::CoreFixture;
namespace fs = std::filesystem;

// Normalize runs once the language is set. Tests that edit fields later pass them on without
// another Normalize, so an empty PDFFileName reaches TargetFor empty and must still yield the
// standard name.
settings::Settings Defaults(std::string lang = "de") {
  settings::Settings s = settings::Defaults();
  s.DocLang = lang;
  s.Normalize();
  return s;
}

// The expected literals below depend on these values. The buyer has only a trading name, with
// blanks around it, so "Beispiel AG" as {Kunde} proves both the fallback from the missing name and
// the trimming.
model::Document Invoice() {
  model::Document d;
  d.Kind = model::Kind::Invoice;
  d.TypeCode = "380";
  d.Number = "RE-2026-0815";
  d.IssueDate = testsupport::Day("2026-11-02");
  d.DueDate = testsupport::Day("2026-11-16");
  d.Seller.Name = "Muster GmbH";
  d.Buyer.TradingName = "  Beispiel AG ";
  return d;
}

// An ISO week belongs to the year of its Thursday. 2027-01-01 is a Friday whose Thursday is
// 2026-12-31, so {Jahr} is 2027 but {KWJahr} 2026 with week 53; 2024-12-30 already counts as week
// 01 of 2025. The last two rows are the Monday and the Sunday of one week and must agree.
TEST(IsoWeek, WeeksAroundTheTurnOfTheYear) {
  struct Case {
    const char* day;
    const char* jahr;
    const char* kw;
    const char* kwJahr;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"2026-12-31", "2026", "53", "2026", "2026-12-28", "2027-01-03"},
      {"2027-01-01", "2027", "53", "2026", "2026-12-28", "2027-01-03"},
      {"2027-01-04", "2027", "01", "2027", "2027-01-04", "2027-01-10"},
      {"2024-12-30", "2024", "01", "2025", "2024-12-30", "2025-01-05"},
      {"2026-11-02", "2026", "45", "2026", "2026-11-02", "2026-11-08"},
      {"2026-11-08", "2026", "45", "2026", "2026-11-02", "2026-11-08"},
  };
  for (const Case& c : cases) {
    model::Document d = Invoice();
    d.IssueDate = testsupport::Day(c.day);
    PlaceholderValues v = placeholderValues(d, "/x/a.xml", testsupport::FixedNow(), Defaults());
    // operator[] adds a missing name with an empty value, so an absent placeholder fails as a
    // mismatch instead of crashing. This is why v is not const.
    EXPECT_EQ(v["Jahr"], c.jahr) << c.day;
    EXPECT_EQ(v["KW"], c.kw) << c.day;
    EXPECT_EQ(v["KWJahr"], c.kwJahr) << c.day;
    EXPECT_EQ(v["KWStart"], c.start) << c.day;
    EXPECT_EQ(v["KWEnde"], c.end) << c.day;
  }
}

TEST(PlaceholderValues, EveryValueOfTheExampleInvoice) {
  // The path mixes both separators: {Datei} starts after the last "/" or "\", whichever comes
  // later, and loses its extension.
  PlaceholderValues v = placeholderValues(Invoice(), "C:/dl\\rechnung_4711.xml", testsupport::FixedNow(), Defaults());
  EXPECT_EQ(v.size(), 18u);
  // Comparing the whole map also catches a renamed or additional key. Month 11 gives H2 and Q4,
  // day and month keep two digits, and a document without findings counts as OK.
  EXPECT_EQ(v, (PlaceholderValues{{"Firma", "Muster GmbH"},   {"Kunde", "Beispiel AG"},   {"Belegart", "Rechnung"},
                                  {"Nummer", "RE-2026-0815"}, {"Datum", "2026-11-02"},    {"Jahr", "2026"},
                                  {"Halbjahr", "H2"},         {"Quartal", "Q4"},          {"Monat", "11"},
                                  {"Monatsname", "November"}, {"KW", "45"},               {"KWJahr", "2026"},
                                  {"KWStart", "2026-11-02"},  {"KWEnde", "2026-11-08"},   {"Tag", "02"},
                                  {"Fällig", "2026-11-16"},   {"Prüfung", "OK"},          {"Datei", "rechnung_4711"}}));
}

TEST(PlaceholderValues, KindCheckResultDateBasisAndLanguage) {
  struct Case {
    const char* name;
    model::Kind kind;
    // The code refines the kind but does not overrule it: " 380 " leaves a credit note a
    // Gutschrift, 384 turns an invoice into a Rechnungskorrektur, and 999 changes nothing.
    const char* typeCode;
    // The worst severity decides, wherever it stands in the list: Warning with Error gives Fehler,
    // Warning with Note gives Hinweise, and a Note alone is still OK.
    std::vector<model::Severity> findings;
    // "export" takes the dates from the clock even though the document has an issue date; with an
    // empty basis the clock is used only when that date is missing.
    const char* basis;
    bool issueDate;
    const char* lang;
    const char* belegart;
    const char* pruefung;
    const char* datum;
    const char* monatsname;
  };
  using S = model::Severity;
  const Case cases[] = {
      {"credit note carrying 380", model::Kind::CreditNote, " 380 ", {}, "", true, "de", "Gutschrift", "OK",
       "2026-11-02", "November"},
      {"corrected invoice 384", model::Kind::Invoice, "384", {S::Note}, "", true, "de", "Rechnungskorrektur", "OK",
       "2026-11-02", "November"},
      {"unlisted code keeps the kind", model::Kind::Quotation, "999", {S::Warning, S::Note}, "", true, "de",
       "Angebot", "Hinweise", "2026-11-02", "November"},
      {"error wins", model::Kind::Other, "", {S::Warning, S::Error}, "", true, "de", "Beleg", "Fehler", "2026-11-02",
       "November"},
      {"export date basis", model::Kind::Invoice, "380", {}, "export", true, "de", "Rechnung", "OK", "2025-03-10",
       "März"},
      {"no issue date", model::Kind::Invoice, "380", {}, "", false, "de", "Rechnung", "OK", "2025-03-10", "März"},
      {"English", model::Kind::DespatchAdvice, "", {S::Warning}, "export", true, "en", "Delivery note", "Warnings",
       "2025-03-10", "March"},
  };
  for (const Case& c : cases) {
    model::Document d = Invoice();
    d.Kind = c.kind;
    d.TypeCode = c.typeCode;
    if (!c.issueDate) d.IssueDate = {};
    for (S sev : c.findings) {
      model::Finding f;
      f.Severity = sev;
      d.Findings.push_back(f);
    }
    settings::Settings s = Defaults(c.lang);
    s.PDFDateBasis = c.basis;
    PlaceholderValues v = placeholderValues(d, "/a/b.xml", testsupport::FixedNow(), s);
    EXPECT_EQ(v["Belegart"], c.belegart) << c.name;
    EXPECT_EQ(v["Prüfung"], c.pruefung) << c.name;
    EXPECT_EQ(v["Datum"], c.datum) << c.name;
    EXPECT_EQ(v["Monatsname"], c.monatsname) << c.name;
  }
}

TEST(Expand, PlaceholdersLeftmostWithoutOverlaps) {
  // {Kunde} is known but empty, which must give the default text; a name absent from the map, such
  // as {Abteilung}, gives the bare name instead.
  const PlaceholderValues v = {{"Firma", "Muster GmbH"}, {"Fällig", "2026-11-16"}, {"Kunde", ""}};
  struct Case {
    const char* tmpl;
    const char* want;
  };
  // A match holds no brace inside, so in "{{Firma}}" it begins at the second brace and the outer
  // pair stays as text. Names are not trimmed: "{ Firma }" is unknown and keeps its blanks. "{}"
  // and a lone brace stay as they are, and case folding must also cover the umlaut in "{FÄLLIG}".
  const Case cases[] = {
      {"{Firma}", "Muster GmbH"},
      {"{{Firma}}", "{Muster GmbH}"},
      {"{a{Firma}", "{aMuster GmbH"},
      {"{fällig}/{FÄLLIG}", "2026-11-16/2026-11-16"},
      {"{Abteilung}", "Abteilung"},
      {"{ Firma }", " Firma "},
      {"{Kunde}", "DEF"},
      {"{}", "{}"},
      {"{Firma", "{Firma"},
      {"Firma}", "Firma}"},
      {"x {Firma} y {Kunde}.", "x Muster GmbH y DEF."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.tmpl, v, "DEF"), c.want) << c.tmpl;
}

TEST(TargetFor, FoldersAndNamesFromTheSettings) {
  struct Case {
    const char* name;
    const char* lang;
    const char* baseDir;
    // An empty value in a folder level becomes "ohne Angabe" or "not specified", depending on the
    // document language, so the level is kept. In a file name it simply vanishes: "{Kunde}x"
    // without a buyer gives "x.pdf".
    const char* subdirs;
    const char* fileName;
    // Changes the sample before the target is computed; each row starts from a new Invoice(), so
    // edits do not carry over.
    std::function<void(model::Document&)> edit;
    const char* folder;
    const char* file;
  };
  auto none = [](model::Document&) {};
  const Case cases[] = {
      {"defaults beside the source", "de", "", "", "", none, "/in/post", "Rechnung RE-2026-0815 – Muster GmbH.pdf"},
      {"no number and seller", "de", "", "", "",
       [](model::Document& d) {
         // With both values gone the standard name shrinks to the document type, without a
         // dangling dash or a filler text.
         d.Number.clear();
         d.Seller.Name.clear();
       },
       "/in/post", "Rechnung.pdf"},
      {"sub-folders, seller missing", "de", "/belege", "{Firma}/{Jahr}", "",
       [](model::Document& d) { d.Seller.Name.clear(); }, "/belege/ohne Angabe/2026", "Rechnung RE-2026-0815.pdf"},
      {"English default folder name", "en", "/belege", "{Firma}//\\{Jahr}", "",
       [](model::Document& d) { d.Seller.Name = " – "; }, "/belege/not specified/2026", "Invoice RE-2026-0815.pdf"},
      {"slash in the number stays one level", "de", "/b", "{Nummer}", "{Nummer}",
       [](model::Document& d) { d.Number = "RE/2026/1"; }, "/b/RE-2026-1", "RE-2026-1.pdf"},
      {"controls and bidi controls of the values reach neither folder nor name", "de", "/b", "{Nummer}",
       "{Nummer} {Firma}",
       [](model::Document& d) {
         // Holds ESC, BEL, two C1 controls in UTF-8 and two bidi controls; just the printable
         // characters between them remain. The literal is split after \x9B and \x9D because a hex
         // escape would otherwise swallow the following digit.
         d.Number = "RE-\x1B]0;x\x07\xC2\x9B" "2J\xC2\x9D" "1\u202E7\u2066";
         d.Seller.Name = "Muster\xC2\x85 GmbH\u202B";
       },
       "/b/RE-]0;x2J17", "RE-]0;x2J17 Muster GmbH.pdf"},
      {"upper-case extension kept", "de", "/b", "", "{Nummer}.PDF", none, "/b", "RE-2026-0815.PDF"},
      {"unknown placeholder", "de", "/b", "{unbekannt}", "{unbekannt} {Nummer}", none, "/b/unbekannt",
       "unbekannt RE-2026-0815.pdf"},
      {"ends trimmed by code point", "de", "/b", "·.{Kunde} –", "_, {Kunde} ·–", none, "/b/Beispiel AG",
       "Beispiel AG.pdf"},
      {"characters sharing bytes with the dash stay whole", "de", "/b", "{Firma}…", "{Firma} 5 €", none,
       "/b/Muster GmbH…", "Muster GmbH 5 €.pdf"},
      {"other white space counts as a blank", "de", "/b", "\u00A0–\t{Firma}\u00A0–\u2003", "", none,
       "/b/Muster GmbH", "Rechnung RE-2026-0815 – Muster GmbH.pdf"},
      {"a level of trimmed characters only", "de", "/b", "{Firma}/–·.-", "", none, "/b/Muster GmbH/ohne Angabe",
       "Rechnung RE-2026-0815 – Muster GmbH.pdf"},
      {"inner dashes and dots kept", "de", "/b", "-{Nummer}.", "–{Nummer}·{Datum}–", none, "/b/RE-2026-0815",
       "RE-2026-0815·2026-11-02.pdf"},
      {"white space collapsed", "de", "/b", "", "{Nummer}\t \n {Firma}", none, "/b",
       "RE-2026-0815 Muster GmbH.pdf"},
      {"empty name falls back", "en", "/b", "", "{Kunde}x", [](model::Document& d) { d.Buyer = {}; }, "/b", "x.pdf"},
      {"nothing left falls back", "en", "/b", "", "{Fällig}", [](model::Document& d) { d.DueDate = {}; }, "/b",
       "Document.pdf"},
      {"Windows base folder counts as empty", "de", "C:\\Belege", "KW {KW}", "", none, "/in/post/KW 45",
       "Rechnung RE-2026-0815 – Muster GmbH.pdf"},
      {"preset with period", "de", "/b", "{KWJahr}/KW {KW} ({KWStart} bis {KWEnde})", "{Datei}", none,
       "/b/2026/KW 45 (2026-11-02 bis 2026-11-08)", "r17.pdf"},
  };
  for (const Case& c : cases) {
    model::Document d = Invoice();
    c.edit(d);
    settings::Settings s = Defaults(c.lang);
    s.PDFBaseDir = c.baseDir;
    s.PDFSubdirs = c.subdirs;
    s.PDFFileName = c.fileName;
    // The source path is the same for all rows: without a usable absolute base folder the result
    // begins with /in/post, and {Datei} is r17.
    auto [folder, file] = TargetFor(d, "/in/post/r17.xml", testsupport::FixedNow(), s);
    EXPECT_EQ(folder, c.folder) << c.name;
    EXPECT_EQ(file, c.file) << c.name;
  }
}

TEST(TargetFor, ASourceWithoutFolderSavesInTheAbsoluteWorkingFolder) {
  // The working folder depends on where the tests are started, so it is read at run time rather
  // than written into the table.
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* source;
    const char* baseDir;
    std::string folder;
  };
  // The relative "../../etc" is dropped entirely, not resolved against the working folder. A file
  // directly below the root must give "/" and not an empty folder.
  const Case cases[] = {
      {"rechnung.xml", "", cwd},
      {"../../etc/rechnung.xml", "", cwd},  // a name from a mail never leads elsewhere
      {"rechnung.xml", "/ablage", "/ablage"},
      {"/rechnung.xml", "", "/"},
  };
  for (const Case& c : cases) {
    settings::Settings s = Defaults();
    s.PDFBaseDir = c.baseDir;
    auto [folder, file] = TargetFor(Invoice(), c.source, testsupport::FixedNow(), s);
    EXPECT_EQ(folder, c.folder) << c.source;
    EXPECT_EQ(file, "Rechnung RE-2026-0815 – Muster GmbH.pdf") << c.source;
  }
}

TEST(Tables, PlaceholdersAndPresetsInTheUILanguage) {
  // The table length checks that can end this test early run while German is set, so they cannot
  // leave the UI in English.
  i18n::SetUI("de");
  auto rows = LocalizedPlaceholders();
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows[0].Name, "{Firma}");
  EXPECT_EQ(rows[16].Example, "OK");
  EXPECT_EQ(rows[17].Name, "{Datei}");
  auto presets = LocalizedSubdirPresets();
  ASSERT_EQ(presets.size(), 13u);
  EXPECT_EQ(presets[0].Template, "");
  EXPECT_EQ(presets[12].Label, "Prüfergebnis / Firma");
  // ordered_json keeps the keys in the order to_json adds them, so the dump can be compared as
  // text.
  nlohmann::ordered_json j = rows[9];
  EXPECT_EQ(j.dump(), R"({"name":"{Monatsname}","meaning":"Monat ausgeschrieben","example":"November"})");

  i18n::SetUI("en");
  rows = LocalizedPlaceholders();
  EXPECT_EQ(rows[0].Name, "{Firma}");
  // For English it is enough that the text differs from the German one, which leaves the wording
  // free. Names and templates are keys for the expansion and must stay the same in both languages.
  EXPECT_NE(rows[0].Meaning, "Absender bzw. Lieferant");
  presets = LocalizedSubdirPresets();
  EXPECT_EQ(presets[4].Template, "{Firma}/{Jahr}/{Monat} {Monatsname}");
  EXPECT_NE(presets[0].Label, "Keine Unterordner");
  j = presets[1];
  EXPECT_EQ(j.dump(), R"({"label":"Company","template":"{Firma}"})");
  i18n::SetUI("de");
}

TEST(MkdirTracked, NotesOnlyTheFoldersItMadeAndRemovesThemWhenEmpty) {
  testing::TempDir dir;
  const std::string base = dir.path().string();
  // The "." and the trailing slash must not show up as folders of their own in the result.
  auto made = MkdirTracked(base + "/a/b/./c/");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  // Deepest first is the order RemoveIfEmpty needs: b becomes empty only after c is gone, and a
  // only after b.
  EXPECT_EQ(*made, (std::vector<std::string>{base + "/a/b/c", base + "/a/b", base + "/a"}));
  EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));

  // A file inside c keeps c and its parents.
  testing::WriteText(base + "/a/b/c/x", "x");
  RemoveIfEmpty(*made);
  EXPECT_TRUE(fs::exists(base + "/a/b/c/x"));
  fs::remove(base + "/a/b/c/x");
  RemoveIfEmpty(*made);
  EXPECT_FALSE(fs::exists(base + "/a"));
  // The base folder existed before the call and was not noted, so it survives although it is empty
  // again.
  EXPECT_TRUE(fs::exists(base));

  // An existing folder: nothing noted.
  made = MkdirTracked(base);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made->empty());

  // A file in the way (ENOTDIR): an error and nothing created.
  testing::WriteText(base + "/file", "x");
  made = MkdirTracked(base + "/file/sub/deeper");
  // The look at the path fails because a parent is a regular file, which differs from a folder
  // that does not exist, so no creation is tried.
  EXPECT_FALSE(made.has_value());
  EXPECT_TRUE(fs::is_regular_file(base + "/file"));
}

class TargetCoreTest : public CoreFixture {};

TEST_F(TargetCoreTest, PreviewOfADraftForTheSampleAndAnOpenDocument) {
  const char* home = std::getenv("HOME");
  // Copied at once, since a later setenv may invalidate the pointer from getenv.
  const std::string saved = home ? home : "";
  // The draft is never written back to the store, so the previews must follow the argument and not
  // the saved settings.
  settings::Settings draft = store->Get();
  draft.PDFSubdirs = "{Jahr}";
  draft.PDFFileName = "{Kunde} {Datei}";

  ::setenv("HOME", "/home/anna", 1);
  // No document d99 is open, so the sample stands in, dated by the fixed clock: hence 2025. Up to
  // the restoring of HOME the checks are EXPECT, because an ASSERT would leave the test with a
  // changed environment.
  EXPECT_EQ(core->PreviewTarget("d99", draft), "/home/anna/Downloads/2025/Beispiel AG rechnung.pdf");
  ::unsetenv("HOME");
  const std::string tmp = fs::temp_directory_path().string();
  EXPECT_EQ(core->PreviewTarget("", draft), tmp + "/2025/Beispiel AG rechnung.pdf");
  // A batch's first source: the sample stands at its path, so its folder and name are the target's.
  EXPECT_EQ(core->PreviewTarget("", draft, "/post/eingang/lieferant-4711.xml"),
            "/post/eingang/2025/Beispiel AG lieferant-4711.pdf");
  // The file only serves to create the folder. A source that is itself a folder is used as the
  // target's base, and the name falls back to the sample's "rechnung".
  const std::string folder = put("stapel/.keep", "");
  EXPECT_EQ(core->PreviewTarget("", draft, fs::path(folder).parent_path().string()),
            fs::path(folder).parent_path().string() + "/2025/Beispiel AG rechnung.pdf");
  // If HOME was not set at the start, the unsetenv above has already restored that state.
  if (home) ::setenv("HOME", saved.c_str(), 1);

  const std::string a = put("in/Rechnung 17.xml", testing::RichInvoice());
  ASSERT_TRUE(core->Open(a).has_value());
  draft.PDFBaseDir = "/ablage";
  draft.PDFFileName = "{Nummer} {Datei}";
  // An open document replaces the sample: year and number now come from the invoice, and the
  // absolute base folder takes the place of the source's folder.
  EXPECT_EQ(core->PreviewTarget("d1", draft), "/ablage/2024/RE-2024-0815 Rechnung 17.pdf");
}

TEST_F(TargetCoreTest, AutomaticTargetOfAnOpenDocumentWithDraftMark) {
  const std::string a = put("in/r.xml", testing::RichInvoice());
  ASSERT_TRUE(core->Open(a).has_value());
  auto t = core->PDFTarget("d1");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->first, (dir.path() / "in").string());
  // The name carries the seller's decoded "&" and umlauts, not the "&amp;" of the XML; making it
  // safe must not strip them.
  EXPECT_EQ(t->second, "Rechnung RE-2024-0815 – Müller & Söhne Haustechnik GmbH.pdf");
  EXPECT_TRUE(core->PDFTarget("d2").error().Is(ErrNotFound()));
}

}  // namespace
}  // namespace blv::app
