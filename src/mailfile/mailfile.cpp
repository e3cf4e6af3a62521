/*
 * Chooses the reader for a saved mail, letting the leading bytes decide before the name, whose
 * extension only matters for data without the compound-file signature.
 */
#include "mailfile/mailfile.h"

#include "i18n/i18n.h"
#include "mailfile/mime.h"

namespace blv::mailfile {

namespace {

constexpr std::string_view kCompoundFileSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// The text from the last "." on, provided no "/" or "\" follows it; else empty.
std::string_view extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // In "mails.eml/rechnung" the dot is at 5 and a slash follows at 9, so the result is empty.
  if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return name.substr(dot);
}

}  // namespace

bool IsMail(std::string_view name) {
  std::string_view ext = extension(name);
  return internal::EqualFold(ext, ".eml") || internal::EqualFold(ext, ".msg");
}

Result<Message> Parse(std::string_view name, std::string_view data) {
  if (data.starts_with(kCompoundFileSignature)) return ParseMSG(data);
  if (internal::EqualFold(extension(name), ".msg")) {
    return Fail(i18n::MakeError("die .msg-Datei ist keine Outlook-Nachricht"));
  }
  return ParseEML(data);
}

}  // namespace blv::mailfile
