#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "upload/conn.h"
#include "testsupport/servers.h"
#include "testsupport/temp_dir.h"

namespace blv::upload {
namespace {

namespace testing = ::blv::testsupport;

using testing::fs::path;

// An FTP server of pyftpdlib: anonymous with write rights on root; "nosize" knows no SIZE;
// "nosize451" also answers every listing with 451.
constexpr const char* kServer = R"PY(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
port, root, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
auth = DummyAuthorizer()
auth.add_anonymous(root, perm="elradfmwMT")
auth.add_user("kunde", "geheim", root, perm="elradfmwMT")
base = FTPHandler
class Handler(base):
    pass
Handler.authorizer = auth
Handler.auth_failed_timeout = 0
if mode.startswith("nosize"):
    Handler.proto_cmds = {k: v for k, v in base.proto_cmds.items() if k != "SIZE"}
if mode == "nosize451":
    def refuse(self, path):
        self.respond("451 Requested action aborted: local error in processing.")
    Handler.ftp_NLST = refuse
    Handler.ftp_LIST = refuse
logging.basicConfig(level=logging.WARNING)
FTPServer(("127.0.0.1", port), Handler).serve_forever()
)PY";

class FtpTarget : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running. The vsftpd tests inherit this
  // method, so they too need pyftpdlib to be installed.
  void SetUp() override {
    i18n::SetUI("de");
    if (testing::Find({"/usr/bin/python3"}).empty() ||
        !std::filesystem::exists("/usr/lib/python3/dist-packages/pyftpdlib"))
      GTEST_SKIP() << "python3-pyftpdlib is not installed (scripts/install-deps.sh)";
    testing::WriteText(tmp_.path() / "server.py", kServer);
    std::filesystem::create_directory(root());
  }
  path root() const { return tmp_.path() / "root"; }

  // Starts the server in mode; the port is in port_.
  void Start(const std::string& mode, std::vector<std::string> extra = {}) {
    // The port is known only from here on. A Profile built earlier would carry port 0, which
    // DialFTP takes as "use the default", 21 or 990, and so would miss this server.
    port_ = testing::FreePort();
    std::vector<std::string> argv{"/usr/bin/python3", (tmp_.path() / "server.py").string(), std::to_string(port_),
                                  root().string(), mode};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<testing::Server>(argv, port_);
    ASSERT_EQ(server_->Why(), "");
  }

  // Dial, MkdirAll "2025/01", Place twice, Exists, Close.
  void RoundTrip(const Profile& p, const std::string& password) {
    // The empty stop token can never be stopped, so no step below can end as cancelled.
    auto c = Dial({}, password, p);
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_TRUE((*c)->MkdirAll({}, "2025/01"));
    // The blank and the "#" are deliberate: an unescaped "#" would start the fragment of a URL and
    // cut the name to "R 1", so this also checks the escaping in Put.
    auto first = Place({}, **c, "2025/01", "R 1#.pdf", "eins");
    ASSERT_TRUE(first) << first.error().Message();
    // The first file now makes Exists answer true for the plain name, so Place goes on to n = 2
    // and puts the number between stem "R 1#" and extension ".pdf".
    auto second = Place({}, **c, "2025/01", "R 1#.pdf", "zwei");
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(*first, "2025/01/R 1#.pdf");
    EXPECT_EQ(*second, "2025/01/R 1# (2).pdf");
    // Returned paths are relative to BaseDir, as the two checks above show, while on disk the
    // files lie below root()/BaseDir.
    path dir = root() / testing::CleanBase(p.BaseDir) / "2025" / "01";
    EXPECT_EQ(testing::ReadText(dir / "R 1#.pdf"), "eins");
    EXPECT_EQ(testing::ReadText(dir / "R 1# (2).pdf"), "zwei");
    EXPECT_EQ(*(*c)->Exists({}, "2025/01/R 1#.pdf"), true);
    // A folder usually has no SIZE, so this answer comes from the listing of its parent "/2025/",
    // where the name "01" must appear.
    EXPECT_EQ(*(*c)->Exists({}, "2025/01"), true);
    EXPECT_EQ(*(*c)->Exists({}, "2025/01/R 2.pdf"), false);
    // Here the parent folder itself is missing. That has to come out as false and not as an error,
    // whether the server refuses the listing with 550 or sends an empty one.
    EXPECT_EQ(*(*c)->Exists({}, "2026/01/R 1#.pdf"), false);
    EXPECT_TRUE((*c)->Close());
  }

  // Members are destroyed in reverse order, so server_ goes before tmp_, the folder it serves
  // from. Keep tmp_ declared first.
  testing::TempDir tmp_;
  int port_ = 0;
  std::unique_ptr<testing::Server> server_;
};

// BaseDir "/belege/" does not exist on the server beforehand. FtpConn walks base and relative path
// together in MkdirAll, so "/belege", "/belege/2025" and "/belege/2025/01" are each made when CWD
// refuses them.
TEST_F(FtpTarget, PlainAnonymousRoundTrip) {
  Start("plain");
  RoundTrip(Profile{.Kind = "ftp", .Target = "ftp://127.0.0.1/", .Port = port_, .BaseDir = "/belege/", .FTPTLS = "none"},
            "");
}

// A named user replaces the anonymous login. DialFTP logs in before it returns, so a wrong
// password shows up at Dial and not at the first upload; 530 is the FTP reply for "not logged in".
TEST_F(FtpTarget, LoginWithUserAndWrongPassword) {
  Start("plain");
  Profile p{.Kind = "ftp", .Target = "127.0.0.1", .Port = port_, .User = "kunde", .FTPTLS = "none"};
  RoundTrip(p, "geheim");
  auto bad = Dial({}, "falsch", p);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("530"), std::string::npos) << bad.error().Message();
}

// Without SIZE each Exists falls through to the name listing. The second Place gets its "(2)" only
// if "R 1#.pdf" is recognised in the listing of "/2025/01/".
TEST_F(FtpTarget, ServerWithoutSizeFindsFilesThroughTheListing) {
  Start("nosize");
  RoundTrip(Profile{.Kind = "ftp", .Target = "127.0.0.1", .Port = port_, .FTPTLS = "none"}, "");
}

// Only a 550 counts as "nothing there". The 451 must travel from Exists out of Place before Put is
// reached; read as a free name, it would let the upload replace "R.pdf", and "alt" would be gone.
TEST_F(FtpTarget, FailedListingStopsPlaceAndKeepsTheFile) {
  Start("nosize451");
  testing::WriteText(root() / "R.pdf", "alt");
  auto c = Dial({}, "", Profile{.Kind = "ftp", .Target = "127.0.0.1", .Port = port_, .FTPTLS = "none"});
  ASSERT_TRUE(c) << c.error().Message();
  auto r = Place({}, **c, "", "R.pdf", "neu");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("451"), std::string::npos) << r.error().Message();
  EXPECT_EQ(testing::ReadText(root() / "R.pdf"), "alt");
}

// Starts vsftpd with TLS (implicit or explicit AUTH TLS), anonymous uploads into root()/ablage
// only over TLS on control and data connections. Empty when it runs, else why it was skipped.
class VsftpdTarget : public FtpTarget {
 protected:
  // Prepares certificate, upload folder and configuration, in that order, since the configuration
  // names the files made before it. Skips and fatal assertions leave only this method, so each
  // caller has to check for them before it goes on.
  void StartVsftpd(bool implicitTLS) {
    const std::string vsftpd = testing::Find({"/usr/sbin/vsftpd"});
    if (vsftpd.empty()) GTEST_SKIP() << "vsftpd is not installed (scripts/install-deps.sh)";
    if (!testing::IsRoot()) GTEST_SKIP() << "vsftpd needs root to start";
    ASSERT_EQ(testing::TestCA::Make(tmp_.path(), ca_), "");
    ASSERT_EQ(ca_.Issue(tmp_.path(), "server", "IP:127.0.0.1"), "");
    // vsftpd refuses a writable anonymous root: uploads go to a folder of the ftp user below it.
    std::filesystem::permissions(root(), std::filesystem::perms(0755));
    std::filesystem::create_directory(root() / "ablage");
    bool ok = false;
    // The upload folder is created by root and must belong to the ftp user, or anonymous uploads
    // into it would be refused.
    testing::RunTool({"/bin/chown", "ftp", (root() / "ablage").string()}, &ok);
    ASSERT_TRUE(ok);
    port_ = testing::FreePort();
    const path conf = tmp_.path() / "vsftpd.conf";
    // The two force_anon settings make the server refuse logins and data connections without TLS,
    // so a successful round trip proves that both were encrypted. Implicit and explicit mode
    // differ only in implicit_ssl.
    testing::WriteText(
        conf, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
                  "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
                  "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_umask=022\n"
                  "anon_root=" + root().string() +
                  "\nno_anon_password=YES\nssl_enable=YES\nimplicit_ssl=" + (implicitTLS ? "YES" : "NO") +
                  "\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                  "require_ssl_reuse=NO\nssl_tlsv1=NO\nssl_sslv2=NO\nssl_sslv3=NO\nrsa_cert_file=" +
                  (tmp_.path() / "server.crt").string() + "\nrsa_private_key_file=" +
                  (tmp_.path() / "server.key").string() +
                  "\npasv_enable=YES\nseccomp_sandbox=NO\nxferlog_enable=NO\n"
                  "secure_chroot_dir=/var/run/vsftpd/empty\n");
    // The secure_chroot_dir named above has to exist. It lies outside tmp_, and create_directories
    // leaves an existing one as it is.
    std::filesystem::create_directories("/var/run/vsftpd/empty");
    server_ = std::make_unique<testing::Server>(std::vector<std::string>{vsftpd, conf.string()}, port_);
    ASSERT_EQ(server_->Why(), "");
  }
  testing::TestCA ca_;
};

TEST_F(VsftpdTarget, ExplicitTLSWithProtectedData) {
  StartVsftpd(false);
  if (IsSkipped() || HasFatalFailure()) return;
  // The issuing CA exists only in this test, so trust in it has to be set up before the first Dial
  // and stay in scope to the end.
  testing::TrustFile trust(ca_.ca);
  RoundTrip(Profile{.Kind = "ftp", .Target = "ftps://127.0.0.1/", .Port = port_, .BaseDir = "ablage",
                    .FTPTLS = "explicit"},
            "");
  // The server insists on TLS, so a plain login is refused: the round trip above was protected.
  EXPECT_FALSE(Dial({}, "", Profile{.Kind = "ftp", .Target = "127.0.0.1", .Port = port_, .FTPTLS = "none"}));
}

TEST_F(VsftpdTarget, ImplicitTLS) {
  StartVsftpd(true);
  if (IsSkipped() || HasFatalFailure()) return;
  testing::TrustFile trust(ca_.ca);
  RoundTrip(Profile{.Kind = "ftp", .Target = "127.0.0.1", .Port = port_, .BaseDir = "ablage", .FTPTLS = "implicit"},
            "");
}

// Server and CA are the same as in the passing test, so the host name is what makes the first Dial
// fail. Insecure switches off both the chain check and the name check; the connection itself still
// uses TLS.
TEST_F(VsftpdTarget, CertificateOfAnotherNameFailsUnlessInsecure) {
  StartVsftpd(true);
  if (IsSkipped() || HasFatalFailure()) return;
  testing::TrustFile trust(ca_.ca);
  // "localhost" is not a name of the server's certificate.
  Profile p{.Kind = "ftp", .Target = "localhost", .Port = port_, .BaseDir = "ablage", .FTPTLS = "implicit"};
  EXPECT_FALSE(Dial({}, "", p));
  p.Insecure = true;
  EXPECT_TRUE(Dial({}, "", p));
}

}  // namespace
}  // namespace blv::upload
