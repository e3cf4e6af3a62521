// The generated tables behind KnownNames (names_gen.cpp, written by scripts/gen-known-names.py).
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace blv::schema::internal {

struct GeneratedSet {
  std::string_view space;
  std::span<const std::string_view> names;
};

extern const std::array<GeneratedSet, 10> kGeneratedNames;

}  // namespace blv::schema::internal
