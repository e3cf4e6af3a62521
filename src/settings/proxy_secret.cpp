#include "settings/proxy_secret.h"

#include "base/html.h"
#include "base/text.h"
#include "settings/store.h"

namespace blv::settings {
namespace {

struct Parts {
  std::string scheme;    // as written, "" when none
  std::string userinfo;  // between the scheme and the last "@" of the authority
  bool hasUser = false;
  std::string hostPort;
  std::string rest;  // path, query and fragment
};

Parts Split(std::string_view t) {
  std::string s(TrimSpace(t));
  Parts p;
  size_t start = 0;
  if (size_t sep = s.find("://"); sep != std::string::npos) {
    p.scheme = s.substr(0, sep);
    start = sep + 3;
  }
  size_t end = s.find_first_of("/?#", start);
  if (end == std::string::npos) end = s.size();
  std::string authority = s.substr(start, end - start);
  p.rest = s.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string::npos) {
    p.hasUser = true;
    p.userinfo = authority.substr(0, at);
    p.hostPort = authority.substr(at + 1);
  } else {
    p.hostPort = authority;
  }
  return p;
}

std::string Join(const Parts& p, const std::string& userinfo) {
  std::string out = p.scheme.empty() ? "" : p.scheme + "://";
  if (p.hasUser) out += userinfo + "@";
  return out + p.hostPort + p.rest;
}

std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

ProxyText SplitProxyPassword(std::string_view text) {
  Parts p = Split(text);
  ProxyText out;
  size_t colon = p.userinfo.find(':');
  if (!p.hasUser || colon == std::string::npos) {
    out.Text = std::string(TrimSpace(text));
    return out;
  }
  out.HasPassword = true;
  out.Password = PercentDecode(p.userinfo.substr(colon + 1));
  out.Text = Join(p, p.userinfo.substr(0, colon));
  return out;
}

// The text with raw (already URL-safe) put after its user as the password.
static std::string WithRawPassword(std::string_view text, const std::string& raw) {
  Parts p = Split(text);
  if (!p.hasUser) return std::string(TrimSpace(text));
  std::string user = p.userinfo.substr(0, p.userinfo.find(':'));
  return Join(p, user + ":" + raw);
}

std::string WithProxyPassword(std::string_view text, std::string_view password) {
  return WithRawPassword(text, EscapeURLComponent(password));
}

std::string WithProxyMask(std::string_view text) { return WithRawPassword(text, std::string(kPasswordMask)); }

bool SameProxyLogin(std::string_view a, std::string_view b) {
  Parts pa = Split(SplitProxyPassword(a).Text), pb = Split(SplitProxyPassword(b).Text);
  auto scheme = [](const std::string& s) { return s.empty() ? std::string("http") : AsciiLower(s); };
  return scheme(pa.scheme) == scheme(pb.scheme) && AsciiLower(pa.hostPort) == AsciiLower(pb.hostPort) &&
         pa.hasUser == pb.hasUser && pa.userinfo == pb.userinfo;
}

}  // namespace blv::settings
