/*
 * Converts a Profile to ordered JSON and back. Both functions spell the same keys by hand, so a
 * new member has to be added to each, or a round trip drops it without an error.
 */
#include "upload/profile.h"

#include "upload/decode.h"

namespace blv::upload {

using nlohmann::ordered_json;

ordered_json ToJSON(const Profile& p) {
  ordered_json j = ordered_json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["kind"] = p.Kind;
  j["target"] = p.Target;
  j["port"] = p.Port;
  j["user"] = p.User;
  // Leaving the key out loses nothing: on reading, a missing key gives the empty string again.
  if (!p.Password.empty()) j["password"] = p.Password;
  j["baseDir"] = p.BaseDir;
  j["subdirs"] = p.Subdirs;
  if (!p.DateBasis.empty()) j["dateBasis"] = p.DateBasis;
  j["what"] = p.What;
  j["ftpTls"] = p.FTPTLS;
  j["keyFile"] = p.KeyFile;
  j["hostKey"] = p.HostKey;
  j["insecure"] = p.Insecure;
  return j;
}

Result<Profile> ProfileFromJSON(const ordered_json& j, const std::string& path) {
  Profile p;
  Decoder d(j, path);
  d.Text("id", p.ID)
      .Text("name", p.Name)
      .Text("kind", p.Kind)
      .Text("target", p.Target)
      .Int("port", p.Port)
      .Text("user", p.User)
      .Text("password", p.Password)
      .Text("baseDir", p.BaseDir)
      .Text("subdirs", p.Subdirs)
      .Text("dateBasis", p.DateBasis)
      .Text("what", p.What)
      .Text("ftpTls", p.FTPTLS)
      .Text("keyFile", p.KeyFile)
      .Text("hostKey", p.HostKey)
      .Flag("insecure", p.Insecure);
  // One check after the whole chain is enough, and p is returned only when no member failed.
  if (auto err = d.Err()) return Fail(*err);
  return p;
}

}  // namespace blv::upload
