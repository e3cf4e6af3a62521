// Helpers shared by the core's files.
#pragma once

#include <string>
#include <string_view>

namespace blv::app {

// The part of a path after its last "/" (the whole text when there is none).
std::string lastElement(std::string_view path);

}  // namespace blv::app
