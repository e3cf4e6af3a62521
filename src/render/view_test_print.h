// Readable gtest output for the view's row records.
#pragma once

#include <ostream>

#include "render/view.h"

namespace blv::render {

// gtest finds this through argument-dependent lookup, so the overload must stay in the namespace
// of its record type; inline lets several test files include the header.
inline void PrintTo(const kv& r, std::ostream* os) { *os << "{" << r.K << " | " << r.V << " | " << r.BT << "}"; }

// A strong row ends in " | strong}", another in a plain "}".
inline void PrintTo(const totalRow& r, std::ostream* os) {
  *os << "{" << r.Label << " | " << r.Value << (r.Strong ? " | strong}" : "}");
}

inline void PrintTo(const taxRow& r, std::ostream* os) {
  *os << "{" << r.Rate << " | " << r.Category << " | " << r.Base << " | " << r.Tax << "}";
}

inline void PrintTo(const StampField& f, std::ostream* os) {
  *os << "{" << f.Label << " | " << f.Value << " | " << f.Kind << "}";
}

}  // namespace blv::render
