/*
 * Runs the WebDAV client against a real nginx over TLS, first directly and then through tinyproxy,
 * and checks both the replies and the files on the server's disk. The base fixture issues the
 * certificate and starts the server, At builds the profile for it, and RoundTrip drives a whole
 * upload that several tests share. Dialling sends nothing, so refusals show up at the first
 * request. The proxy setting is not part of the profile but shared state: SetUp puts it to
 * "direkt", and a proxy test must replace it before it dials.
 */
#include <gtest/gtest.h>

#include "applog/applog.h"
#include "i18n/i18n.h"
#include "netx/proxy.h"
#include "upload/conn.h"
#include "testsupport/servers.h"
#include "testsupport/temp_dir.h"
#include "testsupport/log_capture.h"

namespace blv::upload {
namespace {

namespace testing = ::blv::testsupport;

using testing::fs::path;

// nginx with WebDAV over TLS from the test's own authority, certified for 127.0.0.1 only.
class WebDavTarget : public ::testing::Test {
 protected:
  // The order matters: the authority signs the certificate "server" into the temporary directory,
  // and Start looks it up there by that name.
  void SetUp() override {
    // The expected messages below are the German ones.
    i18n::SetUI("de");
    netx::SetProxySetting([] { return std::string("direkt"); });
    ASSERT_EQ(testing::TestCA::Make(tmp_.path(), ca_), "");
    ASSERT_EQ(ca_.Issue(tmp_.path(), "server", "IP:127.0.0.1"), "");
    std::string why = dav_.Start(tmp_.path(), "server", "kunde", "geheim");
    // A machine without the server skips the test; any other text from Start fails it.
    if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    trust_ = std::make_unique<testing::TrustFile>(ca_.ca);
  }
  // Also drops the callbacks of the proxy tests, which capture a local of the test body by
  // reference and must not be called after it has returned.
  void TearDown() override { netx::SetProxySetting(nullptr); }

  // The target is padded with spaces, so the tests built on it pass only when Dial copes with
  // them. BaseDir is the folder that all paths given to the connection are relative to.
  Profile At(const std::string& pathPart) const {
    return Profile{.Kind = "webdav", .Target = " https://127.0.0.1:" + std::to_string(dav_.port) + pathPart + " ",
                   .User = "kunde", .BaseDir = "belege"};
  }
  path Disk() const { return tmp_.path() / "www" / "dav" / "belege"; }

  // Dial, MkdirAll "2025/01", Place twice, Exists, Close.
  void RoundTrip(const Profile& p) {
    auto c = Dial({}, "geheim", p);
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_TRUE((*c)->MkdirAll({}, "2025/01"));
    // Existing folders answer 405, which counts as success.
    auto again = (*c)->MkdirAll({}, "2025/01");
    ASSERT_TRUE(again) << again.error().Message();
    // A '#' or '?' left unescaped would end the path part of the URL, and the file would arrive
    // under a shorter name.
    auto first = Place({}, **c, "2025/01", "a b#?.pdf", "eins");
    ASSERT_TRUE(first) << first.error().Message();
    // The name is taken by now, so Place must keep "eins" and store "zwei" with " (2)" before the
    // extension.
    auto second = Place({}, **c, "2025/01", "a b#?.pdf", "zwei");
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(*second, "2025/01/a b#? (2).pdf");
    EXPECT_EQ(testing::ReadText(Disk() / "2025" / "01" / "a b#?.pdf"), "eins");
    EXPECT_EQ(testing::ReadText(Disk() / "2025" / "01" / "a b#? (2).pdf"), "zwei");
    EXPECT_EQ(*(*c)->Exists({}, "2025/01/a b#?.pdf"), true);
    EXPECT_EQ(*(*c)->Exists({}, "2025/01/a b.pdf"), false);
    EXPECT_TRUE((*c)->Close());
  }

  // Declared first and so destroyed last, after the server that works in this directory.
  testing::TempDir tmp_;
  testing::TestCA ca_;
  testing::DavServer dav_;
  std::unique_ptr<testing::TrustFile> trust_;
};

// The only round trip whose target has no trailing slash.
TEST_F(WebDavTarget, RoundTripWithNamesThatNeedEscaping) { RoundTrip(At("/dav")); }

TEST_F(WebDavTarget, RefusalsNameTheStatusLine) {
  struct Case {
    std::string where, password, want;
  } cases[] = {
      {"/dav/", "falsch", "Zugriff verweigert (401 Unauthorized) – Benutzer/Kennwort prüfen"},
      {"/gesperrt/", "geheim", "Zugriff verweigert (403 Forbidden) – Benutzer/Kennwort prüfen"},
  };
  for (const Case& c : cases) {
    auto conn = Dial({}, c.password, At(c.where));
    ASSERT_TRUE(conn);  // nothing is sent when dialling
    auto r = (*conn)->Exists({}, "x.pdf");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // nginx refuses uploads into a folder that does not exist.
  auto conn = Dial({}, "geheim", At("/dav/"));
  // No MkdirAll comes first, so the folder "fehlt" is missing on the server.
  auto put = (*conn)->Put({}, "fehlt/x.pdf", "x");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().Message(), "Hochladen von fehlt/x.pdf: 500 Internal Server Error");
}

TEST_F(WebDavTarget, CertificateOfAnotherNameFailsUnlessInsecure) {
  Profile p{.Kind = "webdav", .Target = "https://localhost:" + std::to_string(dav_.port) + "/dav/", .User = "kunde"};
  auto c = Dial({}, "geheim", p);
  ASSERT_TRUE(c);
  // Tests the result itself, that is a failed request; the last line of the test dereferences it
  // and so tests the answer "no such file".
  EXPECT_FALSE((*c)->Exists({}, "x.pdf"));
  p.Insecure = true;
  c = Dial({}, "geheim", p);
  ASSERT_TRUE(c);
  auto r = (*c)->Exists({}, "x.pdf");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(*r);
}

// The stop is requested before the call, so this covers a token that is already stopped, not a
// transfer broken off midway.
TEST_F(WebDavTarget, StopRequestEndsARequest) {
  auto c = Dial({}, "geheim", At("/dav/"));
  std::stop_source stop;
  stop.request_stop();
  auto r = (*c)->Exists(stop.get_token(), "x.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Vorgang abgebrochen");
}

// The same server reached through tinyproxy with Basic authentication.
class WebDavThroughProxy : public WebDavTarget {
 protected:
  void SetUp() override {
    WebDavTarget::SetUp();
    // A skip or a failed assertion only returns from the base SetUp, so this one has to ask before
    // it starts the proxy.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why = proxy_.Start(tmp_.path(), "pu", "proxy-geheim");
    if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
  }
  std::string Setting(const std::string& password) const {
    return "http://pu:" + password + "@127.0.0.1:" + std::to_string(proxy_.port);
  }
  testing::ProxyServer proxy_;
};

TEST_F(WebDavThroughProxy, UploadGoesThroughTheConfiguredProxy) {
  const std::string setting = Setting("proxy-geheim");
  netx::SetProxySetting([&] { return setting; });
  RoundTrip(At("/dav/"));
  EXPECT_GE(proxy_.Connects(), 1) << testing::ReadText(proxy_.log);
  // The proxy saw only the tunnel: neither the file names nor the server's password.
  const std::string log = testing::ReadText(proxy_.log);
  // The form the name takes in a request URL, where the space of "a b" is written %20.
  EXPECT_EQ(log.find("a%20b"), std::string::npos);
  EXPECT_EQ(log.find("Authorization: Basic"), std::string::npos);
}


TEST_F(WebDavThroughProxy, WrongProxyPasswordFailsWithoutShowingIt) {
  const std::string setting = Setting("falsches-kennwort");
  netx::SetProxySetting([&] { return setting; });
  auto log = std::make_shared<testsupport::LogCapture>();
  applog::SetOutput(log);
  auto c = Dial({}, "geheim", At("/dav/"));
  ASSERT_TRUE(c);
  auto r = (*c)->Exists({}, "x.pdf");
  // Reset before the first assertion that can leave the test, so the capture does not stay
  // installed.
  applog::SetOutput(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().find("falsches-kennwort"), std::string::npos) << r.error().Message();
  EXPECT_EQ(log->Text().find("falsches-kennwort"), std::string::npos) << log->Text();
  EXPECT_FALSE(std::filesystem::exists(Disk()));
}

// The proxy is running here, so a count of 0 shows that " Direkt " bypasses it despite the capital
// and the spaces.
TEST_F(WebDavThroughProxy, DirectSettingLeavesNoConnect) {
  netx::SetProxySetting([] { return std::string(" Direkt "); });
  RoundTrip(At("/dav/"));
  EXPECT_EQ(proxy_.Connects(), 0) << testing::ReadText(proxy_.log);
}

// Nothing follows the '@', so there is no host to connect to. The error quotes the setting with
// its password masked.
TEST_F(WebDavThroughProxy, UnusableSettingFailsEveryRequest) {
  netx::SetProxySetting([] { return std::string("http://pu:proxy-geheim@"); });
  auto c = Dial({}, "geheim", At("/dav/"));
  auto r = (*c)->Exists({}, "x.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Proxy-Angabe ungültig: http://pu:********@");
  EXPECT_EQ(proxy_.Connects(), 0);
}

}  // namespace
}  // namespace blv::upload
