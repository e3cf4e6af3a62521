// The attachment pool of the invoice creation: files waiting for a form, by random id, their bytes
// shared and kept once per distinct content.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/core.h"
#include "app/internal.h"
#include "app/references.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "i18n/i18n.h"

namespace blv::app {

// Pairs two maps under one mutex: atts leads from a random id to an attachment, byHash from a
// content hash to its bytes. Two ids with the same content hold pointers to one buffer, so adding
// a file twice costs one copy of its bytes.
struct Core::createStore {
  struct item {
    xrgen::Attachment att;  // without data
    // The string is const, so a buffer shared by several ids cannot be changed through one of
    // them.
    std::shared_ptr<const std::string> data;
  };
  // Guards both maps. It is separate from the core's mu_, which createAtts holds just while it
  // makes the store.
  std::mutex mu;
  std::map<std::string, item> atts;
  // One buffer per distinct content (SHA-256); entries are never removed.
  std::map<std::string, std::shared_ptr<const std::string>> byHash;

  // The shared buffer of data's content of hash h; called under mu.
  std::shared_ptr<const std::string> share(std::string h, std::string data) {
    // For a new hash this inserts a null pointer, which the next line fills under the same lock.
    // For a known hash data is dropped and the existing buffer is returned.
    auto [it, added] = byHash.try_emplace(std::move(h));
    if (added) it->second = std::make_shared<const std::string>(std::move(data));
    return it->second;
  }
};

namespace {

// 16 lower-case hexadecimal digits of 8 random bytes.
std::string newPoolID() {
  unsigned char b[8];
  std::size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked for, so the loop goes on from
  // got until all 8 are there.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no random source: nothing sensible can go on
    }
    got += std::size_t(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(16);
  for (unsigned char c : b) {
    // High half first, and leading zeros are kept: byte 0x0a gives "0a", so the id has a fixed
    // length of 16.
    id.push_back(hex[c >> 4]);
    id.push_back(hex[c & 0xf]);
  }
  return id;
}

Error typeError(std::string_view name) {
  return i18n::Errorf("%s: In der XRechnung sind nur PDF, PNG, JPEG, CSV, XLSX und ODS als Anhang zulässig.",
                      {std::string(name)});
}

Error sizeError(std::string_view name, int64_t size) {
  // The "5 MB" is fixed text; it has to change together with kMaxCreateAttachment.
  return i18n::Errorf("%s ist %s groß – erlaubt sind höchstens 5 MB je Anhang.", {std::string(name), humanSize(size)});
}

// The media type of an allowed name; nothing for other extensions.
std::optional<std::string> mimeOf(std::string_view name) {
  const auto& types = xrgen::AttachmentTypes();
  // The extension is lower-cased before the lookup, so "SCAN.PDF" finds the same type as
  // "scan.pdf".
  auto it = types.find(AsciiLower(Extension(name)));
  if (it == types.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Makes the store on first use. The callers lock its mu after this has returned and released mu_,
// so the two locks are not nested.
Core::createStore& Core::createAtts() {
  std::lock_guard lock(mu_);
  if (!cstore_) cstore_ = std::make_shared<createStore>();
  return *cstore_;
}

// Checks from cheap to costly: the name before the file is opened, the reported size before the
// buffer is allocated, the bytes really read last.
Result<xrgen::Attachment> Core::AddCreateAttachment(const std::string& path) {
  const std::string name = lastElement(path);
  if (!mimeOf(name)) return Fail(typeError(name));
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
  // can be tested.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(SysError("open", path, errno));
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } guard{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks and the read concern the same file even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return Fail(SysError("stat", path, errno));
  // EISDIR stands for whatever is not a regular file, so a FIFO or device is reported like a
  // folder.
  if (!S_ISREG(st.st_mode)) return Fail(SysError("read", path, EISDIR));
  if (st.st_size > kMaxCreateAttachment) return Fail(sizeError(name, st.st_size));
  // The file may have grown since: read one byte past the limit at most.
  std::string data(std::size_t(kMaxCreateAttachment) + 1, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError("read", path, errno));
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > std::size_t(kMaxCreateAttachment)) {
    // The reported size is what was read, 5,242,881 bytes, not the length to which the file has
    // grown.
    return Fail(sizeError(name, std::max<int64_t>(int64_t(got), st.st_size)));
  }
  data.resize(got);
  // Shrinking the length alone keeps the capacity, and this string moves into the pool: a 1 KB
  // file would go on occupying 5 MB.
  data.shrink_to_fit();
  return AddCreateAttachmentData(name, std::move(data));
}

// Repeats the type and size checks, so bytes that come without a path meet the same limits. The
// returned record carries the id under which poolGet finds the bytes.
Result<xrgen::Attachment> Core::AddCreateAttachmentData(const std::string& name, std::string data) {
  auto mime = mimeOf(name);
  if (!mime) return Fail(typeError(name));
  if (data.size() > std::size_t(kMaxCreateAttachment)) return Fail(sizeError(name, int64_t(data.size())));
  xrgen::Attachment a;
  a.ID = newPoolID();
  a.Name = name;
  a.Mime = *mime;
  a.Size = int64_t(data.size());
  // Hashed before the lock is taken, so a large file does not hold up other users of the pool, and
  // before data is moved away below.
  std::string h = bytesHash(data);
  createStore& pool = createAtts();
  std::lock_guard lock(pool.mu);
  pool.atts[a.ID] = {a, pool.share(std::move(h), std::move(data))};
  return a;
}

// Pools a whole list without type or size checks and returns the records in list order. The list
// is taken by value so that names and bytes can be moved out of it.
std::vector<xrgen::Attachment> Core::poolAttachments(std::vector<register_::OutAttachment> list) {
  std::vector<xrgen::Attachment> out;
  out.reserve(list.size());
  std::vector<std::string> hashes;
  hashes.reserve(list.size());
  for (const register_::OutAttachment& s : list) hashes.push_back(bytesHash(s.Data));
  createStore& pool = createAtts();
  std::lock_guard lock(pool.mu);
  for (std::size_t i = 0; i < list.size(); ++i) {
    register_::OutAttachment& s = list[i];
    xrgen::Attachment a;
    a.ID = newPoolID();
    a.Name = std::move(s.Name);
    a.Mime = std::move(s.Mime);
    a.Description = std::move(s.Description);
    // Must come before the bytes are moved into the pool on the next line.
    a.Size = int64_t(s.Data.size());
    pool.atts[a.ID] = {a, pool.share(std::move(hashes[i]), std::move(s.Data))};
    out.push_back(std::move(a));
  }
  return out;
}

// Answers position by position: out[i] belongs to atts[i] and stays empty for an unknown id. Only
// the ID of the given records is used; name, type and description come from the pool.
std::vector<std::optional<Core::pooled>> Core::poolGet(const std::vector<xrgen::Attachment>& atts) {
  std::vector<std::optional<pooled>> out(atts.size());
  createStore& pool = createAtts();
  std::lock_guard lock(pool.mu);
  for (std::size_t i = 0; i < atts.size(); ++i) {
    if (auto it = pool.atts.find(atts[i].ID); it != pool.atts.end()) out[i] = pooled{it->second.att, it->second.data};
  }
  return out;
}

}  // namespace blv::app
