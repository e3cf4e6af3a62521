// The page service with the fake shell over the real core and register in a temporary data folder.
#include "service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/mail_fixture.h"
#include "i18n/i18n.h"
#include "platform/shell_fake.h"
#include "platform/testchild.h"
#include "register/register.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kRich = fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml";

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-service-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("BLV_DATA", dir_.c_str(), 1);
    fs::create_directories(dir_ / "in" / "a b");
    good_ = dir_ / "in" / "a b" / "Rechnung.xml";
    fs::copy_file(kRich, good_);
    bad_ = dir_ / "in" / "kaputt.xml";
    std::ofstream(bad_) << "kein XML";
    auto [store, err] = settings::Store::Open((dir_ / "settings.json").string());
    core_ = app::New(store);
    auto reg = register_::Open((dir_ / "rechnungsbuch.db").string());
    ASSERT_TRUE(reg.has_value()) << reg.error().Message();
    core_->Register = std::move(*reg);
    svc_ = std::make_unique<Service>(core_, std::vector<std::string>{});
    svc_->SetShell(&shell_);
  }
  void TearDown() override {
    svc_.reset();
    core_.reset();
    fs::remove_all(dir_);
    i18n::SetUI("de");
  }

  nlohmann::ordered_json call(const std::string& name, const std::string& args) {
    auto r = svc_->Call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().Message());
    return r ? nlohmann::ordered_json::parse(*r) : nlohmann::ordered_json();
  }

  fs::path dir_, good_, bad_;
  std::shared_ptr<app::Core> core_;
  platform::FakeShell shell_;
  std::unique_ptr<Service> svc_;
};

TEST_F(ServiceTest, OpeningKeepsGoingPastFailuresAndRemembersTheLastFolder) {
  struct Case {
    std::vector<std::string> paths;
    std::size_t docs, errors;
    std::string lastDir;
  };
  const Case cases[] = {
      {{bad_.string()}, 0, 1, ""},
      {{"/nowhere/x.xml", bad_.string()}, 0, 2, ""},
      {{good_.string(), bad_.string()}, 1, 1, (dir_ / "in" / "a b").string()},
  };
  for (const auto& c : cases) {
    auto ev = call("main.Service.OpenPaths", json::array({c.paths}).dump());
    EXPECT_EQ(ev["docs"].size(), c.docs);
    EXPECT_EQ(ev["errors"].size(), c.errors);
    EXPECT_TRUE(ev["docs"].is_array());
    EXPECT_EQ(core_->Settings->Get().LastDir, c.lastDir);
  }
  // Lists are [] even when empty; none is null.
  EXPECT_EQ(call("main.Service.OpenPaths", "[[]]").dump(), R"({"docs":[],"print":false,"errors":[]})");
}

TEST_F(ServiceTest, FilesBeforeReadyWaitInPendingAndLaterOnesComeAsEvents) {
  svc_->handle({app::Mode::Show, {}});  // nothing: no event, nothing queued
  svc_->handle({app::Mode::Show, {good_.string()}});
  svc_->handle({app::Mode::Print, {bad_.string(), good_.string()}});
  svc_->AddNotice("Hinweis");
  EXPECT_TRUE(shell_.Events().empty());

  auto start = call("main.Service.Ready", "[]");
  ASSERT_EQ(start["pending"].size(), 2u);
  EXPECT_EQ(start["pending"][0]["docs"].size(), 1u);
  EXPECT_FALSE(start["pending"][0]["print"].get<bool>());
  EXPECT_TRUE(start["pending"][1]["print"].get<bool>());
  EXPECT_EQ(start["pending"][1]["errors"].size(), 1u);
  EXPECT_EQ(start["notices"].dump(), R"(["Hinweis"])");

  svc_->handle({app::Mode::Show, {good_.string()}});
  ASSERT_EQ(shell_.Events().size(), 1u);
  EXPECT_EQ(shell_.Events()[0].Name, "ovn:open");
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
  for (const auto& [k, v] : start.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "buildDate", "platform", "settings", "pending", "notices",
                                            "pdfReady", "register", "statuses", "payStatuses", "dataDir", "locked",
                                            "lang", "texts", "languages", "stampKinds", "stampSources"}));
  EXPECT_EQ(start["version"], "1.0.0");
  EXPECT_EQ(start["buildDate"], "2026-11-08");
  EXPECT_EQ(start["platform"], "linux");
  EXPECT_TRUE(start["register"].get<bool>());
  EXPECT_EQ(start["locked"], json::array());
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
  fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::path record = dir_ / "args";
  platform::testing::WriteRecorder(bin.string(), "xdg-open", record.string());
  std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  auto r = svc_->Call("main.Service.OpenLink", R"(["  https://example.org/a?b=1&c=$(d)  "])");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::ifstream in(record);
  std::string n, arg;
  std::getline(in, n);
  std::getline(in, arg);
  EXPECT_EQ(n, "1");
  EXPECT_EQ(arg, "https://example.org/a?b=1&c=$(d)");
}

TEST_F(ServiceTest, TheOpenDialogStartsInTheLastFolderAndAClosedOneOpensNothing) {
  core_->Settings->Update([&](settings::Settings& s) { s.LastDir = dir_.string(); });
  shell_.Dialogs().Push({good_.string()});
  shell_.Dialogs().Push({});
  auto one = call("main.Service.OpenDialog", "[]");
  EXPECT_EQ(one["docs"].size(), 1u);
  EXPECT_EQ(call("main.Service.OpenDialog", "[]").dump(), R"({"docs":[],"print":false,"errors":[]})");
  EXPECT_FALSE(svc_->Call("main.Service.OpenDialog", "[]").has_value());  // the dialog cannot be shown

  auto shown = shell_.Dialogs().History();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].Kind, "open");
  EXPECT_EQ(shown[0].Options.Title, "Beleg öffnen");
  EXPECT_TRUE(shown[0].Options.Multiple);
  EXPECT_EQ(shown[0].Options.Folder, dir_.string());
  ASSERT_EQ(shown[0].Options.Filters.size(), 3u);
  EXPECT_EQ(shown[0].Options.Filters[0].Pattern, "*.xml;*.pdf;*.zip;*.eml;*.msg");
  EXPECT_EQ(shown[0].Options.Filters[2].Pattern, "*.*");
}

TEST_F(ServiceTest, FilesHandedInWhileThePageGetsReadyArriveExactlyOnce) {
  constexpr int kFiles = 8;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    fs::path p = dir_ / "in" / ("r" + std::to_string(i) + ".xml");
    fs::copy_file(kRich, p);
    paths.push_back(p.string());
  }
  std::vector<std::thread> threads;
  for (const auto& p : paths) threads.emplace_back([&, p] { svc_->handle({app::Mode::Show, {p}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = call("main.Service.Ready", "[]");
  for (auto& t : threads) t.join();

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
  core_->Inbox = (dir_ / "Posteingang").string();
  std::string rich;
  {
    std::ifstream in(kRich, std::ios::binary);
    rich.assign(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path mail = dir_ / "in" / "post.eml";
  std::ofstream(mail, std::ios::binary) << app::testing::EML("a@example.com", "Rechnung",
                                                             {{"rechnung.xml", "application/xml", rich}});
  const fs::path empty = dir_ / "in" / "leer.eml";
  std::ofstream(empty, std::ios::binary) << app::testing::EML("a@example.com", "Hallo", {});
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
  core_->Printer = [&](const std::vector<render::Job>& js, std::string_view, int, std::string_view) -> Result<void> {
    jobs += static_cast<int>(js.size());
    return {};
  };
  auto info = core_->Open(good_.string());
  ASSERT_TRUE(info.has_value());
  auto ok = svc_->Call("main.Service.PrintDirect", json::array({json::array({{{"docId", info->ID}}})}).dump());
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(*ok, "1");
  auto partial = svc_->Call("main.Service.PrintDirect",
                            json::array({json::array({{{"docId", info->ID}}, {{"docId", "d99"}}, {{"docId", info->ID}}})})
                                .dump());
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().Message(), "nicht gefunden");
  EXPECT_EQ(jobs, 3);
  auto none = svc_->Call("main.Service.PrintDirect", "[[]]");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "keiner der Belege ist verfügbar");
}

}  // namespace
}  // namespace blv::belvaro
