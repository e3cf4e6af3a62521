// The page service's register, batch, mail, upload, settings and data-folder calls with the fake
// shell over the real core, register file and settings store in a temporary data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "applog/applog.h"
#include "base/base64.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "pdfexport/stamp_preview.h"
#include "platform/process.h"
#include "platform/shell_fake.h"
#include "platform/testchild.h"
#include "register/register.h"
#include "render/options.h"
#include "secret/secret.h"
#include "service.h"
#include "service_testing.h"
#include "settings/store.h"
#include "settings/transfer.h"
#include "testsupport/log_capture.h"
#include "testsupport/port_peer.h"
#include "testsupport/scoped_env.h"
#include "testsupport/servers.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// Several tests lean on what this invoice holds: the number RE-2024-0815, a payable amount of
// 10142 and three lines.
const fs::path kRich = fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml";

// The fake shell that also lets a test act on an event as it is sent, and wait for one.
class EventShell : public platform::FakeShell {
 public:
  // OnEmit runs first, on the sending thread and without mu_ held, so it may call back into the
  // service or read the events. The event it is told about is not yet in the recorded list at that
  // moment.
  void Emit(std::string_view event, std::string_view payload) override {
    if (OnEmit) OnEmit(event, payload);
    FakeShell::Emit(event, payload);
    // The event is recorded before the lock is taken. A waiter holds mu_ from checking its
    // condition until it sleeps, so the notice cannot fall between the two and be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  // The payloads of the named event once pred holds for them (at most 60 s).
  std::vector<ordered_json> WaitFor(std::string_view name, const std::function<bool(const std::vector<ordered_json>&)>& pred) {
    std::vector<ordered_json> got;
    std::unique_lock lock(mu_);
    // The list is fetched anew at each check, the first one before any waiting. After a timeout
    // the caller therefore still gets what has arrived, and its own assertions show what is
    // absent.
    cv_.wait_for(lock, 60s, [&] {
      got = Payloads(name);
      return pred(got);
    });
    return got;
  }
  // Gives the payloads in the order they were recorded. Parsing as ordered_json keeps the order of
  // the keys, which the upload test checks.
  std::vector<ordered_json> Payloads(std::string_view name) const {
    std::vector<ordered_json> out;
    for (const auto& e : Events()) {
      if (e.Name == name) out.push_back(ordered_json::parse(e.Payload));
    }
    return out;
  }
  // No lock guards this. Set it before the batch starts and clear it only after the final event
  // has come through WaitFor, when the sender is past the call.
  std::function<void(std::string_view, std::string_view)> OnEmit;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// Only the last event counts, and an empty list is not finished.
bool finished(const std::vector<ordered_json>& events) {
  return !events.empty() && events.back()["finished"].get<bool>();
}

class RegisterCalls : public testing::ServiceFixture<EventShell> {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("/tmp/blv-regcalls-XXXXXX");
    // Both variables must be set before startService, so that the service resolves its data and
    // settings folders inside the temporary folder and not in the home of the person running the
    // tests.
    data_.emplace("BLV_DATA", dir_.string());
    config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
    fs::create_directories(dir_ / "in");
    good_ = dir_ / "in" / "Rechnung.xml";
    fs::copy_file(kRich, good_);
    startService(dir_ / "settings.json");
    // A fatal assertion inside startService only leaves that function, so SetUp has to stop here
    // itself.
    if (HasFatalFailure()) return;
    // Attached after the start, so the captured text holds none of the service's start-up
    // messages.
    log_ = std::make_shared<testsupport::LogCapture>();
    applog::SetOutput(log_);
  }
  void TearDown() override {
    applog::SetOutput(nullptr);
    // Shutdown joins a batch that may still be running, while the shell it sends to is alive. svc_
    // is null when the start failed.
    if (svc_) svc_->Shutdown();
    ServiceFixture::TearDown();
  }

  // Takes the arguments as the text of a JSON array. A failed call marks the test as failed but
  // lets it go on with a null value, so later lines that read the result may fail as well.
  ordered_json call(const std::string& name, const std::string& args) {
    auto r = svc_->Call("main.Service." + name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().Message());
    return r ? ordered_json::parse(*r) : ordered_json();
  }
  // The counterpart of call: it returns the error text and marks the test as failed when the call
  // succeeds. It gives "" in that case, so a comparison with a message fails too.
  std::string failure(const std::string& name, const std::string& args) {
    auto r = svc_->Call("main.Service." + name, args);
    EXPECT_FALSE(r.has_value()) << name << " gave " << (r ? *r : "");
    return r ? std::string() : r.error().Message();
  }
  // Reads the file as raw bytes. A file that cannot be opened gives "".
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The fingerprint is made from the number, so two entries with different numbers count as
  // different documents. ASSERT_TRUE needs a function returning void and leaves only this helper,
  // not the test.
  void record(const std::string& number, const std::string& seller) {
    register_::Entry e;
    e.Fingerprint = "fp-" + number;
    e.Kind = "invoice";
    e.Number = number;
    e.Seller = seller;
    e.IssueDate = "2026-11-02";
    ASSERT_TRUE(core_->Register->Record({}, e).has_value());
  }
  fs::path good_;
  // Optional because the values depend on the temporary folder, which exists only once SetUp runs.
  std::optional<testsupport::ScopedEnv> data_, config_;
  std::shared_ptr<testsupport::LogCapture> log_;
};

// Settings.

TEST_F(RegisterCalls, ExportedSettingsHoldNoPasswordAndMayBeOpened) {
  auto sealed = secret::Seal("Geheim-1");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  ASSERT_TRUE(store_->Update([&](settings::Settings& s) {
    s.Mail.SMTP.Host = "mail.example.com";
    s.Mail.SMTP.User = "kasse";
    // The store holds the sealed form, so the test can look for both the sealed and the plain text
    // in the export.
    s.Mail.SMTP.Password = *sealed;
  }));
  // The page gets this mask in place of the password. The mail and upload tests send the same
  // eight asterisks back to mean "use the stored one".
  EXPECT_EQ(call("GetSettings", "[]")["mail"]["smtp"]["password"], "********");

  const fs::path chosen = dir_ / "Export";
  // Dialog answers are queued: each Push is the answer to the next dialog, and an empty list
  // stands for a dialog that was closed.
  shell_.Dialogs().Push({chosen.string()});
  const std::string path = call("SettingsExport", "[]").get<std::string>();
  // The name chosen has no extension, so ".json" is added and the call returns the path really
  // written.
  EXPECT_EQ(path, chosen.string() + ".json");
  const auto shown = shell_.Dialogs().History().back().Options;
  EXPECT_EQ(shown.Name, "Belvaro-Einstellungen.json");
  ASSERT_EQ(shown.Filters.size(), 1u);
  EXPECT_EQ(shown.Filters[0].Pattern, "*.json");
  const std::string text = read(path);
  EXPECT_NE(text.find("mail.example.com"), std::string::npos);
  EXPECT_EQ(text.find(*sealed), std::string::npos);
  EXPECT_EQ(text.find("Geheim-1"), std::string::npos);
  // Writing the export also registers its path as an output of the service, which is what lets the
  // page open it.
  EXPECT_TRUE(svc_->isOutput(path));
}

TEST_F(RegisterCalls, ImportingSettingsSavesThemLogsThePathAndAClosedDialogGivesNull) {
  shell_.Dialogs().Push({});
  // A closed dialog is no error: the call succeeds and gives JSON null.
  EXPECT_EQ(call("SettingsImport", "[]"), ordered_json());

  settings::Settings other = settings::Defaults();
  other.Theme = "dark";
  const fs::path file = dir_ / "einstellungen.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the import reads it.
  std::ofstream(file) << settings::Export(other);
  shell_.Dialogs().Push({file.string()});
  auto got = call("SettingsImport", "[]");
  EXPECT_EQ(got["settings"]["theme"], "dark");
  EXPECT_EQ(got["leftOut"], ordered_json::array());
  EXPECT_EQ(shell_.Dialogs().History().back().Options.Title, "Einstellungen importieren");
  // Read back from the file, since the returned settings alone would not show that they were
  // saved.
  EXPECT_EQ(settings::Decode(read(dir_ / "settings.json"))->Theme, "dark");
  EXPECT_NE(log_->Text().find("Einstellungen importiert aus " + file.string()), std::string::npos);

  // A program named by the file is not taken; the page and the log learn which setting stayed.
  other.Mail.Thunderbird = (dir_ / "fremd" / "thunderbird").string();
  std::ofstream(file, std::ios::trunc) << settings::Export(other);
  shell_.Dialogs().Push({file.string()});
  got = call("SettingsImport", "[]");
  // The page is given the label a user knows, while the log names the setting by its key,
  // mail.thunderbird. The rest of the file is still imported.
  EXPECT_EQ(got["leftOut"], ordered_json::array({"Pfad zu Thunderbird"}));
  EXPECT_EQ(got["settings"]["mail"]["thunderbird"], "");
  EXPECT_EQ(settings::Decode(read(dir_ / "settings.json"))->Mail.Thunderbird, "");
  EXPECT_NE(log_->Text().find("nicht übernommen: mail.thunderbird"), std::string::npos);

  // A file that is no transfer file changes nothing.
  std::ofstream(file, std::ios::trunc) << R"({"belvaro": "anderes", "format": 5, "settings": {}})";
  shell_.Dialogs().Push({file.string()});
  EXPECT_EQ(failure("SettingsImport", "[]"), "die Datei ist keine Einstellungs-Datei von Belvaro");
  // The theme is still the one from the imports before, so the refused file has neither replaced
  // nor reset it.
  EXPECT_EQ(call("GetSettings", "[]")["theme"], "dark");
}

// The size limits hold for the size the file system reports and for the bytes that arrive.
TEST_F(RegisterCalls, OversizedSettingsFilesAndLogosAreRefused) {
  const fs::path big = dir_ / "gross.json";
  { std::ofstream(big) << "x"; }
  fs::resize_file(big, 5'000'000);  // sparse: the refusal comes from the size, before reading
  const fs::path bigLogo = dir_ / "gross.png";
  { std::ofstream(bigLogo) << "x"; }
  // One byte more than 20 MiB (20 * 1,048,576 = 20,971,520).
  fs::resize_file(bigLogo, 20'971'521);
  shell_.Dialogs().Push({big.string()});
  EXPECT_EQ(failure("SettingsImport", "[]"), "die Datei ist zu groß für eine Einstellungs-Datei");
  shell_.Dialogs().Push({bigLogo.string()});
  EXPECT_EQ(failure("StampLogo", "[]"), "Das Bild ist zu groß.");

  // A pipe reports no size; what comes through it is cut after the limit plus one byte.
  const fs::path pipe = dir_ / "rohr.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ::signal(SIGPIPE, SIG_IGN);
  // Opening a pipe for writing blocks until someone opens it for reading, so the writer needs its
  // own thread; on the test's thread it would wait for an import that has not begun.
  std::thread writer([&] {
    std::ofstream out(pipe, std::ios::binary);
    std::string chunk(1 << 20, ' ');
    // Offers up to 6 MiB. Once the import has stopped reading and closed its end, a write fails
    // instead of ending the process, because SIGPIPE is ignored, and the loop stops at the failed
    // stream.
    for (int i = 0; i < 6 && out; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  });
  shell_.Dialogs().Push({pipe.string()});
  EXPECT_EQ(failure("SettingsImport", "[]"), "die Datei ist zu groß für eine Einstellungs-Datei");
  // This returns only once the import has opened the pipe; otherwise the writer would still be
  // waiting in its open.
  writer.join();
}

// The store keeps a record it could not write; the call fails and the watcher stays as it was.
TEST_F(RegisterCalls, AnImportTheStoreCannotWriteFailsButStaysCurrent) {
  // The path must still be free here: the fixture has named settings.json as the store's file, but
  // nothing has been saved to it yet.
  fs::create_directories(dir_ / "settings.json");  // renaming onto a folder fails, also for root
  settings::Settings other = settings::Defaults();
  other.Theme = "dark";
  const fs::path file = dir_ / "einstellungen.json";
  std::ofstream(file) << settings::Export(other);
  shell_.Dialogs().Push({file.string()});
  EXPECT_NE(failure("SettingsImport", "[]"), "");
  // The imported theme is current in memory although the file was not written.
  EXPECT_EQ(call("GetSettings", "[]")["theme"], "dark");
  // The success line belongs to an import that was saved, so it must not appear.
  EXPECT_EQ(log_->Text().find("Einstellungen importiert"), std::string::npos);
}

TEST_F(RegisterCalls, StampPreviewsTakeTheKindFromTheKey) {
  ASSERT_TRUE(store_->Update([](settings::Settings& s) { s.ColorPrint = true; }));
  const render::Stamp stamp = render::StampTemplate("invoice");
  struct Case {
    std::string key;
    model::Kind kind;
  };
  // "despatch" and "quotation" have a document kind of their own. "invoice", "credit" and the
  // empty key are all drawn as an invoice.
  const Case cases[] = {{"despatch", model::Kind::DespatchAdvice},
                        {"quotation", model::Kind::Quotation},
                        {"invoice", model::Kind::Invoice},
                        {"credit", model::Kind::Invoice},
                        {"", model::Kind::Invoice}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The expected picture comes from the renderer called directly with the kind from the table,
    // so the comparison of the encoded bytes shows which kind the service took from the key.
    auto want = pdfexport::StampPreview(stamp, c.kind, 144, store_->Get().DocLanguage(), true);
    ASSERT_TRUE(want.has_value()) << want.error().Message();
    EXPECT_EQ(call("StampPreview", json::array({ordered_json(stamp), c.key}).dump()),
              "data:image/png;base64," + EncodeBase64(*want));
  }
  EXPECT_EQ(call("StampTemplate", R"(["quotation"])"), ordered_json(render::StampTemplate("quotation")));
}

TEST_F(RegisterCalls, ALogoBecomesAPNGDataAddressAndAClosedDialogGivesNothing) {
  shell_.Dialogs().Push({});
  // Unlike the settings import, which gives null, a closed logo dialog gives an empty text.
  EXPECT_EQ(call("StampLogo", "[]"), "");
  const fs::path bad = dir_ / "kein-bild.png";
  std::ofstream(bad) << "kein Bild";
  shell_.Dialogs().Push({bad.string()});
  // The name ends in .png, so it is the content that decides whether the file is taken.
  EXPECT_EQ(failure("StampLogo", "[]"), "Das Bild lässt sich nicht lesen (PNG, JPEG oder GIF).");
  const auto shown = shell_.Dialogs().History().back().Options;
  EXPECT_EQ(shown.Title, "Logo für den Prüfstempel");
  EXPECT_EQ(shown.Filters.at(0).Pattern, "*.png;*.jpg;*.jpeg;*.gif");
  shell_.Dialogs().Push({(fs::path(BLV_TESTDATA_DIR) / "images" / "fuzz-seeds" / "rgba.png").string()});
  EXPECT_TRUE(call("StampLogo", "[]").get<std::string>().starts_with("data:image/png;base64,"));
}

TEST_F(RegisterCalls, StorageHelpDataFolderAndBackups) {
  auto help = call("StorageHelp", "[]");
  // Both counts are exact: adding or removing a placeholder or preset means changing them here.
  EXPECT_EQ(help["placeholders"].size(), 18u);
  EXPECT_EQ(help["presets"].size(), 13u);
  EXPECT_TRUE(help["presets"][0].contains("label"));
  EXPECT_TRUE(help["presets"][0].contains("template"));

  auto dd = call("DataDir", "[]");
  EXPECT_EQ(dd["dir"], datadir::Dir());
  EXPECT_EQ(dd["source"], datadir::Source());

  const std::string backups = datadir::Dir() + "/Sicherung";
  // Removed first, so the folder checked below must have been made by the call itself.
  fs::remove_all(backups);
  EXPECT_EQ(xdgOpenArgs([&] { call("OpenBackups", "[]"); }), (std::vector<std::string>{"1", backups}));
  struct stat st;
  ASSERT_EQ(::stat(backups.c_str(), &st), 0);
  // Only the permission bits are compared. The folder is to be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  shell_.Dialogs().Push({});
  EXPECT_EQ(call("ChooseFolder", json::array({"Ordner", "/tmp"}).dump()), "");
  const auto shown = shell_.Dialogs().History().back();
  EXPECT_EQ(shown.Kind, "folder");
  EXPECT_EQ(shown.Options.Title, "Ordner");
  EXPECT_EQ(shown.Options.Folder, "/tmp");
  EXPECT_TRUE(shown.Options.CreateFolders);

  // The preview works on the settings passed in with the call, so the page can show the effect of
  // changes that are not saved yet. The store is left alone.
  ordered_json draft = settings::ToJSON(settings::Defaults());
  draft["pdfBaseDir"] = (dir_ / "pdf").string();
  EXPECT_TRUE(call("PreviewTarget", json::array({"", draft}).dump()).get<std::string>().starts_with((dir_ / "pdf").string()));
  // A third argument, the batch's first source, places the sample there when no base folder is set.
  draft["pdfBaseDir"] = "";
  draft["pdfSubdirs"] = "";
  // rfind with position 0 matches only at the start, so the result 0 means that the path begins
  // with the source's folder.
  EXPECT_EQ(call("PreviewTarget", json::array({"", draft, "/post/eingang/re-1.xml"}).dump()).get<std::string>().rfind("/post/eingang/", 0),
            0u);
  // One argument too many is refused. The message counts the two required arguments; the optional
  // third is not part of that number.
  EXPECT_NE(failure("PreviewTarget", json::array({"", draft, "/a.xml", 1}).dump()).find("erwartet 2 Argument(e), erhalten 4"),
            std::string::npos);
}

// Register.

TEST_F(RegisterCalls, RegisterRowsAreSearchedDeletedAndCleared) {
  record("R-1", "Muster GmbH");
  record("R-2", "Beispiel AG");
  // The text is found in the seller's name here, not in the number.
  auto found = call("RegisterSearch", R"([{"text": "Muster"}])");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["number"], "R-1");
  EXPECT_EQ(call("RegisterRecent", "[1]").size(), 1u);
  call("RegisterDelete", json::array({found[0]["id"]}).dump());
  // An empty query sets no condition, so it counts the rows that are left: one after the delete,
  // none after the clear.
  EXPECT_EQ(call("RegisterSearch", "[{}]").size(), 1u);
  call("RegisterClear", "[]");
  EXPECT_EQ(call("RegisterSearch", "[{}]").size(), 0u);
}

TEST_F(RegisterCalls, WithoutARegisterOnlyTheStartPageListsAnswer) {
  // Taken away after the start, so the calls must look at the core's register each time and cope
  // with its absence.
  core_->Register.reset();
  EXPECT_EQ(call("RegisterRecent", "[10]").dump(), "[]");
  EXPECT_EQ(call("RegisterDue", "[3]").dump(), "[]");
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"RegisterSearch", "[{}]"}, {"RegisterDelete", "[1]"}, {"RegisterClear", "[]"},
           {"RegisterExport", R"([{}, "csv"])"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure(name, args), "das Rechnungsbuch ist nicht verfügbar");
  }
  // The export checks for the register before it asks for a file name, so nobody picks a name for
  // a list that cannot be written.
  EXPECT_TRUE(shell_.Dialogs().History().empty());
}

TEST_F(RegisterCalls, TheRegisterExportIsWrittenWholeUnderTheNameChosen) {
  using namespace std::chrono;
  // 23:30 UTC with an offset of 3600 seconds is 00:30 on the next day. The proposed name must
  // therefore carry 2026-11-08, the local date, and not the 7th.
  core_->Now = [] { return render::ZonedTime{sys_days{2026y / 11 / 7} + 23h + 30min, 3600}; };
  record("R-1", "Muster GmbH");
  struct Case {
    std::string format, chosen, want, label;
  };
  // The "xlsx" format is written as CSV. A foreign extension is kept and the right one added,
  // giving "Daten.txt.csv", while "Buch.ODS" already counts as .ods because case is ignored.
  const Case cases[] = {
      {"xlsx", "Liste", "Liste.csv", "CSV für Excel (*.csv)"},
      {"csv", "Daten.txt", "Daten.txt.csv", "CSV für Excel (*.csv)"},
      {"ods", "Buch.ODS", "Buch.ODS", "OpenDocument-Tabelle (*.ods)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    shell_.Dialogs().Push({(dir_ / c.chosen).string()});
    EXPECT_EQ(call("RegisterExport", json::array({json::object(), c.format}).dump()), (dir_ / c.want).string());
    const auto shown = shell_.Dialogs().History().back().Options;
    const std::string ext = c.format == "ods" ? ".ods" : ".csv";
    EXPECT_EQ(shown.Name, "Rechnungsbuch 2026-11-08" + ext);
    EXPECT_EQ(shown.Filters.at(0).Label, c.label);
    EXPECT_EQ(shown.Filters.at(0).Pattern, "*" + ext);
    const std::string text = read(dir_ / c.want);
    if (c.format == "ods") {
      // An ODS file is a ZIP archive, which starts with "PK". Its content is packed, so the
      // seller's name cannot be looked for in the bytes.
      EXPECT_TRUE(text.starts_with("PK"));
    } else {
      EXPECT_NE(text.find("Muster GmbH"), std::string::npos);
    }
  }
  // An existing "Daten.txt.csv" the dialog never confirmed is kept; the list takes a free name.
  const std::string before = read(dir_ / "Daten.txt.csv");
  std::ofstream(dir_ / "Daten.txt.csv", std::ios::trunc) << "alt";
  shell_.Dialogs().Push({(dir_ / "Daten.txt").string()});
  const std::string path = call("RegisterExport", R"([{}, "csv"])").get<std::string>();
  EXPECT_NE(path, (dir_ / "Daten.txt.csv").string());
  EXPECT_EQ(read(dir_ / "Daten.txt.csv"), "alt");
  // The register and the clock have not changed since the first CSV export, so the list under its
  // new name must match that one byte for byte.
  EXPECT_EQ(read(path), before);
  // A closed dialog writes nothing.
  shell_.Dialogs().Push({});
  EXPECT_EQ(call("RegisterExport", R"([{}, "csv"])"), "");
}

// Batch runs.

class BatchCalls : public RegisterCalls {
 protected:
  void SetUp() override {
    RegisterCalls::SetUp();
    ASSERT_TRUE(store_->Update([&](settings::Settings& s) {
      s.PDFEngine = "builtin";
      s.PDFBaseDir = (dir_ / "pdf").string();
    }));
    // With the copy made by the base fixture, the "in" folder now holds three documents, the total
    // that the batch tests expect.
    for (const char* name : {"b.xml", "c.xml"}) fs::copy_file(kRich, dir_ / "in" / name);
  }
  // Starts a batch of the paths; the call's error text, "" when it started.
  std::string start(const std::vector<std::string>& paths, bool noPdf = true, bool combined = false) {
    // The request is a single object in the argument array. Without other flags the batch makes no
    // PDFs, which keeps the tests that only look at the events quick.
    auto r = svc_->Call("main.Service.BatchStart",
                        json::array({{{"paths", paths}, {"noPdf", noPdf}, {"combined", combined}}}).dump());
    return r ? std::string() : r.error().Message();
  }
  // The shell keeps the events of earlier batches, so finals counts from the start of the test: a
  // second batch is waited for with 2. The returned list holds the events of both.
  std::vector<ordered_json> waitFinal(std::size_t finals = 1) {
    return shell_.WaitFor("ovn:batch", [&](const std::vector<ordered_json>& evs) {
      std::size_t n = 0;
      for (const auto& e : evs) n += e["finished"].get<bool>();
      return n >= finals;
    });
  }
};

TEST_F(BatchCalls, OneBatchAtATimeAndTheNextRightAfterTheFinalEvent) {
  // The "-" marks that the second start has not been tried yet, so only the first event triggers
  // it.
  std::string second = "-";
  shell_.OnEmit = [&](std::string_view name, std::string_view) {
    // This runs inside the first batch's own event, so that batch is certain to be still running.
    // Starting the second one from the test's thread would be a race.
    if (name == "ovn:batch" && second == "-") second = start({good_.string()});
  };
  EXPECT_EQ(start({good_.string()}), "");
  auto events = waitFinal();
  ASSERT_TRUE(finished(events));
  EXPECT_EQ(second, "es läuft bereits ein Stapel");
  shell_.OnEmit = nullptr;
  // Started as soon as the final event has been seen, so the batch must have given up its place
  // before that event goes out.
  EXPECT_EQ(start({good_.string()}), "");
  ASSERT_EQ(waitFinal(2).size() > events.size(), true);
}

TEST_F(BatchCalls, AOneFileBatchWithinTheSpacingSendsTheFirstProgressAndTheResult) {
  const auto t0 = std::chrono::steady_clock::now();
  // The clock stands still, so any progress after the first event falls within the minimum spacing
  // and is held back. The final event is sent regardless, which makes exactly two.
  svc_->BatchClock = [t0] { return t0; };
  EXPECT_EQ(start({good_.string()}), "");
  auto events = waitFinal();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0]["finished"].get<bool>());
  EXPECT_EQ(events[0]["total"], 1);
  EXPECT_TRUE(events[1]["finished"].get<bool>());
  EXPECT_EQ(events[1]["ok"], 1);
}

// Cancelled by the user or by the time limit, the batch stops before its next file and the final
// event still comes.
TEST_F(BatchCalls, ACancelAndTheTimeLimitBothEndTheBatchCancelled) {
  const std::vector<std::string> files = {(dir_ / "in").string()};
  // Idle, a cancel does nothing: the next batch runs through.
  call("BatchCancel", "[]");
  EXPECT_EQ(start(files), "");
  auto whole = waitFinal();
  EXPECT_FALSE(whole.back()["cancelled"].get<bool>());
  // The folder stands for its three documents.
  EXPECT_EQ(whole.back()["done"], 3);

  struct Case {
    std::string name;
    std::chrono::steady_clock::duration limit;
    bool cancel;
  };
  const Case cases[] = {{"cancel", app::kBatchTimeLimit, true}, {"time limit", 1ms, false}};
  // The uncancelled run above has already sent one final event.
  std::size_t finals = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc_->BatchTimeLimit = c.limit;
    bool first = true;
    shell_.OnEmit = [&](std::string_view name, std::string_view) {
      // Acts on the first batch event only, so the final event passes through without another
      // cancel or sleep.
      if (name != "ovn:batch" || !first) return;
      first = false;
      if (c.cancel) {
        // Called on the batch's own thread, so a cancel may only ask the batch to stop; waiting
        // for its end here would never return.
        svc_->BatchCancel();
      } else {
        std::this_thread::sleep_for(300ms);  // the limit passes meanwhile
      }
    };
    EXPECT_EQ(start(files), "");
    auto events = waitFinal(++finals);
    shell_.OnEmit = nullptr;
    EXPECT_TRUE(events.back()["cancelled"].get<bool>());
    // The first event comes before any file is done and the batch checks for a stop before each
    // file. None of the three is processed, though the total still names them.
    EXPECT_EQ(events.back()["done"], 0);
    EXPECT_EQ(events.back()["total"], 3);
  }
}

// A batch that cannot even collect its files still ends with its final event.
TEST_F(BatchCalls, AFailedBatchStillSendsItsFinalEvent) {
  // The start itself succeeds, because the paths are looked up within the batch. The error arrives
  // in the final event's "error" field.
  EXPECT_EQ(start({(dir_ / "fehlt").string()}), "");
  auto last = waitFinal().back();
  EXPECT_NE(last["error"].get<std::string>(), "");
  // The failed batch has freed its place, so another one may start.
  EXPECT_EQ(start({good_.string()}), "");
  // Waits for the second batch as well, so it does not run on into the end of the test.
  waitFinal(2);
}

TEST_F(BatchCalls, TheBatchsPDFsMayBeOpenedByTheirExactPath) {
  // PDFs are switched on here, and so is the combined one, so the final event names one PDF per
  // document and one for the whole batch.
  EXPECT_EQ(start({good_.string(), (dir_ / "in" / "b.xml").string()}, false, true), "");
  auto last = waitFinal().back();
  ASSERT_EQ(last["items"].size(), 2u);
  const std::string pdf = last["items"][0]["pdf"].get<std::string>();
  const std::string combined = last["combined"].get<std::string>();
  ASSERT_FALSE(pdf.empty()) << last.dump();
  ASSERT_FALSE(combined.empty()) << last.dump();
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_EQ(xdgOpenArgs([&] { call("OpenOutput", json::array({pdf}).dump()); }), (std::vector<std::string>{"1", pdf}));
  EXPECT_TRUE(svc_->isOutput(combined));
  std::string upper = pdf;
  // The same path with its ending in capitals, and a PDF in the same folder that the batch never
  // made, are both refused. Neither the folder nor the extension is enough; the path must match
  // one that was recorded.
  upper.replace(upper.size() - 4, 4, ".PDF");
  for (const std::string& other : {upper, (dir_ / "pdf" / "nie.pdf").string()}) {
    EXPECT_EQ(failure("OpenOutput", json::array({other}).dump()), "unbekannte Datei");
  }
}

TEST_F(BatchCalls, ShutdownEndsAndJoinsTheRunningBatch) {
  EXPECT_EQ(start({(dir_ / "in").string()}), "");
  svc_->Shutdown();
  // Joined: the final event has been sent; no batch starts any more.
  EXPECT_TRUE(finished(shell_.Payloads("ovn:batch")));
  // After a shutdown the place stays taken, so the answer is the same as for a running batch.
  // TearDown calls Shutdown once more, which must therefore be harmless.
  EXPECT_EQ(start({good_.string()}), "es läuft bereits ein Stapel");
}

TEST_F(BatchCalls, BatchFilesAreChosenAndCounted) {
  // The dialog opens in the folder used last, which is taken from the settings.
  ASSERT_TRUE(store_->Update([&](settings::Settings& s) { s.LastDir = (dir_ / "in").string(); }));
  shell_.Dialogs().Push({});
  EXPECT_EQ(call("BatchChooseFiles", "[]").dump(), "[]");
  const auto shown = shell_.Dialogs().History().back().Options;
  EXPECT_EQ(shown.Title, "Belege für den Stapel wählen");
  EXPECT_EQ(shown.Folder, (dir_ / "in").string());
  EXPECT_TRUE(shown.Multiple);
  EXPECT_EQ(shown.Filters.at(0).Pattern, "*.xml;*.pdf;*.zip;*.eml;*.msg");
  // The arguments are a list of paths and a flag. The one folder counts as the three documents in
  // it.
  EXPECT_EQ(call("BatchCount", json::array({{(dir_ / "in").string()}, false}).dump()), 3);
  // Counting looks at the paths at once and fails in the call itself, unlike BatchStart, which
  // reports a missing path through its final event.
  EXPECT_NE(failure("BatchCount", json::array({{(dir_ / "fehlt").string()}, false}).dump()), "");
}

// Mail and upload.

TEST_F(RegisterCalls, TheMailClientsAddOnIsFoundInTheInstallTree) {
  const fs::path tree = dir_ / "opt";
  // No program exists at this path. The add-on is looked for relative to it, so a made-up install
  // tree is enough.
  const std::string exe = (tree / "bin" / "belvaro").string();
  fs::create_directories(tree / "bin");
  EXPECT_EQ(Service::AddonFile(exe).error().Message(),
            "Die Add-on-Datei wurde nicht gefunden. Bitte Belvaro mit dem Thunderbird-Add-on installieren (Ordner "
            "„share/belvaro/thunderbird“).");
  const fs::path shared = tree / "share" / "belvaro" / "thunderbird" / "belvaro-thunderbird.xpi";
  fs::create_directories(shared.parent_path());
  std::ofstream(shared) << "xpi";
  // From <tree>/bin/belvaro the search goes up one level and down into share/belvaro/thunderbird.
  EXPECT_EQ(Service::AddonFile(exe), shared.string());
  const fs::path beside = tree / "bin" / "thunderbird" / "belvaro-thunderbird.xpi";
  fs::create_directories(beside.parent_path());
  std::ofstream(beside) << "xpi";
  // Both files exist now, and the one next to the program wins over the one under share.
  EXPECT_EQ(Service::AddonFile(exe), beside.string());
  // The test program's own installation has none.
  EXPECT_EQ(failure("ThunderbirdAddon", "[]"), Service::AddonFile("/nirgends/bin/belvaro").error().Message());

  const fs::path fake = dir_ / "thunderbird";
  // An executable script is enough to be accepted as the program; it is made executable below,
  // before the call.
  std::ofstream(fake) << "#!/bin/sh\n";
  ::chmod(fake.c_str(), 0755);
  EXPECT_EQ(call("ThunderbirdFind", json::array({fake.string()}).dump()), fake.string());
}

class MailCalls : public RegisterCalls {
 protected:
  void SetUp() override {
    RegisterCalls::SetUp();
    fs::create_directories(dir_ / "ca");
    std::string err = testsupport::TestCA::Make(dir_ / "ca", ca_);
    if (err.empty()) err = ca_.Issue(dir_ / "ca", "loopback", "IP:127.0.0.1");
    ASSERT_EQ(err, "");
    // Must be in place before the first connection, so that the STARTTLS handshake accepts the
    // certificate made above.
    trust_.emplace(ca_.ca);
    fs::create_directories(dir_ / "smtp");
    peer_ = std::make_unique<testsupport::Peer>(std::vector<std::string>{
        "/usr/bin/python3", std::string(BLV_SOURCE_DIR) + "/src/mail/testpeer/smtp_peer.py", "--mode", "starttls",
        "--cert", (dir_ / "ca" / "loopback.crt").string(), "--key", (dir_ / "ca" / "loopback.key").string(), "--user",
        "kasse", "--password", "Geheim-1", "--out", (dir_ / "smtp").string()});
    // Port 0 means the peer did not come up. Skipping in SetUp also keeps the test body from
    // running.
    if (peer_->Port() == 0) GTEST_SKIP() << "the aiosmtpd peer cannot start (python3-aiosmtpd, scripts/install-deps.sh)";
  }
  // The mail settings as the page's dialog sends them, pointing at the running peer. The password
  // is left out, since each test sets its own.
  settings::Mail dialog() {
    settings::Mail m;
    m.Method = "smtp";
    m.SMTP.Host = "127.0.0.1";
    m.SMTP.Port = peer_->Port();
    m.SMTP.Security = "starttls";
    m.SMTP.User = "kasse";
    m.SMTP.From = "buchhaltung@muster.example";
    return m;
  }
  // The logins of the messages the peer received, in order ("" for none).
  std::vector<std::string> logins() {
    std::vector<std::string> out;
    // The peer numbers its messages from 1, so the first missing number ends the list.
    for (int i = 1; fs::exists(dir_ / "smtp" / ("msg-" + std::to_string(i) + ".json")); ++i) {
      auto j = json::parse(read(dir_ / "smtp" / ("msg-" + std::to_string(i) + ".json")));
      // "login" is an array for a message sent after a login; its second entry is the one compared
      // with the user name.
      out.push_back(j["login"].is_array() ? j["login"][1].get<std::string>() : "");
    }
    return out;
  }

  testsupport::TestCA ca_;
  std::optional<testsupport::TrustFile> trust_;
  std::unique_ptr<testsupport::Peer> peer_;
};

TEST_F(MailCalls, TheTestMailUsesTheStoredPasswordOnlyForTheStoredLogin) {
  const std::string changed = "Server oder Benutzer geändert – bitte das Kennwort neu eingeben";
  struct Case {
    std::string name;
    bool stored;      // the password is stored for the dialog's server
    std::string typed;
    std::string host;
    std::string error;  // the start of the error, "" for a message received
    std::string login;  // the login the peer saw
  };
  // The empty password reaches the server, which refuses it.
  const Case cases[] = {
      {"mask with nothing stored", false, "********", "127.0.0.1", "Anmeldung am SMTP-Server fehlgeschlagen: 535", ""},
      {"mask for the stored login", true, "********", "127.0.0.1", "", "kasse"},
      {"mask after the server changed", true, "********", "localhost", changed, ""},
      {"typed password", false, "Geheim-1", "127.0.0.1", "", "kasse"},
  };
  // The logins expected so far. The peer keeps its messages across the cases, so this list grows:
  // one "kasse" after the second case, still one after the third, two after the fourth.
  std::vector<std::string> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sealed = c.stored ? secret::Seal("Geheim-1") : Result<std::string>(std::string());
    ASSERT_TRUE(sealed.has_value());
    ASSERT_TRUE(store_->Update([&](settings::Settings& s) {
      // The stored host is the same in each case. Only the dialog's host differs, which is what
      // makes the mask invalid in the third one.
      s.Mail = dialog();
      s.Mail.SMTP.Password = *sealed;
    }));
    settings::Mail m = dialog();
    m.SMTP.Host = c.host;
    m.SMTP.Password = c.typed;
    // A mail part has no conversion of its own here, so it is put into a whole settings record and
    // the "mail" part is taken out of the JSON.
    ordered_json mj = settings::ToJSON([&] {
      settings::Settings s;
      s.Mail = m;
      return s;
    }())["mail"];
    auto r = svc_->Call("main.Service.MailTest", json::array({mj, "pruefer@muster.example"}).dump());
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      want.push_back(c.login);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
    }
    // Checked for the refused cases too: no message may have reached the peer.
    EXPECT_EQ(logins(), want);
  }
}

TEST_F(MailCalls, SendingLogsItsOutcome) {
  auto opened = call("OpenPaths", json::array({{good_.string()}}).dump());
  const std::string id = opened["docs"][0]["id"].get<std::string>();
  auto sealed = secret::Seal("Geheim-1");
  ASSERT_TRUE(store_->Update([&](settings::Settings& s) {
    s.Mail = dialog();
    s.Mail.SMTP.Password = *sealed;
    s.Mail.To = "kunde@beispiel.example";
    s.Mail.Attach = "original";
    s.Mail.Subject = "{Nummer}";
    s.Mail.Body = "Anbei";
  }));
  const ordered_json req = {{"refs", {{{"docId", id}}}}};
  // Preparing first shows that the settings and the document are complete, so a failure of the
  // send below lies in the sending.
  auto preview = call("MailPrepare", json::array({req}).dump());
  EXPECT_TRUE(preview["ready"].get<bool>()) << preview.dump();
  auto sent = call("MailSend", json::array({req}).dump());
  EXPECT_EQ(sent["sent"], 1);
  // A password that was stored sealed also serves a real send, not only the test mail.
  EXPECT_NE(log_->Text().find("E-Mail-Versand: 1 gesendet"), std::string::npos) << log_->Text();
  EXPECT_EQ(logins(), std::vector<std::string>{"kasse"});

  // Without a host the sending fails as a whole. The page gets the error and the log gets its own
  // line.
  ASSERT_TRUE(store_->Update([&](settings::Settings& s) { s.Mail.SMTP.Host = ""; }));
  EXPECT_NE(failure("MailSend", json::array({req}).dump()), "");
  EXPECT_NE(log_->Text().find("E-Mail-Versand fehlgeschlagen: "), std::string::npos) << log_->Text();
}

TEST_F(RegisterCalls, AnUploadReportsProgressAndLogsItsOutcome) {
  auto opened = call("OpenPaths", json::array({{good_.string()}}).dump());
  const std::string id = opened["docs"][0]["id"].get<std::string>();
  upload::Profile p;
  p.ID = "p1";
  p.Name = "Ablage";
  p.Kind = "folder";
  // A folder profile only copies files to a local path, so the test needs no server.
  p.Target = (dir_ / "ablage").string();
  p.What = "original";
  fs::create_directories(p.Target);
  ASSERT_TRUE(store_->Update([&](settings::Settings& s) { s.Uploads = {p}; }));
  // The second reference names no open document. It counts as failed and does not stop the first
  // from being uploaded.
  auto r = call("UploadRun", json::array({{{{"docId", id}}, {{"docId", "fehlt"}}}, "p1"}).dump());
  EXPECT_EQ(r["ok"], 1);
  EXPECT_EQ(r["failed"], 1);
  auto progress = shell_.Payloads("ovn:upload");
  ASSERT_FALSE(progress.empty());
  // The total covers both references, including the one that fails.
  for (const auto& p : progress) EXPECT_EQ(p["total"], 2) << p.dump();
  // The first key has to be "done", so the order in which the payload is written is part of what
  // is checked.
  EXPECT_EQ(progress.back().begin().key(), "done");
  EXPECT_NE(log_->Text().find("Upload nach Ablage: 1 in Ordnung, 1 mit Fehler"), std::string::npos) << log_->Text();
  EXPECT_NE(log_->Text().find("Upload-Fehler: "), std::string::npos);
  // An unknown profile fails the whole call, whereas an unknown document is only counted in the
  // result.
  EXPECT_NE(failure("UploadRun", json::array({{{{"docId", id}}}, "unbekannt"}).dump()), "");
  EXPECT_NE(log_->Text().find("Upload fehlgeschlagen: "), std::string::npos);
}

TEST_F(RegisterCalls, TheUploadTestUsesTheStoredPasswordOnlyForTheSamePeer) {
  testsupport::SshServer ssh;
  bool skip = false;
  fs::create_directories(dir_ / "sshd");
  std::string why = ssh.Start(dir_ / "sshd", &skip);
  // Start sets skip when the server cannot be run on this machine. A reason without skip is a real
  // failure.
  if (skip) GTEST_SKIP() << why;
  ASSERT_EQ(why, "");
  auto sealed = secret::Seal(ssh.password);
  ASSERT_TRUE(sealed.has_value());
  upload::Profile stored;
  stored.ID = "s1";
  stored.Name = "Server";
  stored.Kind = "sftp";
  stored.Target = "sftp://127.0.0.1";
  stored.Port = ssh.port;
  stored.User = testsupport::SshServer::kUser;
  // The profile carries the server's own fingerprint, so the logins are not held up by the
  // question whether the host is known.
  stored.HostKey = ssh.fingerprint;
  stored.What = "original";
  // Logins the server was asked for so far.
  auto attempts = [&] {
    std::string log = read(ssh.log);
    int n = 0;
    // Each match is one login request in the server's log. The step of one moves past the match
    // just counted.
    for (std::size_t at = 0; (at = log.find("userauth-request for user", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const std::string changed = "Server oder Benutzer geändert – bitte das Kennwort neu eingeben";
  struct Case {
    std::string name;
    std::string storedPassword;  // sealed into the stored profile
    std::string id, typed, target;
    bool ok;
    std::string error;  // when not ok and not empty: the exact text
    bool tried;         // a login reached the server
  };
  // With "tried" true and "ok" false, the login reached the server and was refused there. The
  // changed server is refused before any connection. An unknown profile id finds no stored
  // password, so the mask gives nothing that could log in.
  const Case cases[] = {
      {"mask with nothing stored", "", "s1", "********", "sftp://127.0.0.1", false, "", true},
      {"mask for the stored login", ssh.password, "s1", "********", "sftp://127.0.0.1", true, "", true},
      {"mask after the server changed", ssh.password, "s1", "********", "sftp://localhost", false, changed, false},
      {"typed password", "", "s1", ssh.password, "sftp://127.0.0.1", true, "", true},
      {"unknown profile id", ssh.password, "s2", "********", "sftp://127.0.0.1", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upload::Profile kept = stored;
    // An empty password is stored as it is and not sealed, which stands for a profile without a
    // password.
    kept.Password = c.storedPassword.empty() ? "" : *secret::Seal(c.storedPassword);
    ASSERT_TRUE(store_->Update([&](settings::Settings& s) { s.Uploads = {kept}; }));
    upload::Profile p = stored;
    p.ID = c.id;
    p.Target = c.target;
    p.Password = c.typed;
    const int before = attempts();
    auto r = svc_->Call("main.Service.UploadTest", json::array({upload::ToJSON(p)}).dump());
    EXPECT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().Message());
    if (r) {
      // Success is an empty JSON string, so the raw answer is a pair of quotes.
      EXPECT_EQ(*r, "\"\"");
    } else if (!c.error.empty()) {
      EXPECT_EQ(r.error().Message(), c.error);
    }
    // The server writes its log in another process, perhaps after the call has returned, so an
    // expected attempt is waited for, at most 100 times 20 ms. Where none is expected there is no
    // wait.
    for (int i = 0; i < 100 && c.tried && attempts() == before; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(attempts() > before, c.tried) << read(ssh.log);
  }
}

// The inbox watcher's notices.

TEST_F(RegisterCalls, AnInboxFileIsLoggedOpenedAndItsPDFMayBeOpened) {
  call("Ready", "[]");
  svc_->startWatcher();  // watching is off: nothing runs, and a second start changes nothing
  svc_->startWatcher();

  const fs::path pdf = dir_ / "pdf" / "Rechnung.pdf";
  fs::create_directories(pdf.parent_path());
  std::ofstream(pdf) << "%PDF-1.7";
  app::WatchEvent archived;
  archived.File = good_.string();
  archived.PDF = pdf.string();
  // The file exists, but the service has not been told of it yet. Existing on disk is not enough
  // to be opened.
  EXPECT_EQ(failure("OpenOutput", json::array({pdf.string()}).dump()), "unbekannte Datei");
  // The notice adds the PDF to the files the page may open, so the same call now succeeds.
  svc_->notifyWatch(archived);
  EXPECT_EQ(xdgOpenArgs([&] { call("OpenOutput", json::array({pdf.string()}).dump()); }),
            (std::vector<std::string>{"1", pdf.string()}));

  app::WatchEvent failed;
  failed.File = (dir_ / "in" / "nicht verarbeitet" / "kaputt.xml").string();
  failed.Error = "kein XML";
  svc_->notifyWatch(failed);
  // The log names the file without its folder, followed by the error.
  EXPECT_NE(log_->Text().find("Eingangsordner: kaputt.xml: kein XML"), std::string::npos) << log_->Text();

  app::WatchEvent opened;
  opened.File = good_.string();
  opened.Open = true;
  svc_->notifyWatch(opened);
  // Only the notice with Open set loads the document and sends it to the page; the archived and
  // the failed one add nothing here.
  auto opens = shell_.Payloads("ovn:open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["docs"].size(), 1u);

  auto notices = shell_.Payloads("ovn:watch");
  // Each of the three notices sends one such event, whatever became of its file.
  ASSERT_EQ(notices.size(), 3u);
  // Compares the whole payload, including the order of the keys, since ordered_json objects are
  // equal only when their order is too.
  EXPECT_EQ(notices[0], (ordered_json{{"file", good_.string()}, {"pdf", pdf.string()}, {"error", ""}, {"open", false},
                                      {"printed", false}}));
  EXPECT_EQ(notices[1]["error"], "kein XML");
  EXPECT_TRUE(notices[2]["open"].get<bool>());
}

// Spreadsheets read back by a real spreadsheet program.

// The sheets of ODS files as LibreOffice Calc reads them, converted to CSV with raw values (in
// the C locale's formats): by file stem and sheet name, one row of cells per line. Empty when
// soffice is missing (*skip set).
using Sheet = std::vector<std::vector<std::string>>;
// Runs one conversion for all the files and then reads back whatever CSV files it left in the
// folder. A failed run marks the test as failed but still returns the sheets found.
std::map<std::string, Sheet> calcSheets(const std::vector<fs::path>& files, const fs::path& work, bool* skip) {
  std::map<std::string, Sheet> out;
  const std::string soffice = testsupport::Find({"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"});
  *skip = soffice.empty();
  if (*skip) return out;
  const fs::path dir = work / "csv";
  fs::create_directories(dir);
  // A profile folder of its own keeps the run apart from the user's settings and from an instance
  // already open. 44 and 34 are the character codes of the comma and the double quote, which the
  // loop below splits by.
  std::vector<std::string> argv = {soffice, "--headless", "-env:UserInstallation=file://" + (work / "lo").string(),
                                   "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                                   "--outdir", dir.string()};
  for (const auto& f : files) argv.push_back(f.string());
  {
    // Its first start makes a profile and may take long on a loaded machine.
    testsupport::ScopedEnv locale("LC_ALL", "C.UTF-8");
    const platform::Limits limits{300s, 0, 1 << 20};
    auto r = platform::Run(argv, "", limits);
    EXPECT_TRUE(r && r->Ok()) << (r ? r->Describe(limits) : r.error().Message());
  }
  for (const auto& f : fs::directory_iterator(dir)) {
    std::ifstream in(f.path());
    Sheet rows;
    // Quotes are followed within one line only, so the cells read here must not contain line
    // breaks.
    for (std::string line; std::getline(in, line);) {
      // Starts with one empty cell, so there is a last cell to append to even before the first
      // character.
      std::vector<std::string> cells(1);
      bool quoted = false;
      for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote inside a quoted cell stands for one quote. The line "a ""b"", c",1 gives
        // the cells a "b", c and 1.
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
          cells.back() += '"';
          ++i;
        } else if (c == '"') {
          quoted = !quoted;
        } else if (c == ',' && !quoted) {
          cells.emplace_back();
        } else {
          cells.back() += c;
        }
      }
      rows.push_back(cells);
    }
    out[f.path().stem().string()] = rows;  // "<file>-<sheet>"
  }
  return out;
}

// The cell of a sheet's row below the header cell named column.
std::string cell(const Sheet& sheet, std::size_t row, const std::string& column) {
  // Row 0 is the header, so data starts at row 1. The texts in angle brackets make a failed
  // comparison say what was missing.
  if (sheet.size() <= row) return "<no row>";
  const auto& head = sheet.front();
  auto at = std::find(head.begin(), head.end(), column);
  if (at == head.end()) return "<no column " + column + ">";
  const auto i = static_cast<std::size_t>(at - head.begin());
  // A row shorter than the header counts as having empty cells at its end.
  return i < sheet[row].size() ? sheet[row][i] : "";
}

// Texts that look like numbers or formulas stay texts; dates, amounts and numbers are values
// (their raw form differs from what the sheet shows in German).
TEST_F(RegisterCalls, ODSFilesReadBackInASpreadsheetProgramAsTheirValues) {
  std::string xml = read(kRich);
  // 12 is the length of "RE-2024-0815". The invoice must contain that number, since replace throws
  // when the position is not found.
  xml.replace(xml.find("RE-2024-0815"), 12, "0042");
  const fs::path file = dir_ / "in" / "Rechnung-0042.xml";
  std::ofstream(file) << xml;
  auto opened = call("OpenPaths", json::array({{file.string()}}).dump());
  ASSERT_EQ(opened["docs"].size(), 1u) << opened.dump();
  const std::string id = opened["docs"][0]["id"].get<std::string>();
  // Opening the document has also entered it in the register, so the search finds one row without
  // a separate record.
  auto rows = core_->Register->Search({}, {});
  ASSERT_EQ(rows->size(), 1u);
  // The note looks like a formula. If the export wrote it as one, the sheet would read back 2.
  ASSERT_TRUE(core_->Register->SetStatus({}, rows->front().ID, "freigegeben", "=1+1").has_value());

  shell_.Dialogs().Push({(dir_ / "buch.ods").string()});
  call("RegisterExport", R"([{}, "ods"])");
  shell_.Dialogs().Push({(dir_ / "daten.ods").string()});
  call("ExportData", json::array({{{{"docId", id}}}, "ods"}).dump());

  bool skip = false;
  auto sheets = calcSheets({dir_ / "buch.ods", dir_ / "daten.ods"}, dir_, &skip);
  if (skip) GTEST_SKIP() << "LibreOffice Calc is not installed (libreoffice-calc-nogui, scripts/install-deps.sh)";
  // One sheet from the register's file and two from the data export.
  ASSERT_EQ(sheets.size(), 3u);
  // A missing name makes an empty sheet here, for which cell gives "<no row>". References into a
  // map stay valid when the lookups below add entries.
  const Sheet& book = sheets["buch-Rechnungsbuch"];
  const Sheet& docs = sheets["daten-Belege"];
  const Sheet& lines = sheets["daten-Positionen"];
  struct Case {
    const Sheet* sheet;
    std::size_t row;
    std::string column, value;
  };
  // "0042" would read back as 42 if it were stored as a number. Dates come month first, and
  // amounts without separators or currency, which shows that they are stored as values and not as
  // German text.
  const Case cases[] = {
      {&book, 1, "Nummer", "0042"},          {&book, 1, "Notiz", "=1+1"},
      {&book, 1, "Belegdatum", "03/05/2024"}, {&book, 1, "Betrag", "10142"},
      {&book, 1, "Prüffehler", "2"},         {&docs, 1, "Nummer", "0042"},
      {&docs, 1, "Belegdatum", "03/05/2024"}, {&docs, 1, "Steuer", "1778.95"},
      {&docs, 1, "Zahlbetrag", "10142"},      {&docs, 1, "Positionen", "3"},
      {&lines, 1, "Leistung von", "02/01/2024"}, {&lines, 2, "Menge", "7.5"},
      {&lines, 2, "Einzelpreis", "92.5"},     {&lines, 2, "Nettobetrag", "693.75"},
      {&lines, 3, "Pos.", "2.2.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(cell(*c.sheet, c.row, c.column), c.value);
  }
}

}  // namespace
}  // namespace blv::belvaro
