#include "settings/store.h"
#include "settings/test_print.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"

#include "i18n/i18n.h"

namespace blv::settings {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/daten/settings.json";
    i18n::SetUI("de");
  }
  void TearDown() override {
    i18n::SetUI("de");
    fs::remove_all(dir_);
  }

  void write(const std::string& content) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << content;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) {
      out.push_back(e.path().filename());
    }
    return out;
  }
  std::shared_ptr<Store> open() {
    auto [store, err] = Store::Open(path_);
    EXPECT_FALSE(err) << err->Message();
    return store;
  }

  std::string dir_, path_;
};

upload::Profile profile(std::string id, std::string password = "") {
  upload::Profile p;
  p.ID = std::move(id);
  p.Kind = "ftp";
  p.Password = std::move(password);
  return p;
}

mode_t modeOf(const std::string& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(StoreTest, MissingFileGivesDefaultsAndTheFirstSaveCreatesFolderAndFile) {
  auto store = open();
  EXPECT_EQ(store->Get(), Defaults());
  EXPECT_FALSE(fs::exists(fs::path(path_).parent_path()));

  Settings s = store->Get();
  s.Zoom = 150;
  auto [view, err] = store->Set(s);
  ASSERT_FALSE(err) << err->Message();
  EXPECT_EQ(view.Zoom, 150);
  EXPECT_EQ(modeOf(fs::path(path_).parent_path()), 0700u);
  EXPECT_EQ(modeOf(path_), 0600u);
  // The file is the whole normalised record with two-space indentation.
  Settings stored = s;
  stored.Normalize();
  EXPECT_EQ(ReadFile(path_).value(), Encode(stored));
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreTest, UndecodableFileGivesDefaultsAndTheErrorUntilTheNextSave) {
  struct Case {
    const char* content;
    const char* message;
  };
  for (const Case& c : {Case{"[]", "kein JSON-Objekt"},
                        Case{R"({"zoom": "groß"})", "ungültiger Wert für \"zoom\""},
                        Case{"{", "kein gültiges JSON (Byte 2)"}}) {
    write(c.content);
    auto [store, err] = Store::Open(path_);
    ASSERT_TRUE(err) << c.content;
    EXPECT_EQ(err->Message(), c.message);
    EXPECT_EQ(store->Get(), Defaults());
    EXPECT_EQ(ReadFile(path_).value(), c.content);  // untouched until the next save
    ASSERT_TRUE(store->Update([](Settings& s) { s.Copies = 2; }));
    EXPECT_EQ(Decode(ReadFile(path_).value())->Copies, 2);
  }
}

// A file that could not be read is copied to settings.json.bak (over an older backup) before the
// first save writes over it; later saves leave the backup alone.
TEST_F(StoreTest, AnUnreadableFileIsKeptAsBackupBeforeTheFirstSave) {
  const std::string bad = R"({"copies": 1e400, "mail": {"smtp": {"user": "anna"}}})";
  write(bad);
  std::ofstream(path_ + ".bak") << "ältere Sicherung";
  auto [store, err] = Store::Open(path_);
  ASSERT_TRUE(err);
  EXPECT_EQ(store->BackupPath(), path_ + ".bak");
  EXPECT_EQ(ReadFile(path_ + ".bak").value(), "ältere Sicherung");  // nothing written at opening

  ASSERT_TRUE(store->Update([](Settings& s) { s.Copies = 2; }));
  EXPECT_EQ(ReadFile(path_ + ".bak").value(), bad);
  EXPECT_EQ(modeOf(path_ + ".bak"), 0600u);
  EXPECT_EQ(Decode(ReadFile(path_).value())->Copies, 2);

  ASSERT_TRUE(store->Update([](Settings& s) { s.Copies = 3; }));
  EXPECT_EQ(ReadFile(path_ + ".bak").value(), bad);
  EXPECT_EQ(Decode(ReadFile(path_).value())->Copies, 3);
}

TEST_F(StoreTest, OneValueOfTheWrongTypeKeepsTheWholeFileBeforeTheFirstSave) {
  const std::string login = R"("mail": {"method": "smtp", "smtp": {"host": "smtp.example.org", "user": "anna", "password": "dpapi:AAA"}})";
  const std::string cases[] = {
      R"({"copies": "drei", )" + login + "}",
      R"({"copies": 2, "mail": {"method": "smtp", "smtp": {"host": "smtp.example.org", "user": "anna", "port": "25"}}})",
      R"({"stamps": {"invoice": 7}, )" + login + "}",
      "[" + login.substr(login.find('{')) + "]",
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad);
    fs::remove_all(fs::path(path_).parent_path());
    write(bad);
    auto [store, err] = Store::Open(path_);
    ASSERT_TRUE(err);
    EXPECT_FALSE(fs::exists(path_ + ".bak"));
    ASSERT_TRUE(store->Update([](Settings& s) { s.Zoom = 150; }));
    EXPECT_EQ(ReadFile(path_ + ".bak").value(), bad);
    EXPECT_EQ(Decode(ReadFile(path_).value())->Zoom, 150);
  }
}

TEST_F(StoreTest, AReadableFileGetsNoBackup) {
  write(R"({"format": 5, "copies": 2})");
  auto store = open();
  ASSERT_TRUE(store->Update([](Settings& s) { s.Copies = 3; }));
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// A file that turned unreadable after opening (another process wrote it) is kept the same way
// when the store next saves on top of the file as it is now.
TEST_F(StoreTest, AFileThatTurnedUnreadableIsKeptBeforeAnUpdateFromTheFile) {
  write(R"({"format": 5})");
  auto store = open();
  write("{\"theme\": \"dunkel\xff\"}");
  ASSERT_TRUE(store->UpdateFromFile([](Settings& s) { s.Copies = 4; }));
  EXPECT_EQ(ReadFile(path_ + ".bak").value(), "{\"theme\": \"dunkel\xff\"}");
  EXPECT_EQ(Decode(ReadFile(path_).value())->Copies, 4);

  // One that was mended before the save is no longer kept.
  fs::remove(path_ + ".bak");
  write("[]");
  auto [broken, err] = Store::Open(path_);
  ASSERT_TRUE(err);
  write(R"({"format": 5, "copies": 5})");
  ASSERT_TRUE(broken->UpdateFromFile([](Settings& s) { s.Zoom = 150; }));
  EXPECT_FALSE(fs::exists(path_ + ".bak"));
  EXPECT_EQ(Decode(ReadFile(path_).value())->Copies, 5);
}

// When the backup cannot be written, the save fails and the unreadable file stays as it was.
TEST_F(StoreTest, ABackupThatCannotBeWrittenStopsTheSave) {
  write("[]");
  fs::create_directories(path_ + ".bak/belegt");  // renaming onto a full folder fails, also for root
  auto [store, err] = Store::Open(path_);
  ASSERT_TRUE(err);
  auto saved = store->Update([](Settings& s) { s.Copies = 2; });
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Message().starts_with("Die unlesbaren Einstellungen können nicht gesichert werden: "))
      << saved.error().Message();
  EXPECT_EQ(ReadFile(path_).value(), "[]");
  EXPECT_EQ(store->Get().Copies, 2);  // current all the same, as after any failed save

  fs::remove_all(path_ + ".bak");
  ASSERT_TRUE(store->Update([](Settings& s) { s.Copies = 3; }));
  EXPECT_EQ(ReadFile(path_ + ".bak").value(), "[]");
}

TEST_F(StoreTest, UnreadableFileGivesDefaultsAndTheReadError) {
  fs::create_directories(path_);  // a folder in the file's place
  auto [store, err] = Store::Open(path_);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->Message().starts_with("Einstellungen können nicht gelesen werden: "))
      << err->Message();
  EXPECT_EQ(err->Code(), std::errc::is_a_directory);
  EXPECT_EQ(store->Get(), Defaults());
}

TEST_F(StoreTest, OlderFileIsUpgradedInMemoryAndRewrittenOnlyAtTheNextSave) {
  const std::string old = R"({"format": 2, "carry": true, "zoom": 120, "veraltet": 1})";
  write(old);
  auto store = open();
  Settings s = store->Get();
  EXPECT_EQ(s.Format, 5);
  EXPECT_TRUE(s.Register);
  EXPECT_EQ(s.Zoom, 120);
  EXPECT_EQ(ReadFile(path_).value(), old);
  ASSERT_TRUE(store->Update([](Settings&) {}));
  std::string now = ReadFile(path_).value();
  EXPECT_EQ(nlohmann::ordered_json::parse(now)["format"], 5);
  EXPECT_EQ(now.find("veraltet"), std::string::npos);
}

TEST_F(StoreTest, EmptyPathStoreNeverWrites) {
  auto [store, err] = Store::Open("");
  EXPECT_FALSE(err);
  Settings s = store->Get();
  s.Zoom = 120;
  auto [view, setErr] = store->Set(s);
  EXPECT_FALSE(setErr);
  EXPECT_EQ(view.Zoom, 120);
  EXPECT_TRUE(store->Update([](Settings& x) { x.Copies = 3; }));
  EXPECT_EQ(store->Get().Copies, 3);
  EXPECT_FALSE(fs::exists(dir_ + "/daten"));
  EXPECT_FALSE(fs::exists("settings.json"));
}

TEST_F(StoreTest, FailedSaveReportsTheErrorLeavesNoTemporaryFileAndKeepsTheNewValues) {
  auto store = open();
  // A non-empty folder in the file's place makes the rename fail.
  fs::create_directories(path_);
  std::ofstream(path_ + "/gesperrt") << "x";
  Settings s = store->Get();
  s.Zoom = 180;
  auto [view, err] = store->Set(s);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->Code());
  EXPECT_EQ(view.Zoom, 180);
  EXPECT_EQ(store->Get().Zoom, 180);
  auto updErr = store->Update([](Settings& x) { x.Copies = 4; });
  EXPECT_FALSE(updErr);
  EXPECT_EQ(store->Get().Copies, 4);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreTest, EnforcementAppliesToEveryReadButNotToTheFile) {
  auto store = open();
  store->Enforce = [](Settings& s) {
    s.Language = "en";
    s.Copies = 99;  // normalised after the hook
  };
  Settings got = store->Get();
  EXPECT_EQ(got.Language, "en");
  EXPECT_EQ(got.Copies, 1);
  EXPECT_EQ(i18n::UI().Code(), "en");

  ASSERT_TRUE(store->Update([](Settings& s) {
    EXPECT_EQ(s.Language, "auto");  // the change starts from the user's own values
    s.Zoom = 110;
  }));
  Settings file = *Decode(ReadFile(path_).value());
  EXPECT_EQ(file.Language, "auto");
  EXPECT_EQ(file.Zoom, 110);

  // A record from Get given to Set stores the enforced values as the user's own.
  auto [view, err] = store->Set(store->Get());
  ASSERT_FALSE(err);
  EXPECT_EQ(Decode(ReadFile(path_).value())->Language, "en");
}

TEST_F(StoreTest, GetSetsTheUILanguageOfTheRecord) {
  write(R"({"format": 5, "language": "en"})");
  auto store = open();
  i18n::SetUI("de");
  store->Get();
  EXPECT_EQ(i18n::UI().Code(), "en");
}

TEST_F(StoreTest, CopiesAreIndependentOfTheStore) {
  auto store = open();
  Settings a = store->Get();
  a.Stamps["invoice"].Fields.clear();
  a.Uploads.push_back({});
  a.PrinterByKind["invoice"] = "X";
  Settings b = store->Get();
  EXPECT_EQ(b, Defaults());
}

TEST_F(StoreTest, EightThreadsUpdatingLeaveValidJSONAndNoTemporaryFiles) {
  auto store = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(store->Update([](Settings& s) { s.LastDir += "x"; }));
        store->Get();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto onDisk = Decode(ReadFile(path_).value());
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->LastDir, std::string(80, 'x'));
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST(ForUITest, MasksStoredPasswordsOnly) {
  Settings s = Defaults();
  s.Mail.SMTP.Password = "dpapi:AAA";
  s.Uploads = {profile("a", "dpapi:BBB"), profile("b")};
  Settings ui = ForUI(s);
  EXPECT_EQ(ui.Mail.SMTP.Password, "********");
  EXPECT_EQ(ui.Uploads[0].Password, "********");
  EXPECT_EQ(ui.Uploads[1].Password, "");
  EXPECT_EQ(s.Mail.SMTP.Password, "dpapi:AAA");  // the source is unchanged

  s.Mail.SMTP.Password.clear();
  EXPECT_EQ(ForUI(s).Mail.SMTP.Password, "");
}

TEST(MergeSecretsTest, MaskKeepsEmptyRemovesNewTextIsSealed) {
  Settings prev = Defaults();
  prev.Mail.SMTP.Password = "dpapi:ALT";
  prev.Uploads = {profile("a", "dpapi:A"), profile("b", "dpapi:B")};
  auto seal = [](std::string_view plain) -> Result<std::string> {
    if (plain == "kaputt") return Fail(Error("versiegeln fehlgeschlagen"));
    return "dpapi:" + std::string(plain);
  };

  struct Case {
    const char* name;
    std::string smtp;
    std::vector<std::pair<std::string, std::string>> profiles;  // id, password sent
    std::string wantSmtp;
    std::vector<std::string> wantProfiles;
    bool wantErr;
  };
  const Case cases[] = {
      {"mask keeps", "********", {{"a", "********"}, {"b", "********"}}, "dpapi:ALT",
       {"dpapi:A", "dpapi:B"}, false},
      {"empty removes", "", {{"a", ""}}, "", {""}, false},
      {"new text is sealed", "neu", {{"b", "geheim"}}, "dpapi:neu", {"dpapi:geheim"}, false},
      {"new profile with the mask gets nothing", "********", {{"c", "********"}}, "dpapi:ALT",
       {""}, false},
      {"matched by id, not position", "********", {{"b", "********"}, {"a", "********"}},
       "dpapi:ALT", {"dpapi:B", "dpapi:A"}, false},
      {"failed sealing keeps the stored text", "kaputt", {{"a", "kaputt"}, {"b", "neu"}},
       "dpapi:ALT", {"dpapi:A", "dpapi:neu"}, true},
  };
  for (const Case& c : cases) {
    Settings next = Defaults();
    next.Mail.SMTP.Password = c.smtp;
    for (const auto& [id, pw] : c.profiles) next.Uploads.push_back(profile(id, pw));
    auto [merged, err] = MergeSecrets(seal, next, prev);
    EXPECT_EQ(merged.Mail.SMTP.Password, c.wantSmtp) << c.name;
    std::vector<std::string> got;
    for (const auto& p : merged.Uploads) got.push_back(p.Password);
    EXPECT_EQ(got, c.wantProfiles) << c.name;
    EXPECT_EQ(err.has_value(), c.wantErr) << c.name;
    if (err) {
      EXPECT_EQ(err->Message(), "versiegeln fehlgeschlagen");
    }
  }
}

TEST_F(StoreTest, DefaultPathIsInTheDataFolder) {
  // In a child process, so that the data folder resolved once is the test's own.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("BLV_DATA", (dir_ + "/daten").c_str(), 1);
    ::_exit(DefaultPath() == dir_ + "/daten/settings.json" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace blv::settings
