// Code-point helpers for display texts (white space is Unicode White_Space).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace blv::render::internal {

// Every run of white space becomes one blank; leading and trailing white space is removed.
std::string CollapseSpace(std::string_view s);

}  // namespace blv::render::internal
