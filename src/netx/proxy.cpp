#include "netx/proxy.h"

#include <arpa/inet.h>
#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/text.h"
#include "i18n/i18n.h"
#include "netx/proxy_internal.h"

namespace blv::netx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCacheAge = std::chrono::seconds(600);

std::shared_mutex getterMu;
std::function<std::string()> getter;  // guarded by getterMu

struct CacheEntry {
  std::optional<ProxyURL> u;
  Clock::time_point at;
};
std::mutex cacheMu;
std::map<std::string, CacheEntry> cache;  // guarded by cacheMu
std::function<Clock::time_point()> clockFn;                            // guarded by cacheMu
std::function<std::optional<platform::SystemProxy>()> systemSource;  // guarded by cacheMu

std::mutex envMu;
std::optional<internal::EnvRule> envOverride;  // guarded by envMu

std::string Lower(std::string_view s) { return AsciiLower(s); }
std::string Trim(std::string_view s) { return std::string(TrimSpace(s)); }

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* p) const { curl_free(p); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFree>;

std::string Part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* p = nullptr;
  if (curl_url_get(u, what, &p, flags) != CURLUE_OK || p == nullptr) return "";
  std::unique_ptr<char, UrlFree> own(p);
  return std::string(p);
}

// The parts of a request URL that the choice needs.
struct Target {
  std::string scheme;
  std::string host;      // without brackets
  std::string hostPort;  // as in the URL, port included
  std::string port;      // explicit or the scheme's default
};

std::optional<Target> SplitURL(std::string_view url) {
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(),
                         CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Target t;
  t.scheme = Lower(Part(u.get(), CURLUPART_SCHEME));
  std::string host = Lower(Part(u.get(), CURLUPART_HOST));
  std::string explicitPort = Part(u.get(), CURLUPART_PORT);
  t.port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  t.hostPort = explicitPort.empty() ? host : host + ":" + explicitPort;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // A zone id is not part of the address for the rules.
  if (size_t z = host.find('%'); z != std::string::npos) host.resize(z);
  t.host = host;
  return t;
}

// An IP address as 4 or 16 bytes; empty when text is no IP literal.
std::vector<uint8_t> ParseIP(const std::string& text) {
  std::array<uint8_t, 16> b{};
  if (inet_pton(AF_INET, text.c_str(), b.data()) == 1) return {b.begin(), b.begin() + 4};
  if (inet_pton(AF_INET6, text.c_str(), b.data()) == 1) {
    // IPv4-mapped addresses compare as IPv4.
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b.data(), mapped, 12) == 0) return {b.begin() + 12, b.end()};
    return {b.begin(), b.end()};
  }
  return {};
}

bool Loopback(const std::vector<uint8_t>& ip) {
  if (ip.size() == 4) return ip[0] == 127;
  static const std::array<uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip.size() == 16 && std::equal(ip.begin(), ip.end(), one.begin());
}

// Whether ip lies in the network "address/prefix"; false when cidr is not one.
bool InNetwork(const std::string& cidr, const std::vector<uint8_t>& ip) {
  size_t slash = cidr.find('/');
  if (slash == std::string::npos || ip.empty()) return false;
  std::vector<uint8_t> net = ParseIP(cidr.substr(0, slash));
  std::string bits = cidr.substr(slash + 1);
  if (net.empty() || bits.empty() || bits.size() > 3 ||
      !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int prefix = std::stoi(bits);
  if (prefix > int(net.size() * 8) || net.size() != ip.size()) return false;
  for (int i = 0; i < prefix; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((net[byte] >> bit) & 1) != ((ip[byte] >> bit) & 1)) return false;
  }
  return true;
}

std::vector<std::string> SplitAny(const std::string& s, const char* seps) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find_first_of(seps, i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// host:port of a no-proxy entry; the port is empty when the entry names none.
void SplitHostPort(const std::string& entry, std::string& host, std::string& port) {
  host = entry;
  port.clear();
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string::npos) return;
    host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    return;
  }
  size_t colon = entry.find(':');
  if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

// Whether the NO_PROXY list exempts host (lower-case, no brackets) at port.
bool NoProxyMatch(const std::string& list, const std::string& host, const std::string& port) {
  const std::vector<uint8_t> ip = ParseIP(host);
  for (std::string e : SplitAny(Lower(list), ",")) {
    e = Trim(e);
    if (e.empty()) continue;
    if (e == "*") return true;
    if (e.find('/') != std::string::npos) {
      if (InNetwork(e, ip)) return true;
      continue;
    }
    std::string h, p;
    SplitHostPort(e, h, p);
    if (h.empty()) continue;
    if (!p.empty() && p != port) continue;
    std::vector<uint8_t> eip = ParseIP(h);
    if (!eip.empty()) {
      if (!ip.empty() && eip == ip) return true;
      continue;
    }
    if (!ip.empty()) continue;
    bool self = true;  // "name" also matches the name itself
    if (h.starts_with("*.")) h = h.substr(1);
    if (h.front() == '.') self = false;
    else h = "." + h;
    if (host.ends_with(h) || (self && host == h.substr(1))) return true;
  }
  return false;
}

internal::EnvRule ProcessEnv() {
  static const internal::EnvRule rule = internal::EnvFrom(
      [](const std::string& k) -> std::optional<std::string> {
        const char* v = std::getenv(k.c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      });
  return rule;
}

internal::EnvRule CurrentEnv() {
  {
    std::lock_guard lock(envMu);
    if (envOverride) return *envOverride;
  }
  return ProcessEnv();
}

std::string Configured() {
  std::shared_lock lock(getterMu);
  if (!getter) return "";
  return Trim(getter());
}

std::optional<ProxyURL> SystemLookup(const Target& t) {
  std::function<std::optional<platform::SystemProxy>()> source;
  {
    std::lock_guard lock(cacheMu);
    source = systemSource;
  }
  std::optional<platform::SystemProxy> cfg = source ? source() : platform::DesktopProxy();
  if (!cfg || cfg->List.empty() || internal::Bypassed(cfg->Bypass, t.host)) return std::nullopt;
  auto u = internal::ParseProxy(internal::PickProxy(cfg->List, t.scheme));
  if (!u) return std::nullopt;  // an unusable desktop entry means no proxy from that source
  return *u;
}

std::optional<ProxyURL> Cached(const std::string& key, const Target& t) {
  {
    std::lock_guard lock(cacheMu);
    auto now = clockFn ? clockFn() : Clock::now();
    auto it = cache.find(key);
    if (it != cache.end() && now - it->second.at < kCacheAge) return it->second.u;
  }
  // The lookup runs outside the lock so that a slow one holds up no other request.
  std::optional<ProxyURL> u = SystemLookup(t);
  std::lock_guard lock(cacheMu);
  cache[key] = CacheEntry{u, clockFn ? clockFn() : Clock::now()};
  return u;
}

bool NoProxyWord(const std::string& s) {
  std::string l = Lower(s);
  return l == "-" || l == "none" || l == "direct" || l == "direkt";
}

std::string CertEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : std::string(v);
}

}  // namespace

std::string ProxyURL::Address() const {
  return Scheme + "://" + Host + (Port.empty() ? "" : ":" + Port);
}

std::string ProxyURL::Shown() const {
  if (!HasUser) return Address();
  return Scheme + "://" + User + ":********@" + Host + (Port.empty() ? "" : ":" + Port);
}

std::string Redact(std::string_view text) {
  std::string s(text);
  size_t start = s.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = s.find_first_of("/?#", start);
  if (end == std::string::npos) end = s.size();
  size_t at = s.rfind('@', end - 1);
  if (at == std::string::npos || at < start || end == start) return s;
  size_t colon = s.find(':', start);
  if (colon == std::string::npos || colon > at) return s;
  return s.substr(0, colon + 1) + "********" + s.substr(at);
}

namespace internal {

EnvRule EnvFrom(const std::function<std::optional<std::string>(const std::string&)>& env) {
  auto any = [&](const char* upper, const char* lower) {
    for (const char* k : {upper, lower}) {
      auto v = env(k);
      if (v && !v->empty()) return *v;
    }
    return std::string();
  };
  EnvRule r;
  r.HTTPProxy = any("HTTP_PROXY", "http_proxy");
  r.HTTPSProxy = any("HTTPS_PROXY", "https_proxy");
  r.NoProxy = any("NO_PROXY", "no_proxy");
  auto cgi = env("REQUEST_METHOD");
  r.CGI = cgi && !cgi->empty();
  return r;
}

EnvRule EnvFrom(const std::map<std::string, std::string>& env) {
  return EnvFrom([&](const std::string& k) -> std::optional<std::string> {
    auto it = env.find(k);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

Result<std::optional<ProxyURL>> EnvProxy(const EnvRule& rule, const std::string& scheme,
                                         const std::string& host, const std::string& port) {
  std::string value;
  if (scheme == "https") value = rule.HTTPSProxy;
  else if (scheme == "http" && !rule.CGI) value = rule.HTTPProxy;
  if (value.empty()) return std::nullopt;
  if (host == "localhost" || Loopback(ParseIP(host))) return std::nullopt;
  if (NoProxyMatch(rule.NoProxy, host, port)) return std::nullopt;
  auto u = ParseProxy(value);
  if (!u) return Fail(u.error());
  return std::optional<ProxyURL>(*u);
}

void SetEnv(std::optional<EnvRule> rule) {
  std::lock_guard lock(envMu);
  envOverride = std::move(rule);
}

void SetClock(std::function<Clock::time_point()> now) {
  std::lock_guard lock(cacheMu);
  clockFn = std::move(now);
}

void SetSystemSource(std::function<std::optional<platform::SystemProxy>()> source) {
  std::lock_guard lock(cacheMu);
  systemSource = std::move(source);
}

void ResetCache() {
  std::lock_guard lock(cacheMu);
  cache.clear();
}

std::string PickProxy(const std::string& list, const std::string& scheme) {
  std::string schemeProxy, general, http;
  for (const std::string& e : SplitAny(list, "; \t")) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) {
      if (general.empty()) general = e;
      continue;
    }
    std::string key = Lower(e.substr(0, eq)), value = e.substr(eq + 1);
    if (key == Lower(scheme) && schemeProxy.empty()) schemeProxy = value;
    if (key == "http" && http.empty()) http = value;
  }
  if (!schemeProxy.empty()) return schemeProxy;
  if (!general.empty()) return general;
  return http;
}

bool Bypassed(const std::string& list, const std::string& hostIn) {
  const std::string host = Lower(hostIn);
  const std::vector<uint8_t> ip = ParseIP(host);
  for (std::string e : SplitAny(Lower(list), "\t ;,")) {
    if (e == "<local>") {
      if (host.find('.') == std::string::npos) return true;
      continue;
    }
    if (e.starts_with("https://")) e = e.substr(8);
    else if (e.starts_with("http://")) e = e.substr(7);
    if (e == host) return true;
    if (e.find('/') != std::string::npos) {
      if (InNetwork(e, ip)) return true;
      continue;
    }
    if (fnmatch(e.c_str(), host.c_str(), 0) == 0) return true;
  }
  return false;
}

Result<ProxyURL> ParseProxy(const std::string& textIn) {
  std::string text = Trim(textIn);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto bad = [&] { return Fail(i18n::Errorf("Proxy-Angabe ungültig: %s", {Redact(text)})); };
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return bad();
  ProxyURL p;
  p.Scheme = Lower(Part(u.get(), CURLUPART_SCHEME));
  p.Host = Part(u.get(), CURLUPART_HOST);
  if (p.Host.empty()) return bad();
  p.Port = Part(u.get(), CURLUPART_PORT);
  char* user = nullptr;
  if (curl_url_get(u.get(), CURLUPART_USER, &user, CURLU_URLDECODE) == CURLUE_OK && user != nullptr) {
    std::unique_ptr<char, UrlFree> own(user);
    p.HasUser = true;
    p.User = user;
    p.Password = Part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  }
  return p;
}

}  // namespace internal

void SetProxySetting(std::function<std::string()> g) {
  std::unique_lock lock(getterMu);
  getter = std::move(g);
}

Result<std::optional<ProxyURL>> Proxy(std::string_view url) {
  const std::string setting = Configured();
  if (!setting.empty()) {
    if (NoProxyWord(setting)) return std::nullopt;
    auto u = internal::ParseProxy(setting);
    if (!u) return Fail(u.error());
    return std::optional<ProxyURL>(*u);
  }
  std::optional<Target> t = SplitURL(url);
  if (!t) return std::nullopt;
  auto env = internal::EnvProxy(CurrentEnv(), t->scheme, t->host, t->port);
  if (!env || *env) return env;
  return Cached(t->scheme + "://" + t->hostPort, *t);
}

Result<void> Transport(CURL* h, std::string_view url) {
  auto p = Proxy(url);
  if (!p) return Fail(p.error());
  if (*p) {
    curl_easy_setopt(h, CURLOPT_PROXY, (*p)->Address().c_str());
    if ((*p)->HasUser) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, (*p)->User.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, (*p)->Password.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    }
  } else {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  Trust(h);
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (std::string f = CertEnv("SSL_CERT_FILE"); !f.empty()) curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, f.c_str());
  if (std::string d = CertEnv("SSL_CERT_DIR"); !d.empty()) curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, d.c_str());
  return {};
}

void Trust(CURL* h) {
  curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (std::string f = CertEnv("SSL_CERT_FILE"); !f.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, f.c_str());
  if (std::string d = CertEnv("SSL_CERT_DIR"); !d.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, d.c_str());
}

}  // namespace blv::netx
