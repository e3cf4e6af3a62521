// Test-only: what a test needs to start belvaro as a process: an environment that keeps every
// file of the program below one folder (its "data", "home" and "run" subfolders), with no session
// bus and no display unless one is given, and reading a file the program wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace blv::belvaro::testing {

inline std::map<std::string, std::string> ProgramEnv(const std::filesystem::path& dir, const std::string& display = "") {
  return {
      {"BLV_DATA", (dir / "data").string()},
      {"HOME", (dir / "home").string()},
      {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
      {"XDG_CACHE_HOME", (dir / "home" / ".cache").string()},
      {"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"DISPLAY", display},
      {"WAYLAND_DISPLAY", ""},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
      {"NO_AT_BRIDGE", "1"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
  };
}

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace blv::belvaro::testing
