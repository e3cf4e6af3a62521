// File helpers. The one way a file is written atomically: a private temporary file in the
// target folder, written, flushed to the disk and renamed over the target, so that after a
// crash the target holds either its old or its new complete content.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace blv {

// An error in the system's own words, "<op> <path>: <reason>", keeping err as its code.
Error SysError(std::string_view op, const std::string& path, int err);

// An open temporary file; the descriptor is closed by the destructor, the file is not removed.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Closes the descriptor; the close error, if any.
  Result<void> Close();

 private:
  int fd_;
  std::string path_;
};

// Creates a new file in dir, exclusively and with mode 0600, named after pattern with its last
// "*" replaced by random decimal digits (without "*" the digits are appended). Fails with the
// system's error after a bounded number of name collisions.
Result<TempFile> CreateTemp(const std::string& dir, std::string_view pattern);

// Writes data to path atomically: a temporary file named after pattern (see CreateTemp) in the
// folder of path, then write, fsync, rename over path and fsync of the folder. The temporary
// file is removed on every failure. The written file has mode 0600. The folder must exist.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data,
                             std::string_view pattern);

// The whole remaining content of the open file fd; path names it in the error.
Result<std::string> ReadAll(int fd, const std::string& path);

// The whole content of the file at path.
Result<std::string> ReadFile(const std::string& path);

// Creates path and every missing parent folder with mode (umask aside); an existing folder is
// fine, an existing non-folder is an error.
Result<void> MakeDirs(const std::string& path, mode_t mode);

}  // namespace blv
