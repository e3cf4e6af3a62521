// Storing the files of documents on an upload target of the settings (folder, FTP/FTPS, SFTP or
// WebDAV) over one connection per run, and the settings dialog's connection test.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core.h"
#include "base/error.h"
#include "settings/settings.h"
#include "upload/profile.h"

namespace blv::app {

// One document of an upload run.
struct UploadItem {
  std::string Title;  // empty when the reference names nothing
  // The stored paths relative to the profile's base folder, "/"-separated, in the order stored.
  std::vector<std::string> Files;
  std::string Error;  // empty on success
};

struct UploadResult {
  std::string Target;  // the profile's label
  int64_t OK = 0;
  int64_t Failed = 0;
  std::vector<UploadItem> Items;  // one per reference, in request order
};

void to_json(nlohmann::ordered_json& j, const UploadItem& i);
void to_json(nlohmann::ordered_json& j, const UploadResult& r);

// The relative folder of a document on the target: the profile's sub-folder template expanded
// with the document's values (dates of the upload day now for dateBasis "upload", else of the
// document), "ohne Angabe" in the document language for empty values and pieces.
std::string UploadDir(const entry& e, const render::ZonedTime& now, const upload::Profile& p,
                      settings::Settings s);

// The settings dialog's test of an unsaved profile with the plain password: connects and asks
// whether ".blv-verbindungstest" exists below the base folder. Returns the fingerprint an SFTP
// server showed for a profile without a confirmed key (the dial stops before any login then),
// else the empty text. Stores nothing.
Result<std::string> TestUpload(std::stop_token stop, const std::string& password, const upload::Profile& p);

// The password the settings dialog's test uses: typed as it stands; for the mask "********" the
// stored password of the profile with the same id, opened, only while the dialog's profile names
// the same peer and login (settings::SamePeer, so not while it holds an unsaved host key); else
// "Server oder Benutzer geändert – bitte das Kennwort neu eingeben". No stored profile with that
// id: the mask as typed.
Result<std::string> UploadTestPassword(const std::string& typed, const upload::Profile& dialog,
                                       const settings::Settings& stored);

}  // namespace blv::app
