#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/stat.h>

#include <random>

#include "i18n/i18n.h"
#include "upload/conn.h"
#include "upload/peers_test_support.h"

namespace blv::upload {
namespace {

using testing::fs::path;

constexpr const char* kUser = "blvsftp";

// An sshd of the test on two ports of 127.0.0.1 with its own host key: the first takes passwords,
// the second only keyboard-interactive logins; both take keys listed in the test's file. It serves
// only SFTP to the test user, starting in a folder of the test; the user's password is new per run.
class SftpTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetUI("de");
    sshd_ = testing::Find({"/usr/sbin/sshd"});
    if (sshd_.empty()) GTEST_SKIP() << "openssh-server is not installed (scripts/install-deps.sh)";
    if (!testing::IsRoot()) GTEST_SKIP() << "the test sshd and its test user need root";
    // Tests running at once would change each other's password of the one test user.
    std::filesystem::create_directories("/run/lock");
    lock_ = ::open("/run/lock/belvaro-sftp-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
    const path dir = tmp_.Path();
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    home_ = dir / "home";
    std::filesystem::create_directory(home_);
    bool ok = false;
    if (::getpwnam(kUser) == nullptr) {
      testing::RunTool({"/usr/sbin/useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", kUser}, &ok);
      ASSERT_TRUE(ok) << "useradd " << kUser;
    }
    std::random_device rd;
    password_ = "pw-" + std::to_string(rd()) + std::to_string(rd());
    testing::RunTool({"/usr/sbin/chpasswd"}, &ok, std::string(kUser) + ":" + password_ + "\n");
    ASSERT_TRUE(ok);
    testing::RunTool({"/bin/chown", kUser, home_.string()}, &ok);
    ASSERT_TRUE(ok);

    testing::RunTool({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "hostkey").string()}, &ok);
    ASSERT_TRUE(ok);
    testing::RunTool({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "Schlüssel-Wort", "-f",
                      (dir / "userkey").string()},
                     &ok);
    ASSERT_TRUE(ok);
    std::filesystem::copy_file(dir / "userkey.pub", dir / "authorized_keys");
    std::filesystem::permissions(dir / "authorized_keys", std::filesystem::perms(0644));
    std::string line = testing::RunTool(
        {"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", (dir / "hostkey.pub").string()}, &ok);
    ASSERT_TRUE(ok);
    // "256 SHA256:… comment (ED25519)"
    fingerprint_ = line.substr(line.find(' ') + 1);
    fingerprint_ = fingerprint_.substr(0, fingerprint_.find(' '));

    port_ = testing::FreePort();
    kbdPort_ = testing::FreePort();
    log_ = dir / "sshd.log";
    testing::WriteText(dir / "sshd_config",
                       "Port " + std::to_string(port_) + "\nPort " + std::to_string(kbdPort_) +
                           "\nListenAddress 127.0.0.1\nHostKey " + (dir / "hostkey").string() +
                           "\nPidFile none\nUsePAM yes\nPasswordAuthentication yes\n"
                           "KbdInteractiveAuthentication yes\nPubkeyAuthentication yes\nAuthorizedKeysFile " +
                           (dir / "authorized_keys").string() +
                           "\nStrictModes no\nAllowUsers " + kUser +
                           "\nSubsystem sftp internal-sftp\nForceCommand internal-sftp -d " + home_.string() +
                           "\nLogLevel DEBUG1\n"
                           "Match LocalPort " + std::to_string(kbdPort_) + "\n  PasswordAuthentication no\n");
    std::filesystem::create_directories("/run/sshd");
    server_ = std::make_unique<testing::Server>(
        std::vector<std::string>{sshd_, "-D", "-f", (dir / "sshd_config").string(), "-E", log_.string()}, port_);
    ASSERT_EQ(server_->Why(), "") << testing::ReadText(log_);
  }

  void TearDown() override {
    server_.reset();
    if (lock_ >= 0) ::close(lock_);
  }

  Profile Known() const {
    return Profile{.Kind = "sftp", .Target = "sftp://127.0.0.1/", .Port = port_, .User = kUser, .HostKey = fingerprint_};
  }

  // Dial, MkdirAll "2025/01", Place twice, Exists, Close; the files land in base/2025/01.
  void RoundTrip(const Profile& p, const std::string& secret, const path& base) {
    std::string seen;
    auto c = Dial({}, secret, p, &seen);
    ASSERT_TRUE(c) << c.error().Message() << "\n" << testing::ReadText(log_);
    EXPECT_EQ(seen, "");
    ASSERT_TRUE((*c)->MkdirAll({}, "2025/01"));
    ASSERT_TRUE((*c)->MkdirAll({}, "2025/01"));
    auto first = Place({}, **c, "2025/01", "R 1.pdf", "eins");
    ASSERT_TRUE(first) << first.error().Message();
    auto second = Place({}, **c, "2025/01", "R 1.pdf", "zwei");
    ASSERT_TRUE(second) << second.error().Message();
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
  std::string sshd_, password_, fingerprint_;
  path home_, log_;
  int port_ = 0, kbdPort_ = 0;
  int lock_ = -1;
  std::unique_ptr<testing::Server> server_;
};

TEST_F(SftpTarget, FirstContactReturnsTheFingerprintAndSendsNoLogin) {
  Profile p = Known();
  p.HostKey.clear();
  std::string seen;
  auto c = Dial({}, "falsch", p, &seen);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrHostKeyUnconfirmed()));
  EXPECT_EQ(seen, fingerprint_);
  server_.reset();  // sshd has written its log
  const std::string log = testing::ReadText(log_);
  EXPECT_EQ(log.find("userauth-request"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(SftpTarget, PasswordLoginRoundTrip) {
  const int before = OpenDescriptors();
  RoundTrip(Known(), password_, home_);
  Profile rel = Known();
  rel.BaseDir = " belege ";
  RoundTrip(rel, password_, home_ / "belege");
  Profile abs = Known();
  abs.BaseDir = (tmp_.Path() / "absolut").string();
  std::filesystem::create_directory(tmp_.Path() / "absolut");
  bool ok = false;
  testing::RunTool({"/bin/chown", kUser, (tmp_.Path() / "absolut").string()}, &ok);
  RoundTrip(abs, password_, tmp_.Path() / "absolut");
  EXPECT_EQ(OpenDescriptors(), before);
  server_.reset();
  // The log check of the first-contact test is meaningful: logins do show in it.
  EXPECT_NE(testing::ReadText(log_).find("userauth-request"), std::string::npos);
}

TEST_F(SftpTarget, KeyboardInteractiveLogin) {
  Profile p = Known();
  p.Port = kbdPort_;
  RoundTrip(p, password_, home_);
  server_.reset();
  EXPECT_NE(testing::ReadText(log_).find("Accepted keyboard-interactive"), std::string::npos);
}

TEST_F(SftpTarget, KeyWithPassphraseLogin) {
  Profile p = Known();
  p.KeyFile = (tmp_.Path() / "userkey").string();
  RoundTrip(p, "Schlüssel-Wort", home_);
  auto bad = Dial({}, "falsch", p);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("Schlüsseldatei: ")) << bad.error().Message();
}

TEST_F(SftpTarget, WrongPasswordFails) {
  auto c = Dial({}, "falsch", Known());
  ASSERT_FALSE(c);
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
  EXPECT_TRUE(c.error().Message().starts_with("the SFTP server has a different key")) << c.error().Message();
  i18n::SetUI("de");
}

TEST_F(SftpTarget, StopRequestEndsTheDial) {
  std::stop_source stop;
  stop.request_stop();
  auto c = Dial(stop.get_token(), password_, Known());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "Vorgang abgebrochen");
}

}  // namespace
}  // namespace blv::upload
