/*
 * Turns a settings record into a JSON envelope and merges such an envelope into the settings in
 * use. Export strips passwords and folders from a copy and wraps the rest. Import parses the text
 * and hands it to importParsed, which checks the envelope, puts back this machine's own values and
 * passwords, and normalises last. The login comparisons therefore see the file's raw values, and a
 * stored password moves on only when they agree.
 */
#include "settings/transfer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "i18n/i18n.h"
#include "settings/proxy_secret.h"
#include "upload/decode.h"

namespace blv::settings {

using nlohmann::ordered_json;

namespace {

Error notSettingsFile(const Error& why) {
  return i18n::Errorf("die Datei ist keine Einstellungs-Datei von Belvaro: %v", {why.Message()});
}

// The compared fields of a profile in their normalised form.
std::string tlsOf(const upload::Profile& p) {
  // An unknown or empty mode counts as "explicit", because SamePeer runs before Normalize:
  // "sicher" in the file still matches a local "explicit".
  return p.FTPTLS == "none" || p.FTPTLS == "implicit" ? p.FTPTLS : "explicit";
}
// A port out of range compares like an unset one: 70000 becomes 0.
int64_t portOf(const upload::Profile& p) { return p.Port >= 0 && p.Port <= 65535 ? p.Port : 0; }

Result<Settings> importParsed(const ordered_json& j, const Settings& cur, std::vector<std::string>& leftOut);

}  // namespace

std::string Export(const Settings& s) {
  Settings c = s;
  c.Mail.SMTP.Password.clear();
  for (auto& p : c.Uploads) p.Password.clear();
  // The password can sit in the proxy text or in its own field, so both places are emptied.
  c.Proxy = SplitProxyPassword(c.Proxy).Text;
  c.ProxyPassword.clear();
  c.LastDir.clear();
  c.PDFDir.clear();
  ordered_json j = ordered_json::object();
  j["belvaro"] = kTransferKind;
  j["format"] = c.Format;
  j["settings"] = ToJSON(c);
  // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
  // throw, and nothing here catches it.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<Settings> Import(std::string_view data, const Settings& cur, std::vector<std::string>* leftOut) {
  auto parsed = ParseJSON(data);
  if (!parsed) return Fail(notSettingsFile(parsed.error()));
  try {
    std::vector<std::string> left;
    auto next = importParsed(*parsed, cur, left);
    // The caller's list is replaced on success and stays untouched on failure.
    if (next && leftOut != nullptr) *leftOut = std::move(left);
    return next;
  } catch (const nlohmann::json::exception& e) {
    return Fail(notSettingsFile(JSONReadError(e)));
  }
}

namespace {

Result<Settings> importParsed(const ordered_json& j, const Settings& cur, std::vector<std::string>& leftOut) {
  if (!j.is_object()) return Fail(notSettingsFile(i18n::MakeError("kein JSON-Objekt")));
  std::string kind;
  int64_t format = 0;  // read for its type only; the record's own format counts
  upload::Decoder d(j, "");
  d.Text("belvaro", kind).Int("format", format);
  const ordered_json* s = d.Member("settings");
  if (s != nullptr && !s->is_object()) d.Mismatch("settings");
  if (auto err = d.Err()) return Fail(notSettingsFile(*err));
  Settings next;  // all zero when the file has no settings
  if (s != nullptr) {
    auto read = FromJSON(*s);
    if (!read) return Fail(notSettingsFile(read.error()));
    next = std::move(*read);
  }
  // Checked after the record is read, so a wrong value type is reported ahead of a wrong kind.
  if (kind != kTransferKind) {
    return Fail(i18n::MakeError("die Datei ist keine Einstellungs-Datei von Belvaro"));
  }

  next.LastDir = cur.LastDir;
  next.PDFDir = cur.PDFDir;
  next.Zoom = cur.Zoom;
  next.Sidebar = cur.Sidebar;

  // A program named by the file would run at the next use: program paths stay this machine's.
  if (!next.Mail.Thunderbird.empty() && next.Mail.Thunderbird != cur.Mail.Thunderbird) {
    leftOut.push_back("mail.thunderbird");
  }
  next.Mail.Thunderbird = cur.Mail.Thunderbird;

  SMTP& in = next.Mail.SMTP;
  in.Password = SameSMTPLogin(in, cur.Mail.SMTP) ? cur.Mail.SMTP.Password : std::string();

  // The proxy password stays for the same proxy login only; one in the file is never used.
  next.Proxy = SplitProxyPassword(next.Proxy).Text;
  next.ProxyPassword.clear();
  if (SameProxyLogin(next.Proxy, cur.Proxy)) {
    next.ProxyPassword = cur.ProxyPassword;
    // A password stored inside the current proxy text goes back into the text, unless the separate
    // field holds one.
    if (ProxyText old = SplitProxyPassword(cur.Proxy); old.HasPassword && cur.ProxyPassword.empty())
      next.Proxy = WithProxyPassword(next.Proxy, old.Password);
  }

  for (auto& p : next.Uploads) {
    p.Password.clear();
    // A copy of the file's key, since a match may fill p.HostKey; testing later profiles against
    // the filled key could reject them, and the last match would no longer win.
    const std::string hostKey = p.HostKey;
    for (const auto& local : cur.Uploads) {
      if (!SamePeer(p, hostKey, local)) continue;
      p.Password = local.Password;  // the last match wins
      if (hostKey.empty()) p.HostKey = local.HostKey;
    }
  }

  next.Normalize();
  return next;
}

}  // namespace

bool SameSMTPLogin(const SMTP& in, const SMTP& stored) {
  // Only a step down to "none" blocks the password; going from "none" to "tls" is accepted, and
  // the port is not compared.
  const bool madePlain = in.Security == "none" && stored.Security != "none";
  return EqualFold(in.Host, stored.Host) && in.User == stored.User && !madePlain;
}

bool SamePeer(const upload::Profile& in, const std::string& inHostKey, const upload::Profile& local) {
  return in.ID == local.ID && EqualFold(in.Target, local.Target) && in.User == local.User &&
         in.Kind == local.Kind && tlsOf(in) == tlsOf(local) && portOf(in) == portOf(local) &&
         (!in.Insecure || local.Insecure) && (inHostKey.empty() || inHostKey == local.HostKey);
}

bool EqualFold(std::string_view a, std::string_view b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const int64_t na = static_cast<int64_t>(a.size()), nb = static_cast<int64_t>(b.size());
  int64_t i = 0, j = 0;
  while (i < na && j < nb) {
    const int64_t si = i, sj = j;
    UChar32 ca, cb;
    U8_NEXT(pa, i, na, ca);
    U8_NEXT(pb, j, nb, cb);
    // U8_NEXT gives a negative value for a malformed sequence; then the raw bytes just consumed on
    // both sides must be identical.
    if (ca < 0 || cb < 0) {
      if (a.substr(si, i - si) != b.substr(sj, j - sj)) return false;
      continue;
    }
    if (ca != cb && u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  // A leftover on either side means unequal: "mail" ends while "mail." still has a byte.
  return i == na && j == nb;
}

}  // namespace blv::settings
