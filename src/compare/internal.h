// Helpers of the comparison shared with its tests.
#pragma once

#include <string>
#include <string_view>

namespace blv::compare::internal {

// s upper-cased character by character (simple case mapping) with only Unicode letters and
// decimal digits kept: "ab-12/3" and "AB 123" both give "AB123". Invalid UTF-8 is dropped.
std::string Norm(std::string_view s);

}  // namespace blv::compare::internal
