/*
 * Stores a mail's sender, subject and date as JSON beside a document and reads them back. Both
 * directions derive the path through SideFilePath, so they agree on the place. The writer cuts the
 * texts so that its output stays within the size the reader accepts.
 */
#include "nativehost/sidefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/text.h"

namespace blv::nativehost {

namespace {

constexpr off_t kMaxSideFile = 1 << 20;

// Closes a descriptor when it goes out of scope.
struct Fd {
  // Negative after a failed open, and then not closed. A copy would close the same descriptor
  // twice.
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string SideFilePath(const std::string& docPath) { return docPath + ".mail.json"; }

Result<bool> WriteMailOrigin(const std::string& docPath, const MailOrigin& o) {
  // A date alone is not worth a file. False reports this as a normal outcome, apart from an error.
  if (o.From.empty() && o.Subject.empty()) return false;
  // Repair comes before the cut, so the limit counts replacement characters too. It is also needed
  // for dump() below, which throws on invalid UTF-8 by default. At worst each character is escaped
  // to six bytes: 3 * 1000 * 6 = 18000.
  auto member = [](const std::string& s) { return std::string(CutRunes(ToValidUTF8(s), kMaxSideText)); };
  nlohmann::ordered_json j;
  j["from"] = member(o.From);
  j["subject"] = member(o.Subject);
  j["date"] = member(o.Date);
  auto w = WriteFileAtomic(SideFilePath(docPath), j.dump(), ".mail-*.tmp");
  if (!w) return Fail(w.error());
  return true;
}

std::optional<MailOrigin> ReadMailOrigin(const std::string& docPath) {
  // Non-blocking, so that a FIFO at the name cannot hold the caller; the kind and size are
  // checked on the opened file itself.
  Fd f{::open(SideFilePath(docPath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSideFile) return std::nullopt;
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > static_cast<std::size_t>(kMaxSideFile)) return std::nullopt;  // grew meanwhile
  }
  auto j = ParseJSON(data);
  if (!j || !j->is_object()) return std::nullopt;
  MailOrigin o;
  for (const auto& [key, value] : j->items()) {
    std::string k = AsciiLower(key);
    // Names are compared in lower case, so "From" and "from" fill the same field and the one met
    // later wins.
    std::string* field = k == "from" ? &o.From : k == "subject" ? &o.Subject : k == "date" ? &o.Date : nullptr;
    if (field == nullptr) continue;
    // One known member of the wrong type discards the whole result, including fields already
    // filled.
    if (!value.is_string()) return std::nullopt;
    *field = value.get<std::string>();
  }
  return o;
}

}  // namespace blv::nativehost
