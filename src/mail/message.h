// Outgoing mail as a plain record, turned into the bytes of an Internet message (RFC 5322 headers,
// a quoted-printable UTF-8 text part, Base64 attachment parts in multipart/mixed), and recipient
// texts typed by the user turned into bare addresses. Nothing here touches the network, the file
// system or a lock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::mail {

// One named file; the same record makes up every file list that is mailed or uploaded.
struct Attachment {
  // File name as the recipient sees it.
  std::string Name;
  // Media type such as "application/pdf"; empty means unknown.
  std::string Mime;
  std::string Data;
};

// An outgoing mail; made and owned by its caller, never changed here.
struct Message {
  // Bare sender address; also the SMTP envelope sender.
  std::string From;
  // Sender display name; may be empty.
  std::string FromName;
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  // SMTP recipients only, never a header.
  std::vector<std::string> Bcc;
  // Value of the Reply-To header, written as it stands when non-empty.
  std::string ReplyTo;
  std::string Subject;
  // Plain-text body, any line ends.
  std::string Body;
  std::vector<Attachment> Attachments;

  // The message bytes with the Date header of the point in time t, shown in the local time zone.
  // Fails on a missing sender, on no recipient at all, and on a sender, recipient or Reply-To
  // holding a carriage return, line feed or NUL.
  Result<std::string> Bytes(std::chrono::system_clock::time_point t) const;

  // To, then Cc, then Bcc in one list: the order of the SMTP recipients.
  std::vector<std::string> Recipients() const;
};

// The bare addresses of a recipient text: ";" and line feeds separate like ",", entries are
// RFC 5322 mailboxes (display names, angle brackets, quoted local parts, domain literals), empty
// entries are skipped. A text of separators and white space only gives an empty list. Fails with
// "ungültige E-Mail-Adresse in „%s“" naming the whole text.
Result<std::vector<std::string>> ParseList(std::string_view text);

}  // namespace blv::mail
