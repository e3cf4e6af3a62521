// Helpers shared by the core's files.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::app {

// The part of a path after its last "/" (the whole text when there is none).
std::string lastElement(std::string_view path);

// "Die Rechnung %s ist finalisiert und kann nicht mehr geändert werden." with the number.
Error finalError(std::string_view number);

}  // namespace blv::app
