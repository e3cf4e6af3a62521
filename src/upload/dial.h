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

// "Vorgang abgebrochen" for a stopped run.
Error Cancelled();

}  // namespace blv::upload::internal
