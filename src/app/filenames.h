// File names taken from outside (titles, invoice numbers, placeholder values, attachment names)
// made safe for every system a file may travel to, and the search for a free name for outputs
// that must never overwrite an existing file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace blv::app {

// text as one valid file name: only the part after the last "/" or "\"; control characters
// (C0, DEL, C1), format characters (bidirectional controls among them) and invalid UTF-8
// dropped; < > : " | ? * as "_"; white space runs as one blank; no trailing points or blanks, no
// leading points; at most 150 bytes (an extension of up to 10 bytes kept); reserved device names
// (CON, LPT1, ...) prefixed with "_". fallback, unchanged, when nothing is left.
std::string SanitizeFileName(std::string_view text, std::string_view fallback);

// SanitizeFileName of text with every "/" and "\" replaced by "-", so that a number such as
// "2026/17" stays one name ("2026-17").
std::string SanitizeTitle(std::string_view text, std::string_view fallback);

// The candidates for an output named path, in order: path, then "<stem> (n)<ext>" for n from 2 to
// 999.
inline constexpr int kMaxUniqueNumber = 999;
std::string NumberedPath(std::string_view path, int n);

// The first candidate (see NumberedPath) at which nothing exists; any failure of the look other
// than "does not exist" counts as taken. Fails with "kein freier Dateiname für %s" when every
// candidate is taken. Only a look: a caller that must never overwrite writes with WriteUnique.
Result<std::string> UniquePath(const std::string& path);

// Writes data under the first free candidate name of path (see NumberedPath) and returns the
// path written. The data is written and synced once to a temporary file named after pattern in
// the folder of path, then put in place without ever replacing a file: a taken name moves on to
// the next candidate, any other failure ends the walk with that failure. Fails with "kein
// freier Dateiname für %s" when every candidate is taken; nothing is written then. mode as for
// a plain create (umask applied).
Result<std::string> WriteUnique(const std::string& path, std::string_view data,
                                std::string_view pattern, mode_t mode);

// The file name of an attachment: its file name, else its id, else its description as a title,
// made safe (fallback "Anhang-" + key); the extension of its media type appended when the name
// has none.
std::string AttachmentName(const model::Attachment& a);

// The file extension of a media type (compared in lower case); ".bin" for an unknown type.
std::string extForMime(std::string_view mime);

}  // namespace blv::app
