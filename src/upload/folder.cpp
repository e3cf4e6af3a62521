// Folder target: a local folder or a mounted network share.
#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "upload/dial.h"

namespace blv::upload::internal {
namespace {

class FolderConn : public Conn {
 public:
  explicit FolderConn(std::string root) : root_(std::move(root)) {}

  Result<void> Close() override { return {}; }

  Result<bool> Exists(std::stop_token stop, const std::string& rel) override {
    if (stop.stop_requested()) return Fail(Cancelled());
    struct stat st {};
    const std::string path = Path(rel);
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return Fail(Error("lstat " + path, std::error_code(errno, std::generic_category())));
  }

  Result<void> MkdirAll(std::stop_token stop, const std::string& rel) override {
    if (stop.stop_requested()) return Fail(Cancelled());
    return MakeDirs(Path(rel), 0755);
  }

  Result<void> Put(std::stop_token stop, const std::string& rel, std::string_view bytes) override {
    if (stop.stop_requested()) return Fail(Cancelled());
    // Written beside the target and moved into place without ever replacing a file.
    auto r = WriteFileAtomicNew(Path(rel), bytes, ".blv-*.tmp", 0644);
    if (!r && r.error().Code() == std::errc::file_exists) return Fail(ErrNameTaken());
    return r;
  }

 private:
  std::string Path(const std::string& rel) const {
    std::string c = CleanDir(rel);
    return c.empty() ? root_ : root_ + "/" + c;
  }

  std::string root_;
};

}  // namespace

Result<std::unique_ptr<Conn>> DialFolder(const Profile& p) {
  std::string target(TrimSpace(p.Target));
  if (target.empty()) return Fail(i18n::MakeError("kein Ordner angegeben"));
  std::string root = target;
  if (!p.BaseDir.empty()) {
    std::string base = CleanDir(p.BaseDir);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!base.empty()) root += (root == "/" ? "" : "/") + base;
  }
  // The folder as stored must exist; trailing separators are removed and one "/" added, so that
  // a link to a folder counts and a file does not.
  std::string stored = p.Target;
  while (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) stored.pop_back();
  stored += "/";
  struct stat st {};
  if (::stat(stored.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOTDIR) return Fail(i18n::MakeError("das Ziel ist kein Ordner"));
    return Fail(Error("stat " + stored, std::error_code(err, std::generic_category())));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(i18n::MakeError("das Ziel ist kein Ordner"));
  return std::unique_ptr<Conn>(std::make_unique<FolderConn>(std::move(root)));
}

}  // namespace blv::upload::internal
