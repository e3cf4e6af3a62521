// Sealed passwords: the text that the settings keep in place of a password. Its prefix names the
// scheme (compared case-sensitively; the rest is standard Base64 with padding):
//
//   ""        no password
//   "dpapi:"  sealed for the current user; the only form Seal writes. AES-256-GCM under a random
//             key of this user kept outside the data folder, so a copied data folder opens on no
//             other account: 12-byte nonce, ciphertext, 16-byte tag, a fixed value as
//             associated data
//   "aes:"    12-byte nonce, AES-256-GCM ciphertext and tag under the 32-byte key file
//             ".kennwortschluessel" of the data folder, no associated data (read only)
//   "b64:"    the password itself, not protected (read only)
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::secret {

// The sealed text of password: empty for an empty password, else "dpapi:" and the Base64 of the
// protected bytes. The user's key is made on first use. Fails when the key cannot be read or
// made (a key file of the wrong size is an error and is never replaced).
Result<std::string> Seal(std::string_view password);

// The password of a sealed text; empty for the empty text. Fails with the Base64 decoder's
// message for damaged Base64, with "das gespeicherte Kennwort kann nicht entschlüsselt werden …"
// for any other failure to open a "dpapi:" or "aes:" text (another user's key, no usable key
// file, damaged data), and with "unbekanntes Kennwortformat" for any other prefix.
Result<std::string> Open(std::string_view sealed);

namespace internal {

// Where the keys live.
struct Keys {
  // The user's key of the "dpapi:" scheme; made by Seal when missing.
  std::string User;
  // The key file of the "aes:" scheme.
  std::string Legacy;
};

// $XDG_CONFIG_HOME (else ~/.config) + "/belvaro/benutzerschluessel"; empty when there is no
// configuration folder.
std::string UserKeyPath();
// The data folder's ".kennwortschluessel".
std::string LegacyKeyPath();

Result<std::string> Seal(std::string_view password, const Keys& keys);
Result<std::string> Open(std::string_view sealed, const Keys& keys);

}  // namespace internal

}  // namespace blv::secret
