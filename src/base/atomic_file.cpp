#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace blv {

namespace {

std::string randomDigits() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(static_cast<uint32_t>(gen()));
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

}  // namespace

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

Result<TempFile> CreateTemp(const std::string& dir, std::string_view pattern) {
  std::string prefix(pattern), suffix;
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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(fd, path);
    err = errno;
    if (err != EEXIST) break;
  }
  return Fail(SysError("open", path, err));
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data,
                             std::string_view pattern) {
  std::string dir = folderOf(path);
  auto tmp = CreateTemp(dir, pattern);
  if (!tmp) return Fail(tmp.error());
  auto fail = [&](Error e) -> Result<void> {
    (void)tmp->Close();  // the first error is the one worth reporting
    ::unlink(tmp->Path().c_str());
    return Fail(std::move(e));
  };
  if (int err = writeAll(tmp->Fd(), data)) return fail(SysError("write", tmp->Path(), err));
  if (::fsync(tmp->Fd()) != 0) return fail(SysError("sync", tmp->Path(), errno));
  if (auto closed = tmp->Close(); !closed) return fail(closed.error());
  if (::rename(tmp->Path().c_str(), path.c_str()) != 0) {
    return fail(SysError("rename", tmp->Path() + " " + path, errno));
  }
  // The new name is durable only once the folder itself is synced.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Fail(SysError("open", dir, errno));
  int err = ::fsync(dfd) != 0 ? errno : 0;
  ::close(dfd);
  if (err != 0) return Fail(SysError("sync", dir, err));
  return {};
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
  std::string parent = folderOf(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(SysError("mkdir", path, errno));
  }
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  return {};
}

}  // namespace blv
