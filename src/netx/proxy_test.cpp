#include "netx/proxy.h"

#include <gtest/gtest.h>

#include <atomic>

#include "i18n/i18n.h"
#include "netx/proxy_internal.h"

namespace blv::netx {
namespace {

using internal::EnvRule;

// Resets every replaceable piece around one test.
class ProxyChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetUI("de");
    internal::SetEnv(EnvRule{});
    internal::SetSystemSource([] { return std::optional<platform::SystemProxy>(); });
    internal::SetClock(nullptr);
    internal::ResetCache();
    SetProxySetting(nullptr);
  }
  void TearDown() override {
    internal::SetEnv(std::nullopt);
    internal::SetSystemSource(nullptr);
    internal::SetClock(nullptr);
    internal::ResetCache();
    SetProxySetting(nullptr);
  }
  static std::string Chosen(const std::string& url) {
    auto p = Proxy(url);
    if (!p) return "error: " + p.error().Message();
    return *p ? (*p)->Shown() : "direct";
  }
};

TEST_F(ProxyChoice, SettingDecidesFirst) {
  internal::SetEnv(EnvRule{.HTTPProxy = "env:1", .HTTPSProxy = "env:2"});
  internal::SetSystemSource([] { return std::optional(platform::SystemProxy{"desk:3", ""}); });
  struct Case {
    std::string setting, url, want;
  } cases[] = {
      {"  DIREKT ", "https://cloud.example.com/", "direct"},
      {"none", "https://a.example/", "direct"},
      {"-", "https://a.example/", "direct"},
      {"Direct", "https://a.example/", "direct"},
      {"proxy.local:3128", "https://a.example/", "http://proxy.local:3128"},
      {" https://p.example:8443 ", "http://a.example/", "https://p.example:8443"},
      {"http://user:geheim@10.0.0.1:8080", "https://a.example/", "http://user:********@10.0.0.1:8080"},
      {"http://", "https://a.example/", "error: Proxy-Angabe ungültig: http://"},
      {"http://user:geheim@", "https://a.example/", "error: Proxy-Angabe ungültig: http://user:********@"},
      {"", "https://a.example/", "http://env:2"},
      {"", "http://a.example/", "http://env:1"},
  };
  for (const Case& c : cases) {
    SetProxySetting([s = c.setting] { return s; });
    EXPECT_EQ(Chosen(c.url), c.want) << "setting " << c.setting;
  }
}

TEST_F(ProxyChoice, EnvironmentRule) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme, host, port, want;
  } cases[] = {
      {{{"HTTPS_PROXY", "up:1"}, {"https_proxy", "low:1"}}, "https", "a.example", "443", "http://up:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "low:1"}}, "https", "a.example", "443", "http://low:1"},
      {{{"HTTP_PROXY", "h:1"}}, "https", "a.example", "443", "direct"},
      {{{"HTTP_PROXY", "h:1"}}, "http", "a.example", "80", "http://h:1"},
      {{{"HTTP_PROXY", "h:1"}, {"REQUEST_METHOD", "GET"}}, "http", "a.example", "80", "direct"},
      {{{"HTTPS_PROXY", "socks5://s:1"}}, "https", "a.example", "443", "socks5://s:1"},
      {{{"HTTPS_PROXY", "p:1"}}, "https", "localhost", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}}, "https", "127.0.0.1", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}}, "https", "127.9.9.9", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}}, "https", "::1", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, "https", "a.example", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https", "example.com", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https", "dav.example.com", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https", "badexample.com", "443", "http://p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}}, "https", "example.com", "443", "http://p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}}, "https", "a.example.com", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*.example.com"}}, "https", "example.com", "443", "http://p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*.example.com"}}, "https", "a.b.example.com", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", " x.org , Example.COM:8443"}}, "https", "example.com", "443", "http://p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com:8443"}}, "https", "example.com", "8443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https", "10.1.2.3", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https", "11.1.2.3", "443", "http://p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https", "ten.example", "443", "http://p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "fd00::/8"}}, "https", "fd12::5", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "192.168.1.5"}}, "https", "192.168.1.5", "443", "direct"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "192.168.1.5:80"}}, "https", "192.168.1.5", "443", "http://p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[2001:db8::1]:443"}}, "https", "2001:db8::1", "443", "direct"},
      {{{"HTTPS_PROXY", "http://"}}, "https", "a.example", "443", "error: Proxy-Angabe ungültig: http://"},
  };
  for (const Case& c : cases) {
    auto p = internal::EnvProxy(internal::EnvFrom(c.env), c.scheme, c.host, c.port);
    std::string got = !p ? "error: " + p.error().Message() : (*p ? (*p)->Shown() : "direct");
    EXPECT_EQ(got, c.want) << c.scheme << "://" << c.host << ":" << c.port
                           << " NO_PROXY=" << (c.env.count("NO_PROXY") ? c.env.at("NO_PROXY") : "");
  }
}

TEST_F(ProxyChoice, EnvironmentExcludedHostStillAsksTheDesktop) {
  internal::SetEnv(EnvRule{.HTTPSProxy = "env:2", .NoProxy = "internal.example"});
  internal::SetSystemSource([] { return std::optional(platform::SystemProxy{"desk:3", ""}); });
  EXPECT_EQ(Chosen("https://internal.example/x"), "http://desk:3");
  EXPECT_EQ(Chosen("https://other.example/x"), "http://env:2");
  EXPECT_EQ(Chosen("http://other.example/x"), "http://desk:3");
}

TEST_F(ProxyChoice, PickProxyFromList) {
  struct Case {
    std::string list, scheme, want;
  } cases[] = {
      {"http=h:1;https=s:2", "https", "s:2"},
      {"http=h:1;https=s:2", "http", "h:1"},
      {"HTTPS=s:2 http=h:1", "https", "s:2"},
      {"g:9;ftp=f:1", "https", "g:9"},
      {"ftp=f:1", "https", ""},
      {"http=h:1", "https", "h:1"},
      {"https=s:2;https=t:3\tg:9", "https", "s:2"},
      {"", "https", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::PickProxy(c.list, c.scheme), c.want) << c.list;
}

TEST_F(ProxyChoice, BypassList) {
  struct Case {
    std::string list, host;
    bool want;
  } cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "intranet.example", false},
      {"*.example.com", "dav.example.com", true},
      {"*.example.com", "example.com", false},
      {"<local>;*.example.com", "Files.Example.COM", true},
      {"<local>;*.example.com", "other.org", false},
      {"http://a.example, https://b.example", "b.example", true},
      {"a.example:443", "a.example", false},
      {"host-?.lan", "host-1.lan", true},
      {"host-[ab].lan", "host-b.lan", true},
      {"host-[ab].lan", "host-c.lan", false},
      {"127.0.0.0/8", "127.0.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "10.example", false},
      {"::1", "::1", true},
      {"fd00::/8", "fd00::17", true},
      {"[unclosed", "[unclosed", true},
      {"", "a.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::Bypassed(c.list, c.host), c.want) << c.list << " / " << c.host;
}

TEST_F(ProxyChoice, DesktopListBypassAndScheme) {
  internal::SetSystemSource(
      [] { return std::optional(platform::SystemProxy{"http=h:1;https=s:2", "localhost;127.0.0.0/8;*.lan"}); });
  EXPECT_EQ(Chosen("https://cloud.example.com/"), "http://s:2");
  EXPECT_EQ(Chosen("http://cloud.example.com/"), "http://h:1");
  EXPECT_EQ(Chosen("https://nas.lan:8443/"), "direct");
  EXPECT_EQ(Chosen("https://127.0.0.1:8443/"), "direct");
  internal::ResetCache();
  internal::SetSystemSource([] { return std::optional(platform::SystemProxy{"ftp=f:1", ""}); });
  EXPECT_EQ(Chosen("https://cloud.example.com/"), "direct");
}

TEST_F(ProxyChoice, DesktopAnswersAreCachedForTenMinutes) {
  std::atomic<int> lookups = 0;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  internal::SetClock([&] { return now; });
  internal::SetSystemSource([&] {
    ++lookups;
    return lookups == 1 ? std::optional(platform::SystemProxy{"first:1", ""})
                        : std::optional(platform::SystemProxy{"second:2", ""});
  });
  EXPECT_EQ(Chosen("https://a.example/1"), "http://first:1");
  now += std::chrono::seconds(599);
  EXPECT_EQ(Chosen("https://a.example/2"), "http://first:1");
  EXPECT_EQ(lookups, 1);
  // Another port or scheme is another key.
  EXPECT_EQ(Chosen("https://a.example:8443/"), "http://second:2");
  EXPECT_EQ(Chosen("http://a.example/"), "http://second:2");
  EXPECT_EQ(lookups, 3);
  now += std::chrono::seconds(1);
  EXPECT_EQ(Chosen("https://a.example/3"), "http://second:2");
  EXPECT_EQ(lookups, 4);
}

TEST_F(ProxyChoice, NoProxyAnswerIsCachedToo) {
  int lookups = 0;
  internal::SetSystemSource([&] {
    ++lookups;
    return std::optional<platform::SystemProxy>();
  });
  EXPECT_EQ(Chosen("https://a.example/"), "direct");
  EXPECT_EQ(Chosen("https://a.example/"), "direct");
  EXPECT_EQ(lookups, 1);
}

TEST(ProxyRedact, PasswordReplaced) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://user:pw@h:1", "http://user:********@h:1"},
      {"http://user@h:1", "http://user@h:1"},
      {"user:p@w@h:1/x", "user:********@h:1/x"},
      {"http://h:1/a@b", "http://h:1/a@b"},
      {"h:1", "h:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Redact(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace blv::netx
