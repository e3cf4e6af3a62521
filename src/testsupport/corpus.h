// Where tests find the shared real-world documents.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace blv::testsupport {

// The folder named by BLV_CORPUS, else the build's default (BLV_CORPUS_DEFAULT of the test).
inline std::filesystem::path CorpusRoot() {
  const char* env = std::getenv("BLV_CORPUS");
  return env && *env ? env : BLV_CORPUS_DEFAULT;
}

}  // namespace blv::testsupport
