// The page service with the fake shell over the real core and register in a temporary data folder.
#include "service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/mail_fixture.h"
#include "app/runs.h"
#include "i18n/i18n.h"
#include "platform/shell_fake.h"
#include "platform/testchild.h"
#include "register/register.h"
#include "render/options.h"
#include "service_testing.h"
#include "testsupport/scoped_env.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tests never open this path through the service. They open copies in the temporary folder or mail
// its bytes, so remembered folders and written files stay inside that folder.
const fs::path kRich = fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml";

// Each test gets its own data folder with one readable invoice and one unreadable file, and then a
// running service. Tests call the service by method name with a JSON array of arguments, queue the
// dialog answers beforehand, and afterwards look at the reply, the shell's events and dialog
// history, the settings and the files on disk.
class ServiceTest : public testing::ServiceFixture<> {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("/tmp/blv-service-XXXXXX");
    ::setenv("BLV_DATA", dir_.c_str(), 1);
    // The blank in "a b" means that every test opening good_ also covers a path with a space in
    // it.
    fs::create_directories(dir_ / "in" / "a b");
    good_ = dir_ / "in" / "a b" / "Rechnung.xml";
    fs::copy_file(kRich, good_);
    bad_ = dir_ / "in" / "kaputt.xml";
    // This text cannot be parsed as an invoice, so opening the file adds one entry to errors and
    // none to docs.
    std::ofstream(bad_) << "kein XML";
    startService(dir_ / "settings.json");
  }

  // The reply is parsed as ordered_json so that dump() keeps the key order the service wrote; the
  // tests that compare whole strings depend on this. A failed call is recorded as a test failure
  // and yields a null value, so the test runs on. Tests that expect a failure use svc_->Call
  // directly.
  nlohmann::ordered_json call(const std::string& name, const std::string& args) {
    auto r = svc_->Call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().Message());
    return r ? nlohmann::ordered_json::parse(*r) : nlohmann::ordered_json();
  }

  // Every file directly in folder, by name.
  static std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> out;
    // directory_iterator has no fixed order, so the names go into a sorted set that can be
    // compared as a whole. Subfolders are listed as well, by their own names.
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }
  static std::string read(const fs::path& p) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as "", so a
    // comparison with expected content fails for a missing file too.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The key of the rich invoice's attachment that carries data (stunden.csv).
  std::string csvKey(const std::string& id) {
    // Tries the keys A1 to A19 and takes the first whose attachment exists, has its data loaded
    // and is not empty. Without a match the result is "", which the caller has to check before
    // using it as a key.
    for (int i = 1; i < 20; ++i) {
      std::string key = "A" + std::to_string(i);
      auto a = core_->Attachment(id, key);
      if (a && (*a)->Data && !(*a)->Data->empty()) return key;
    }
    return "";
  }

  // Makes the call with a recording xdg-open first on PATH; the lines it recorded: the number of
  // its arguments, then each argument.
  std::vector<std::string> xdgOpenArgs(const std::string& name, const std::string& args) {
    // The base class helper takes a function and returns what was recorded while it ran, so this
    // flag carries the outcome of the call out of the lambda. After a failed call the result is an
    // empty list, whatever was recorded.
    bool called = false;
    auto lines = ServiceFixture::xdgOpenArgs([&] {
      auto r = svc_->Call(name, args);
      // The text after << is evaluated only when the check fails, so error() is not touched on a
      // successful result.
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      called = r.has_value();
    });
    return called ? lines : std::vector<std::string>{};
  }

  fs::path good_, bad_;
};

TEST_F(ServiceTest, OpeningKeepsGoingPastFailuresAndRemembersTheLastFolder) {
  struct Case {
    std::vector<std::string> paths;
    std::size_t docs, errors;
    std::string lastDir;
  };
  // The rows share one service and run in this order. LastDir must still be empty after the first
  // two, which open nothing, so the row that succeeds has to come last.
  const Case cases[] = {
      {{bad_.string()}, 0, 1, ""},
      {{"/nowhere/x.xml", bad_.string()}, 0, 2, ""},
      {{good_.string(), bad_.string()}, 1, 1, (dir_ / "in" / "a b").string()},
  };
  for (const auto& c : cases) {
    // The call takes one argument that is itself a list, hence the array around paths: the first
    // row sends [["…/kaputt.xml"]].
    auto ev = call("main.Service.OpenPaths", json::array({c.paths}).dump());
    EXPECT_EQ(ev["docs"].size(), c.docs);
    EXPECT_EQ(ev["errors"].size(), c.errors);
    EXPECT_TRUE(ev["docs"].is_array());
    // The third row opens good_ and then fails on bad_, which lies one folder higher. The folder
    // of the file that opened is the one remembered.
    EXPECT_EQ(core_->Settings->Get().LastDir, c.lastDir);
  }
  // Lists are [] even when empty; none is null.
  EXPECT_EQ(call("main.Service.OpenPaths", "[[]]").dump(), R"({"docs":[],"print":false,"errors":[]})");
}

TEST_F(ServiceTest, FilesBeforeReadyWaitInPendingAndLaterOnesComeAsEvents) {
  svc_->handle({app::Mode::Show, {}});  // nothing: no event, nothing queued
  // Until Ready is called, each handle call with files leaves one record in the queue. This call
  // and the next give two records, which keep their order and their own print flag.
  svc_->handle({app::Mode::Show, {good_.string()}});
  svc_->handle({app::Mode::Print, {bad_.string(), good_.string()}});
  svc_->AddNotice("Hinweis");
  EXPECT_TRUE(shell_.Events().empty());

  auto start = call("main.Service.Ready", "[]");
  ASSERT_EQ(start["pending"].size(), 2u);
  EXPECT_EQ(start["pending"][0]["docs"].size(), 1u);
  EXPECT_FALSE(start["pending"][0]["print"].get<bool>());
  EXPECT_TRUE(start["pending"][1]["print"].get<bool>());
  // The second record holds the failure of bad_ next to the document from good_, so one unreadable
  // file does not drop the rest of its group.
  EXPECT_EQ(start["pending"][1]["errors"].size(), 1u);
  EXPECT_EQ(start["notices"].dump(), R"(["Hinweis"])");

  svc_->handle({app::Mode::Show, {good_.string()}});
  // Exactly one event: the records queued earlier went out with the Ready reply and are not sent
  // again as events.
  ASSERT_EQ(shell_.Events().size(), 1u);
  EXPECT_EQ(shell_.Events()[0].Name, "ovn:open");
  // good_ was already opened by the calls before Ready, so the same path now comes back marked as
  // reopened.
  EXPECT_TRUE(json::parse(shell_.Events()[0].Payload)["docs"][0]["reopened"].get<bool>());

  // A reloaded page gets only the current state.
  auto again = call("main.Service.Ready", "[]");
  EXPECT_EQ(again["pending"].dump(), "[]");
  EXPECT_EQ(again["notices"].dump(), "[]");
}

TEST_F(ServiceTest, TheStartupRecordHasItsKeysInOrder) {
  auto r = svc_->Call("main.Service.Ready", "[]");
  ASSERT_TRUE(r.has_value());
  nlohmann::ordered_json start = nlohmann::ordered_json::parse(*r);
  std::vector<std::string> keys;
  // Iterating an ordered_json follows the order of the text. A plain json object would sort its
  // keys and make the comparison below meaningless.
  for (const auto& [k, v] : start.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "buildDate", "platform", "settings", "pending", "notices",
                                            "pdfReady", "register", "statuses", "payStatuses", "dataDir", "locked",
                                            "lang", "texts", "languages", "stampKinds", "stampSources"}));
  EXPECT_EQ(start["version"], "1.0.0");
  EXPECT_EQ(start["buildDate"], "2026-11-08");
  EXPECT_EQ(start["platform"], "linux");
  EXPECT_TRUE(start["register"].get<bool>());
  EXPECT_EQ(start["locked"], json::array());
  // This count and the three below pin the length of each list, so adding or removing a status,
  // stamp kind or stamp source means changing the number here.
  EXPECT_EQ(start["statuses"].size(), 5u);
  EXPECT_EQ(start["payStatuses"].size(), 8u);
  EXPECT_EQ(start["stampKinds"].size(), 6u);
  EXPECT_EQ(start["stampSources"].size(), 8u);
  EXPECT_EQ(start["languages"], json::parse(R"([{"code":"de","name":"Deutsch"},{"code":"en","name":"English"}])"));
}

TEST_F(ServiceTest, OnlyExportedMethodsWithTheirNumberOfArgumentsAreCalled) {
  // Failures reach the page in the user's language.
  ASSERT_TRUE(core_->Settings->Update([](settings::Settings& s) { s.Language = "en"; }).has_value());
  core_->Settings->Get();
  struct Case {
    const char* name;
    const char* args;
    const char* error;  // nullptr: the call succeeds
  };
  const Case cases[] = {
      {"main.Service.DocInfo", R"(["d99"])", "not found"},
      {"main.Service.DocInfo", "[]", "main.Service.DocInfo expects 1 argument(s), got 0"},
      {"main.Service.DocInfo", R"(["d1", 2])", "main.Service.DocInfo expects 1 argument(s), got 2"},
      {"main.Service.DocInfo", "[7]", "invalid arguments for main.Service.DocInfo"},
      {"main.Service.docInfo", R"(["d1"])", "unknown call main.Service.docInfo"},
      {"main.Service.handle", "[[]]", "unknown call main.Service.handle"},
      {"other.Service.Ready", "[]", "unknown call other.Service.Ready"},
      {"main.Service.OpenLink", R"(["mailto:a@b.de"])", "only web addresses (http/https) can be opened"},
      {"main.Service.OpenLink", R"(["file:///etc/passwd"])", "only web addresses (http/https) can be opened"},
      {"main.Service.OpenLink", R"(["https://"])", "only web addresses (http/https) can be opened"},
      {"main.Service.OpenDefaultApps", "[]", "not available on Linux"},
      {"main.Service.Close", R"(["d99"])", nullptr},
      {"main.Service.Texts", R"(["en"])", nullptr},
  };
  for (const auto& c : cases) {
    // Names the row in the failure output, since every row runs through the same checks.
    SCOPED_TRACE(std::string(c.name) + c.args);
    auto r = svc_->Call(c.name, c.args);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST_F(ServiceTest, AWebLinkGoesToXdgOpenTrimmedAsOneArgument) {
  // The link has blanks around it and contains & and $(d), which a command shell would interpret.
  // The recorded lines show one argument with the blanks gone and everything else unchanged.
  auto args = xdgOpenArgs("main.Service.OpenLink", R"(["  https://example.org/a?b=1&c=$(d)  "])");
  EXPECT_EQ(args, (std::vector<std::string>{"1", "https://example.org/a?b=1&c=$(d)"}));
}

TEST_F(ServiceTest, TheOpenDialogStartsInTheLastFolderAndAClosedOneOpensNothing) {
  core_->Settings->Update([&](settings::Settings& s) { s.LastDir = dir_.string(); });
  // Answers are used up in the order they are pushed, and an empty list stands for a closed
  // dialog. Two answers serve the first two calls, so the third finds none and fails.
  shell_.Dialogs().Push({good_.string()});
  shell_.Dialogs().Push({});
  auto one = call("main.Service.OpenDialog", "[]");
  EXPECT_EQ(one["docs"].size(), 1u);
  EXPECT_EQ(call("main.Service.OpenDialog", "[]").dump(), R"({"docs":[],"print":false,"errors":[]})");
  EXPECT_FALSE(svc_->Call("main.Service.OpenDialog", "[]").has_value());  // the dialog cannot be shown

  auto shown = shell_.Dialogs().History();
  // The dialog that could not be shown is in the history too, which makes three entries for two
  // answers.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].Kind, "open");
  EXPECT_EQ(shown[0].Options.Title, "Beleg öffnen");
  EXPECT_TRUE(shown[0].Options.Multiple);
  // Only the first dialog is compared with this folder, because opening a document can change
  // LastDir for the ones after it.
  EXPECT_EQ(shown[0].Options.Folder, dir_.string());
  ASSERT_EQ(shown[0].Options.Filters.size(), 3u);
  EXPECT_EQ(shown[0].Options.Filters[0].Pattern, "*.xml;*.pdf;*.zip;*.eml;*.msg");
  EXPECT_EQ(shown[0].Options.Filters[2].Pattern, "*.*");
}

TEST_F(ServiceTest, FilesHandedInWhileThePageGetsReadyArriveExactlyOnce) {
  constexpr int kFiles = 8;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    // Each thread needs a file of its own: with eight different paths, a lost or doubled file can
    // be told from the others.
    fs::path p = dir_ / "in" / ("r" + std::to_string(i) + ".xml");
    fs::copy_file(kRich, p);
    paths.push_back(p.string());
  }
  std::vector<std::thread> threads;
  for (const auto& p : paths) threads.emplace_back([&, p] { svc_->handle({app::Mode::Show, {p}}); });
  // The pause gives some threads time to reach handle before Ready. How many do so varies from run
  // to run, and the checks below hold for any split between pending records and events.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = call("main.Service.Ready", "[]");
  // All threads must have finished before the events are read, or a file still on its way would
  // look lost.
  for (auto& t : threads) t.join();

  // A multiset keeps duplicates, so a file delivered both in pending and as an event shows up
  // twice and fails the comparison. A plain set would hide that.
  std::multiset<std::string> seen;
  for (const auto& ev : start["pending"]) {
    for (const auto& d : ev["docs"]) seen.insert(d["path"].get<std::string>());
  }
  for (const auto& e : shell_.Events()) {
    json ev = json::parse(e.Payload);
    for (const auto& d : ev["docs"]) seen.insert(d["path"].get<std::string>());
  }
  EXPECT_EQ(seen, std::multiset<std::string>(paths.begin(), paths.end()));
}

TEST_F(ServiceTest, ASavedMailOpensTheInvoicesSavedFromItAndReportsAMailWithout) {
  // Attachments taken from a mail are saved below this folder, and the opened document's path is
  // expected there rather than beside the mail.
  core_->Inbox = (dir_ / "Posteingang").string();
  std::string rich;
  {
    // Read in binary so that the attachment carries exactly the bytes of the invoice.
    std::ifstream in(kRich, std::ios::binary);
    rich.assign(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path mail = dir_ / "in" / "post.eml";
  std::ofstream(mail, std::ios::binary) << app::testing::EML("a@example.com", "Rechnung",
                                                             {{"rechnung.xml", "application/xml", rich}});
  const fs::path empty = dir_ / "in" / "leer.eml";
  std::ofstream(empty, std::ios::binary) << app::testing::EML("a@example.com", "Hallo", {});
  // Both mails go into one call as a single list argument. The first gives one document, and the
  // second, which has no attachments, gives one error that starts with its file name.
  auto ev = call("main.Service.OpenPaths", json::array({{mail.string(), empty.string()}}).dump());
  ASSERT_EQ(ev["docs"].size(), 1u);
  EXPECT_TRUE(ev["docs"][0]["path"].get<std::string>().starts_with((dir_ / "Posteingang").string() + "/"))
      << ev["docs"][0]["path"];
  EXPECT_EQ(ev["docs"][0]["fileName"], "rechnung.xml");
  ASSERT_EQ(ev["errors"].size(), 1u);
  EXPECT_EQ(ev["errors"][0], "leer.eml: Die E-Mail enthält keine XML-, PDF- oder ZIP-Anhänge");
}

TEST_F(ServiceTest, PrintDirectPrintsWhatItCanAndFailsWithTheOthersTexts) {
  int jobs = 0;
  // Replaces the printer with a counter that reports success, so nothing is printed and jobs adds
  // up the work of all calls in this test.
  core_->Printer = [&](const std::vector<render::Job>& js, std::string_view, int, std::string_view) -> Result<void> {
    jobs += static_cast<int>(js.size());
    return {};
  };
  auto info = core_->Open(good_.string());
  ASSERT_TRUE(info.has_value());
  // The nested arrays give [[{"docId":"…"}]]: one argument, a list with one reference.
  auto ok = svc_->Call("main.Service.PrintDirect", json::array({json::array({{{"docId", info->ID}}})}).dump());
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  // A full success returns the number of documents printed, as JSON text.
  EXPECT_EQ(*ok, "1");
  auto partial = svc_->Call("main.Service.PrintDirect",
                            json::array({json::array({{{"docId", info->ID}}, {{"docId", "d99"}}, {{"docId", info->ID}}})})
                                .dump());
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().Message(), "nicht gefunden");
  // One job from the first call and two from the second. The unknown d99 in the middle does not
  // stop the reference after it, and naming the same document twice prints it twice.
  EXPECT_EQ(jobs, 3);
  // An empty list is an error and not a print run of zero documents.
  auto none = svc_->Call("main.Service.PrintDirect", "[[]]");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "keiner der Belege ist verfügbar");
}

TEST_F(ServiceTest, SaveAsAppliesTheExtensionRuleAndNeverReplacesAFileTheUserDidNotName) {
  // The permission check below expects 0644, which is 0666 without the bits in 022. Fixing the
  // mask here makes that independent of the environment; it is put back at the end.
  const mode_t oldMask = ::umask(022);
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  std::ofstream(out / "Bericht.csv") << "alt";
  std::ofstream(out / "Alt.csv") << "alt";
  struct Case {
    const char* suggested;
    const char* chosen;  // "": the dialog was closed
    const char* written;
  };
  // The extension comes from the suggested name. "Neu" gains .csv, "Neu.CSV" already has it
  // because case is ignored, "Neu.txt" has a different one and gets .csv added, and "Daten" has
  // none, so "Ohne" stays as typed. The rows share one folder, so each leaves its file for the
  // later ones.
  const Case cases[] = {
      {"Daten.csv", "Neu", "Neu.csv"},
      {"Daten.csv", "Neu.CSV", "Neu.CSV"},
      {"Daten.csv", "Neu.txt", "Neu.txt.csv"},
      {"Daten", "Ohne", "Ohne"},
      {"Daten.csv", "Bericht", "Bericht (2).csv"},  // the dialog confirmed only "Bericht"
      {"Daten.csv", "Alt.csv", "Alt.csv"},          // the name confirmed is replaced
      {"Daten.csv", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // An empty chosen name becomes an empty answer, which is how the fake shell is told that the
    // dialog was closed.
    shell_.Dialogs().Push(*c.chosen ? std::vector<std::string>{(out / c.chosen).string()} : std::vector<std::string>{});
    auto r = svc_->saveAs(c.suggested, "CSV", "*.csv", "neu");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // Closing the dialog is a success with an empty path, not an error, so there is no file to
    // check.
    if (*c.written == '\0') {
      EXPECT_EQ(*r, "");
      continue;
    }
    EXPECT_EQ(*r, (out / c.written).string());
    EXPECT_EQ(read(*r), "neu");
    EXPECT_EQ(fs::status(*r).permissions(), fs::perms(0644));
    EXPECT_TRUE(svc_->isOutput(*r));
  }
  EXPECT_EQ(read(out / "Bericht.csv"), "alt");
  // Six rows write a file, and Bericht.csv was there before, which gives these seven names.
  // Comparing the whole folder also shows that no temporary file stays behind.
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"Alt.csv", "Bericht (2).csv", "Bericht.csv", "Neu.CSV", "Neu.csv",
                                                 "Neu.txt.csv", "Ohne"}));
  auto shown = shell_.Dialogs().History();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].Kind, "save");
  EXPECT_EQ(shown[0].Options.Title, "Speichern unter …");
  EXPECT_EQ(shown[0].Options.Name, "Daten.csv");
  EXPECT_TRUE(shown[0].Options.CreateFolders);
  ASSERT_EQ(shown[0].Options.Filters.size(), 1u);
  EXPECT_EQ(shown[0].Options.Filters[0].Pattern, "*.csv");
  ::umask(oldMask);
}

TEST_F(ServiceTest, AFailedSaveKeepsTheOldFileWhole) {
  const fs::path old = dir_ / "Alt.csv";
  std::ofstream(old) << "alt";
  // A file size limit makes the write fail, also for root.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  rlimit small = saved;
  // The 4096 bytes written below do not fit into 16. SIGXFSZ is ignored above because its default
  // action would end the process; ignored, it lets the write return an error instead.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  shell_.Dialogs().Push({old.string()});
  auto r = svc_->saveAs("Daten.csv", "CSV", "*.csv", std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, SIG_DFL);
  // The checks wait until the limit is lifted, since it applies to every file this process writes.
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(svc_->isOutput(old.string()));
  EXPECT_EQ(read(old), "alt");
  // Nothing whose name starts with .blv- may remain in the target folder after the failed write.
  for (const auto& n : namesIn(dir_)) EXPECT_FALSE(n.starts_with(".blv-")) << n;
}

TEST_F(ServiceTest, ExportingThePDF) {
  auto info = core_->Open(good_.string());
  ASSERT_TRUE(info.has_value());
  const fs::path picked = dir_ / "ablage";
  fs::create_directories(picked);
  std::ofstream(picked / "Rechnung.pdf") << "alt";
  const fs::path in = good_.parent_path();

  // Asked for the path: "Rechnung" becomes Rechnung.pdf, never replacing the one there.
  shell_.Dialogs().Push({(picked / "Rechnung").string()});
  auto r = call("main.Service.ExportPDF", R"(["d1"])");
  // An ordered_json built from pairs keeps them in the order given, so the two dumps also compare
  // the order of the keys.
  EXPECT_EQ(r.dump(), nlohmann::ordered_json({{"path", (picked / "Rechnung (2).pdf").string()},
                                              {"cancelled", false},
                                              {"noBrowser", false}})
                         .dump());
  EXPECT_EQ(read(picked / "Rechnung.pdf"), "alt");
  EXPECT_TRUE(read(picked / "Rechnung (2).pdf").starts_with("%PDF-"));
  // A successful export stores the chosen folder, which the second dialog then starts in, and
  // links the document to the file written for it.
  EXPECT_EQ(core_->Settings->Get().PDFDir, picked.string());
  EXPECT_EQ(core_->Exported("d1").value(), (picked / "Rechnung (2).pdf").string());

  // The name typed is replaced.
  shell_.Dialogs().Push({(picked / "Rechnung.pdf").string()});
  EXPECT_EQ(call("main.Service.ExportPDF", R"(["d1"])")["path"], (picked / "Rechnung.pdf").string());
  EXPECT_TRUE(read(picked / "Rechnung.pdf").starts_with("%PDF-"));

  auto shown = shell_.Dialogs().History();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Options.Folder, in.string());  // the automatic folder beside the source
  EXPECT_EQ(shown[1].Options.Folder, picked.string());  // then the last folder
  EXPECT_EQ(shown[0].Options.Name, "Rechnung RE-2024-0815 – Müller & Söhne Haustechnik GmbH.pdf");
  EXPECT_EQ(shown[0].Options.Title, "Als PDF speichern");
  ASSERT_EQ(shown[0].Options.Filters.size(), 1u);
  EXPECT_EQ(shown[0].Options.Filters[0].Label, "PDF-Dokument (*.pdf)");
  EXPECT_EQ(shown[0].Options.Filters[0].Pattern, "*.pdf");
  EXPECT_TRUE(shown[0].Options.CreateFolders);

  // A closed dialog removes the folders made for the proposal.
  ASSERT_TRUE(core_->Settings->Update([&](settings::Settings& s) {
    s.PDFBaseDir = (dir_ / "neu").string();
    s.PDFSubdirs = "{Jahr}/{Monat}";
  }).has_value());
  shell_.Dialogs().Push({});
  EXPECT_EQ(call("main.Service.ExportPDF", R"(["d1"])").dump(),
            R"({"path":"","cancelled":true,"noBrowser":false})");
  // For this invoice the pattern {Jahr}/{Monat} gives 2024/03 below the base folder.
  EXPECT_EQ(shell_.Dialogs().History().back().Options.Folder, (dir_ / "neu" / "2024" / "03").string());
  // The clean-up reaches up to the base folder "neu", which did not exist before this export
  // either.
  EXPECT_FALSE(fs::exists(dir_ / "neu"));

  // A file saved elsewhere also removes them; one saved inside keeps them.
  shell_.Dialogs().Push({(picked / "Anders.pdf").string()});
  EXPECT_EQ(call("main.Service.ExportPDF", R"(["d1"])")["path"], (picked / "Anders.pdf").string());
  EXPECT_FALSE(fs::exists(dir_ / "neu"));
  shell_.Dialogs().Push({(dir_ / "neu" / "2024" / "03" / "Hier").string()});
  // The typed "Hier" gets .pdf, and because the file lies inside the proposed folders they have to
  // stay.
  EXPECT_EQ(call("main.Service.ExportPDF", R"(["d1"])")["path"], (dir_ / "neu" / "2024" / "03" / "Hier.pdf").string());

  // Automatic target: a free name each time, no dialog.
  ASSERT_TRUE(core_->Settings->Update([&](settings::Settings& s) {
    s.PDFAskPath = false;
    s.PDFSubdirs = "";
    s.PDFFileName = "{Nummer}";
  }).has_value());
  // The earlier exports already showed dialogs, so the check below compares with this count
  // instead of with zero.
  const std::size_t dialogs = shell_.Dialogs().History().size();
  // With an empty subfolder pattern the file goes straight into the base folder. The first export
  // takes the plain name, and the second finds it in use and gets " (2)".
  EXPECT_EQ(call("main.Service.ExportPDF", R"(["d1"])")["path"], (dir_ / "neu" / "RE-2024-0815.pdf").string());
  EXPECT_EQ(call("main.Service.ExportPDF", R"(["d1"])")["path"], (dir_ / "neu" / "RE-2024-0815 (2).pdf").string());
  EXPECT_EQ(shell_.Dialogs().History().size(), dialogs);
  EXPECT_FALSE(svc_->Call("main.Service.ExportPDF", R"(["d9"])").has_value());
}

TEST_F(ServiceTest, ExportingThePDFWithoutABrowserOrWithAFailingOne) {
  ASSERT_TRUE(core_->Open(good_.string()).has_value());
  // With this engine the export depends on a browser program, so the test can take it away and
  // later replace it with one that fails.
  ASSERT_TRUE(core_->Settings->Update([&](settings::Settings& s) { s.PDFEngine = "edge"; }).has_value());
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  {
    testsupport::ScopedEnv browser("BLV_BROWSER", std::nullopt);
    // bin is still empty here and BLV_BROWSER is unset, so no browser can be found. Both changes
    // last only for this block.
    testsupport::ScopedEnv path("PATH", bin.string());
    // Asked for the path or not: no dialog, nothing written.
    for (bool ask : {true, false}) {
      ASSERT_TRUE(core_->Settings->Update([&](settings::Settings& s) { s.PDFAskPath = ask; }).has_value());
      // A missing browser is reported in a successful reply through noBrowser, with cancelled
      // false, so the page can tell it from a closed dialog.
      EXPECT_EQ(call("main.Service.ExportPDF", R"(["d1"])").dump(), R"({"path":"","cancelled":false,"noBrowser":true})");
    }
    EXPECT_TRUE(shell_.Dialogs().History().empty());
  }

  // A browser that fails: the call fails and the file at the picked path stays as it was.
  const fs::path fake = bin / "browser";
  // A script that starts normally and exits with 3 without writing a PDF. It needs the execute
  // permission set below to be run at all.
  std::ofstream(fake) << "#!/bin/sh\nexit 3\n";
  fs::permissions(fake, fs::perms(0755));
  testsupport::ScopedEnv browser("BLV_BROWSER", fake.string());
  ASSERT_TRUE(core_->Settings->Update([&](settings::Settings& s) { s.PDFAskPath = true; }).has_value());
  const fs::path old = dir_ / "Alt.pdf";
  std::ofstream(old) << "alt";
  shell_.Dialogs().Push({old.string()});
  EXPECT_FALSE(svc_->Call("main.Service.ExportPDF", R"(["d1"])").has_value());
  EXPECT_EQ(read(old), "alt");
  for (const auto& n : namesIn(dir_)) EXPECT_FALSE(n.starts_with(".blv-")) << n;
}

TEST_F(ServiceTest, AttachmentsAreSavedWhereTheUserChoseAndOpenedAsCopies) {
  ASSERT_TRUE(core_->Open(good_.string()).has_value());
  const std::string key = csvKey("d1");
  ASSERT_FALSE(key.empty());
  // The same arguments serve SaveAttachment and OpenAttachment below.
  const std::string args = json::array({"d1", key}).dump();

  // An unknown key fails before any dialog.
  EXPECT_FALSE(svc_->Call("main.Service.SaveAttachment", R"(["d1","A99"])").has_value());
  EXPECT_TRUE(shell_.Dialogs().History().empty());

  // A closed dialog: "" and nothing written.
  shell_.Dialogs().Push({});
  EXPECT_EQ(call("main.Service.SaveAttachment", args), "");
  const fs::path to = dir_ / "gespeichert.csv";
  shell_.Dialogs().Push({to.string()});
  EXPECT_EQ(call("main.Service.SaveAttachment", args), to.string());
  EXPECT_EQ(read(to), *core_->Attachment("d1", key).value()->Data);
  // Unlike files written through saveAs, a saved attachment is not added to the outputs.
  EXPECT_FALSE(svc_->isOutput(to.string()));
  auto shown = shell_.Dialogs().History();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Kind, "save");
  EXPECT_EQ(shown[0].Options.Name, "stunden.csv");
  EXPECT_EQ(shown[0].Options.Folder, good_.parent_path().string());
  EXPECT_TRUE(shown[0].Options.Filters.empty());
  EXPECT_TRUE(shown[0].Options.CreateFolders);

  // Opening hands a private copy to xdg-open as its one argument.
  core_->TempDir = (dir_ / "kopien").string();
  auto opened = xdgOpenArgs("main.Service.OpenAttachment", args);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "1");
  const std::string& arg = opened[1];
  // The opened path lies below TempDir and keeps the attachment's name. Its bytes equal those of
  // the copy saved before.
  EXPECT_TRUE(arg.starts_with(core_->TempDir + "/")) << arg;
  EXPECT_TRUE(arg.ends_with("/stunden.csv")) << arg;
  EXPECT_EQ(read(arg), read(to));
}

TEST_F(ServiceTest, DataExportIsSavedUnderTheCoresNameWithTheFormatsFilterAndMayBeOpenedAfterwards) {
  ASSERT_TRUE(core_->Open(good_.string()).has_value());
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const std::vector<app::Ref> refs = {{.DocID = "d1"}};
  struct Case {
    const char* format;
    const char* chosen;  // "": the dialog was closed
    const char* written;
    const char* label;
  };
  // The extension rule again, now with the extension taken from the format: "Daten.txt" becomes
  // Daten.txt.csv, "Daten" becomes Daten.json, and "Tabelle.ods" stays. The last row closes the
  // dialog and writes nothing.
  const Case cases[] = {
      {"csv", "Daten.txt", "Daten.txt.csv", "CSV für Excel (*.csv)"},
      {"json", "Daten", "Daten.json", "JSON (*.json)"},
      {"ods", "Tabelle.ods", "Tabelle.ods", "OpenDocument-Tabelle (*.ods)"},
      {"csv", "", "", "CSV für Excel (*.csv)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.chosen);
    shell_.Dialogs().Push(*c.chosen ? std::vector<std::string>{(out / c.chosen).string()} : std::vector<std::string>{});
    json args = json::parse(R"([[{"docId":"d1"}]])");
    // Adds the format as the second argument, giving for example [[{"docId":"d1"}],"csv"].
    args.push_back(c.format);
    auto path = call("main.Service.ExportData", args.dump());
    auto shown = shell_.Dialogs().History().back();
    EXPECT_EQ(shown.Kind, "save");
    // The expected name comes from the same core function instead of a fixed text, so this checks
    // that the service passes it on unchanged.
    EXPECT_EQ(shown.Options.Name, app::ExportName(*core_, {}, refs, c.format));
    EXPECT_TRUE(shown.Options.Name.ends_with(std::string(".") + c.format)) << shown.Options.Name;
    ASSERT_EQ(shown.Options.Filters.size(), 1u);
    EXPECT_EQ(shown.Options.Filters[0].Label, c.label);
    EXPECT_EQ(shown.Options.Filters[0].Pattern, std::string("*.") + c.format);
    if (*c.written == '\0') {
      EXPECT_EQ(path, "");
      continue;
    }
    EXPECT_EQ(path, (out / c.written).string());
    // The data is produced a second time and compared byte by byte, so two exports of the same
    // document in the same format must give identical output.
    auto data = app::ExportData(*core_, {}, refs, c.format);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(read(out / c.written), *data);
  }
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"Daten.json", "Daten.txt.csv", "Tabelle.ods"}));

  // The written file opens through the list of outputs.
  auto args = xdgOpenArgs("main.Service.OpenOutput", json::array({(out / "Daten.txt.csv").string()}).dump());
  EXPECT_EQ(args, (std::vector<std::string>{"1", (out / "Daten.txt.csv").string()}));
}

TEST_F(ServiceTest, RefusedExportsAndCopiesShowNoDialog) {
  ASSERT_TRUE(core_->Open(good_.string()).has_value());
  struct Case {
    const char* name;
    const char* args;
    const char* errorStart;
  };
  // An empty errorStart matches any message, so those rows only require a failure. The d99 row
  // ends in "; " because further text follows the general sentence there.
  const Case cases[] = {
      {"main.Service.ExportData", R"([[{"docId":"d1"}],"xml"])", ""},
      {"main.Service.ExportData", R"([[{"docId":"d99"}],"csv"])", "keiner der Belege ist verfügbar; "},
      {"main.Service.ExportData", R"([[],"csv"])", "keiner der Belege ist verfügbar"},
      {"main.Service.AnonExport", R"([{"docId":"d99"}])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.args);
    auto r = svc_->Call(c.name, c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with(c.errorStart)) << r.error().Message();
  }
  // No answer was queued, so a dialog would have made the call fail as well. Only the empty
  // history shows that the refusal came first.
  EXPECT_TRUE(shell_.Dialogs().History().empty());
}

TEST_F(ServiceTest, TheAnonymisedCopyIsSavedUnderTheSourcesStem) {
  ASSERT_TRUE(core_->Open(good_.string()).has_value());
  const fs::path target = dir_ / "Kopie";
  shell_.Dialogs().Push({target.string()});
  auto path = call("main.Service.AnonExport", R"([{"docId":"d1"}])");
  EXPECT_EQ(path, target.string() + ".xml");
  auto shown = shell_.Dialogs().History();
  ASSERT_EQ(shown.size(), 1u);
  // The stem of Rechnung.xml with a suffix. As with the other exports, the typed "Kopie" then gets
  // its extension from this proposal.
  EXPECT_EQ(shown[0].Options.Name, "Rechnung-anonymisiert.xml");
  ASSERT_EQ(shown[0].Options.Filters.size(), 1u);
  EXPECT_EQ(shown[0].Options.Filters[0].Label, "XML (*.xml)");
  EXPECT_EQ(shown[0].Options.Filters[0].Pattern, "*.xml");
  const std::string copy = read(target.string() + ".xml");
  EXPECT_TRUE(copy.starts_with("<?xml")) << copy.substr(0, 40);
  // The name is searched in its escaped form, as it stands in the XML text. The next check finds
  // it in the source, which proves that the search text is right and that the source was left
  // alone.
  EXPECT_EQ(copy.find("Müller &amp; Söhne"), std::string::npos);
  EXPECT_NE(read(good_).find("Müller &amp; Söhne"), std::string::npos);
  EXPECT_TRUE(svc_->isOutput(target.string() + ".xml"));
}

TEST_F(ServiceTest, DueRowsReachTodaysLocalDatePlusTheDays) {
  using namespace std::chrono;
  // 23:30 UTC is already the next day one hour east.
  core_->Now = [] { return render::ZonedTime{sys_days{2026y / 11 / 7} + 23h + 30min, 3600}; };
  // The local date is 2026-11-08, since 23:30 UTC on the 7th plus 3600 seconds is 00:30 on the
  // 8th. The entries run from one day before that to three days after.
  for (const char* due : {"2026-11-07", "2026-11-08", "2026-11-09", "2026-11-10", "2026-11-11"}) {
    register_::Entry e;
    e.Fingerprint = std::string("fp-") + due;
    e.Kind = "invoice";
    e.Number = std::string("R-") + due;
    e.DueDate = due;
    e.PayStatus = "offen";
    ASSERT_TRUE(core_->Register->Record({}, e).has_value());
  }
  struct Case {
    int days;
    std::vector<std::string> numbers;
  };
  // The limit is today plus days, inclusive, with no lower end: -1 reaches the 7th, 0 the 8th and
  // 2 the 10th. Entries already overdue therefore stay in the list. Counting from the UTC date
  // would lose the last entry of each row.
  const Case cases[] = {
      {-1, {"R-2026-11-07"}},
      {0, {"R-2026-11-07", "R-2026-11-08"}},
      {2, {"R-2026-11-07", "R-2026-11-08", "R-2026-11-09", "R-2026-11-10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    auto due = call("main.Service.RegisterDue", json::array({c.days}).dump());
    std::vector<std::string> got;
    for (const auto& e : due) got.push_back(e["number"].get<std::string>());
    // Comparing vectors also fixes the order, earliest due date first.
    EXPECT_EQ(got, c.numbers);
  }
  // Without a register the call still succeeds and gives an empty list.
  core_->Register.reset();
  EXPECT_EQ(call("main.Service.RegisterDue", "[3]").dump(), "[]");
}

TEST_F(ServiceTest, OnlyFilesTheServiceWroteAreOpened) {
  const fs::path written = dir_ / "Daten.csv";
  shell_.Dialogs().Push({written.string()});
  ASSERT_TRUE(svc_->saveAs("Daten.csv", "CSV", "*.csv", "a;b").has_value());
  // The rows are a file the service only read, two spellings that differ in case, the written file
  // reached through "/./", and an empty path. The third kind names the very same file and is still
  // refused, so the path must match exactly as it was returned.
  for (const std::string& path : {good_.string(), (dir_ / "daten.csv").string(), (dir_ / "DATEN.CSV").string(),
                                  (dir_ / "." / "Daten.csv").string(), std::string()}) {
    SCOPED_TRACE(path);
    auto r = svc_->Call("main.Service.OpenOutput", json::array({path}).dump());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "unbekannte Datei");
  }
  // The same file is accepted once its path is spelled as saveAs reported it, so the refusals
  // above come from the paths and not from opening in general.
  EXPECT_EQ(xdgOpenArgs("main.Service.OpenOutput", json::array({written.string()}).dump()),
            (std::vector<std::string>{"1", written.string()}));
}

}  // namespace
}  // namespace blv::belvaro
