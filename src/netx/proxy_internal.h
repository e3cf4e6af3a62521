// The pieces of the proxy choice that tests replace or call directly.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "netx/proxy.h"
#include "platform/system_proxy.h"

namespace blv::netx::internal {

// The proxy variables of an environment.
struct EnvRule {
  std::string HTTPProxy;
  std::string HTTPSProxy;
  std::string NoProxy;
  // REQUEST_METHOD is set (a CGI run): HTTP_PROXY is then ignored.
  bool CGI = false;
};

// Reads the variables from env, upper-case names before lower-case ones.
EnvRule EnvFrom(const std::function<std::optional<std::string>(const std::string&)>& env);
EnvRule EnvFrom(const std::map<std::string, std::string>& env);

// The environment's proxy for a request (scheme lower-case, host as in the URL without brackets,
// port the request's port or its scheme's default); none when the rule names none or excludes the
// host; an error for an unusable proxy value.
Result<std::optional<ProxyURL>> EnvProxy(const EnvRule& rule, const std::string& scheme,
                                         const std::string& host, const std::string& port);

// Replaces the environment read once per process; nullopt goes back to the real one.
void SetEnv(std::optional<EnvRule> rule);
// Replaces the clock of the cache; nullptr goes back to the steady clock.
void SetClock(std::function<std::chrono::steady_clock::time_point()> now);
// Replaces the desktop's proxy settings; nullptr goes back to the real source.
void SetSystemSource(std::function<std::optional<platform::SystemProxy>()> source);
// Empties the cache of desktop answers.
void ResetCache();

// Proxy text for scheme from a list such as "http=a:1;https=b:2" or "c:3".
std::string PickProxy(const std::string& list, const std::string& scheme);
// Whether host (without port) is exempt by the bypass list.
bool Bypassed(const std::string& list, const std::string& host);
// Proxy text → address; "Proxy-Angabe ungültig: %s" (password masked) when it has no host.
Result<ProxyURL> ParseProxy(const std::string& text);

}  // namespace blv::netx::internal
