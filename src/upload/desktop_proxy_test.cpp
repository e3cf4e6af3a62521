/*
 * Checks from outside whether an upload obeys the desktop's proxy settings. Each test writes a
 * settings keyfile, uploads one file through the probe process and counts the CONNECT requests in
 * tinyproxy's log. The upload has to arrive in every case, so a count of zero means a direct
 * connection and not a failed one.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testsupport/servers.h"
#include "testsupport/temp_dir.h"

namespace blv::upload {
namespace {

namespace testing = ::blv::testsupport;

using testing::fs::path;

// The desktop's proxy settings, read through GIO from a keyfile settings backend of the test in a
// probe process of its own, decide whether a WebDAV upload goes through tinyproxy.
class DesktopProxy : public ::testing::Test {
 protected:
  // The authority and the certificate come before nginx, whose configuration names both files. A
  // missing program skips the test; other errors fail it.
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml"))
      GTEST_SKIP() << "gsettings-desktop-schemas is not installed (scripts/install-deps.sh)";
    ASSERT_EQ(testing::TestCA::Make(tmp_.path(), ca_), "");
    ASSERT_EQ(ca_.Issue(tmp_.path(), "server", "IP:127.0.0.1"), "");
    std::string why = dav_.Start(tmp_.path(), "server", "kunde", "geheim");
    if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    why = proxy_.Start(tmp_.path(), "", "");
    if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    std::filesystem::create_directories(tmp_.path() / "config" / "glib-2.0" / "settings");
    std::filesystem::create_directories(tmp_.path() / "no-schemas");
  }

  void Settings(const std::string& keyfile) {
    testing::WriteText(tmp_.path() / "config" / "glib-2.0" / "settings" / "keyfile", keyfile);
  }

  // ignore is inserted as GVariant text, so "@as []" stands for an empty list of strings and a
  // filled list needs its own brackets and quotes.
  std::string Manual(const std::string& ignore) const {
    return "[system/proxy]\nmode='manual'\nignore-hosts=" + ignore + "\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" +
           std::to_string(proxy_.port) + "\n";
  }

  // Runs the probe; true when its upload arrived.
  bool Upload(const std::string& name, const std::string& dataDirs = "/usr/share") {
    bool ok = false;
    // The proxy variables are removed from the probe's environment, so only the keyfile can name a
    // proxy. SSL_CERT_FILE makes the test's authority known to the probe.
    std::string out = testing::RunTool(
        {"/usr/bin/env", "-u", "HTTPS_PROXY", "-u", "https_proxy", "-u", "HTTP_PROXY", "-u", "http_proxy", "-u",
         "NO_PROXY", "-u", "no_proxy", "-u", "GSETTINGS_SCHEMA_DIR", "GSETTINGS_BACKEND=keyfile",
         "XDG_CONFIG_HOME=" + (tmp_.path() / "config").string(), "XDG_DATA_DIRS=" + dataDirs,
         "SSL_CERT_FILE=" + ca_.ca.string(), BLV_DESKTOP_PROXY_PROBE,
         "https://127.0.0.1:" + std::to_string(dav_.port) + "/dav/", "kunde", "geheim", name},
        &ok);
    // Compares the stored file as well, since exit code 0 alone does not show that the bytes
    // reached the server.
    return ok && testing::ReadText(tmp_.path() / "www" / "dav" / name) == "desktop proxy probe";
  }

  // Declared first and so destroyed last: both servers have stopped before their folder is
  // removed.
  testing::TempDir tmp_;
  testing::TestCA ca_;
  testing::DavServer dav_;
  testing::ProxyServer proxy_;
};

TEST_F(DesktopProxy, ManualProxyIsUsed) {
  Settings(Manual("@as []"));
  ASSERT_TRUE(Upload("manuell.pdf"));
  EXPECT_EQ(proxy_.Connects(), 1) << testing::ReadText(proxy_.log);
}

TEST_F(DesktopProxy, IgnoredNetworkGoesDirect) {
  Settings(Manual("['localhost', '127.0.0.0/8']"));
  ASSERT_TRUE(Upload("ausgenommen.pdf"));
  EXPECT_EQ(proxy_.Connects(), 0);
}

TEST_F(DesktopProxy, ConfigurationScriptIsNeverFetched) {
  // A listener at the script's address sees whether anyone asks for the script.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The https proxy is filled in although the mode is 'auto', so the test also shows that the
  // upload does not fall back to it.
  Settings("[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
           "/proxy.pac'\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" + std::to_string(proxy_.port) + "\n");
  ASSERT_TRUE(Upload("auto.pdf"));
  EXPECT_EQ(proxy_.Connects(), 0);
  // The kernel completes connections to a listening socket without accept, so a request made
  // during the upload would still be queued and poll can look without waiting.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the configuration script was requested";
  ::close(fd);
}

TEST_F(DesktopProxy, MissingSchemaMeansNoProxy) {
  Settings(Manual("@as []"));
  // The keyfile still asks for the proxy; only the schema folder differs from the first test.
  ASSERT_TRUE(Upload("ohne-schema.pdf", (tmp_.path() / "no-schemas").string()));
  EXPECT_EQ(proxy_.Connects(), 0);
}

}  // namespace
}  // namespace blv::upload
