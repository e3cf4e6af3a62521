// Where tests find the shared real-world documents, and the walks that pick files from them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace blv::testsupport {

// The folder named by BLV_CORPUS, else the build's default (BLV_CORPUS_DEFAULT of the test).
inline std::filesystem::path CorpusRoot() {
  const char* env = std::getenv("BLV_CORPUS");
  return env && *env ? env : BLV_CORPUS_DEFAULT;
}

// Which files a corpus walk takes.
using FileFilter = std::function<bool(const std::filesystem::path&)>;

// Takes the files whose names end in one of suffixes, compared byte for byte.
inline FileFilter NameEndsWith(std::vector<std::string> suffixes) {
  return [suffixes = std::move(suffixes)](const std::filesystem::path& p) {
    std::string name = p.filename().string();
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return name.ends_with(s); });
  };
}

// Takes the files whose extension, in lower case, is one of extensions (".xml").
inline FileFilter ExtensionIn(std::vector<std::string> extensions) {
  return [extensions = std::move(extensions)](const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
  };
}

// Appends the regular files directly in dir, or anywhere below it when recursive, that take
// accepts (all without take), then sorts out; appends nothing when dir is no folder.
inline void AddCorpusFiles(std::vector<std::filesystem::path>& out, const std::filesystem::path& dir, bool recursive,
                           const FileFilter& take = {}) {
  namespace fs = std::filesystem;
  if (fs::is_directory(dir)) {
    auto add = [&](const fs::directory_entry& e) {
      if (e.is_regular_file() && (!take || take(e.path()))) out.push_back(e.path());
    };
    if (recursive) {
      for (const auto& e : fs::recursive_directory_iterator(dir)) add(e);
    } else {
      for (const auto& e : fs::directory_iterator(dir)) add(e);
    }
  }
  std::sort(out.begin(), out.end());
}

// The files AddCorpusFiles picks from dir alone, sorted.
inline std::vector<std::filesystem::path> CorpusFiles(const std::filesystem::path& dir, bool recursive,
                                                      const FileFilter& take = {}) {
  std::vector<std::filesystem::path> out;
  AddCorpusFiles(out, dir, recursive, take);
  return out;
}

}  // namespace blv::testsupport
