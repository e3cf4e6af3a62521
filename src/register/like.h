// Search words and LIKE patterns shared by the register's lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace blv::register_::internal {

// The words of a search text: split at runs of Unicode white space.
std::vector<std::string> words(std::string_view text);
// "%" + word + "%" with every "\", "%" and "_" of the word escaped by a backslash, for
// LIKE ... ESCAPE '\'.
std::string containsPattern(std::string_view word);

}  // namespace blv::register_::internal
