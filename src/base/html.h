// The one HTML escaper of the project.
#pragma once

#include <string>
#include <string_view>

namespace blv {

// s with & < > " ' replaced by character references, so that it shows as the same text both as
// element content and inside a quoted attribute value. Every other byte is kept as it is.
std::string EscapeHTML(std::string_view s);

}  // namespace blv
