// The program's identity: fixed texts shared by belvaro and blv-host.
#pragma once

#include <string_view>

namespace blv {

inline constexpr std::string_view kProductName = "Belvaro";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kBuildDate = "2026-11-08";

}  // namespace blv
