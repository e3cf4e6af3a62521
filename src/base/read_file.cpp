/*
 * Reads through a file descriptor in pieces of up to 64 KiB until the end of the file or one byte
 * past the limit.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_file.h"

namespace blv {

Result<std::string> ReadFileAtMost(const std::string& path, std::size_t limit, int openFlags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
  if (fd < 0) return Fail(SysError("open", path, errno));
  std::string data;
  char buf[65536];
  while (data.size() <= limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit + 1 - data.size()));
    // A read interrupted by a signal is repeated, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace blv
