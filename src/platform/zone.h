// The mark that tells the system and other programs a file came from outside (downloaded), kept
// in the same form a Windows system would read: the text of its zone identifier.
#pragma once

#include <string>
#include <string_view>

namespace blv::platform {

// The 26 bytes of the mark: the Internet zone.
inline constexpr std::string_view kZoneMark = "[ZoneTransfer]\r\nZoneId=3\r\n";
// The extended attribute holding it.
inline constexpr const char* kZoneAttribute = "user.Zone.Identifier";

// Sets the mark on the file at path (never on a link). Best effort: a file system without
// user attributes, or any other failure, leaves the file as it is.
void MarkDownloaded(const std::string& path);

}  // namespace blv::platform
