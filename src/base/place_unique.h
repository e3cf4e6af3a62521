// Placing a staged file under the first free numbered name.
#pragma once

#include <functional>
#include <string>
#include <system_error>

#include "base/atomic_file.h"
#include "base/error.h"

namespace blv {

// Places staged at the first free one of numbered(1) … numbered(last), never replacing anything;
// the path placed. Fails with EEXIST when every name is taken; any other failure ends the search.
inline Result<std::string> PlaceFirstFree(StagedFile& staged, int last,
                                          const std::function<std::string(int)>& numbered) {
  for (int n = 1; n <= last; ++n) {
    std::string candidate = numbered(n);
    auto placed = staged.PlaceNew(candidate);
    if (placed) return candidate;
    if (placed.error().Code() != std::errc::file_exists || n == last) return Fail(placed.error());
  }
  return Fail(Error("no name to try", std::make_error_code(std::errc::file_exists)));
}

}  // namespace blv
