// Direct printing with a recording print function on a real core and register.
#include <gtest/gtest.h>

#include <sstream>

#include "app/args.h"
#include "app/references.h"
#include "app/test_support.h"
#include "base/base64.h"
#include "register/register.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;

// One call of the print function.
struct printCall {
  std::string printer;
  int copies = 0;
  std::string name;
  std::vector<std::size_t> pages;  // pages per document
};

// Replaces only the last step, the print function, by a recorder; grouping, page making and the
// register run for real.
class PrintingTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core->Printer = [this](const std::vector<render::Job>& jobs, std::string_view printer, int copies,
                           std::string_view name) -> Result<void> {
      // The printer and name arrive as views, so they are copied to outlive the call. Of each job
      // only the page count is kept.
      printCall c{std::string(printer), copies, std::string(name), {}};
      for (const auto& j : jobs) c.pages.push_back(j.Pages.size());
      calls.push_back(c);
      // Fails after the call has been recorded, so a failed attempt counts in calls as well.
      if (failOn && *failOn == printer) return Fail(Error("Drucker " + std::string(printer) + " ist offline"));
      return {};
    };
  }

  entry load(const std::string& name, const std::string& content) {
    auto e = core->loadEntry(put(name, content));
    EXPECT_TRUE(e.has_value()) << name;
    // As a batch entry: recorded, so that the print action has a row.
    auto [be, item] = core->batchEntry({}, e->path, false);
    EXPECT_TRUE(be.has_value()) << item.Error;
    return *be;
  }
  std::string quotation() { return testing::ReadText(fs::path(BLV_TESTDATA_DIR) / "ubl/quotation.xml"); }

  // The "druck" actions of the entry's register row as "target|detail".
  std::vector<std::string> printActions(const entry& e) {
    std::vector<std::string> out;
    auto row = core->Register->ByFingerprint({}, e.fp);
    // A document without a row reads as one without print actions.
    if (!row) return out;
    auto actions = core->Register->Actions({}, row->ID);
    if (!actions) return out;
    for (const auto& a : *actions) {
      // Formats each action for a plain comparison: one copy on "Buero" gives "Buero|", with
      // nothing after the bar because Detail is empty.
      if (a.Kind == "druck") out.push_back(a.Target + "|" + a.Detail);
    }
    return out;
  }
  // ASSERT_TRUE needs a function returning void; when it fails it leaves this helper, not the
  // calling test.
  void settings(const std::function<void(settings::Settings&)>& f) { ASSERT_TRUE(store->Update(f).has_value()); }

  std::vector<printCall> calls;
  // Empty means that no printer fails; an empty string in it would make the default printer fail.
  std::optional<std::string> failOn;
};

// Two invoices share the general printer while the quotation has its own.
TEST_F(PrintingTest, DocumentsGoToTheirKindsPrintersInOrderOfFirstOccurrence) {
  settings([](settings::Settings& s) {
    s.Printer = "Buero";
    s.PrinterByKind = {{"quotation", "Angebote"}};
    s.Copies = 1;
  });
  entry a = load("a.xml", testing::RichInvoice()), q = load("q.xml", quotation()),
        b = load("b.xml", testing::DirectDebitInvoice());
  // q stands between a and b, so b has to join the group that a opened.
  PrintResult r = core->printEntriesTo({}, {a, q, b}, "Stapel", 0, "");
  ASSERT_FALSE(r.Err) << r.Err->Message();
  EXPECT_EQ(r.Printed, 3);
  ASSERT_EQ(calls.size(), 2u);
  // "Buero" sorts after "Angebote", so this tells the order of first occurrence from the sorted
  // order of the map.
  EXPECT_EQ(calls[0].printer, "Buero");
  EXPECT_EQ(calls[0].name, "Belvaro – Stapel (2 Belege)");
  EXPECT_EQ(calls[0].pages.size(), 2u);
  EXPECT_EQ(calls[0].copies, 1);
  EXPECT_EQ(calls[1].printer, "Angebote");
  // A group of one takes the document's title; "Stapel" does not appear.
  EXPECT_EQ(calls[1].name, title(q));
  EXPECT_TRUE(calls[1].name.starts_with("Angebot ")) << calls[1].name;
  EXPECT_EQ(printActions(a), std::vector<std::string>{"Buero|"});
  EXPECT_EQ(printActions(q), std::vector<std::string>{"Angebote|"});

  // A given printer takes every document in one job; the name follows the UI language.
  calls.clear();
  setLanguage("en");
  r = core->printEntriesTo({}, {a, q, b}, "Batch", 0, "Flur");
  ASSERT_EQ(calls.size(), 1u);
  // The given printer also beats the entry for quotations in PrinterByKind, which is still set.
  EXPECT_EQ(calls[0].printer, "Flur");
  // Only the frame of the name is translated; the title "Batch" is used as passed.
  EXPECT_EQ(calls[0].name, "Belvaro – Batch (3 documents)");
}

TEST_F(PrintingTest, CopiesAndTheDefaultPrinterAreLoggedUntranslated) {
  // setting is the stored copy count, given the argument and copies the expected result: 3 with 0
  // gives 3, while 1 with 2 gives 2 because the argument wins. Each row prints a different
  // document, so one action is expected per document.
  struct row {
    std::string content;
    int64_t setting;
    int given;
    int copies;
    std::string action;
  } rows[] = {{testing::RichInvoice(), 3, 0, 3, "Standarddrucker|3 Exemplare"},
              {testing::CreditNote(), 1, 0, 1, "Standarddrucker|"},
              {testing::DirectDebitInvoice(), 1, 2, 2, "Standarddrucker|2 Exemplare"}};
  for (const auto& r : rows) {
    setLanguage("en");
    settings([&](settings::Settings& s) { s.Copies = r.setting; });
    entry a = load("a.xml", r.content);
    // Drops the call of the previous row, so the count below concerns this print alone.
    calls.clear();
    PrintResult p = core->printEntriesTo({}, {a}, "Print", r.given, "");
    ASSERT_FALSE(p.Err);
    ASSERT_EQ(calls.size(), 1u);
    // The print function sees the empty name; "Standarddrucker" exists only in the log.
    EXPECT_EQ(calls[0].printer, "");
    EXPECT_EQ(calls[0].copies, r.copies);
    EXPECT_EQ(calls[0].name, title(a));
    // Stored untranslated: read back in German as written.
    setLanguage("de");
    EXPECT_EQ(printActions(a), std::vector<std::string>{r.action});
  }
}

TEST_F(PrintingTest, AFailingPrinterStopsTheLaterGroupsAndLogsNothingForItsOwn) {
  // Only quotations get a printer of their own; the invoice and the credit note go to the default
  // one.
  settings([](settings::Settings& s) { s.PrinterByKind = {{"quotation", "Angebote"}}; });
  entry a = load("a.xml", testing::RichInvoice()), q = load("q.xml", quotation()),
        c = load("c.xml", testing::CreditNote());
  failOn = "Angebote";
  // With q first, the failing group comes before the others, so nothing is printed.
  PrintResult r = core->printEntriesTo({}, {q, a, c}, "Stapel", 0, "");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message(), "Drucker Angebote ist offline");
  EXPECT_EQ(r.Printed, 0);
  EXPECT_EQ(calls.size(), 1u) << "the invoices' group comes after the failing one";
  EXPECT_TRUE(printActions(q).empty());
  // a was never sent, so it has no action either.
  EXPECT_TRUE(printActions(a).empty());

  calls.clear();
  // The same documents with a first: a and c form the first group and succeed, then q fails. That
  // makes two calls and two printed documents.
  r = core->printEntriesTo({}, {a, q, c}, "Stapel", 0, "");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Printed, 2) << "the invoices were printed first";
  EXPECT_EQ(calls.size(), 2u);
  // Exactly one action, which also shows that the stopped run before added none.
  EXPECT_EQ(printActions(a), std::vector<std::string>{"Standarddrucker|"});
}

TEST_F(PrintingTest, APageThatCannotBeMadeFailsItsGroupNamingTheDocument) {
  // A stamp logo that declares 100000 x 100000 pixels.
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first one.
  png += std::string("\0\0\0\x0dIHDR", 8);
  png += std::string("\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 13);
  png += std::string(4, '\0');
  entry a = load("a.xml", testing::RichInvoice()), b = load("b.xml", testing::DirectDebitInvoice());
  // Set after both documents are loaded, so the logo comes into play only when their pages are
  // made for printing.
  settings([&](settings::Settings& s) {
    s.ShowStamp = true;
    s.Stamps["invoice"].Logo = "data:image/png;base64," + EncodeBase64(png);
  });
  PrintResult r = core->printEntriesTo({}, {a, b}, "Stapel", 0, "");
  ASSERT_TRUE(r.Err);
  // printJob puts the title in front of the render error; a comes first in the group and so is the
  // one named.
  EXPECT_TRUE(r.Err->Message().starts_with(title(a) + ": ")) << r.Err->Message();
  // The pages of a group are made before the print function is called, so it was not reached.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(r.Printed, 0);
}

TEST_F(PrintingTest, NothingToPrintAndReferencesThatNameNothing) {
  PrintResult none = core->printEntriesTo({}, {}, "Stapel", 0, "");
  ASSERT_TRUE(none.Err);
  EXPECT_EQ(none.Err->Message(), "nichts zu drucken");

  // An empty list ends like one in which nothing resolves, but without reasons after the text.
  PrintRefsResult empty = core->PrintRefs({}, {});
  EXPECT_EQ(empty.Printed, 0);
  ASSERT_TRUE(empty.Err);
  EXPECT_EQ(empty.Err->Message(), "keiner der Belege ist verfügbar");

  PrintRefsResult missing = core->PrintRefs({}, {Ref{"d99", 0}});
  ASSERT_TRUE(missing.Err);
  // The reason of each failed reference follows the general text after a semicolon.
  EXPECT_EQ(missing.Err->Message(), "keiner der Belege ist verfügbar; nicht gefunden");
  EXPECT_EQ(missing.Errors, std::vector<std::string>{"nicht gefunden"});

  auto info = core->Open(put("a.xml", testing::RichInvoice()));
  ASSERT_TRUE(info.has_value());
  // The good reference stands between two bad ones, so the loop must go on after a failure and
  // still print what it found.
  PrintRefsResult partial = core->PrintRefs({}, {Ref{"d99", 0}, Ref{info->ID, 0}, Ref{"", 424242}});
  // The two failures show only in Errors; Err stays empty because one document was printed.
  EXPECT_FALSE(partial.Err);
  EXPECT_EQ(partial.Printed, 1);
  EXPECT_EQ(partial.Errors.size(), 2u);
  ASSERT_EQ(calls.size(), 1u);
}

TEST_F(PrintingTest, PrintToWritesOneLinePerFailureAndTheCount) {
  const std::string a = put("a.xml", testing::RichInvoice());
  const std::string b = put("b.xml", testing::CreditNote());
  const std::string missing = (dir / "fehlt.xml");
  const std::string text = put("notiz.xml", "<notiz>kein Beleg</notiz>");
  // One run of the command: fail names the printer that refuses, out is the complete console text
  // and jobs the number of calls to the print function.
  struct row {
    std::string lang;
    std::vector<std::string> files;
    std::string printer;
    std::optional<std::string> fail;
    int code;
    std::string out;
    // 0 when no file could be loaded, but 1 for the refusing printer, because its call is recorded
    // before it fails.
    std::size_t jobs;
  } rows[] = {
      {"de", {a, b}, "", {}, 0, "2 Belege gedruckt\n", 1},
      {"de", {missing, a}, "Flur", {}, 1, "Fehler: " + missing + ": Die Datei fehlt.xml wurde nicht gefunden.\n1 Beleg gedruckt\n", 1},
      {"de", {missing, text}, "", {}, 1,
       "Fehler: " + missing + ": Die Datei fehlt.xml wurde nicht gefunden.\nFehler: " + text + ": kein unterstützter Beleg\n", 0},
      {"en", {a}, "", {}, 0, "1 document printed\n", 1},
      {"en", {a}, "Flur", "Flur", 1, "Error while printing: Drucker Flur ist offline\n", 1},
  };
  for (const auto& r : rows) {
    setLanguage(r.lang);
    calls.clear();
    // Assigned for each row, so an empty value also clears the failure of an earlier one.
    failOn = r.fail;
    Request req;
    req.Mode = Mode::PrintTo;
    req.Files = r.files;
    req.Out = r.printer;
    std::ostringstream out;
    EXPECT_EQ(core->RunPrintTo({}, req, out), r.code) << out.str();
    EXPECT_EQ(out.str(), r.out);
    // Stops on a wrong count, so calls[0] below is looked at only when a job was expected and
    // made.
    ASSERT_EQ(calls.size(), r.jobs) << out.str();
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].printer, r.printer);
      // The row with a missing file also names two files but prints one, so its job carries that
      // document's title instead.
      if (r.files.size() == 2 && r.code == 0) EXPECT_EQ(calls[0].name, "Belvaro – Druck (2 Belege)");
    }
  }
  // No files: the usage text and exit code 1.
  setLanguage("de");
  std::ostringstream out;
  // Fails before any file is loaded or printed.
  EXPECT_EQ(core->RunPrintTo({}, Request{Mode::PrintTo}, out), 1);
  EXPECT_EQ(out.str(), Usage() + "\n");
}

}  // namespace
}  // namespace blv::app
