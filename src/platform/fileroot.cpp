/*
 * Reads files by name while keeping every lookup beneath a folder held open as a descriptor.
 * ReadFile normalises the separators, then asks the kernel for a confined open; where that call is
 * refused it walks the name piece by piece instead. Both ways return a bare descriptor, which
 * ReadFile wraps in Fd before checking the file type and reading up to the limit. Because the root
 * is a descriptor and not a path, renaming the folder later does not change which folder is meant.
 */
#include "platform/fileroot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace blv::platform {

namespace {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so just one object closes the descriptor. The vector of open folders
  // in OpenBeneathPerComponent relies on this when it grows.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Takes err by value, so the string building here cannot disturb the errno the caller passed.
Error sysError(std::string_view what, std::string_view name, int err) {
  std::error_code code(err, std::system_category());
  std::string msg(what);
  msg += " ";
  msg += name;
  msg += ": ";
  msg += code.message();
  return Error(std::move(msg), code);
}

// Flags of the final open: O_NONBLOCK so that a FIFO cannot block the reader.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

}  // namespace

namespace internal {

Result<int> OpenBeneathKernel(int dirfd, std::string_view name) {
  std::string path(name);
  open_how how{};
  how.flags = kReadFlags;
  // The kernel itself refuses absolute names, ".." steps and links that leave dirfd, but follows
  // links that stay inside. Magic links, as in /proc/self/fd, are refused because they jump
  // straight to an object.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(sysError("open", name, errno));
  return static_cast<int>(fd);
}

Result<int> OpenBeneathPerComponent(int dirfd, std::string_view name) {
  if (name.empty()) return Fail(sysError("open", name, ENOENT));
  if (name.front() == '/') return Fail(sysError("open", name, EXDEV));

  std::vector<std::string> pieces;
  // The bound includes name.size() so that a trailing "/" yields an empty last piece: "sub/"
  // becomes "sub" and "", which then opens sub as a folder.
  for (std::size_t i = 0; i <= name.size();) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    pieces.emplace_back(name.substr(i, j - i));
    i = j + 1;
  }

  // dirs holds the folders opened below dirfd; ".." drops the innermost one.
  std::vector<Fd> dirs;
  auto cur = [&] { return dirs.empty() ? dirfd : dirs.back().get(); };
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string& p = pieces[k];
    bool last = k + 1 == pieces.size();
    if (p.empty() || p == ".") {
      if (!last) continue;
    } else if (p == "..") {
      // With no folder left to drop, the step would climb above dirfd. In "sub/../../x" the first
      // ".." drops sub and the second fails here.
      if (dirs.empty()) return Fail(sysError("open", name, EXDEV));
      dirs.pop_back();
      if (!last) continue;
    } else if (!last) {
      int fd;
      do {
        // O_PATH with O_NOFOLLOW alone would open a link itself; O_DIRECTORY makes that fail, so
        // the walk never passes through a link.
        fd = ::openat(cur(), p.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return Fail(sysError("open", name, errno));
      dirs.emplace_back(fd);
      continue;
    }
    // The last piece: a file, or the folder reached when the name ends in "", "." or "..".
    const char* leaf = (p.empty() || p == "." || p == "..") ? "." : p.c_str();
    int fd;
    do {
      fd = ::openat(cur(), leaf, kReadFlags | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(sysError("open", name, errno));
    return fd;
  }
  return Fail(sysError("open", name, ENOENT));
}

}  // namespace internal

Result<FileRoot> FileRoot::Open(const std::string& dir) {
  int fd;
  do {
    // O_PATH suffices because the descriptor only serves as the starting point of later opens.
    fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(sysError("open", dir, errno));
  return FileRoot(fd);
}

FileRoot::FileRoot(FileRoot&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

FileRoot& FileRoot::operator=(FileRoot&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FileRoot::~FileRoot() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> FileRoot::ReadFile(std::string_view name, std::size_t maxBytes) const {
  // The system calls take C strings and would stop at the NUL, opening a different name than the
  // one given.
  if (name.find('\0') != std::string_view::npos) return Fail(sysError("open", name, EINVAL));
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }

  auto opened = internal::OpenBeneathKernel(fd_, path);
  if (!opened) {
    int err = opened.error().Code().value();
    // Only a refusal of the call itself leads to the fallback. Any other error, such as EXDEV for
    // a name that leaves the folder, is final.
    if (err != ENOSYS && err != EPERM) return Fail(opened.error());
    opened = internal::OpenBeneathPerComponent(fd_, path);
    if (!opened) return Fail(opened.error());
  }
  Fd fd(*opened);

  struct stat st {};
  // Checks the opened descriptor, not the name, so the type tested belongs to the very file that
  // is read.
  if (::fstat(fd.get(), &st) != 0) return Fail(sysError("stat", name, errno));
  if (S_ISDIR(st.st_mode)) return Fail(sysError("read", name, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(sysError("read", name, EINVAL));

  std::string data;
  std::size_t declared = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  data.reserve(std::min(declared, maxBytes));
  char buf[65536];
  // The size read is what counts, not what fstat said: the file may grow while it is read.
  while (data.size() < maxBytes) {
    // Never asks for more than is left of the limit: with maxBytes 70000 a long file is read as at
    // most 65536 bytes and then the rest, and with 0 nothing is read.
    std::size_t want = std::min(sizeof buf, maxBytes - data.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("read", name, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace blv::platform
