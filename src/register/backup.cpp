// Daily backups of the register file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>

#include "base/atomic_file.h"
#include "register/internal.h"

namespace blv::register_ {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "rechnungsbuch-";
constexpr std::string_view kSuffix = ".db";

// "rechnungsbuch-????-??-??.db", each "?" one byte of the date's form.
bool backupName(std::string_view n) {
  if (n.size() != kPrefix.size() + 10 + kSuffix.size() || !n.starts_with(kPrefix) || !n.ends_with(kSuffix)) return false;
  std::string_view d = n.substr(kPrefix.size(), 10);
  return d[4] == '-' && d[7] == '-';
}

// Writes a compacted copy of the database to tmp: created empty and owner-only first (SQLite
// keeps the mode of an existing file), then filled and flushed to the disk.
Result<void> vacuumInto(sql::Lease& l, const std::string& tmp) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  ::close(fd);
  auto st = l.Prepare("VACUUM INTO ?1");
  if (!st) return Fail(st.error());
  if (auto r = st->Bind(tmp).Run(); !r) return Fail(r.error());
  fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(SysError("fsync", tmp, err));
  return {};
}

// Removes the oldest backups in folder until keep are left (keep 0: none removed).
void prune(const std::string& folder, int keep) {
  if (keep <= 0) return;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (backupName(n)) names.push_back(std::move(n));
  }
  std::sort(names.begin(), names.end());
  // Errors of listing and removing are ignored: a backup left over is kept until the next run.
  for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < names.size(); ++i) {
    fs::remove(fs::path(folder) / names[i], ec);
  }
}

}  // namespace

Result<std::string> Store::Backup(std::stop_token stop, const std::string& folder, int keep) {
  if (auto r = MakeDirs(folder, 0700); !r) return Fail(r.error());
  std::time_t now = std::chrono::system_clock::to_time_t(Now());
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string name = fmt::format("{}{:04d}-{:02d}-{:02d}{}", kPrefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, kSuffix);
  std::string path = (fs::path(folder) / name).string();

  std::string written;
  struct stat sb;
  // Only a look-up that finds nothing writes a backup; an existing file or a failed look-up
  // skips it.
  if (::lstat(path.c_str(), &sb) != 0 && errno == ENOENT) {
    std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());  // left by an earlier attempt; an error shows at the exclusive create
    auto l = conn_->Acquire(std::move(stop));
    if (!l) return Fail(l.error());
    auto r = vacuumInto(*l, tmp);
    if (r && ::rename(tmp.c_str(), path.c_str()) != 0) r = Fail(SysError("rename", tmp, errno));
    if (!r) {
      ::unlink(tmp.c_str());
      return Fail(r.error());
    }
    written = path;
  }
  prune(folder, keep);
  return written;
}

}  // namespace blv::register_
