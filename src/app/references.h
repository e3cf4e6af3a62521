// Display texts shared by the actions on several documents.
#pragma once

#include <cstdint>
#include <string>

namespace blv::app {

// A byte count for users: "1.5 MB" from 1,048,576 bytes on (one decimal, point, untranslated),
// "17 KB" (rounded down, untranslated) from 1024 on, else "%d Byte" in the UI language.
std::string humanSize(int64_t n);

}  // namespace blv::app
