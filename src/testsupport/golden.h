// Files of the tests: reading a fixture whole, and golden files that a deliberate change rewrites.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace blv::testsupport {

// The whole content of path; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With BLV_UPDATE_GOLDEN set in the environment, writes actual to golden and returns true, so that
// the caller skips the comparison; otherwise returns false.
inline bool RewriteGolden(const std::filesystem::path& golden, const std::string& actual) {
  if (std::getenv("BLV_UPDATE_GOLDEN") == nullptr) return false;
  std::ofstream(golden, std::ios::binary) << actual;
  return true;
}

}  // namespace blv::testsupport
