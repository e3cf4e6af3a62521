// An upload target as the settings keep it in their list "uploads".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"

namespace blv::upload {

struct Profile {
  // Identity, unique within the list after the settings' normalisation.
  std::string ID;
  // Display name.
  std::string Name;
  // "folder", "webdav", "ftp" or "sftp".
  std::string Kind;
  // The folder, server address or URL that the kind needs.
  std::string Target;
  // 0 = the kind's standard port.
  int64_t Port = 0;
  std::string User;
  // The sealed password text; empty for none.
  std::string Password;
  // Base folder on the target.
  std::string BaseDir;
  // Sub-folder template with placeholders.
  std::string Subdirs;
  // "doc" (document date) or "upload" (day of the upload) for the date placeholders.
  std::string DateBasis;
  // "original", "pdf" or "both".
  std::string What;
  // "explicit", "implicit" or "none".
  std::string FTPTLS;
  // Key file for the SFTP login.
  std::string KeyFile;
  // Accepted host-key fingerprint of the SFTP server.
  std::string HostKey;
  // Read by the delivery channels when they connect.
  bool Insecure = false;

  friend bool operator==(const Profile&, const Profile&) = default;
};

// JSON form with the keys "id", "name", "kind", "target", "port", "user", "password" (omitted
// when empty), "baseDir", "subdirs", "dateBasis" (omitted when empty), "what", "ftpTls",
// "keyFile", "hostKey", "insecure", in this order.
nlohmann::ordered_json ToJSON(const Profile& p);

// Reads a profile; fails with a translated error naming the member of the wrong type. path
// names the profile in that message (such as "uploads[2]").
Result<Profile> ProfileFromJSON(const nlohmann::ordered_json& j, const std::string& path = "");

}  // namespace blv::upload
