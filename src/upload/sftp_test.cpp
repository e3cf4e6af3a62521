/*
 * Runs the SFTP target against a real sshd that the fixture starts for each test. RoundTrip holds
 * the shared upload sequence, and the tests vary the login method, the base folder and the host
 * key around it. Where the client's view is not enough, the server's log is read, and for that the
 * server has to be stopped first.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/stat.h>

#include <random>

#include "i18n/i18n.h"
#include "upload/conn.h"
#include "testsupport/servers.h"
#include "testsupport/temp_dir.h"

namespace blv::upload {
namespace {

namespace testing = ::blv::testsupport;

using testing::fs::path;

constexpr const char* kUser = testing::SshServer::kUser;

// The test's sshd (testsupport::SshServer): the first port takes passwords, the second only
// keyboard-interactive logins; both take the test's user key.
class SftpTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetUI("de");
    bool skip = false;
    std::string why = ssh_.Start(tmp_.path(), &skip);
    // A machine on which the server cannot be run skips the tests; any other start problem fails
    // them.
    if (skip) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    password_ = ssh_.password;
    fingerprint_ = ssh_.fingerprint;
    home_ = ssh_.home;
    log_ = ssh_.log;
    port_ = ssh_.port;
    kbdPort_ = ssh_.kbdPort;
  }

  // A profile with the host key already confirmed, so that Dial goes on to the login. Tests change
  // single members from here.
  Profile Known() const {
    return Profile{.Kind = "sftp", .Target = "sftp://127.0.0.1/", .Port = port_, .User = kUser, .HostKey = fingerprint_};
  }

  // Dial, MkdirAll "2025/01", Place twice, Exists, Close; the files land in base/2025/01.
  void RoundTrip(const Profile& p, const std::string& secret, const path& base) {
    std::string seen;
    auto c = Dial({}, secret, p, &seen);
    ASSERT_TRUE(c) << c.error().Message() << "\n" << testing::ReadText(log_);
    // The fingerprint is handed out only on first contact, not for a known key.
    EXPECT_EQ(seen, "");
    ASSERT_TRUE((*c)->MkdirAll({}, "2025/01"));
    // The repeat shows that existing folders are no error.
    ASSERT_TRUE((*c)->MkdirAll({}, "2025/01"));
    auto first = Place({}, **c, "2025/01", "R 1.pdf", "eins");
    ASSERT_TRUE(first) << first.error().Message();
    auto second = Place({}, **c, "2025/01", "R 1.pdf", "zwei");
    ASSERT_TRUE(second) << second.error().Message();
    // Place picks a free name by adding a number before the extension.
    EXPECT_EQ(*second, "2025/01/R 1 (2).pdf");
    const path dir = base / "2025" / "01";
    EXPECT_EQ(testing::ReadText(dir / "R 1.pdf"), "eins");
    EXPECT_EQ(testing::ReadText(dir / "R 1 (2).pdf"), "zwei");
    EXPECT_EQ(*(*c)->Exists({}, "2025/01/R 1.pdf"), true);
    EXPECT_EQ(*(*c)->Exists({}, "2025/02"), false);
    // An existing name is never overwritten.
    EXPECT_FALSE((*c)->Put({}, "2025/01/R 1.pdf", "drei"));
    EXPECT_EQ(testing::ReadText(dir / "R 1.pdf"), "eins");
    EXPECT_TRUE((*c)->Close());
  }

  testing::TempDir tmp_;
  // Declared after tmp_, so the server is destroyed before the folder it was started in.
  testing::SshServer ssh_;
  std::string password_, fingerprint_;
  path home_, log_;
  int port_ = 0, kbdPort_ = 0;
};

// Dials with a wrong password on purpose: had it been sent, the log would show a login request or
// a failure.
TEST_F(SftpTarget, FirstContactReturnsTheFingerprintAndSendsNoLogin) {
  Profile p = Known();
  p.HostKey.clear();
  std::string seen;
  auto c = Dial({}, "falsch", p, &seen);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrHostKeyUnconfirmed()));
  EXPECT_EQ(seen, fingerprint_);
  ssh_.server.reset();  // sshd has written its log
  const std::string log = testing::ReadText(log_);
  EXPECT_EQ(log.find("userauth-request"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
}

// The iterator's own descriptor is counted as well, but in every call alike, so differences
// between two counts stay exact.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(SftpTarget, PasswordLoginRoundTrip) {
  const int before = OpenDescriptors();
  RoundTrip(Known(), password_, home_);
  Profile rel = Known();
  // The blanks around the name must be trimmed, and the folder ends up below the login's home.
  rel.BaseDir = " belege ";
  RoundTrip(rel, password_, home_ / "belege");
  Profile abs = Known();
  // The leading slash makes the base absolute, so the files must not land under home.
  abs.BaseDir = (tmp_.path() / "absolut").string();
  std::filesystem::create_directory(tmp_.path() / "absolut");
  bool ok = false;
  // The login user has to own the folder to be able to create files in it.
  testing::RunTool({"/bin/chown", kUser, (tmp_.path() / "absolut").string()}, &ok);
  RoundTrip(abs, password_, tmp_.path() / "absolut");
  // Three connections were opened and closed; an equal count shows that no socket was left behind.
  EXPECT_EQ(OpenDescriptors(), before);
  ssh_.server.reset();
  // The log check of the first-contact test is meaningful: logins do show in it.
  EXPECT_NE(testing::ReadText(log_).find("userauth-request"), std::string::npos);
}

TEST_F(SftpTarget, KeyboardInteractiveLogin) {
  Profile p = Known();
  p.Port = kbdPort_;
  RoundTrip(p, password_, home_);
  ssh_.server.reset();
  // Proves that the fallback was used and not the plain password method.
  EXPECT_NE(testing::ReadText(log_).find("Accepted keyboard-interactive"), std::string::npos);
}

TEST_F(SftpTarget, KeyWithPassphraseLogin) {
  Profile p = Known();
  p.KeyFile = (tmp_.path() / "userkey").string();
  // The secret is the passphrase of the key here, not the account's password.
  RoundTrip(p, "Schlüssel-Wort", home_);
  // Fails while the key file is being decrypted, before any connection is made, hence the key file
  // prefix in the message.
  auto bad = Dial({}, "falsch", p);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("Schlüsseldatei: ")) << bad.error().Message();
}

TEST_F(SftpTarget, WrongPasswordFails) {
  auto c = Dial({}, "falsch", Known());
  ASSERT_FALSE(c);
  // With a known host key, a refused login must not look like a request to confirm the key.
  EXPECT_FALSE(c.error().Is(ErrHostKeyUnconfirmed()));
}

TEST_F(SftpTarget, ChangedKeyFailsWithTheMessageInTheCurrentLanguage) {
  Profile p = Known();
  p.HostKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto c = Dial({}, password_, p);
  ASSERT_FALSE(c);
  ASSERT_TRUE(c.error().Is(ErrHostKeyChanged()));
  EXPECT_TRUE(c.error().Message().starts_with("der SFTP-Server hat einen anderen Schlüssel")) << c.error().Message();
  i18n::SetUI("en");
  // The same error object now answers in English, so its text is chosen when Message() is called
  // and not when the error is made.
  EXPECT_TRUE(c.error().Message().starts_with("the SFTP server has a different key")) << c.error().Message();
  i18n::SetUI("de");
}

TEST_F(SftpTarget, StopRequestEndsTheDial) {
  std::stop_source stop;
  // Requested before the dial starts. Whether the connect loop notices it or the guard shuts the
  // new socket down, the result has to be the cancellation message.
  stop.request_stop();
  auto c = Dial(stop.get_token(), password_, Known());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "Vorgang abgebrochen");
}

}  // namespace
}  // namespace blv::upload
