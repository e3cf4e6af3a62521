// The page service's creation and outgoing-book calls with the fake shell over the real core, a
// real register file and the creation files in a data folder of the test's own.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/profile.h"
#include "applog/applog.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "platform/shell_fake.h"
#include "program_env.h"
#include "register/register.h"
#include "service.h"
#include "service_testing.h"
#include "testsupport/log_capture.h"
#include "testsupport/oracle.h"
#include "xrgen/invoice.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The data folder of this process: the data folder is resolved once per process, so every test
// shares it and starts with it emptied.
const fs::path& dataDir() {
  // The name outlives the path object, which is destroyed before the exit handler runs.
  static char name[] = "/tmp/blv-create-svc-data-XXXXXX";
  // Runs once, at the first call from SetUp. BLV_DATA has to be set before datadir::Dir is first
  // asked, because its answer holds for the whole process.
  static const fs::path dir = [] {
    // mkdtemp replaces the X characters inside name itself, so the exit handler later removes the
    // folder really made.
    fs::path d = ::mkdtemp(name);
    ::setenv("BLV_DATA", d.c_str(), 1);
    // atexit takes a plain function, so the lambda can't capture; it reaches name because that is
    // static. The error code keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(name, ec);
    });
    return d;
  }();
  return dir;
}

// Gives each test an emptied data folder, a temporary folder of its own, a started service and
// out_ as the save folder. The helpers call and failure go through svc_->Call with the names and
// JSON of the page, so the method table and argument reading are tested along with the methods.
class CreateServiceTest : public testing::ServiceFixture<> {
 protected:
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(dataDir())) fs::remove_all(e.path());
    // Stops the test if the data folder was resolved before BLV_DATA was set; the files would
    // otherwise be looked for in the wrong place.
    ASSERT_EQ(fs::path(datadir::Dir()), dataDir());
    dir_ = testing::MakeTempDir("/tmp/blv-create-svc-XXXXXX");
    out_ = dir_ / "ablage";
    fs::create_directories(out_);
    db_ = dir_ / "rechnungsbuch.db";
    startService(dir_ / "settings.json");
    // A failed ASSERT in startService leaves only that function, so SetUp has to stop by itself
    // before it uses the core.
    if (HasFatalFailure()) return;
    // New created documents lie in the test's folder, never in the home folder.
    ASSERT_TRUE(app::UpdateCreateProfile([&](app::CreateProfile& p) { p.SaveDir = out_.string(); }).has_value());
  }

  // A call that must succeed; its JSON result.
  ordered_json call(const std::string& name, const ordered_json& args) {
    auto r = svc_->Call("main.Service." + name, args.dump());
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().Message());
    // A failure has been reported above without ending the test; the null JSON lets the caller run
    // on.
    return r ? ordered_json::parse(*r) : ordered_json();
  }
  // A call that must fail; its error text.
  std::string failure(const std::string& name, const ordered_json& args) {
    auto r = svc_->Call("main.Service." + name, args.dump());
    EXPECT_FALSE(r.has_value()) << name << " gave " << (r ? *r : "");
    return r ? "" : r.error().Message();
  }

  // The form of testdata/app/<name> as the page sends it, with another number when given.
  static ordered_json form(const std::string& name = "create-cii.json", const std::string& number = "") {
    auto j = ordered_json::parse(testing::Slurp(fs::path(BLV_TESTDATA_DIR) / "app" / name));
    if (!number.empty()) j["number"] = number;
    return j;
  }
  // A previewed created document; its id.
  std::string preview(const ordered_json& f = form(), const std::string& id = "") {
    // Problems arrive inside a successful call, so their list is checked here besides the check in
    // call.
    auto r = call("CreatePreview", ordered_json::array({f, id}));
    EXPECT_EQ(r["problems"], ordered_json::array()) << r.dump();
    return r["info"]["id"].get<std::string>();
  }
  // A created document booked as a draft row; the row's id.
  int64_t booked(const std::string& number) {
    auto r = call("CreateSave", ordered_json::array({form("create-cii.json", number), ""}));
    EXPECT_EQ(r["problems"], ordered_json::array()) << r.dump();
    // A missing bookId reads as 0, which is why callers that need a row also check that the id is
    // above 0.
    return r.value("bookId", int64_t{0});
  }
  // Reads the register directly instead of through OutgoingList, so a test sees what was stored.
  // It needs core_->Register, so tests that reset the register can't use it.
  std::vector<register_::Outgoing> rows() {
    auto r = core_->Register->ListOutgoing({}, {});
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<register_::Outgoing>{};
  }
  static app::CreateProfile storedProfile() { return app::LoadCreateProfile(); }
  static std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path out_, db_;
};

// Setup, profile and draft.

TEST_F(CreateServiceTest, TheFormOpensWithTheProfileTheNextNumberAndTheLimit) {
  // The counter keeps its width when it carries: 0099 becomes 0100.
  ASSERT_TRUE(app::UpdateCreateProfile([](app::CreateProfile& p) { p.LastNumber = "RE-2026-0099"; }).has_value());
  auto setup = call("CreateInit", json::array());
  EXPECT_EQ(setup["profile"]["currency"], "EUR");
  EXPECT_EQ(setup["nextNumber"], "RE-2026-0100");
  // 5 * 1024 * 1024 bytes, the 5 MB named in the text for a file that is too large.
  EXPECT_EQ(setup["maxAttachment"], 5242880);
  EXPECT_TRUE(setup["draft"].is_null());

  // It never fails: no register and a broken draft file still give the record.
  core_->Register.reset();
  // A draft that can't be parsed counts as no draft, so the form still opens.
  std::ofstream(dataDir() / app::kDraftFile) << "{kaputt";
  setup = call("CreateInit", json::array());
  EXPECT_TRUE(setup["draft"].is_null());
  EXPECT_EQ(setup["typeCodes"].size(), 7u);
}

TEST_F(CreateServiceTest, AProfileFromThePageNeverChangesTheStoredNumberOrFolder) {
  ASSERT_TRUE(app::UpdateCreateProfile([](app::CreateProfile& p) {
    p.LastNumber = "RE-7";
    p.SaveDir = "/ablage";
  }).has_value());
  // Starting from the stored profile gives a complete record. The new seller and currency prove
  // that the write took place, while the number and the folder sent with them must be ignored.
  auto sent = ordered_json(storedProfile());
  sent["seller"]["name"] = "Neu GmbH";
  sent["currency"] = "CHF";
  sent["lastNumber"] = "RE-999";
  sent["saveDir"] = "/anderswo";
  EXPECT_TRUE(call("CreateSaveProfile", ordered_json::array({sent})).is_null());
  app::CreateProfile p = storedProfile();
  EXPECT_EQ(p.Seller.Name, "Neu GmbH");
  EXPECT_EQ(p.Currency, "CHF");
  EXPECT_EQ(p.LastNumber, "RE-7");
  EXPECT_EQ(p.SaveDir, "/ablage");

  // Without them on the page, they stay too.
  sent.erase("lastNumber");
  // A member left out could read as an empty value and clear the stored one; this second call
  // shows that it doesn't.
  sent.erase("saveDir");
  call("CreateSaveProfile", ordered_json::array({sent}));
  EXPECT_EQ(storedProfile().LastNumber, "RE-7");
  EXPECT_EQ(storedProfile().SaveDir, "/ablage");
}

TEST_F(CreateServiceTest, TheDraftIsStoredWithoutAttachmentsAndNullRemovesIt) {
  const fs::path file = dataDir() / app::kDraftFile;
  // Removing a draft that is not there is no failure.
  EXPECT_TRUE(call("CreateSaveDraft", json::array({nullptr})).is_null());

  auto f = form();
  // The attachment gives the call something to drop. The bookId has to survive, so that the draft
  // still points to its row.
  f["attachments"] = ordered_json::array({{{"id", "0123456789abcdef"}, {"name", "a.pdf"}, {"mime", "application/pdf"},
                                           {"size", 12}}});
  f["bookId"] = 4;
  call("CreateSaveDraft", ordered_json::array({f}));
  auto stored = ordered_json::parse(testing::Slurp(file));
  EXPECT_FALSE(stored.contains("attachments"));
  EXPECT_EQ(stored["number"], "RE-2026-7");
  EXPECT_EQ(stored["bookId"], 4);

  call("CreateSaveDraft", json::array({nullptr}));
  EXPECT_FALSE(fs::exists(file));

  // A member of the wrong type fails the call and writes nothing.
  f["lines"] = "keine Liste";
  // The text names the faulty member. The draft file was removed just before, so its absence below
  // proves that the failed call wrote nothing.
  EXPECT_NE(failure("CreateSaveDraft", ordered_json::array({f})).find("lines"), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
}

// Preview, booking and the created XML.

TEST_F(CreateServiceTest, PreviewsLieInTheProfilesFolderAndReportProblemsAsData) {
  // A folder other than the one from SetUp shows that the preview reads the profile at the time of
  // the call.
  ASSERT_TRUE(app::UpdateCreateProfile([&](app::CreateProfile& p) { p.SaveDir = dir_.string(); }).has_value());
  auto r = call("CreatePreview", ordered_json::array({form(), nullptr}));  // a form without a document
  EXPECT_EQ(r["problems"], ordered_json::array());
  EXPECT_EQ(r["info"]["path"], (dir_ / "RE-2026-7.xml").string());
  const std::string id = r["info"]["id"];

  // A form with problems changes nothing; an attachment the pool does not know is one of them.
  auto bad = form();
  bad["seller"]["zip"] = "";
  bad["attachments"] = ordered_json::array({{{"id", "ffffffffffffffff"}, {"name", "weg.pdf"}, {"size", 1}}});
  r = call("CreatePreview", ordered_json::array({bad, id}));
  // One problem is the attachment unknown to the pool, the other the empty zip. ASSERT, because
  // the next line reads the first entry.
  ASSERT_GE(r["problems"].size(), 2u);
  EXPECT_EQ(r["problems"][0]["field"], "attachments.0");
  EXPECT_FALSE(r.contains("info"));
  // The bad form was sent with the id of an existing document; revision 1 shows that this document
  // was not replaced.
  EXPECT_EQ(core_->Info(id).value().Rev, 1);
}

TEST_F(CreateServiceTest, SavingIntoTheBookTwiceUpdatesOneRowAndEditingFollowsTheLifecycle) {
  // The empty id makes a new document, and the same call books it as a draft row.
  auto first = call("CreateSave", ordered_json::array({form(), ""}));
  const std::string id = first["info"]["id"];
  const int64_t book = first["bookId"];
  EXPECT_EQ(first["nextNumber"], "RE-2026-8");
  // The page sends the form of its row again: the number check passes it.
  auto attached = form();
  // The bookId ties the form to its row. Without it the same number counts as taken, as the third
  // save below shows.
  attached["bookId"] = book;
  auto again = call("CreateSave", ordered_json::array({attached, id}));
  EXPECT_EQ(again["bookId"], book);
  EXPECT_EQ(again["info"]["id"], id);
  EXPECT_EQ(rows().size(), 1u);
  // Saving the same invoice again leaves the last number at 7, so the proposal doesn't move on
  // with each save.
  EXPECT_EQ(storedProfile().LastNumber, "RE-2026-7");

  // Another form under a booked number is the number's problem.
  auto taken = call("CreateSave", ordered_json::array({form(), ""}));
  ASSERT_EQ(taken["problems"].size(), 1u);
  EXPECT_EQ(taken["problems"][0]["field"], "number");

  auto edit = call("CreateEditDoc", ordered_json::array({id}));
  EXPECT_EQ(edit["bookId"], book);
  EXPECT_EQ(edit["number"], "RE-2026-7");

  auto info = call("CreateFinalize", ordered_json::array({id}));
  EXPECT_TRUE(info["final"].get<bool>());
  // Both ways of loading the invoice for a change, by document and by row, give this same refusal.
  const std::string finalText = "Die Rechnung RE-2026-7 ist finalisiert und kann nicht mehr geändert werden.";
  EXPECT_EQ(failure("CreateEditDoc", ordered_json::array({id})), finalText);
  EXPECT_EQ(failure("OutgoingLoad", ordered_json::array({book, false})), finalText);
  // A copy leaves the final row alone and is therefore allowed. It takes the number after the last
  // one and has to be dated anew.
  auto copy = call("OutgoingLoad", ordered_json::array({book, true}));
  EXPECT_EQ(copy["number"], "RE-2026-8");
  EXPECT_FALSE(copy.contains("bookId"));
  EXPECT_EQ(copy["issueDate"], "");
  EXPECT_EQ(failure("CreateEditDoc", ordered_json::array({"d99"})), app::ErrNotFound().Message());
}

TEST_F(CreateServiceTest, SavingTheCreatedXML) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // files in the folder before, each holding "alt"
    std::string chosen;                 // "" closes the dialog
    std::string written;                // "" when nothing is written
  };
  // The pair with rechnung.xml already in the folder differs only in what was typed: a completed
  // name moves aside, a name typed in full replaces. A foreign extension is kept and extended, and
  // letter case doesn't matter when .xml is looked for.
  const Case cases[] = {
      {"the xml extension is added", {}, "rechnung", "rechnung.xml"},
      {"an upper-case extension stays", {}, "R.XML", "R.XML"},
      {"an added extension never replaces a file", {"rechnung.xml"}, "rechnung", "rechnung (2).xml"},
      {"the name typed is replaced", {"rechnung.xml"}, "rechnung.xml", "rechnung.xml"},
      {"another extension gets the xml one", {}, "rechnung.txt", "rechnung.txt.xml"},
      {"a closed dialog", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "case";
    // The cases share one fixture, so each starts with a folder holding nothing but its own files.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& f : c.existing) std::ofstream(folder / f) << "alt";
    const std::string id = preview();
    // Push queues the answer of the next dialog; an empty list is a dialog closed without a
    // choice.
    shell_.Dialogs().Push(c.chosen.empty() ? std::vector<std::string>{} : std::vector{(folder / c.chosen).string()});
    auto r = call("CreateSaveXML", ordered_json::array({id}));
    if (c.written.empty()) {
      // Comparing the whole text also proves that bookId, bookError and nextNumber are absent
      // after a cancelled save.
      EXPECT_EQ(r.dump(), R"({"path":"","cancelled":true,"noBrowser":false})");
      EXPECT_TRUE(rows().empty());
      continue;
    }
    const fs::path written = folder / c.written;
    EXPECT_EQ(r["path"], written.string());
    EXPECT_TRUE(testing::Slurp(written).starts_with("<?xml"));
    for (const auto& f : c.existing) {
      // In the replacing case the old file is the written one and is passed over; any other old
      // file must still hold "alt".
      if (folder / f != written) EXPECT_EQ(testing::Slurp(folder / f), "alt");
    }
    // Booked as a draft with the path written; its folder is the profile's from now on.
    auto booked = rows();
    ASSERT_EQ(booked.size(), 1u);
    EXPECT_EQ(r["bookId"], booked[0].ID);
    EXPECT_EQ(booked[0].XMLPath, written.string());
    EXPECT_EQ(booked[0].Status, "entwurf");
    EXPECT_EQ(r["nextNumber"], "RE-2026-8");
    EXPECT_FALSE(r.contains("bookError"));
    EXPECT_EQ(storedProfile().SaveDir, folder.string());
    // A set holds a replaced name once, so the expected listing is right for both kinds of case.
    std::set<std::string> names(c.existing.begin(), c.existing.end());
    names.insert(c.written);
    EXPECT_EQ(namesIn(folder), names);  // no temporary file left
    // The next case books RE-2026-7 again, which would be refused as taken if this row stayed.
    ASSERT_TRUE(core_->Register->DeleteOutgoing({}, booked[0].ID).has_value());
    core_->Close(id);
  }
}

TEST_F(CreateServiceTest, TheXMLDialogProposesTheDraftNameInTheDocumentsFolder) {
  const std::string id = preview();
  // A closed dialog is still kept in the history, so the name proposed for the draft can be read
  // from it further down.
  shell_.Dialogs().Push({});
  call("CreateSaveXML", ordered_json::array({id}));
  call("CreateFinalize", ordered_json::array({id}));
  // Between the two dialogs the invoice became final, so the second proposal lacks the "(Entwurf)"
  // mark.
  shell_.Dialogs().Push({(out_ / "RE-2026-7.xml").string()});
  auto r = call("CreateSaveXML", ordered_json::array({id}));
  EXPECT_EQ(r["nextNumber"], "RE-2026-8");

  auto shown = shell_.Dialogs().History();
  // Both entries are read by index below, so a wrong count has to end the test here.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Kind, "save");
  EXPECT_EQ(shown[0].Options.Name, "RE-2026-7 (Entwurf).xml");
  EXPECT_EQ(shown[0].Options.Folder, out_.string());
  ASSERT_EQ(shown[0].Options.Filters.size(), 1u);
  EXPECT_EQ(shown[0].Options.Filters[0].Label, "XRechnung (*.xml)");
  EXPECT_EQ(shown[0].Options.Filters[0].Pattern, "*.xml");
  EXPECT_TRUE(shown[0].Options.CreateFolders);
  EXPECT_EQ(shown[1].Options.Name, "RE-2026-7.xml");
  // A final row keeps its data and gets the path.
  EXPECT_EQ(rows().at(0).XMLPath, (out_ / "RE-2026-7.xml").string());
  EXPECT_EQ(rows().at(0).Status, "final");
}

TEST_F(CreateServiceTest, SavingTheXMLFailsWithoutADialogForAReceivedDocumentAndWhenTheNameIsAFolder) {
  auto received = core_->Open((fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string());
  ASSERT_TRUE(received.has_value());
  // A document that is open but was received gets the same answer as an id that doesn't exist.
  EXPECT_EQ(failure("CreateSaveXML", ordered_json::array({received->ID})), app::ErrNotFound().Message());
  EXPECT_EQ(failure("CreateSaveXML", ordered_json::array({"d99"})), app::ErrNotFound().Message());
  // No dialog was shown for either id, which proves that the document is checked before the user
  // is asked.
  EXPECT_TRUE(shell_.Dialogs().History().empty());

  const std::string id = preview();
  // The chosen name already ends in .xml, so it is used as typed, and a folder of that name stands
  // in the way of the file.
  fs::create_directories(out_ / "x.xml");
  shell_.Dialogs().Push({(out_ / "x.xml").string()});
  failure("CreateSaveXML", ordered_json::array({id}));
  // The folder alone is left and is empty: the failed write leaves no temporary file behind, and
  // no row is booked for it.
  EXPECT_EQ(namesIn(out_), std::set<std::string>{"x.xml"});
  EXPECT_TRUE(fs::is_empty(out_ / "x.xml"));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(storedProfile().SaveDir, out_.string());
}

TEST_F(CreateServiceTest, WithoutARegisterTheXMLIsWrittenAndItsFolderRemembered) {
  // Taken from the running core, as if the register could not be opened.
  core_->Register.reset();
  const std::string id = preview();
  shell_.Dialogs().Push({(dir_ / "ohne").string()});
  auto r = call("CreateSaveXML", ordered_json::array({id}));
  EXPECT_EQ(r["path"], (dir_ / "ohne.xml").string());
  // Having no register is not a refused booking, so the page gets neither an id nor an error.
  EXPECT_FALSE(r.contains("bookId"));
  EXPECT_FALSE(r.contains("bookError"));
  EXPECT_TRUE(fs::exists(dir_ / "ohne.xml"));
  EXPECT_EQ(storedProfile().SaveDir, dir_.string());
}

TEST_F(CreateServiceTest, AFailedBookingKeepsTheFileAndIsReportedBesideIt) {
  auto log = std::make_shared<testsupport::LogCapture>();
  applog::SetOutput(log);
  const std::string first = preview();
  // The first file goes to out_ and the second to dir_, so the stored folder tells which save set
  // it last.
  shell_.Dialogs().Push({(out_ / "eins.xml").string()});
  call("CreateSaveXML", ordered_json::array({first}));

  // A second document under the number already booked.
  const std::string second = preview();
  shell_.Dialogs().Push({(dir_ / "zwei.xml").string()});
  auto r = call("CreateSaveXML", ordered_json::array({second}));
  EXPECT_EQ(r["path"], (dir_ / "zwei.xml").string());
  EXPECT_TRUE(fs::exists(dir_ / "zwei.xml"));
  EXPECT_FALSE(r.contains("bookId"));
  const std::string taken = "Die Rechnungsnummer RE-2026-7 ist in den Ausgangsrechnungen schon vergeben.";
  EXPECT_EQ(r["bookError"],
            "Die Datei ist gespeichert, aber die Rechnung konnte nicht in den Ausgangsrechnungen gespeichert werden: " +
                taken);
  // The log carries the core's reason alone, without the sentence about the saved file that the
  // page gets.
  EXPECT_NE(log->Text().find("Ausgangsrechnung nicht im Rechnungsbuch gespeichert: " + taken), std::string::npos)
      << log->Text();
  // The folder follows the XML whatever the booking did; the first row is untouched.
  EXPECT_EQ(storedProfile().SaveDir, dir_.string());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].XMLPath, (out_ / "eins.xml").string());

  // In English the page's text is English, the log line stays German.
  ASSERT_TRUE(core_->Settings->Update([](settings::Settings& s) { s.Language = "en"; }).has_value());
  const std::string third = preview();
  shell_.Dialogs().Push({(dir_ / "drei.xml").string()});
  r = call("CreateSaveXML", ordered_json::array({third}));
  EXPECT_EQ(r["bookError"],
            "The file is saved, but the invoice could not be stored in the outgoing invoices: The invoice number "
            "RE-2026-7 is already used in the outgoing invoices.");
  // Only the fixed part of the log line is German; the reason put into it comes from the core and
  // is already in the language set.
  EXPECT_NE(log->Text().find("Ausgangsrechnung nicht im Rechnungsbuch gespeichert: The invoice number"),
            std::string::npos);
  // The log output is shared by the whole process, so the capture is taken off again for the tests
  // that follow.
  applog::SetOutput(nullptr);
}

TEST_F(CreateServiceTest, WrittenXRechnungPassesTheOfficialRules) {
  // The rules are checked by an outside tool; where it is not installed, the test is skipped with
  // the reason.
  if (std::string why = testsupport::OracleMissing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(core_->Settings->Update([&](settings::Settings& s) {
    // With PDFAskPath off the PDF goes to PDFBaseDir without a dialog, so each queued answer is
    // used by the XML save.
    s.PDFAskPath = false;
    s.PDFBaseDir = out_.string();
  }).has_value());
  std::vector<fs::path> files;
  for (const char* name : {"create-cii.json", "create-ubl.json"}) {
    // Each form gets a number of its own, such as RE-create-cii.json; the second booking would
    // otherwise be refused as taken.
    const std::string id = preview(form(name, std::string("RE-") + name));
    shell_.Dialogs().Push({(out_ / name).string()});
    // The name chosen ends in .json and gets .xml added, so the path is taken from the result and
    // not from the choice.
    files.emplace_back(call("CreateSaveXML", ordered_json::array({id}))["path"].get<std::string>());
    // The CII inside the PDF/A-3 invoice.
    const std::string pdf = call("ExportPDF", ordered_json::array({id}))["path"];
    const fs::path embedded = out_ / (std::string(name) + ".embedded.xml");
    // qpdf writes the attachment to its standard output, which the shell sends into a file. The
    // quotes are needed because draft names contain spaces and brackets.
    ASSERT_EQ(std::system(fmt::format("qpdf --show-attachment=xrechnung.xml '{}' > '{}'", pdf, embedded.string()).c_str()),
              0);
    files.push_back(embedded);
  }
  auto r = testsupport::RunOracle(files);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Exit, 0) << r->Summary;
  // The exit code covers all the files at once; this loop tells which file broke which rule.
  for (const fs::path& f : files) {
    EXPECT_TRUE(r->Failures(f.string()).empty()) << f << "\n" << testsupport::Describe(r->Failures(f.string()));
  }
}

// Attachments of the form.

TEST_F(CreateServiceTest, ChosenFilesJoinThePoolAndRefusedOnesGiveTheirTexts) {
  const fs::path in = dir_ / "anhänge";
  fs::create_directories(in);
  fs::copy_file(fs::path(BLV_TESTDATA_DIR) / "app" / "pixel.png", in / "bild.png");
  // 6 * 1024 * 1024 bytes, above the limit and shown as 6.0 MB in the text expected below.
  std::ofstream(in / "gross.pdf") << std::string(6 * 1024 * 1024, 'x');
  std::ofstream(in / "brief.docx") << "docx";
  // Upper case shows that the extension is compared without regard to case; the content is 8 bytes
  // long, the size expected below.
  std::ofstream(in / "RECHNUNG.PDF") << "%PDF-1.4";
  // The last path, fehlt.pdf, was never created: a file that can't be read joins the refused ones
  // and doesn't end the call.
  shell_.Dialogs().Push({(in / "bild.png").string(), (in / "gross.pdf").string(), (in / "brief.docx").string(),
                         (in / "RECHNUNG.PDF").string(), (in / "fehlt.pdf").string()});
  auto r = call("CreateAddAttachments", json::array());
  ASSERT_EQ(r["attachments"].size(), 2u) << r.dump();
  EXPECT_EQ(r["attachments"][0]["name"], "bild.png");
  EXPECT_EQ(r["attachments"][0]["mime"], "image/png");
  EXPECT_EQ(r["attachments"][0]["id"].get<std::string>().size(), 16u);
  EXPECT_EQ(r["attachments"][1]["name"], "RECHNUNG.PDF");
  EXPECT_EQ(r["attachments"][1]["size"], 8);
  // The page gets the id, name, type and size but not the content, which stays in the pool.
  EXPECT_FALSE(r["attachments"][1].contains("data"));
  ASSERT_EQ(r["errors"].size(), 3u);
  EXPECT_EQ(r["errors"][0], "gross.pdf ist 6.0 MB groß – erlaubt sind höchstens 5 MB je Anhang.");
  EXPECT_EQ(r["errors"][1],
            "brief.docx: In der XRechnung sind nur PDF, PNG, JPEG, CSV, XLSX und ODS als Anhang zulässig.");
  EXPECT_NE(r["errors"][2].get<std::string>().find("fehlt.pdf"), std::string::npos) << r["errors"][2];

  auto shown = shell_.Dialogs().History();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Kind, "open");
  EXPECT_EQ(shown[0].Options.Title, "Anhang hinzufügen");
  ASSERT_EQ(shown[0].Options.Filters.size(), 1u);
  EXPECT_EQ(shown[0].Options.Filters[0].Label, "Zulässige Anhänge (PDF, PNG, JPEG, CSV, XLSX, ODS)");
  EXPECT_EQ(shown[0].Options.Filters[0].Pattern, "*.pdf;*.png;*.jpg;*.jpeg;*.csv;*.xlsx;*.ods");
  EXPECT_TRUE(shown[0].Options.Multiple);

  // The form refers to them by id, and a preview takes their data from the pool.
  auto f = form();
  // The list goes back exactly as received. Two attachments in the summary prove that the ids
  // alone were enough to find the data.
  f["attachments"] = r["attachments"];
  auto p = call("CreatePreview", ordered_json::array({f, ""}));
  EXPECT_EQ(p["problems"], ordered_json::array());
  EXPECT_EQ(p["info"]["summary"]["attachments"].size(), 2u) << p["info"].dump();

  // A closed dialog gives two empty lists.
  shell_.Dialogs().Push({});
  EXPECT_EQ(call("CreateAddAttachments", json::array()).dump(), R"({"attachments":[],"errors":[]})");
}

// The PDF of a created invoice.

TEST_F(CreateServiceTest, SavingTheCreatedPDFBooksItByDialogAndByAutomaticTarget) {
  ASSERT_TRUE(core_->Settings->Update([](settings::Settings& s) { s.PDFAskPath = true; }).has_value());
  const std::string id = preview();
  // Chosen without an extension, so the PDF save has to add its own, as the XML save does.
  shell_.Dialogs().Push({(out_ / "rechnung").string()});
  auto r = call("ExportPDF", ordered_json::array({id}));
  EXPECT_EQ(r["path"], (out_ / "rechnung.pdf").string());
  EXPECT_TRUE(testing::Slurp(out_ / "rechnung.pdf").starts_with("%PDF-"));
  EXPECT_EQ(shell_.Dialogs().History().at(0).Options.Name.find("(Entwurf).pdf") != std::string::npos, true)
      << shell_.Dialogs().History().at(0).Options.Name;
  auto booked = rows();
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(r["bookId"], booked[0].ID);
  EXPECT_EQ(r["nextNumber"], "RE-2026-8");
  EXPECT_EQ(booked[0].PDFPath, (out_ / "rechnung.pdf").string());
  EXPECT_EQ(booked[0].XMLPath, "");
  EXPECT_EQ(storedProfile().SaveDir, out_.string());  // only an XML moves the folder

  ASSERT_TRUE(core_->Settings->Update([&](settings::Settings& s) {
    s.PDFAskPath = false;
    s.PDFBaseDir = (dir_ / "auto").string();
    s.PDFSubdirs = "";
    // The pattern holds only the number; the "(Entwurf)" mark in the name expected below is added
    // because the invoice is still a draft.
    s.PDFFileName = "{Nummer}";
  }).has_value());
  r = call("ExportPDF", ordered_json::array({id}));
  const fs::path automatic = dir_ / "auto" / "RE-2026-7 (Entwurf).pdf";
  EXPECT_EQ(r["path"], automatic.string());
  // The same document keeps its row, and only the PDF path in it changes to the newest file.
  EXPECT_EQ(r["bookId"], booked[0].ID);
  EXPECT_EQ(r["nextNumber"], "RE-2026-8");
  EXPECT_EQ(rows().at(0).PDFPath, automatic.string());
  // Still the one dialog from the first export, so the second found its target by itself.
  EXPECT_EQ(shell_.Dialogs().History().size(), 1u);

  // A second document under the booked number: the PDF is written, the failure comes beside it.
  const std::string second = preview();
  r = call("ExportPDF", ordered_json::array({second}));
  // The name of the first automatic PDF is taken by now, so this one gets "(2)" and the earlier
  // file stays.
  EXPECT_EQ(r["path"], (dir_ / "auto" / "RE-2026-7 (Entwurf) (2).pdf").string());
  EXPECT_FALSE(r.contains("bookId"));
  EXPECT_NE(r["bookError"].get<std::string>().find("schon vergeben"), std::string::npos);

  // A received document books nothing.
  auto received = core_->Open((fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string());
  ASSERT_TRUE(received.has_value());
  r = call("ExportPDF", ordered_json::array({received->ID}));
  // Neither an id nor an error: createdIssued leaves before booking when the document was not
  // created from the form.
  EXPECT_FALSE(r.contains("bookId"));
  EXPECT_FALSE(r.contains("bookError"));
  EXPECT_EQ(rows().size(), 1u);
}

// The outgoing book.

TEST_F(CreateServiceTest, TheBookListsOpensFinalisesAndDeletesRows) {
  const int64_t first = booked("RE-2026-7");
  const int64_t second = booked("RE-2026-8");
  // Excludes the 0 that booked gives when the result has no bookId.
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);

  // The page's "from" and "to" reach the date bounds; "status" and "text" filter.
  struct Case {
    ordered_json query;
    std::vector<std::string> numbers;
  };
  // Both rows come from the same form and share its date, so each date range gives both or none:
  // from 2026-03-03 drops them, 2026-03-01 to 2026-03-02 keeps them. Both are drafts here, so the
  // status final finds nothing yet.
  const Case cases[] = {
      {ordered_json::object(), {"RE-2026-8", "RE-2026-7"}},
      {{{"text", "2026-8"}}, {"RE-2026-8"}},
      {{{"from", "2026-03-03"}}, {}},
      {{{"from", "2026-03-01"}, {"to", "2026-03-02"}}, {"RE-2026-8", "RE-2026-7"}},
      {{{"status", "final"}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& row : call("OutgoingList", ordered_json::array({c.query}))) got.push_back(row["number"]);
    // Sorted in descending order before comparing, so the order in which the service lists rows is
    // not part of this test.
    std::sort(got.begin(), got.end(), std::greater<>());
    EXPECT_EQ(got, c.numbers) << c.query.dump();
  }
  EXPECT_EQ(call("OutgoingList", ordered_json::array({{{"limit", 1}}})).size(), 1u);
  EXPECT_NE(failure("OutgoingList", ordered_json::array({{{"limit", "viele"}}})).find("limit"), std::string::npos);

  // Opening a row gives its document directly, without an open event.
  auto info = call("OutgoingOpen", ordered_json::array({first}));
  EXPECT_TRUE(info["created"].get<bool>());
  EXPECT_EQ(info["bookId"], first);
  // The page that calls gets the document as the result; an event as well would announce it a
  // second time.
  EXPECT_TRUE(shell_.Events().empty());

  auto row = call("OutgoingFinalize", ordered_json::array({first}));
  EXPECT_EQ(row["status"], "final");
  EXPECT_EQ(row["number"], "RE-2026-7");
  // The first row is final and can't be deleted, while the second is still a draft and can.
  EXPECT_EQ(failure("OutgoingDelete", ordered_json::array({first})),
            "Finalisierte Rechnungen bleiben erhalten und lassen sich nicht löschen.");
  EXPECT_TRUE(call("OutgoingDelete", ordered_json::array({second})).is_null());
  auto left = rows();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, first);
  EXPECT_EQ(call("OutgoingList", ordered_json::array({{{"status", "final"}}})).size(), 1u);
}

TEST_F(CreateServiceTest, WithoutARegisterTheListIsEmptyAndTheOtherBookCallsFail) {
  core_->Register.reset();
  // The list answers as an empty book, so the page can still show it; the calls on a single row
  // have nothing to work on and fail.
  EXPECT_EQ(call("OutgoingList", ordered_json::array({nullptr})), ordered_json::array());
  const std::string none = "Das Rechnungsbuch ist nicht verfügbar.";
  EXPECT_EQ(failure("OutgoingOpen", json::array({1})), none);
  EXPECT_EQ(failure("OutgoingFinalize", json::array({1})), none);
  EXPECT_EQ(failure("OutgoingDelete", json::array({1})), none);
  // Loading as a new invoice needs the stored row as well, so it fails like the others.
  EXPECT_EQ(failure("OutgoingLoad", json::array({1, true})), none);
}

TEST_F(CreateServiceTest, OnlyThePageCallsAreCallable) {
  // These are public or private helpers of the service with no entry in the method table, so their
  // names are as unknown to the page as a made-up one.
  for (const char* name : {"addAttachments", "createdIssued", "savedFile"}) {
    EXPECT_EQ(failure(name, json::array()), fmt::format("unbekannter Aufruf main.Service.{}", name));
  }
  // The argument count is checked before the method runs; one argument instead of two gives a text
  // with the expected number.
  EXPECT_NE(failure("OutgoingLoad", json::array({1})).find("erwartet 2 Argument(e)"), std::string::npos);
}

}  // namespace
}  // namespace blv::belvaro
