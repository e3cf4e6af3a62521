// Saved mails: Internet messages (.eml, RFC 5322 with MIME) and Outlook messages (.msg, an OLE
// compound file of property streams), read into sender, subject, date and attachments.
// All functions are stateless and may run on any number of threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::mailfile {

struct Attachment {
  // The file name the mail gives, decoded, or a generated name ("Anhang1.pdf"). Never sanitised:
  // it may hold "/", "\", ".." or control characters and must be reduced before use as a path.
  std::string Name;
  // Internet message: the media type in lower case without parameters.
  // Outlook message: the MIME tag as stored, possibly empty.
  std::string Type;
  // The content with its transfer encoding removed.
  std::string Data;
};

struct Message {
  std::string From;
  std::string Subject;
  // RFC 3339 date-time in the mail's own offset ("2024-03-05T14:07:00+01:00", "…Z" for offset
  // zero); empty when missing or unreadable, and always for an Outlook message.
  std::string Date;
  std::vector<Attachment> Attachments;
};

// True when the name's extension is ".eml" or ".msg" (any case). The extension is the text from
// the last "." on, provided no "/" or "\" follows it.
bool IsMail(std::string_view name);

// Reads data as an Outlook message when it starts with the compound-file signature, fails when
// the name's extension is ".msg" otherwise, and else reads it as an Internet message.
Result<Message> Parse(std::string_view name, std::string_view data);

// Reads an Internet message; fails only when its header cannot be read.
Result<Message> ParseEML(std::string_view data);

// Reads an Outlook message; fails when data is no compound file or its structure cannot be
// followed.
Result<Message> ParseMSG(std::string_view data);

}  // namespace blv::mailfile
