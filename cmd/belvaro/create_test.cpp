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
#include "register/register.h"
#include "service.h"
#include "testsupport/log_capture.h"
#include "testsupport/oracle.h"
#include "xrgen/invoice.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The data folder of this process: the data folder is resolved once per process, so every test
// shares it and starts with it emptied.
const fs::path& dataDir() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/blv-create-svc-data-XXXXXX";
    fs::path d = ::mkdtemp(tmpl);
    ::setenv("BLV_DATA", d.c_str(), 1);
    std::atexit([] { fs::remove_all(dataDir()); });
    return d;
  }();
  return dir;
}

class CreateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(dataDir())) fs::remove_all(e.path());
    ASSERT_EQ(fs::path(datadir::Dir()), dataDir());
    char tmpl[] = "/tmp/blv-create-svc-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    out_ = dir_ / "ablage";
    fs::create_directories(out_);
    auto [store, err] = settings::Store::Open((dir_ / "settings.json").string());
    core_ = app::New(store);
    db_ = dir_ / "rechnungsbuch.db";
    auto reg = register_::Open(db_.string());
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

  // A call that must succeed; its JSON result.
  ordered_json call(const std::string& name, const ordered_json& args) {
    auto r = svc_->Call("main.Service." + name, args.dump());
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().Message());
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
    auto j = ordered_json::parse(readFile(fs::path(BLV_TESTDATA_DIR) / "app" / name));
    if (!number.empty()) j["number"] = number;
    return j;
  }
  // A previewed created document; its id.
  std::string preview(const ordered_json& f = form(), const std::string& id = "") {
    auto r = call("CreatePreview", ordered_json::array({f, id}));
    EXPECT_EQ(r["problems"], ordered_json::array()) << r.dump();
    return r["info"]["id"].get<std::string>();
  }
  // A created document booked as a draft row; the row's id.
  int64_t booked(const std::string& number) {
    auto f = xrgen::ParseJSON(form("create-cii.json", number).dump());
    EXPECT_TRUE(f.has_value());
    auto r = core_->SaveCreated({}, *f, "", out_.string());
    EXPECT_TRUE(r.has_value() && r->Problems.empty());
    return r ? r->BookID : 0;
  }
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

  fs::path dir_, out_, db_;
  std::shared_ptr<app::Core> core_;
  platform::FakeShell shell_;
  std::unique_ptr<Service> svc_;
};

// Setup, profile and draft.

TEST_F(CreateServiceTest, TheFormOpensWithTheProfileTheNextNumberAndTheLimit) {
  ASSERT_TRUE(app::UpdateCreateProfile([](app::CreateProfile& p) { p.LastNumber = "RE-2026-0099"; }).has_value());
  auto setup = call("CreateInit", json::array());
  EXPECT_EQ(setup["profile"]["currency"], "EUR");
  EXPECT_EQ(setup["nextNumber"], "RE-2026-0100");
  EXPECT_EQ(setup["maxAttachment"], 5242880);
  EXPECT_TRUE(setup["draft"].is_null());

  // It never fails: no register and a broken draft file still give the record.
  core_->Register.reset();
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
  f["attachments"] = ordered_json::array({{{"id", "0123456789abcdef"}, {"name", "a.pdf"}, {"mime", "application/pdf"},
                                           {"size", 12}}});
  f["bookId"] = 4;
  call("CreateSaveDraft", ordered_json::array({f}));
  auto stored = ordered_json::parse(readFile(file));
  EXPECT_FALSE(stored.contains("attachments"));
  EXPECT_EQ(stored["number"], "RE-2026-7");
  EXPECT_EQ(stored["bookId"], 4);

  call("CreateSaveDraft", json::array({nullptr}));
  EXPECT_FALSE(fs::exists(file));

  // A member of the wrong type fails the call and writes nothing.
  f["lines"] = "keine Liste";
  EXPECT_NE(failure("CreateSaveDraft", ordered_json::array({f})).find("lines"), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
}

// The outgoing book.

TEST_F(CreateServiceTest, TheBookListsOpensFinalisesAndDeletesRows) {
  const int64_t first = booked("RE-2026-7");
  const int64_t second = booked("RE-2026-8");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);

  // The page's "from" and "to" reach the date bounds; "status" and "text" filter.
  struct Case {
    ordered_json query;
    std::vector<std::string> numbers;
  };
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
    std::sort(got.begin(), got.end(), std::greater<>());
    EXPECT_EQ(got, c.numbers) << c.query.dump();
  }
  EXPECT_EQ(call("OutgoingList", ordered_json::array({{{"limit", 1}}})).size(), 1u);
  EXPECT_NE(failure("OutgoingList", ordered_json::array({{{"limit", "viele"}}})).find("limit"), std::string::npos);

  // Opening a row gives its document directly, without an open event.
  auto info = call("OutgoingOpen", ordered_json::array({first}));
  EXPECT_TRUE(info["created"].get<bool>());
  EXPECT_EQ(info["bookId"], first);
  EXPECT_TRUE(shell_.Events().empty());

  auto row = call("OutgoingFinalize", ordered_json::array({first}));
  EXPECT_EQ(row["status"], "final");
  EXPECT_EQ(row["number"], "RE-2026-7");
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
  EXPECT_EQ(call("OutgoingList", ordered_json::array({nullptr})), ordered_json::array());
  const std::string none = "Das Rechnungsbuch ist nicht verfügbar.";
  EXPECT_EQ(failure("OutgoingOpen", json::array({1})), none);
  EXPECT_EQ(failure("OutgoingFinalize", json::array({1})), none);
  EXPECT_EQ(failure("OutgoingDelete", json::array({1})), none);
  EXPECT_EQ(failure("OutgoingLoad", json::array({1, true})), none);
}

TEST_F(CreateServiceTest, OnlyThePageCallsAreCallable) {
  for (const char* name : {"addAttachments", "createdIssued", "savedFile"}) {
    EXPECT_EQ(failure(name, json::array()), fmt::format("unbekannter Aufruf main.Service.{}", name));
  }
  EXPECT_NE(failure("OutgoingLoad", json::array({1})).find("erwartet 2 Argument(e)"), std::string::npos);
}

}  // namespace
}  // namespace blv::belvaro
