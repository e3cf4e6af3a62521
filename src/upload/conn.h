// Storing files on an upload target: a folder, an FTP or FTPS server, an SFTP server or a WebDAV
// server. Dial opens a Conn to a profile's target; Place stores one file below the profile's base
// folder without overwriting anything.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "upload/profile.h"

namespace blv::upload {

// An open connection to one target, used by one task at a time and closed by its owner. Paths
// are relative, "/"-separated and lie below the profile's base folder.
class Conn {
 public:
  virtual ~Conn() = default;
  // Ends the connection.
  virtual Result<void> Close() = 0;
  // Whether a file or folder exists at path.
  virtual Result<bool> Exists(std::stop_token stop, const std::string& path) = 0;
  // Creates the folder and its missing parents; existing ones are fine.
  virtual Result<void> MkdirAll(std::stop_token stop, const std::string& path) = 0;
  // Writes a new file. Fails with ErrNameTaken() when the target refuses because the name exists.
  virtual Result<void> Put(std::stop_token stop, const std::string& path, std::string_view bytes) = 0;
};

// The display name of a profile: Name, else Kind + " " + Target.
std::string Label(const Profile& p);

// Opens a connection to the profile's target with the unsealed password. For an SFTP profile
// without stored HostKey, *hostKey receives the fingerprint the server showed (also beside an
// error); such a dial stops after the key exchange with ErrHostKeyUnconfirmed(), before any login.
Result<std::unique_ptr<Conn>> Dial(std::stop_token stop, const std::string& password,
                                   const Profile& p, std::string* hostKey = nullptr);

// Stores bytes as name in folder (relative, cleaned) and returns the relative path used: the name
// itself or the first free "stem (n).ext" for n = 2 … 999.
Result<std::string> Place(std::stop_token stop, Conn& c, const std::string& folder,
                          const std::string& name, std::string_view bytes);

// "\" as "/", parts trimmed, empty parts, "." and ".." dropped, joined with "/".
std::string CleanDir(std::string_view path);

// The SFTP server's key is not confirmed yet (no fingerprint stored); translated when read.
const Error& ErrHostKeyUnconfirmed();
// The SFTP server's key differs from the stored fingerprint; translated when read.
const Error& ErrHostKeyChanged();
// Put found the name taken; Place goes on with the next name.
const Error& ErrNameTaken();

}  // namespace blv::upload
