// Proxy choice for the program's outgoing HTTP requests and the libcurl set-up that applies it.
// The user's proxy setting comes first, then the proxy environment variables, then the desktop's
// proxy settings (cached per scheme and host for ten minutes). FTP, SFTP and SMTP never use it.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::netx {

// A proxy address split into its parts; user and password are kept apart so that they never
// travel inside a URL.
struct ProxyURL {
  std::string Scheme;
  std::string Host;  // IPv6 addresses in brackets
  std::string Port;  // empty when the text named none
  bool HasUser = false;
  std::string User;
  std::string Password;

  // scheme://host[:port], without user information.
  std::string Address() const;
  // The address with "user:********@" for messages and logs.
  std::string Shown() const;
};

// Installs the function that yields the current proxy setting; read on every request.
void SetProxySetting(std::function<std::string()> getter);

// The proxy for a request to url, or none. Fails with "Proxy-Angabe ungültig: %s" when the
// setting (or a proxy variable of the environment) cannot be read as a proxy address.
Result<std::optional<ProxyURL>> Proxy(std::string_view url);

// A proxy text with its password replaced by "********".
std::string Redact(std::string_view proxyText);

// Sets up handle h for one request to url: the chosen proxy (CURLOPT_PROXY always set, "" for a
// direct connection, so libcurl applies no rules of its own) with its credentials as separate
// options, HTTP/1.1, no redirects followed, TLS 1.2 or newer for server and proxy, trust from the
// system store or from SSL_CERT_FILE / SSL_CERT_DIR when set. Fails as Proxy does.
Result<void> Transport(CURL* h, std::string_view url);

// The TLS part of Transport alone, for the server connection: TLS 1.2 or newer, trust from the
// system store or from SSL_CERT_FILE / SSL_CERT_DIR when set.
void Trust(CURL* h);

}  // namespace blv::netx
