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

// Creates a new file in dir, exclusively and with mode (umask applied, 0600 by default), named
// after pattern with its last "*" replaced by random decimal digits (without "*" the digits are
// appended). Fails with the system's error after a bounded number of name collisions.
Result<TempFile> CreateTemp(const std::string& dir, std::string_view pattern, mode_t mode = 0600);

// A complete file under a temporary name (see CreateTemp) in a target folder: written and synced
// once, then put in place under one or more candidate names. Removed by the destructor unless
// it was put in place. data must outlive the object.
class StagedFile {
 public:
  static Result<StagedFile> Write(const std::string& dir, std::string_view data,
                                  std::string_view pattern, mode_t mode);
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Puts the content at path (in the staged file's folder) only when nothing exists there, then
  // syncs the folder. Fails with EEXIST when the name is taken (the staged file stays for the
  // next candidate); any other failure leaves nothing at path.
  Result<void> PlaceNew(const std::string& path);
  // Puts the content at path, replacing whatever file is there, then syncs the folder.
  Result<void> Replace(const std::string& path);

 private:
  StagedFile(std::string dir, std::string path, std::string_view data, mode_t mode)
      : dir_(std::move(dir)), path_(std::move(path)), data_(data), mode_(mode) {}
  std::string dir_;
  std::string path_;  // empty once placed
  std::string_view data_;
  mode_t mode_;
};

// Writes data to path atomically: a temporary file named after pattern (see CreateTemp) in the
// folder of path, then write, fsync, rename over path and fsync of the folder. The temporary
// file is removed on every failure, so a failed write leaves the old file whole. The written
// file has mode (umask applied, as to a plain create). The folder must exist. A symbolic link
// at path is replaced, never followed.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data,
                             std::string_view pattern, mode_t mode = 0600);

// Like WriteFileAtomic, but never replaces anything: fails with EEXIST when path exists (also as
// a dangling link), leaving it untouched. The temporary file is moved into place without
// replacing (renameat2 with RENAME_NOREPLACE); where the file system refuses that, it is linked
// and unlinked; where links are refused too, path is created exclusively and written in place
// (removed again when that write fails).
Result<void> WriteFileAtomicNew(const std::string& path, std::string_view data,
                                std::string_view pattern, mode_t mode = 0600);

// Like WriteFileAtomic, but staged under the fixed name tmp (beside path; an old file there is
// overwritten) for files whose temporary name is known to their readers. The file gets exactly
// mode (set with fchmod, whatever the umask). tmp is synced before the rename and the folder
// after it; when the write or the rename fails, tmp stays and path keeps its old content.
Result<void> WriteFileAtomicVia(const std::string& path, const std::string& tmp, std::string_view data,
                                mode_t mode = 0600);
// Moves the file from to to in the same file system without ever replacing: fails with EEXIST
// when something exists at to (also a dangling link). renameat2 with RENAME_NOREPLACE; where the
// file system refuses that, link and unlink; where links are refused too, a plain rename after
// a look that to is free (a file made in between can then be replaced).
Result<void> RenameNoReplace(const std::string& from, const std::string& to);

// The folder part of path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// The whole remaining content of the open file fd; path names it in the error.
Result<std::string> ReadAll(int fd, const std::string& path);

// The whole content of the file at path.
Result<std::string> ReadFile(const std::string& path);

// Creates path and every missing parent folder with mode (umask aside); an existing folder is
// fine, an existing non-folder is an error.
Result<void> MakeDirs(const std::string& path, mode_t mode);

namespace internal {

// The two system calls that put a staged file in place without replacing, replaceable by tests
// to force the fallbacks. Each returns 0 or -1 with errno set.
struct PlaceOps {
  int (*RenameNoReplace)(const char* from, const char* to);
  int (*Link)(const char* from, const char* to);
};
// Installs ops (nullptr: the system's) and returns the previous ones.
const PlaceOps* SetPlaceOps(const PlaceOps* ops);

// Ops standing for a file system that refuses the no-replace flag (EINVAL), or that flag and
// hard links (EPERM), so that tests reach each fallback on any machine.
enum class Refused { Flag, FlagAndLinks };
const PlaceOps* RefusingPlaceOps(Refused what);

}  // namespace internal

}  // namespace blv
