// The mail-origin side file: a small JSON file beside a document that arrived by mail, holding the
// mail's sender, subject and date until the desktop program records the document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace blv::nativehost {

// Where a document came from by mail.
struct MailOrigin {
  std::string From;
  std::string Subject;
  // The mail's date as the writer has it (RFC 3339 when known), possibly empty.
  std::string Date;

  friend bool operator==(const MailOrigin&, const MailOrigin&) = default;
};

// The side file of a document: its path followed by ".mail.json".
std::string SideFilePath(const std::string& docPath);

// The most characters of each member that a side file keeps, so that one always stays far below
// the reader's limit of 1 MiB.
inline constexpr std::size_t kMaxSideText = 1000;

// Writes the side file of docPath atomically with mode 0600: a JSON object with the members
// "from", "subject" and "date" in this order (texts that are not UTF-8 get replacement
// characters; each is cut to its first kMaxSideText characters). Writes nothing and returns false
// when From and Subject are both empty; fails with the file system's error.
Result<bool> WriteMailOrigin(const std::string& docPath, const MailOrigin& o);

// The side file of docPath when it is a regular file of at most 1 MiB holding a JSON object whose
// members "from", "subject" and "date" (names matched ignoring letter case; unknown members
// ignored; missing ones empty) are texts. Nothing for anything else: no file, another kind of
// file (a FIFO is never waited on), a larger file, no JSON object, a known member that is no text.
std::optional<MailOrigin> ReadMailOrigin(const std::string& docPath);

}  // namespace blv::nativehost
