// The side panel's page calls over the real core, register file and settings file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/test_support.h"
#include "i18n/i18n.h"
#include "platform/shell_fake.h"
#include "platform/testchild.h"
#include "register/register.h"
#include "secret/secret.h"
#include "service.h"
#include "service_testing.h"
#include "settings/store.h"
#include "testsupport/scoped_env.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Runs the side panel's calls by name through Service::Call, so that decoding, service, core and
// the files on disk are tested together. SetUp starts a service in a new temporary folder, and
// make starts another one, over the same register file if the test wants that. A test usually
// feeds in an invoice with open, sends page calls with call and checks the stored result with row,
// which reads the register file itself. The document ids d1 and d2 follow the order of opening and
// begin again with each new service.
class PanelCallsTest : public testing::ServiceFixture<> {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("/tmp/blv-panel-XXXXXX");
    ::setenv("BLV_DATA", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // The service starts only after both variables are set, so what it reads from them already
    // points into dir_.
    make((dir_ / "settings.json").string());
  }
  void make(const std::string& settingsPath) { startService(settingsPath); }

  // Opens the text as a file of that name; its register id.
  int64_t open(const std::string& name, const std::string& text) {
    app::testing::WriteText(dir_ / name, text);
    OpenEvent ev = svc_->OpenPaths({(dir_ / name).string()});
    EXPECT_EQ(ev.Docs.size(), 1u);
    // 0 stands for no document or no register row; the tests compare with it and end early.
    if (ev.Docs.empty() || !ev.Docs[0].Register) return 0;
    return ev.Docs[0].Register->ID;
  }

  Result<ordered_json> call(const std::string& name, const std::vector<ordered_json>& args) {
    // The arguments travel as one JSON array, so the size of args is the argument count that Call
    // checks.
    auto r = svc_->Call("main.Service." + name, ordered_json(args).dump());
    if (!r) return Fail(r.error());
    return ordered_json::parse(*r);
  }

  // The row as another reader of the register file sees it.
  register_::Entry row(int64_t id) {
    // Opens the file a second time, so a value that only the running core holds in memory does not
    // pass.
    auto other = register_::Open((dir_ / "rechnungsbuch.db").string());
    EXPECT_TRUE(other.has_value());
    auto e = (*other)->Get({}, id);
    EXPECT_TRUE(e.has_value());
    return e ? *e : register_::Entry{};
  }
};

TEST_F(PanelCallsTest, StatusAndPaymentReachTheRegisterFileAndItsActionLog) {
  const int64_t id = open("rich.xml", app::testing::RichInvoice());
  ASSERT_NE(id, 0);

  auto status = call("RegisterSetStatus", {id, "pruefung", "Frau Berg fragt nach"});
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ((*status)["status"], "pruefung");
  EXPECT_EQ((*status)["note"], "Frau Berg fragt nach");
  EXPECT_EQ(row(id).Status, "pruefung");

  auto paid = call("RegisterSetPayment", {id, "bezahlt", "2026-12-17", "1.234,50"});
  ASSERT_TRUE(paid.has_value()) << paid.error().Message();
  EXPECT_EQ((*paid)["payStatus"], "bezahlt");
  EXPECT_EQ((*paid)["paidDate"], "2026-12-17");

  register_::Entry e = row(id);
  EXPECT_EQ(e.Status, (*paid)["status"].get<std::string>());  // a payment may move the review on
  // The payment call must leave the note of the earlier status call alone.
  EXPECT_EQ(e.Note, "Frau Berg fragt nach");
  EXPECT_EQ(e.PayStatus, "bezahlt");
  EXPECT_EQ(e.PaidDate, "2026-12-17");
  EXPECT_EQ(e.PaidAmount, "1.234,50");

  auto actions = call("RegisterActions", {id});
  ASSERT_TRUE(actions.has_value()) << actions.error().Message();
  std::vector<std::string> kinds;
  for (const auto& a : *actions) kinds.push_back(a["kind"]);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "zahlung");  // newest first
  // Only the place of the newest action is fixed. Others may lie between, so the status change is
  // searched for.
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "status"), kinds.end());
  // Only the presence of the keys is tested; an empty detail or error passes.
  for (const char* key : {"when", "kind", "target", "detail", "ok", "error"}) {
    EXPECT_TRUE((*actions)[0].contains(key)) << key;
  }

  // An unknown payment status must be refused as a whole: the row keeps "bezahlt" and is not
  // emptied.
  auto bad = call("RegisterSetPayment", {id, "vielleicht", "", ""});
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(row(id).PayStatus, "bezahlt");
}

TEST_F(PanelCallsTest, ConfirmingTheBankAccountIsStoredAndLogged) {
  // Opened first, so it takes d1 and the invoice with the other account becomes d2, the document
  // checked below.
  ASSERT_NE(open("rich.xml", app::testing::RichInvoice()), 0);
  const int64_t id = open("other.xml", app::testing::OtherAccountInvoice());
  ASSERT_NE(id, 0);
  // The starting point: without "neu" here the confirmation would prove nothing.
  ASSERT_EQ(core_->Info("d2")->Register->Bank->Status, "neu");

  auto r = call("RegisterConfirmBank", {id});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ((*r)["bank"]["status"], "geprueft");
  // The open document's own view must change too, not just the answer to the call.
  EXPECT_EQ(core_->Info("d2")->Register->Bank->Status, "geprueft");

  // A fresh core over the same register file sees the account as known.
  make((dir_ / "settings.json").string());
  // The new core counts its documents from the start, so this one is d1, while id still names the
  // row kept in the register file.
  ASSERT_NE(open("other.xml", app::testing::OtherAccountInvoice()), 0);
  EXPECT_NE(core_->Info("d1")->Register->Bank->Status, "neu");
  auto actions = call("RegisterActions", {id});
  ASSERT_TRUE(actions.has_value());
  bool logged = false;
  for (const auto& a : *actions) logged = logged || a["kind"] == "bank";
  EXPECT_TRUE(logged);
}

TEST_F(PanelCallsTest, WithoutRegisterTheCallsFail) {
  // Taking the store out of the running core gives the state in which reg() fails, with no need
  // for a damaged register file.
  core_->Register.reset();
  struct Case {
    const char* method;
    std::vector<ordered_json> args;
    std::string message;  // empty: the core's own error
  };
  // RegisterActions goes through reg() and has a fixed text. The other three are answered by the
  // core, so only their failure is checked.
  const Case cases[] = {
      {"RegisterActions", {1}, "das Rechnungsbuch ist nicht verfügbar"},
      {"RegisterSetStatus", {1, "neu", ""}, ""},
      {"RegisterSetPayment", {1, "offen", "", ""}, ""},
      {"RegisterConfirmBank", {1}, ""},
  };
  for (const Case& c : cases) {
    auto r = call(c.method, c.args);
    ASSERT_FALSE(r.has_value()) << c.method;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().Message(), c.message) << c.method;
    }
  }
}

TEST_F(PanelCallsTest, OnlyFilesTheServiceWroteAreShownInTheirFolder) {
  const fs::path written = dir_ / "out" / "Daten.csv";
  fs::create_directories(written.parent_path());
  // The fake dialog's answer must be queued before saveAs asks for it. It already ends in .csv
  // like the suggested name, so the extension rule leaves it alone and exactly this path is
  // recorded.
  shell_.Dialogs().Push({written.string()});
  ASSERT_TRUE(svc_->saveAs("Daten.csv", "CSV", "*.csv", "a;b").has_value());
  // Near misses: another letter case, the same file through a dot segment, a path that no save
  // wrote, and the empty path.
  for (const std::string& path : {(dir_ / "out" / "daten.csv").string(), (dir_ / "out" / "." / "Daten.csv").string(),
                                  (dir_ / "settings.json").string(), std::string()}) {
    auto r = call("RevealOutput", {path});
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().Message(), "unbekannte Datei");
  }

  // Without a file manager on the session bus the folder goes to xdg-open.
  fs::path bin = dir_ / "bin", record = dir_ / "args";
  fs::create_directories(bin);
  // The recorder takes the place of xdg-open and writes the number of its arguments and then the
  // arguments, one per line.
  platform::testing::WriteRecorder(bin.string(), "xdg-open", record.string());
  {
    // The recorder's folder comes first in PATH and the bus address names a socket that does not
    // exist, so the call ends at the recorder whatever desktop the test runs on.
    testsupport::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
    auto r = call("RevealOutput", {written.string()});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }
  // The recorder may still be running when the call returns, so its file is awaited: 200 times 25
  // ms, about 5 seconds at most.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One argument, the folder and not the file, since xdg-open cannot select a file within a
  // folder.
  EXPECT_EQ(lines, (std::vector<std::string>{"1", written.parent_path().string()}));
}

TEST_F(PanelCallsTest, SavingSettingsKeepsWhatTheProgramRemembersAndSealsPasswords) {
  ASSERT_TRUE(store_->Update([](settings::Settings& s) {
    s.Window = settings::WindowState{10, 20, 800, 600, true};
    s.LastDir = "/daten/eingang";
    s.PDFDir = "/daten/pdf";
  }));
  // The page's copy from before the program remembered those.
  settings::Settings page = settings::ForUI(settings::Defaults());
  page.Sidebar = false;
  page.SidebarW = 420;
  // A stale folder that must lose against the stored "/daten/eingang".
  page.LastDir = "/alt";
  page.Mail.SMTP.Password = "geheim";
  auto r = call("SaveSettings", {settings::ToJSON(page)});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ((*r)["sidebarWidth"], 420);
  EXPECT_EQ((*r)["lastDir"], "/daten/eingang");
  EXPECT_EQ((*r)["mail"]["smtp"]["password"], settings::kPasswordMask);

  std::string file = app::testing::ReadText(dir_ / "settings.json");
  // Searches the whole file, so the typed password may not stand in any other field either.
  EXPECT_EQ(file.find("geheim"), std::string::npos);
  auto onDisk = settings::Decode(file);
  ASSERT_TRUE(onDisk.has_value());
  EXPECT_EQ(onDisk->SidebarW, 420);
  EXPECT_FALSE(onDisk->Sidebar);
  EXPECT_EQ(onDisk->LastDir, "/daten/eingang");
  EXPECT_EQ(onDisk->PDFDir, "/daten/pdf");
  ASSERT_TRUE(onDisk->Window.has_value());
  EXPECT_EQ(onDisk->Window->Width, 800);
  const std::string sealed = onDisk->Mail.SMTP.Password;
  // The sealed text must open to the typed password again, or the stored mail login would be
  // useless.
  EXPECT_EQ(secret::Open(sealed).value_or(""), "geheim");

  // The mask sent back keeps the stored password.
  page = settings::FromJSON(*r).value();
  // page now comes from the answer and so carries the mask in place of the password.
  page.Sidebar = true;
  ASSERT_TRUE(call("SaveSettings", {settings::ToJSON(page)}).has_value());
  onDisk = settings::Decode(app::testing::ReadText(dir_ / "settings.json"));
  ASSERT_TRUE(onDisk.has_value());
  EXPECT_TRUE(onDisk->Sidebar);
  // Exactly the earlier sealed text: the mask was neither sealed itself nor stored.
  EXPECT_EQ(onDisk->Mail.SMTP.Password, sealed);
}

TEST_F(PanelCallsTest, ASettingsFileThatCannotBeWrittenFailsTheSaveButTheRunKeepsTheRecord) {
  // A folder with the name of the settings file makes each write fail, for root as well, which
  // taking away permissions would not.
  fs::create_directories(dir_ / "blocked" / "settings.json");
  make((dir_ / "blocked" / "settings.json").string());
  settings::Settings page = settings::ForUI(store_->Get());
  page.SidebarW = 555;
  auto r = call("SaveSettings", {settings::ToJSON(page)});
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(store_->Get().SidebarW, 555);
}

TEST_F(PanelCallsTest, ARecordOfTheWrongShapeIsRefusedAndNothingIsSaved) {
  // "breit" is text where a number belongs, so decoding fails before SaveSettings runs.
  auto r = call("SaveSettings", {ordered_json{{"sidebarWidth", "breit"}}});
  EXPECT_FALSE(r.has_value());
  // This test has saved nothing before, so a missing file shows that the refused record was not
  // written.
  EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
}

}  // namespace
}  // namespace blv::belvaro
