// The settings store: the process's current settings and the only writer of settings.json.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "settings/settings.h"

namespace blv::settings {

// What the page sees in place of a stored password; sent back, it keeps the stored one.
inline constexpr std::string_view kPasswordMask = "********";

// The data folder's "settings.json"; empty when the data folder is unknown.
std::string DefaultPath();

class Store {
 public:
  // Optional hook that changes a record in place (the administrator policies). Set once right
  // after Open, before any other use; it runs under the store's lock and must not call it.
  std::function<void(Settings&)> Enforce;

  // A store whose record is the defaults unless the file at path is read: a missing file gives
  // the defaults and no error; an unreadable or undecodable file gives the defaults and the
  // error; otherwise the decoded, normalised record. Nothing is written. An empty path makes a
  // store that is never saved. A file that gave an error is kept as BackupPath() before the
  // store first writes over it.
  static std::pair<std::shared_ptr<Store>, std::optional<Error>> Open(const std::string& path);

  // Where a settings file that could not be read is kept: its path followed by ".bak" (an older
  // backup is replaced).
  std::string BackupPath() const { return path_ + ".bak"; }

  // A copy of the current record, with Enforce applied and normalised again when it is set;
  // also makes the copy's UI language the process's.
  Settings Get();
  // Stores the normalised record and saves it; returns Get() and the save error. The record
  // stays current even when saving fails.
  std::pair<Settings, std::optional<Error>> Set(Settings s);
  // Changes a copy of the current record (without the policies) with change, normalises and
  // stores it and saves; the save error. change runs under the lock and must not call the store.
  Result<void> Update(const std::function<void(Settings&)>& change);
  // Like Update, but starts from the file as it is now (another process, such as the open
  // window, may have saved meanwhile); a missing, unreadable or undecodable file starts from
  // the store's record.
  Result<void> UpdateFromFile(const std::function<void(Settings&)>& change);

  // The proxy setting for the requests of the delivery channels: the policy-enforced text, with
  // the stored password opened and put in (percent-encoded) unless a policy fixes the proxy.
  std::string RequestProxy(const std::function<Result<std::string>(std::string_view)>& open);

  explicit Store(std::string path) : path_(std::move(path)), cur_(Defaults()) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

 private:
  Settings getLocked();
  Result<void> saveLocked();
  Result<void> keepUnreadableLocked();

  const std::string path_;
  std::mutex mu_;               // guards cur_, keepOld_, the file and the calls of Enforce
  Settings cur_;                // normalised, without the policies
  bool keepOld_ = false;        // the file could not be read: keep it before writing over it
};

// A copy for the page: every non-empty password (SMTP and upload profiles) becomes the mask;
// empty ones stay empty. The proxy's password shows as the mask inside the proxy text.
Settings ForUI(const Settings& s);

// Turns a record from the page into one that may be stored. For the SMTP password and each
// profile's password (its previous one being that of prev's profile with the same id): empty
// stays empty, the mask takes the previous sealed text, anything else is sealed; when sealing
// fails the previous text stays and the error is returned beside the record (the last one).
// The proxy's password is taken out of the proxy text and sealed into ProxyPassword; the mask
// keeps the previous one only while scheme, host, port and user stay the same.
std::pair<Settings, std::optional<Error>> MergeSecrets(
    const std::function<Result<std::string>(std::string_view)>& seal, Settings next,
    const Settings& prev);

}  // namespace blv::settings
