#include "settings/proxy_secret.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "i18n/i18n.h"
#include "settings/store.h"
#include "settings/transfer.h"

namespace blv::settings {
namespace {

Result<std::string> FakeSeal(std::string_view plain) {
  if (plain == "kaputt") return Fail(Error("versiegeln fehlgeschlagen"));
  return "dpapi:" + std::string(plain);
}

Result<std::string> FakeOpen(std::string_view sealed) {
  if (!sealed.starts_with("dpapi:")) return Fail(Error("nicht zu öffnen"));
  return std::string(sealed.substr(6));
}

TEST(ProxyPassword, SplitJoinAndCompare) {
  struct Case {
    std::string in, text, password;
    bool has;
  } cases[] = {
      {"http://pu:geheim@proxy:3128", "http://pu@proxy:3128", "geheim", true},
      {" pu:p%40ss%3A@proxy:3128 ", "pu@proxy:3128", "p@ss:", true},
      {"http://pu@proxy:3128", "http://pu@proxy:3128", "", false},
      {"http://proxy:3128/x@y", "http://proxy:3128/x@y", "", false},
      {"direkt", "direkt", "", false},
  };
  for (const Case& c : cases) {
    ProxyText t = SplitProxyPassword(c.in);
    EXPECT_EQ(t.Text, c.text) << c.in;
    EXPECT_EQ(t.Password, c.password) << c.in;
    EXPECT_EQ(t.HasPassword, c.has) << c.in;
  }
  EXPECT_EQ(WithProxyPassword("http://pu@proxy:3128", "p@ss:/ö*"), "http://pu:p%40ss%3A%2F%C3%B6%2A@proxy:3128");
  EXPECT_EQ(WithProxyPassword("http://proxy:3128", "x"), "http://proxy:3128");
  EXPECT_TRUE(SameProxyLogin("http://pu:a@Proxy:3128", "HTTP://pu@proxy:3128"));
  EXPECT_TRUE(SameProxyLogin("pu@proxy:3128", "http://pu@proxy:3128"));
  EXPECT_FALSE(SameProxyLogin("http://pu@proxy:3128", "https://pu@proxy:3128"));
  EXPECT_FALSE(SameProxyLogin("http://pu@proxy:3128", "http://pu@proxy:3129"));
  EXPECT_FALSE(SameProxyLogin("http://pu@proxy:3128", "http://px@proxy:3128"));
  EXPECT_FALSE(SameProxyLogin("http://pu@proxy:3128", "http://pu@other:3128"));
}

TEST(ProxyPassword, PageSeesTheMask) {
  Settings s = Defaults();
  s.Proxy = "http://pu@proxy:3128";
  s.ProxyPassword = "dpapi:geheim";
  Settings ui = ForUI(s);
  EXPECT_EQ(ui.Proxy, "http://pu:********@proxy:3128");
  EXPECT_EQ(ui.ProxyPassword, "");
  // A password still stored in the clear is masked too.
  s.Proxy = "http://pu:alt@proxy:3128";
  s.ProxyPassword.clear();
  EXPECT_EQ(ForUI(s).Proxy, "http://pu:********@proxy:3128");
  s.Proxy = "http://proxy:3128";
  EXPECT_EQ(ForUI(s).Proxy, "http://proxy:3128");
}

TEST(ProxyPassword, MergeFromThePage) {
  struct Case {
    const char* name;
    std::string prevProxy, prevSealed, sent;
    std::string wantProxy, wantSealed;
    bool wantErr;
  } cases[] = {
      {"typed password is sealed", "", "", "http://pu:neu@proxy:3128", "http://pu@proxy:3128", "dpapi:neu", false},
      {"mask keeps it for the same login", "http://pu@proxy:3128", "dpapi:alt", "http://pu:********@proxy:3128",
       "http://pu@proxy:3128", "dpapi:alt", false},
      {"mask with another host drops it", "http://pu@proxy:3128", "dpapi:alt", "http://pu:********@evil:3128",
       "http://pu@evil:3128", "", false},
      {"mask with another user drops it", "http://pu@proxy:3128", "dpapi:alt", "http://px:********@proxy:3128",
       "http://px@proxy:3128", "", false},
      {"mask with another port drops it", "http://pu@proxy:3128", "dpapi:alt", "http://pu:********@proxy:8080",
       "http://pu@proxy:8080", "", false},
      {"no password removes it", "http://pu@proxy:3128", "dpapi:alt", "http://pu@proxy:3128",
       "http://pu@proxy:3128", "", false},
      {"clear password of an older version is sealed", "http://pu:alt@proxy:3128", "",
       "http://pu:********@proxy:3128", "http://pu@proxy:3128", "dpapi:alt", false},
      {"sealing fails", "", "", "http://pu:kaputt@proxy:3128", "http://pu@proxy:3128", "", true},
      {"direct", "http://pu@proxy:3128", "dpapi:alt", "direkt", "direkt", "", false},
  };
  for (const Case& c : cases) {
    Settings prev = Defaults();
    prev.Proxy = c.prevProxy;
    prev.ProxyPassword = c.prevSealed;
    Settings next = Defaults();
    next.Proxy = c.sent;
    auto [merged, err] = MergeSecrets(FakeSeal, next, prev);
    EXPECT_EQ(merged.Proxy, c.wantProxy) << c.name;
    EXPECT_EQ(merged.ProxyPassword, c.wantSealed) << c.name;
    EXPECT_EQ(err.has_value(), c.wantErr) << c.name;
  }
}

TEST(ProxyPassword, TransferFileNeverCarriesIt) {
  Settings s = Defaults();
  s.Proxy = "http://pu@proxy:3128";
  s.ProxyPassword = "dpapi:geheim";
  std::string file = Export(s);
  EXPECT_EQ(file.find("geheim"), std::string::npos) << file;
  EXPECT_EQ(file.find("proxyPassword"), std::string::npos);
  EXPECT_NE(file.find("http://pu@proxy:3128"), std::string::npos);

  struct Case {
    const char* name;
    std::string fileProxy, wantProxy, wantSealed;
  } cases[] = {
      {"same login keeps the stored one", "http://pu@proxy:3128", "http://pu@proxy:3128", "dpapi:geheim"},
      {"another host drops it", "http://pu@other:3128", "http://pu@other:3128", ""},
      {"another user drops it", "http://px@proxy:3128", "http://px@proxy:3128", ""},
      {"a password in the file is not used", "http://pu:fremd@proxy:3128", "http://pu@proxy:3128", "dpapi:geheim"},
  };
  for (const Case& c : cases) {
    Settings in = Defaults();
    in.Proxy = c.fileProxy;
    in.ProxyPassword = "dpapi:fremd";
    auto got = Import(Export(in), s);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Proxy, c.wantProxy) << c.name;
    EXPECT_EQ(got->ProxyPassword, c.wantSealed) << c.name;
  }
}

class ProxyPasswordStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-proxy-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/settings.json";
    i18n::SetUI("de");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, path_;
};

TEST_F(ProxyPasswordStore, FileHoldsItSealedAndRequestsGetItOpened) {
  auto [store, err] = Store::Open(path_);
  ASSERT_FALSE(err);
  Settings next = ForUI(store->Get());
  next.Proxy = "http://pu:p@ss@127.0.0.1:3128";
  auto [merged, mergeErr] = MergeSecrets(FakeSeal, next, store->Get());
  ASSERT_FALSE(mergeErr);
  auto [saved, saveErr] = store->Set(merged);
  ASSERT_FALSE(saveErr);
  const std::string file = File();
  EXPECT_NE(file.find("\"proxy\": \"http://pu@127.0.0.1:3128\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"proxyPassword\": \"dpapi:p@ss\""), std::string::npos) << file;
  EXPECT_EQ(file.find(":p@ss@"), std::string::npos) << file;
  EXPECT_EQ(store->RequestProxy(FakeOpen), "http://pu:p%40ss@127.0.0.1:3128");

  // Re-opened from the file, the same.
  auto [again, againErr] = Store::Open(path_);
  ASSERT_FALSE(againErr);
  EXPECT_EQ(again->RequestProxy(FakeOpen), "http://pu:p%40ss@127.0.0.1:3128");

  // A proxy fixed by policy is used as it stands, without the user's password.
  again->Enforce = [](Settings& s) { s.Proxy = "http://pu@firma-proxy:8080"; };
  EXPECT_EQ(again->RequestProxy(FakeOpen), "http://pu@firma-proxy:8080");
}

TEST_F(ProxyPasswordStore, ClearPasswordOfAnOlderFileStillWorksUntilTheNextSave) {
  std::ofstream(path_) << R"({"proxy": "http://pu:alt@127.0.0.1:3128"})";
  auto [store, err] = Store::Open(path_);
  ASSERT_FALSE(err);
  EXPECT_EQ(store->RequestProxy(FakeOpen), "http://pu:alt@127.0.0.1:3128");
  auto [merged, mergeErr] = MergeSecrets(FakeSeal, ForUI(store->Get()), store->Get());
  ASSERT_FALSE(mergeErr);
  store->Set(merged);
  EXPECT_EQ(File().find("pu:alt@"), std::string::npos) << File();
  EXPECT_EQ(store->RequestProxy(FakeOpen), "http://pu:alt@127.0.0.1:3128");
}

}  // namespace
}  // namespace blv::settings
