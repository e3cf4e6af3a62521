// A folder-confined file root: opens files only inside one folder and its subfolders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::platform {

class FileRoot {
 public:
  // Opens the folder dir as a root; fails with the operating system's error.
  static Result<FileRoot> Open(const std::string& dir);

  FileRoot(FileRoot&& o) noexcept;
  FileRoot& operator=(FileRoot&& o) noexcept;
  FileRoot(const FileRoot&) = delete;
  FileRoot& operator=(const FileRoot&) = delete;
  ~FileRoot();

  // Reads the regular file name, relative to the root, up to maxBytes (a longer file is cut).
  // "\" in name separates folders like "/". Fails with the operating system's error; an absolute
  // name, ".." steps or a link that leave the folder fail with EXDEV (or ELOOP for a link where
  // the system cannot confine link resolution), anything other than a regular file with EISDIR
  // or EINVAL.
  Result<std::string> ReadFile(std::string_view name, std::size_t maxBytes) const;

 private:
  explicit FileRoot(int fd) : fd_(fd) {}
  int fd_ = -1;
};

namespace internal {

// Opens name (already with "/" separators) beneath dirfd for reading with the kernel's confined
// resolution; ENOSYS or EPERM when the system refuses that call. Returns an owned descriptor.
Result<int> OpenBeneathKernel(int dirfd, std::string_view name);

// The same one component at a time without following any link; ".." is resolved lexically and
// may not climb above dirfd.
Result<int> OpenBeneathPerComponent(int dirfd, std::string_view name);

}  // namespace internal

}  // namespace blv::platform
