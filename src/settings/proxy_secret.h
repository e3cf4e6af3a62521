// The password of the proxy setting is kept apart from its text: sealed under "proxyPassword",
// while "proxy" holds the address with the user alone ("http://user@host:port").
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::settings {

// A proxy text split at its password.
struct ProxyText {
  // The text with "user@" where it had "user:password@".
  std::string Text;
  // The password, percent-decoded; empty when there is none.
  std::string Password;
  bool HasPassword = false;
};

// Splits the password out of a proxy text ("user:pw@host:port" with or without scheme).
ProxyText SplitProxyPassword(std::string_view text);

// The text with password (percent-encoded) put after its user; unchanged when it names no user.
std::string WithProxyPassword(std::string_view text, std::string_view password);

// The text with the password mask "********" after its user; unchanged when it names no user.
std::string WithProxyMask(std::string_view text);

// Whether two proxy texts name the same scheme (http when none), host (ignoring case), port and
// user.
bool SameProxyLogin(std::string_view a, std::string_view b);

}  // namespace blv::settings
