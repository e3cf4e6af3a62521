/*
 * Opens the connection that fits a profile's Kind and stores files on it under free names. Dial
 * only chooses the kind's own dial function; Place works on the Conn interface alone, so numbering
 * and error handling are the same for each kind. Place cleans and makes the folder first, then
 * alternates Exists and Put until a name is written.
 */
#include <algorithm>

#include "base/text.h"
#include "i18n/i18n.h"
#include "upload/conn.h"
#include "upload/dial.h"

namespace blv::upload {
namespace {

std::string TrimSpaces(std::string_view s) { return std::string(TrimSpace(s)); }

}  // namespace

std::string Label(const Profile& p) { return p.Name.empty() ? p.Kind + " " + p.Target : p.Name; }

// Splits at "/" and "\", trims each part and drops empty ones, "." and "..". A ".." is dropped,
// not resolved: "./a/../b" gives "a/b", not "b". The result has no leading or trailing "/" and
// cannot climb above the folder it is appended to; it may be empty.
std::string CleanDir(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = TrimSpaces(std::string_view(s).substr(i, j - i));
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += "/";
      out += part;
    }
    i = j + 1;
  }
  return out;
}

const Error& ErrHostKeyUnconfirmed() {
  static const Error e = Error::Sentinel(+[]() -> std::string {
    return i18n::UI().S(
        "der Schlüssel des SFTP-Servers ist noch nicht bestätigt – in den Einstellungen „Verbindung "
        "testen“ wählen und den Fingerabdruck mit dem Betreiber abgleichen");
  });
  return e;
}

const Error& ErrHostKeyChanged() {
  static const Error e = Error::Sentinel(+[]() -> std::string {
    return i18n::UI().S(
        "der SFTP-Server hat einen anderen Schlüssel als gespeichert – möglicher Angriff oder neuer "
        "Server; im Profil den gespeicherten Fingerabdruck löschen, wenn die Änderung bekannt ist");
  });
  return e;
}

// A Put returns this when the file already exists. Place recognises it with Is, not by its text,
// and moves on to the next number.
const Error& ErrNameTaken() {
  static const Error e = Error::Sentinel(+[]() -> std::string { return i18n::UI().S("Name bereits vergeben"); });
  return e;
}

Result<std::unique_ptr<Conn>> Dial(std::stop_token stop, const std::string& password, const Profile& p,
                                   std::string* hostKey) {
  // Cleared before the first possible return, so that a failed or non-SFTP dial leaves no key of
  // an earlier call behind.
  if (hostKey != nullptr) hostKey->clear();
  if (stop.stop_requested()) return Fail(internal::Cancelled());
  if (p.Kind == "folder") return internal::DialFolder(p);
  if (p.Kind == "ftp") return internal::DialFTP(stop, password, p);
  if (p.Kind == "sftp") return internal::DialSFTP(stop, password, p, hostKey);
  if (p.Kind == "webdav") return internal::DialWebDAV(password, p);
  return Fail(i18n::Errorf("unbekannte Zielart %q", {p.Kind}));
}

Result<std::string> Place(std::stop_token stop, Conn& c, const std::string& folderIn, const std::string& name,
                          std::string_view bytes) {
  const std::string folder = CleanDir(folderIn);
  if (!folder.empty()) {
    if (auto r = c.MkdirAll(stop, folder); !r) return Fail(i18n::Errorf("Ordner %s: %w", {folder, r.error()}));
  }
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  // A dot in a folder part is no extension: in "v1.0/rechnung" the dot is at 2 and the slash at 4,
  // so the number goes to the end, "v1.0/rechnung (2)".
  if (dot != std::string::npos && slash != std::string::npos && dot < slash) dot = std::string::npos;
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // n = 1 stands for the unchanged name, so the first number used is 2 and the last 999.
  for (int n = 1; n <= 999; ++n) {
    if (stop.stop_requested()) return Fail(internal::Cancelled());
    std::string candidate = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    std::string path = folder.empty() ? candidate : folder + "/" + candidate;
    auto exists = c.Exists(stop, path);
    // An unanswered check must not count as "free": an upload could then replace an existing file.
    if (!exists) return Fail(exists.error());
    if (*exists) continue;
    auto put = c.Put(stop, path, bytes);
    if (!put) {
      // Another writer took the name between the check and the write.
      if (put.error().Is(ErrNameTaken())) continue;
      return Fail(put.error());
    }
    return path;
  }
  return Fail(i18n::MakeError("zu viele gleichnamige Dateien"));
}

namespace internal {

std::string ServerName(std::string target, std::initializer_list<const char*> prefixes) {
  for (const char* pre : prefixes) {
    std::string_view p(pre);
    if (target.starts_with(p)) target = target.substr(p.size());
  }
  target = TrimSpaces(target);
  if (target.ends_with('/')) target.pop_back();
  return target;
}

Error Cancelled() {
  static const Error e = Error::Sentinel(+[]() -> std::string { return i18n::UI().S("Vorgang abgebrochen"); });
  return e;
}

}  // namespace internal
}  // namespace blv::upload
