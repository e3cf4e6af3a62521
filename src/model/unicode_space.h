// Unicode white-space trimming shared by the decimal and date readers.
#pragma once

#include <string_view>

namespace blv::model::internal {

// s without leading and trailing Unicode white space (White_Space property: tab, line breaks,
// no-break space, ideographic space, ...). Invalid UTF-8 counts as non-space.
std::string_view TrimSpace(std::string_view s);

}  // namespace blv::model::internal
