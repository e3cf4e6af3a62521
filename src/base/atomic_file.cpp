/*
 * Writes files through a temporary one, so that a reader normally finds either the old content or
 * the complete new one. The data is staged and synced, takes its final name by a rename and is
 * made durable by syncing the folder. Refusing a taken name differs from replacing only in that
 * move, which tries a no-replace rename, then a hard link, then a plain way for file systems that
 * have neither. The remaining functions read whole files, split off a path's folder and create
 * missing folders.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>  // renameat2

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>

namespace blv {

namespace {

std::string randomDigits() {
  // One generator per thread, so no lock is needed. Cutting to 32 bits keeps the number to ten
  // digits at most; clashes are left to CreateTemp, which tries again.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(static_cast<uint32_t>(gen()));
}

// Writes all of data, retrying short writes and interruptions.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int systemRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int systemLink(const char* from, const char* to) { return ::link(from, to); }

const internal::PlaceOps kSystemOps{systemRenameNoReplace, systemLink};
std::atomic<const internal::PlaceOps*> placeOps{&kSystemOps};

// The file system does not know the no-replace flag of renameat2.
bool flagRefused(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }
// The file system has no hard links (FAT answers EPERM).
bool linkRefused(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// A new name is durable only once the folder itself is synced.
Result<void> syncDir(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Fail(SysError("open", dir, errno));
  int err = ::fsync(dfd) != 0 ? errno : 0;
  ::close(dfd);
  if (err != 0) return Fail(SysError("sync", dir, err));
  return {};
}

// Creates path exclusively (no link followed) and writes data into it; removes it again when
// the write fails.
Result<void> writeInPlace(const std::string& path, std::string_view data, mode_t mode) {
  // O_EXCL makes a taken name fail with EEXIST, and that return skips the unlink below, so
  // somebody else's file is left alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("create", path, errno));
  int err = writeAll(fd, data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return Fail(SysError("write", path, err));
  }
  return {};
}

// The outcome of moving a file without replacing: err 0 on success; EEXIST for a taken name;
// unsupported when the file system refuses both the no-replace flag and hard links.
struct Moved {
  int err = 0;
  const char* op = "";
  bool unsupported = false;
  Error error(const std::string& from, const std::string& to) const {
    // A taken name gives the same "create" error on the target whether the rename or the link met
    // it.
    return err == EEXIST ? SysError("create", to, err) : SysError(op, from + " " + to, err);
  }
};

Moved moveNoReplace(const std::string& from, const std::string& to) {
  // Loaded once, so both attempts use the same table even if SetPlaceOps swaps it meanwhile.
  const internal::PlaceOps* ops = placeOps.load();
  if (ops->RenameNoReplace(from.c_str(), to.c_str()) == 0) return {};
  int err = errno;
  // EINVAL, for example, goes on to the link, while EEXIST or EACCES is a real answer and ends
  // here.
  if (!flagRefused(err)) return {err, "rename"};
  // A link fails with EEXIST on a taken name just as the rename would.
  if (ops->Link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  err = errno;
  if (!linkRefused(err)) return {err, "link"};
  return {err, "link", true};
}

}  // namespace

namespace internal {

const PlaceOps* SetPlaceOps(const PlaceOps* ops) {
  // Returns the table that was active so a caller can put it back. Only the pointer is kept, so
  // ops must outlive its use.
  return placeOps.exchange(ops ? ops : &kSystemOps);
}

const PlaceOps* RefusingPlaceOps(Refused what) {
  // Static tables, since SetPlaceOps keeps only a pointer. The lambda sets errno and yields -1
  // through the comma operator, like a failing system call; noLinks refuses both ways.
  static const PlaceOps noFlag{[](const char*, const char*) { return errno = EINVAL, -1; },
                               systemLink};
  static const PlaceOps noLinks{noFlag.RenameNoReplace,
                                [](const char*, const char*) { return errno = EPERM, -1; }};
  return what == Refused::Flag ? &noFlag : &noLinks;
}

}  // namespace internal

Error SysError(std::string_view op, const std::string& path, int err) {
  std::error_code code(err, std::generic_category());
  return Error(std::string(op) + " " + path + ": " + code.message(), code);
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> TempFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return Fail(SysError("close", path_, errno));
  return {};
}

Result<TempFile> CreateTemp(const std::string& dir, std::string_view pattern, mode_t mode) {
  std::string prefix(pattern), suffix;
  // The digits replace the last '*': "a*.tmp" may give a123.tmp. Without a star they are added at
  // the end.
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '/') base.push_back('/');
  int err = 0;
  std::string path;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = base + prefix + randomDigits() + suffix;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile(fd, path);
    err = errno;
    // Only a taken name is worth another try; a missing folder or a denied access would fail the
    // same way again.
    if (err != EEXIST) break;
  }
  return Fail(SysError("open", path, err));
}

Result<StagedFile> StagedFile::Write(const std::string& dir, std::string_view data,
                                     std::string_view pattern, mode_t mode) {
  auto tmp = CreateTemp(dir, pattern, mode);
  if (!tmp) return Fail(tmp.error());
  auto fail = [&](Error e) -> Result<StagedFile> {
    (void)tmp->Close();  // the first error is the one worth reporting
    ::unlink(tmp->Path().c_str());
    return Fail(std::move(e));
  };
  if (int err = writeAll(tmp->Fd(), data)) return fail(SysError("write", tmp->Path(), err));
  // The data has to reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(tmp->Fd()) != 0) return fail(SysError("sync", tmp->Path(), errno));
  if (auto closed = tmp->Close(); !closed) return fail(closed.error());
  return StagedFile(dir, tmp->Path(), data, mode);
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : dir_(std::move(o.dir_)), path_(std::move(o.path_)), data_(o.data_), mode_(o.mode_) {
  // An empty path_ means there is nothing to remove; without this the moved-from object's
  // destructor could delete the new owner's file.
  o.path_.clear();
}

StagedFile::~StagedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> StagedFile::Replace(const std::string& path) {
  if (::rename(path_.c_str(), path.c_str()) != 0) {
    return Fail(SysError("rename", path_ + " " + path, errno));
  }
  // The temporary name is gone, so the destructor must not unlink it. An error from syncDir is
  // still returned, though path already holds the new content.
  path_.clear();
  return syncDir(dir_);
}

Result<void> StagedFile::PlaceNew(const std::string& path) {
  const Moved moved = moveNoReplace(path_, path);
  if (moved.err == 0) {
    path_.clear();
    return syncDir(dir_);
  }
  if (!moved.unsupported) return Fail(moved.error(path_, path));
  // Last resort: the data is written again under the final name, where it can be seen while still
  // growing. The temporary file is kept until that has worked.
  if (auto w = writeInPlace(path, data_, mode_); !w) return w;
  ::unlink(path_.c_str());
  path_.clear();
  return syncDir(dir_);
}

Result<void> RenameNoReplace(const std::string& from, const std::string& to) {
  const Moved moved = moveNoReplace(from, to);
  if (moved.err == 0) return {};
  if (!moved.unsupported) return Fail(moved.error(from, to));
  // Neither way exists here (some network shares): look, then rename.
  struct stat st {};
  // lstat and not stat, so a dangling link at the target also counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return Fail(SysError("create", to, EEXIST));
  if (errno != ENOENT) return Fail(SysError("stat", to, errno));
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(SysError("rename", from + " " + to, errno));
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data,
                             std::string_view pattern, mode_t mode) {
  auto staged = StagedFile::Write(FolderOf(path), data, pattern, mode);
  if (!staged) return Fail(staged.error());
  return staged->Replace(path);
}

Result<void> WriteFileAtomicNew(const std::string& path, std::string_view data,
                                std::string_view pattern, mode_t mode) {
  auto staged = StagedFile::Write(FolderOf(path), data, pattern, mode);
  if (!staged) return Fail(staged.error());
  return staged->PlaceNew(path);
}

Result<void> WriteFileAtomicVia(const std::string& path, const std::string& tmp, std::string_view data,
                                mode_t mode) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  // The mode given to open applies only to a new file and is cut by the umask, so a tmp left from
  // an earlier run needs its mode set here.
  int err = ::fchmod(fd, mode) != 0 ? errno : 0;
  const char* op = "chmod";
  if (err == 0 && (err = writeAll(fd, data)) != 0) op = "write";
  if (err == 0 && ::fsync(fd) != 0) err = errno, op = "sync";
  if (::close(fd) != 0 && err == 0) err = errno, op = "close";
  if (err != 0) return Fail(SysError(op, tmp, err));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Fail(SysError("rename", tmp + " " + path, errno));
  return syncDir(FolderOf(path));
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  // "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  auto data = ReadAll(fd, path);
  ::close(fd);
  return data;
}

Result<void> MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  std::string parent = FolderOf(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  // Another process may create the folder between the look above and this call, so EEXIST is
  // accepted and the stat below decides whether it is a folder. A trailing slash relies on this
  // too: for "a/b/" the parent "a/b" is made first.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(SysError("mkdir", path, errno));
  }
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  return {};
}

}  // namespace blv
