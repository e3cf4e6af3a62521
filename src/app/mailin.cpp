// Saved mails into the inbox: the document attachments of a mail file are saved into the inbox
// folder of the day, each with the mail-origin side file, and stand in for the mail.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/filenames.h"
#include "app/internal.h"
#include "base/atomic_file.h"
#include "base/read_file.h"
#include "base/text.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "mailfile/mailfile.h"
#include "nativehost/sidefile.h"
#include "parse/parse.h"

namespace blv::app {
namespace {

// A mail file above this size is refused.
constexpr off_t kMaxMailBytes = 209715200;  // 200 MiB

Error tooLarge(const std::string& path) { return i18n::Errorf("%s ist zu groß", {lastElement(path)}); }

// The file's content, read from one descriptor opened without blocking (a FIFO must not hold the
// caller) and with openFlags; refused when it has grown past the limit since its status was read.
Result<std::string> readMail(const std::string& path, int openFlags) {
  auto data = ReadFileAtMost(path, static_cast<std::size_t>(kMaxMailBytes), O_NONBLOCK | openFlags);
  if (!data) return data;
  if (data->size() > static_cast<std::size_t>(kMaxMailBytes)) return Fail(tooLarge(path));
  return data;
}

bool isCandidate(std::string_view name) {
  std::string ext = LowerEach(Extension(name));
  return ext == ".xml" || ext == ".pdf" || ext == ".zip";
}

// True when a regular file holding exactly data lies at path.
bool sameBytes(const std::string& path, std::string_view data) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(data.size())) {
    return false;
  }
  auto have = ReadFile(path);
  return have && *have == data;
}

std::string dayFolder(const std::string& inbox, const render::ZonedTime& now) {
  using namespace std::chrono;
  const year_month_day d{floor<days>(now.Time + seconds(now.Offset))};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return inbox + "/" + buf;
}

}  // namespace

MailPaths Core::ExpandMail(const std::string& path, int openFlags) {
  MailPaths out;
  const std::string name = lastElement(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    out.Err = friendlyOpenError(path, SysError("stat", path, errno));
    return out;
  }
  if (st.st_size > kMaxMailBytes) {
    out.Err = tooLarge(path);
    return out;
  }
  auto data = readMail(path, openFlags);
  if (!data) {
    out.Err = data.error().Code() ? friendlyOpenError(path, data.error()) : data.error();
    return out;
  }
  auto mail = mailfile::Parse(name, *data);
  if (!mail) {
    out.Err = Error(name + ": " + mail.error().Message(), mail.error());
    return out;
  }
  data->clear();
  data->shrink_to_fit();

  const std::string folder = dayFolder(Inbox.empty() ? datadir::Inbox() : Inbox, Now());
  const nativehost::MailOrigin origin{mail->From, mail->Subject, mail->Date};
  int candidates = 0;
  for (const mailfile::Attachment& a : mail->Attachments) {
    if (!isCandidate(a.Name)) continue;
    ++candidates;
    if (!parse::Bytes(a.Name, a.Data)) continue;
    if (auto made = MakeDirs(folder, 0700); !made) {
      out.Err = made.error();
      return out;
    }
    // Only the cleaned name is joined to the folder: the attachment's name is outside input.
    const std::string fallback = i18n::T("Beleg") + LowerEach(Extension(a.Name));
    const std::string target = folder + "/" + SanitizeFileName(a.Name, fallback);
    if (sameBytes(target, a.Data)) {
      out.Paths.push_back(target);
      continue;
    }
    // Never replaces: a name taken meanwhile (another expansion at the same time) moves on to
    // the next free one.
    auto written = WriteUnique(target, a.Data, ".blv-mail-*", 0600);
    if (!written) {
      out.Err = written.error();
      return out;
    }
    // The side file is a convenience; the document is saved without it.
    (void)nativehost::WriteMailOrigin(*written, origin);
    out.Paths.push_back(std::move(*written));
  }
  if (!out.Paths.empty()) return out;
  if (candidates > 0) {
    out.Err = i18n::Errorf("%s: Keiner der %d Anhänge ist ein elektronischer Beleg", {name, candidates});
  } else {
    out.Err = i18n::Errorf("%s: Die E-Mail enthält keine XML-, PDF- oder ZIP-Anhänge", {name});
  }
  return out;
}

ExpandedPaths Core::ExpandPaths(const std::vector<std::string>& paths) {
  ExpandedPaths out;
  for (const std::string& p : paths) {
    if (!mailfile::IsMail(p)) {
      out.Paths.push_back(p);
      continue;
    }
    MailPaths m = ExpandMail(p);
    for (std::string& saved : m.Paths) out.Paths.push_back(std::move(saved));
    if (m.Err) out.Errors.push_back(std::move(*m.Err));
  }
  return out;
}

}  // namespace blv::app
