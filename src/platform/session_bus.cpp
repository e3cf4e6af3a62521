/*
 * Builds the D-Bus address of a socket path and sets one in the environment when none is there. An
 * absolute XDG_RUNTIME_DIR is preferred to RuntimeDir, and the environment stays as it is when
 * neither gives a folder.
 */
#include "platform/session_bus.h"

#include <cstdlib>

#include "platform/tempdir.h"

namespace blv::platform {

std::string UnixBusAddress(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "unix:path=";
  // Unsigned bytes keep both hex digits' indexes within 0 to 15: 0xC3 gives 12 and 3, written
  // "%c3".
  for (unsigned char c : path) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                       c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void SetSessionBusAddress() {
  if (const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS"); set != nullptr && set[0] != '\0') return;
  std::string dir;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && x[0] == '/') {
    dir = x;
  } else if (auto own = RuntimeDir()) {
    dir = *own;
  } else {
    return;  // no folder of this user: GLib chooses as it would
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", UnixBusAddress(dir + "/bus").c_str(), 1);
}

}  // namespace blv::platform
