// The dial of each target kind, and what the kinds share.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "upload/conn.h"

namespace blv::upload::internal {

Result<std::unique_ptr<Conn>> DialFolder(const Profile& p);
Result<std::unique_ptr<Conn>> DialFTP(std::stop_token stop, const std::string& password, const Profile& p);
Result<std::unique_ptr<Conn>> DialSFTP(std::stop_token stop, const std::string& password, const Profile& p,
                                       std::string* hostKey);
Result<std::unique_ptr<Conn>> DialWebDAV(const std::string& password, const Profile& p);

// The server name of Target without the given scheme prefixes, trimmed, without one trailing "/".
std::string ServerName(std::string target, std::initializer_list<const char*> prefixes);

// Where a dial goes: the server name and port, "" when the profile names no server.
struct Address {
  std::string Host;
  int64_t Port = 0;
  // "host:port", "[host]:port" for a host with ":".
  std::string Text() const;
};
// FTP: Target without "ftp://" or "ftps://"; port 990 for implicit TLS, else 21, when not set.
Address FTPAddress(const Profile& p);
// SFTP: Target without "sftp://"; port 22 when not set.
Address SFTPAddress(const Profile& p);

// "Vorgang abgebrochen" for a stopped run.
Error Cancelled();

}  // namespace blv::upload::internal
