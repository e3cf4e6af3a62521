// Reading a file up to a size limit.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace blv {

// At most limit + 1 bytes of the file at path, so that a result longer than limit tells the
// caller the file is larger. openFlags are added to O_RDONLY | O_CLOEXEC (O_NONBLOCK keeps a FIFO
// without a writer from blocking the open). Errors as SysError ("open"/"read" and path).
Result<std::string> ReadFileAtMost(const std::string& path, std::size_t limit, int openFlags = 0);

}  // namespace blv
