// The settings transfer file: one user's settings carried to another computer or user account,
// without passwords and without the folders that only make sense on the exporting machine.
//
// UTF-8 JSON with two-space indentation, keys in this order:
//   {"belvaro": "einstellungen", "format": 5, "settings": {<the Settings record>}}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "settings/settings.h"

namespace blv::settings {

// The value of "belvaro" that marks a settings transfer file.
inline constexpr std::string_view kTransferKind = "einstellungen";

// The transfer file of s, whose SMTP password, upload passwords, LastDir and PDFDir are left out;
// everything else (window state, proxy, printers, upload profiles with host keys and key-file
// paths) goes as it is.
std::string Export(const Settings& s);

// Reads a transfer file onto the current settings cur and returns the normalised result:
// cur's LastDir, PDFDir, Zoom and Sidebar stay; everything else comes from the file. A stored
// password is carried over only to the same login on the same peer: the SMTP password when host
// (ignoring letter case) and user match and the file does not turn a secured connection into a
// plain one; an upload profile's password (and host key, when the file has none) from the last
// current profile with the same id, target (ignoring letter case) and user whose kind, TLS mode
// and port are the same, that the file does not mark as insecure when it was not, and whose host
// key the file leaves empty or repeats. Passwords in the file are never used, and neither are
// program paths (the Thunderbird program, which would run at the next sending): cur's stay. When
// leftOut is given, it receives the keys of the settings the file holds but that were not taken
// for that reason ("mail.thunderbird" when the file names another program than cur).
//
// Fails with "die Datei ist keine Einstellungs-Datei von Belvaro: %v" when data is not JSON of
// the file's form (the decoder's message quoted, not kept as cause) and with "die Datei ist keine
// Einstellungs-Datei von Belvaro" when "belvaro" is not exactly "einstellungen".
Result<Settings> Import(std::string_view data, const Settings& cur, std::vector<std::string>* leftOut = nullptr);

// Whether the stored SMTP password may go to the login in: the same host (ignoring letter case)
// and user, and in does not turn a secured connection into a plain one ("none").
bool SameSMTPLogin(const SMTP& in, const SMTP& stored);

// Whether the stored password of the upload profile local may go to the profile in: same id,
// target (ignoring letter case), user, kind, TLS mode and port, in not marked insecure when local
// is not, and inHostKey (in's host key as given) empty or equal to local's.
bool SamePeer(const upload::Profile& in, const std::string& inHostKey, const upload::Profile& local);

// True when a and b are equal ignoring letter case (Unicode simple case folding, code point by
// code point; bytes that are not UTF-8 must match exactly).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace blv::settings
