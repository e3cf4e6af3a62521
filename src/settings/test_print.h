// Readable test failure output: a Settings record prints as its JSON text.
#pragma once

#include <ostream>

#include "settings/settings.h"

namespace blv::settings {

inline void PrintTo(const Settings& s, std::ostream* os) { *os << Encode(s); }

}  // namespace blv::settings
