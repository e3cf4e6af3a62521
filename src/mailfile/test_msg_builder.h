// Test helper: writes compound files with libgsf's writer, so .msg fixtures are made at test time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blv::mailfile::testing {

// A compound file holding the given streams; a path "a/b/name" puts the stream into storage "a"
// and its sub-storage "b". A path ending in "/" makes an empty storage.
std::string BuildCompoundFile(const std::vector<std::pair<std::string, std::string>>& streams);

// utf8 as UTF-16LE bytes, as Outlook stores Unicode string properties.
std::string U16(std::string_view utf8);

}  // namespace blv::mailfile::testing
