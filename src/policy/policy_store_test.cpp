// The settings store with the administrator policies as its hook, sealed passwords from the page
// and a transfer file carried back onto the same account.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "i18n/i18n.h"
#include "policy/policy.h"
#include "secret/secret.h"
#include "settings/store.h"
#include "settings/transfer.h"

namespace blv::policy {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using settings::Settings;

class PolicyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // chown to root works only for root, so other users skip. gtest still runs TearDown after a
    // skip, which is why that method returns early when dir_ is empty and leaves the environment
    // alone.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the policy hive to root";
    char tmpl[] = "/tmp/blv-policy-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The old value is copied into a string first, since setenv may invalidate the pointer that
    // getenv returned.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = x;
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/konfig").c_str(), 1);
    i18n::SetUI("de");
  }
  void TearDown() override {
    if (dir_.empty()) return;
    if (oldConfig_) {
      ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    i18n::SetUI("de");
    fs::remove_all(dir_);
  }

  std::string dir_;
  // Stays empty when the variable was not set, so that TearDown unsets it again instead of leaving
  // it set to an empty text.
  std::optional<std::string> oldConfig_;
};

TEST_F(PolicyStoreTest, PoliciesShowInEveryReadWhileTheFileKeepsSealedUserValues) {
  std::string hivePath = dir_ + "/registry.json";
  ordered_json hive = {{"Software\\Policies\\Belvaro",
                        {{"Theme", {{"type", "REG_SZ"}, {"data", "dark"}}},
                         {"Copies", {{"type", "REG_DWORD"}, {"data", 2}}},
                         {"SMTPHost", {{"type", "REG_SZ"}, {"data", "smtp.firma.example"}}}}}};
  std::ofstream(hivePath) << hive.dump();
  ASSERT_EQ(::chown(hivePath.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(hivePath.c_str(), 0644), 0);
  // The hive is read here once. The policy is declared before the store, so it outlives the hook
  // below that holds it by reference.
  const Policy policy = internal::FromHives({{hivePath}});
  ASSERT_EQ(policy.Locked(), (std::vector<std::string>{"copies", "smtpHost", "theme"}));

  const std::string path = dir_ + "/daten/settings.json";
  auto [store, openErr] = settings::Store::Open(path);
  ASSERT_FALSE(openErr);
  store->Enforce = [&policy](Settings& s) { policy.Apply(s); };

  // The page edits what it was shown and sends it back with new passwords.
  Settings page = settings::ForUI(store->Get());
  page.Theme = "light";
  page.Copies = 5;
  page.Mail.SMTP.User = "anna";
  page.Mail.SMTP.Password = "Sommer äöü";
  upload::Profile ablage;
  ablage.ID = "u1";
  ablage.Kind = "sftp";
  ablage.Target = "sftp.firma.example";
  ablage.User = "anna";
  ablage.Password = "Ablage-Kennwort";
  page.Uploads.push_back(ablage);
  auto [merged, sealErr] = settings::MergeSecrets(
      [](std::string_view p) { return secret::Seal(p); }, page, store->Get());
  ASSERT_FALSE(sealErr) << sealErr->Message();
  // Set returns the record with the policies laid over it, not what was passed in: the page sent
  // "light" and 5, the view says "dark" and 2. The file read further down must still hold "light"
  // and 5, so that the user's choice is back once a policy goes.
  auto [view, saveErr] = store->Set(merged);
  ASSERT_FALSE(saveErr) << saveErr->Message();

  EXPECT_EQ(view.Theme, "dark");
  EXPECT_EQ(view.Copies, 2);
  EXPECT_EQ(view.Mail.SMTP.Host, "smtp.firma.example");
  EXPECT_EQ(settings::ForUI(view).Mail.SMTP.Password, settings::kPasswordMask);

  std::string file = ReadFile(path).value();
  // Neither password may reach the file as plain text, whether it belongs to the mail account or
  // to an upload profile.
  EXPECT_EQ(file.find("Sommer"), std::string::npos);
  EXPECT_EQ(file.find("Ablage-Kennwort"), std::string::npos);
  auto onDisk = settings::Decode(file).value();
  EXPECT_EQ(onDisk.Theme, "light") << "the file keeps the user's own value";
  EXPECT_EQ(onDisk.Copies, 5);
  EXPECT_TRUE(onDisk.Mail.SMTP.Password.starts_with("dpapi:"));
  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/konfig/belvaro/benutzerschluessel").c_str(), &st), 0);
  // The mask drops the file type bits; what is left must allow reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Exported and imported again on the same account: the stored passwords survive.
  std::string transfer = settings::Export(store->Get());
  EXPECT_EQ(transfer.find("dpapi:"), std::string::npos);
  // The transfer text has no "dpapi:" value in it, yet both passwords must open again after the
  // import, which also gets the current settings.
  auto imported = settings::Import(transfer, store->Get());
  ASSERT_TRUE(imported) << imported.error().Message();
  auto [after, err] = store->Set(*imported);
  ASSERT_FALSE(err);
  EXPECT_EQ(secret::Open(after.Mail.SMTP.Password).value(), "Sommer äöü");
  // Asserted rather than expected, because the next line indexes the list.
  ASSERT_EQ(after.Uploads.size(), 1u);
  EXPECT_EQ(secret::Open(after.Uploads[0].Password).value(), "Ablage-Kennwort");
}

}  // namespace
}  // namespace blv::policy
