// Small saved mails (.eml) written by tests: a sender, a subject, a fixed date and base64
// attachments.
#pragma once

#include <string>
#include <vector>

#include "base/base64.h"

namespace blv::app::testing {

struct mailAttachment {
  std::string name, type, data;
};

// A multipart mail dated Fri, 7 Mar 2025 09:15 +0100 with the attachments in order.
inline std::string EML(const std::string& from, const std::string& subject, const std::vector<mailAttachment>& parts) {
  std::string m = "From: " + from + "\r\nTo: eingang@example.com\r\nSubject: =?UTF-8?B?" + EncodeBase64(subject) +
                  "?=\r\nDate: Fri, 07 Mar 2025 09:15:00 +0100\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"grenze\"\r\n\r\n"
                  "--grenze\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAnbei die Rechnung.\r\n";
  for (const auto& p : parts) {
    m += "--grenze\r\nContent-Type: " + p.type + "\r\nContent-Transfer-Encoding: base64\r\n" +
         "Content-Disposition: attachment; filename=\"" + p.name + "\"\r\n\r\n";
    const std::string b = EncodeBase64(p.data);
    for (std::size_t i = 0; i < b.size(); i += 76) m += b.substr(i, 76) + "\r\n";
  }
  return m + "--grenze--\r\n";
}

}  // namespace blv::app::testing
