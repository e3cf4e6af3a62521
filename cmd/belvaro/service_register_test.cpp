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
#include <fstream>
#include <thread>

#include "applog/applog.h"
#include "base/base64.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "pdfexport/stamp_preview.h"
#include "platform/shell_fake.h"
#include "platform/testchild.h"
#include "register/register.h"
#include "render/options.h"
#include "secret/secret.h"
#include "service.h"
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

const fs::path kRich = fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml";

// The fake shell that also lets a test act on an event as it is sent, and wait for one.
class EventShell : public platform::FakeShell {
 public:
  void Emit(std::string_view event, std::string_view payload) override {
    if (OnEmit) OnEmit(event, payload);
    FakeShell::Emit(event, payload);
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  // The payloads of the named event once pred holds for them (at most 60 s).
  std::vector<ordered_json> WaitFor(std::string_view name, const std::function<bool(const std::vector<ordered_json>&)>& pred) {
    std::vector<ordered_json> got;
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 60s, [&] {
      got = Payloads(name);
      return pred(got);
    });
    return got;
  }
  std::vector<ordered_json> Payloads(std::string_view name) const {
    std::vector<ordered_json> out;
    for (const auto& e : Events()) {
      if (e.Name == name) out.push_back(ordered_json::parse(e.Payload));
    }
    return out;
  }
  std::function<void(std::string_view, std::string_view)> OnEmit;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

bool finished(const std::vector<ordered_json>& events) {
  return !events.empty() && events.back()["finished"].get<bool>();
}

class RegisterCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-regcalls-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    data_.emplace("BLV_DATA", dir_.string());
    config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
    fs::create_directories(dir_ / "in");
    good_ = dir_ / "in" / "Rechnung.xml";
    fs::copy_file(kRich, good_);
    auto [store, err] = settings::Store::Open((dir_ / "settings.json").string());
    store_ = store;
    core_ = app::New(store);
    auto reg = register_::Open((dir_ / "rechnungsbuch.db").string());
    ASSERT_TRUE(reg.has_value()) << reg.error().Message();
    core_->Register = std::move(*reg);
    svc_ = std::make_unique<Service>(core_, std::vector<std::string>{});
    svc_->SetShell(&shell_);
    log_ = std::make_shared<testsupport::LogCapture>();
    applog::SetOutput(log_);
  }
  void TearDown() override {
    applog::SetOutput(nullptr);
    if (svc_) svc_->Shutdown();
    svc_.reset();
    core_.reset();
    fs::remove_all(dir_);
    i18n::SetUI("de");
  }

  ordered_json call(const std::string& name, const std::string& args) {
    auto r = svc_->Call("main.Service." + name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().Message());
    return r ? ordered_json::parse(*r) : ordered_json();
  }
  std::string failure(const std::string& name, const std::string& args) {
    auto r = svc_->Call("main.Service." + name, args);
    EXPECT_FALSE(r.has_value()) << name << " gave " << (r ? *r : "");
    return r ? std::string() : r.error().Message();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void record(const std::string& number, const std::string& seller) {
    register_::Entry e;
    e.Fingerprint = "fp-" + number;
    e.Kind = "invoice";
    e.Number = number;
    e.Seller = seller;
    e.IssueDate = "2026-11-02";
    ASSERT_TRUE(core_->Register->Record({}, e).has_value());
  }
  // Runs fn with a recording xdg-open first on PATH; the lines it recorded: the number of its
  // arguments, then each argument.
  std::vector<std::string> xdgOpenArgs(const std::function<void()>& fn) {
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::path rec = dir_ / "args";
    fs::remove(rec);
    platform::testing::WriteRecorder(bin.string(), "xdg-open", rec.string());
    {
      testsupport::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
      fn();
    }
    for (int i = 0; i < 400 && !fs::exists(rec); ++i) std::this_thread::sleep_for(25ms);
    std::ifstream in(rec);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  fs::path dir_, good_;
  std::optional<testsupport::ScopedEnv> data_, config_;
  std::shared_ptr<settings::Store> store_;
  std::shared_ptr<app::Core> core_;
  EventShell shell_;
  std::unique_ptr<Service> svc_;
  std::shared_ptr<testsupport::LogCapture> log_;
};

// Settings.

TEST_F(RegisterCalls, ExportedSettingsHoldNoPasswordAndMayBeOpened) {
  auto sealed = secret::Seal("Geheim-1");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  ASSERT_TRUE(store_->Update([&](settings::Settings& s) {
    s.Mail.SMTP.Host = "mail.example.com";
    s.Mail.SMTP.User = "kasse";
    s.Mail.SMTP.Password = *sealed;
  }));
  EXPECT_EQ(call("GetSettings", "[]")["mail"]["smtp"]["password"], "********");

  const fs::path chosen = dir_ / "Export";
  shell_.Dialogs().Push({chosen.string()});
  const std::string path = call("SettingsExport", "[]").get<std::string>();
  EXPECT_EQ(path, chosen.string() + ".json");
  const auto shown = shell_.Dialogs().History().back().Options;
  EXPECT_EQ(shown.Name, "Belvaro-Einstellungen.json");
  ASSERT_EQ(shown.Filters.size(), 1u);
  EXPECT_EQ(shown.Filters[0].Pattern, "*.json");
  const std::string text = read(path);
  EXPECT_NE(text.find("mail.example.com"), std::string::npos);
  EXPECT_EQ(text.find(*sealed), std::string::npos);
  EXPECT_EQ(text.find("Geheim-1"), std::string::npos);
  EXPECT_TRUE(svc_->isOutput(path));
}

TEST_F(RegisterCalls, ImportingSettingsSavesThemLogsThePathAndAClosedDialogGivesNull) {
  shell_.Dialogs().Push({});
  EXPECT_EQ(call("SettingsImport", "[]"), ordered_json());

  settings::Settings other = settings::Defaults();
  other.Theme = "dark";
  const fs::path file = dir_ / "einstellungen.json";
  std::ofstream(file) << settings::Export(other);
  shell_.Dialogs().Push({file.string()});
  auto got = call("SettingsImport", "[]");
  EXPECT_EQ(got["theme"], "dark");
  EXPECT_EQ(shell_.Dialogs().History().back().Options.Title, "Einstellungen importieren");
  EXPECT_EQ(settings::Decode(read(dir_ / "settings.json"))->Theme, "dark");
  EXPECT_NE(log_->Text().find("Einstellungen importiert aus " + file.string()), std::string::npos);

  // A file that is no transfer file changes nothing.
  std::ofstream(file, std::ios::trunc) << R"({"belvaro": "anderes", "format": 5, "settings": {}})";
  shell_.Dialogs().Push({file.string()});
  EXPECT_EQ(failure("SettingsImport", "[]"), "die Datei ist keine Einstellungs-Datei von Belvaro");
  EXPECT_EQ(call("GetSettings", "[]")["theme"], "dark");
}

// The size limits hold for the size the file system reports and for the bytes that arrive.
TEST_F(RegisterCalls, OversizedSettingsFilesAndLogosAreRefused) {
  const fs::path big = dir_ / "gross.json";
  { std::ofstream(big) << "x"; }
  fs::resize_file(big, 5'000'000);  // sparse: the refusal comes from the size, before reading
  const fs::path bigLogo = dir_ / "gross.png";
  { std::ofstream(bigLogo) << "x"; }
  fs::resize_file(bigLogo, 20'971'521);
  shell_.Dialogs().Push({big.string()});
  EXPECT_EQ(failure("SettingsImport", "[]"), "die Datei ist zu groß für eine Einstellungs-Datei");
  shell_.Dialogs().Push({bigLogo.string()});
  EXPECT_EQ(failure("StampLogo", "[]"), "Das Bild ist zu groß.");

  // A pipe reports no size; what comes through it is cut after the limit plus one byte.
  const fs::path pipe = dir_ / "rohr.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    std::ofstream out(pipe, std::ios::binary);
    std::string chunk(1 << 20, ' ');
    for (int i = 0; i < 6 && out; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  });
  shell_.Dialogs().Push({pipe.string()});
  EXPECT_EQ(failure("SettingsImport", "[]"), "die Datei ist zu groß für eine Einstellungs-Datei");
  writer.join();
}

// The store keeps a record it could not write; the call fails and the watcher stays as it was.
TEST_F(RegisterCalls, AnImportTheStoreCannotWriteFailsButStaysCurrent) {
  fs::create_directories(dir_ / "settings.json");  // renaming onto a folder fails, also for root
  settings::Settings other = settings::Defaults();
  other.Theme = "dark";
  const fs::path file = dir_ / "einstellungen.json";
  std::ofstream(file) << settings::Export(other);
  shell_.Dialogs().Push({file.string()});
  EXPECT_NE(failure("SettingsImport", "[]"), "");
  EXPECT_EQ(call("GetSettings", "[]")["theme"], "dark");
  EXPECT_EQ(log_->Text().find("Einstellungen importiert"), std::string::npos);
}

TEST_F(RegisterCalls, StampPreviewsTakeTheKindFromTheKey) {
  ASSERT_TRUE(store_->Update([](settings::Settings& s) { s.ColorPrint = true; }));
  const render::Stamp stamp = render::StampTemplate("invoice");
  struct Case {
    std::string key;
    model::Kind kind;
  };
  const Case cases[] = {{"despatch", model::Kind::DespatchAdvice},
                        {"quotation", model::Kind::Quotation},
                        {"invoice", model::Kind::Invoice},
                        {"credit", model::Kind::Invoice},
                        {"", model::Kind::Invoice}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto want = pdfexport::StampPreview(stamp, c.kind, 144, store_->Get().DocLanguage(), true);
    ASSERT_TRUE(want.has_value()) << want.error().Message();
    EXPECT_EQ(call("StampPreview", json::array({ordered_json(stamp), c.key}).dump()),
              "data:image/png;base64," + EncodeBase64(*want));
  }
  EXPECT_EQ(call("StampTemplate", R"(["quotation"])"), ordered_json(render::StampTemplate("quotation")));
}

TEST_F(RegisterCalls, ALogoBecomesAPNGDataAddressAndAClosedDialogGivesNothing) {
  shell_.Dialogs().Push({});
  EXPECT_EQ(call("StampLogo", "[]"), "");
  const fs::path bad = dir_ / "kein-bild.png";
  std::ofstream(bad) << "kein Bild";
  shell_.Dialogs().Push({bad.string()});
  EXPECT_EQ(failure("StampLogo", "[]"), "Das Bild lässt sich nicht lesen (PNG, JPEG oder GIF).");
  const auto shown = shell_.Dialogs().History().back().Options;
  EXPECT_EQ(shown.Title, "Logo für den Prüfstempel");
  EXPECT_EQ(shown.Filters.at(0).Pattern, "*.png;*.jpg;*.jpeg;*.gif");
  shell_.Dialogs().Push({(fs::path(BLV_TESTDATA_DIR) / "images" / "fuzz-seeds" / "rgba.png").string()});
  EXPECT_TRUE(call("StampLogo", "[]").get<std::string>().starts_with("data:image/png;base64,"));
}

TEST_F(RegisterCalls, StorageHelpDataFolderAndBackups) {
  auto help = call("StorageHelp", "[]");
  EXPECT_EQ(help["placeholders"].size(), 18u);
  EXPECT_EQ(help["presets"].size(), 13u);
  EXPECT_TRUE(help["presets"][0].contains("label"));
  EXPECT_TRUE(help["presets"][0].contains("template"));

  auto dd = call("DataDir", "[]");
  EXPECT_EQ(dd["dir"], datadir::Dir());
  EXPECT_EQ(dd["source"], datadir::Source());

  const std::string backups = datadir::Dir() + "/Sicherung";
  fs::remove_all(backups);
  EXPECT_EQ(xdgOpenArgs([&] { call("OpenBackups", "[]"); }), (std::vector<std::string>{"1", backups}));
  struct stat st;
  ASSERT_EQ(::stat(backups.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  shell_.Dialogs().Push({});
  EXPECT_EQ(call("ChooseFolder", json::array({"Ordner", "/tmp"}).dump()), "");
  const auto shown = shell_.Dialogs().History().back();
  EXPECT_EQ(shown.Kind, "folder");
  EXPECT_EQ(shown.Options.Title, "Ordner");
  EXPECT_EQ(shown.Options.Folder, "/tmp");
  EXPECT_TRUE(shown.Options.CreateFolders);

  ordered_json draft = settings::ToJSON(settings::Defaults());
  draft["pdfBaseDir"] = (dir_ / "pdf").string();
  EXPECT_TRUE(call("PreviewTarget", json::array({"", draft}).dump()).get<std::string>().starts_with((dir_ / "pdf").string()));
}

// Register.

TEST_F(RegisterCalls, RegisterRowsAreSearchedDeletedAndCleared) {
  record("R-1", "Muster GmbH");
  record("R-2", "Beispiel AG");
  auto found = call("RegisterSearch", R"([{"text": "Muster"}])");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["number"], "R-1");
  EXPECT_EQ(call("RegisterRecent", "[1]").size(), 1u);
  call("RegisterDelete", json::array({found[0]["id"]}).dump());
  EXPECT_EQ(call("RegisterSearch", "[{}]").size(), 1u);
  call("RegisterClear", "[]");
  EXPECT_EQ(call("RegisterSearch", "[{}]").size(), 0u);
}

TEST_F(RegisterCalls, WithoutARegisterOnlyTheStartPageListsAnswer) {
  core_->Register.reset();
  EXPECT_EQ(call("RegisterRecent", "[10]").dump(), "[]");
  EXPECT_EQ(call("RegisterDue", "[3]").dump(), "[]");
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"RegisterSearch", "[{}]"}, {"RegisterDelete", "[1]"}, {"RegisterClear", "[]"},
           {"RegisterExport", R"([{}, "csv"])"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure(name, args), "das Rechnungsbuch ist nicht verfügbar");
  }
  EXPECT_TRUE(shell_.Dialogs().History().empty());
}

TEST_F(RegisterCalls, TheRegisterExportIsWrittenWholeUnderTheNameChosen) {
  using namespace std::chrono;
  core_->Now = [] { return render::ZonedTime{sys_days{2026y / 11 / 7} + 23h + 30min, 3600}; };
  record("R-1", "Muster GmbH");
  struct Case {
    std::string format, chosen, want, label;
  };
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
  EXPECT_EQ(read(path), before);
  // A closed dialog writes nothing.
  shell_.Dialogs().Push({});
  EXPECT_EQ(call("RegisterExport", R"([{}, "csv"])"), "");
}

}  // namespace
}  // namespace blv::belvaro
