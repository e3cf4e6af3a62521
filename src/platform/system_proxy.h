// The desktop's proxy settings: GNOME's "org.gnome.system.proxy" read through GIO when that
// schema is installed. Only a manually set proxy counts; a configuration script is never fetched
// or run, and stored proxy credentials are not used.
#pragma once

#include <optional>
#include <string>

namespace blv::platform {

struct SystemProxy {
  // "http=host:port;https=host:port" with unset entries left out.
  std::string List;
  // The hosts that go direct, separated by ";".
  std::string Bypass;
};

// The desktop's manual proxy settings, read afresh; none when the schema is missing or the mode
// is not "manual".
std::optional<SystemProxy> DesktopProxy();

}  // namespace blv::platform
