/*
 * Looks up an upload profile by id, opens its sealed password, dials once and then stores the
 * files of the referenced documents over that connection, one document after another. An error
 * before the first document ends the run as a whole; from there on an error is kept with its
 * document and counted, and the loop goes on. The sub-folder is worked out for each document from
 * the profile's template. The connection test dials the same way with a password the caller has
 * already settled, and stores nothing.
 */
#include "app/uploadflow.h"

#include "app/filenames.h"
#include "app/references.h"
#include "app/targets.h"
#include "i18n/i18n.h"
#include "mail/message.h"
#include "register/register.h"
#include "secret/secret.h"
#include "settings/store.h"
#include "settings/transfer.h"
#include "upload/conn.h"

namespace blv::app {

using nlohmann::ordered_json;

namespace {

constexpr const char* kTestName = ".blv-verbindungstest";

// Closes the connection when the run ends, however it ends.
struct closer {
  upload::Conn& c;
  ~closer() { (void)c.Close(); }
};

}  // namespace

void to_json(ordered_json& j, const UploadItem& i) {
  j = ordered_json{{"title", i.Title}, {"files", i.Files}, {"error", i.Error}};
}

void to_json(ordered_json& j, const UploadResult& r) {
  // Starting from an explicit array makes a result without items come out as [] and not as null.
  ordered_json items = ordered_json::array();
  for (const auto& i : r.Items) items.push_back(i);
  j = ordered_json{{"target", r.Target}, {"ok", r.OK}, {"failed", r.Failed}, {"items", items}};
}

std::string UploadDir(const entry& e, const render::ZonedTime& now, const upload::Profile& p,
                      settings::Settings s) {
  // s is the function's own copy, so switching its date basis does not touch the caller's
  // settings. "upload" takes the dates from now; other values fall back to the document's dates.
  s.PDFDateBasis = p.DateBasis == "upload" ? "export" : "doc";
  const PlaceholderValues values = placeholderValues(*e.doc, e.path, now, s);
  const std::string noValue = i18n::Get(s.DocLanguage()).S(MsgKey("ohne Angabe"));
  return expandSubdirs(p.Subdirs, values, noValue);
}

Result<upload::Profile> Core::profile(const std::string& id) {
  const settings::Settings s = Settings->Get();
  for (const auto& p : s.Uploads) {
    if (p.ID == id) return p;
  }
  return Fail(i18n::MakeError("Upload-Ziel nicht gefunden (Einstellungen → Upload)"));
}

Result<UploadResult> Core::Upload(std::stop_token stop, const std::vector<Ref>& refs, const std::string& profileID,
                                  const std::function<void(int64_t done, int64_t total)>& progress) {
  auto p = profile(profileID);
  if (!p) return Fail(p.error());
  UploadResult res;
  res.Target = upload::Label(*p);
  auto password = secret::Open(p->Password);
  if (!password) return Fail(password.error());
  // An SFTP profile without a confirmed key stops after the key exchange: nothing is stored and
  // no login is sent until the key was confirmed in the settings.
  auto conn = upload::Dial(stop, *password, *p);
  if (!conn) return Fail(i18n::Errorf("Verbindung zu %s: %w", {res.Target, conn.error()}));
  // Declared after conn and therefore destroyed before it, so Close still finds a live connection
  // object.
  closer close{**conn};

  // One snapshot serves the whole run: settings saved midway do not change the language or folder
  // values of later documents.
  const settings::Settings s = Settings->Get();
  const int64_t total = static_cast<int64_t>(refs.size());
  int64_t n = 0;
  for (const Ref& ref : refs) {
    ++n;
    UploadItem item;
    auto e = resolve(stop, ref.DocID, ref.RegID);
    // Without an entry there is no e->fp to log under, so this branch skips the log and the
    // progress call. n has already counted the reference.
    if (!e) {
      item.Error = e.error().Message();
      ++res.Failed;
      res.Items.push_back(std::move(item));
      continue;
    }
    item.Title = title(*e);
    std::optional<Error> err;
    auto files = shareFiles(stop, *e, p->What);
    if (!files) {
      err = files.error();
    } else {
      const std::string folder = UploadDir(*e, Now(), *p, s);
      const std::string fallback = i18n::Get(s.DocLanguage()).S(MsgKey("Beleg"));
      for (const auto& f : *files) {
        auto placed = upload::Place(stop, **conn, folder, SanitizeFileName(f.Name, fallback), f.Data);
        if (!placed) {
          err = placed.error();
          break;
        }
        // Files placed before a failure stay in the item, so the result and the log name what did
        // reach the target.
        item.Files.push_back(std::move(*placed));
      }
    }
    register_::Action a;
    a.Time = Now().Time;
    a.Kind = "upload";
    a.Target = res.Target;
    for (const auto& f : item.Files) a.Detail += (a.Detail.empty() ? "" : ", ") + f;
    a.OK = !err;
    if (err) a.Error = err->Message();
    logAction(stop, e->fp, a);
    if (err) {
      item.Error = a.Error;
      ++res.Failed;
    } else {
      ++res.OK;
    }
    res.Items.push_back(std::move(item));
    if (progress) progress(n, total);
  }
  return res;
}

Result<std::string> TestUpload(std::stop_token stop, const std::string& password, const upload::Profile& p) {
  std::string seen;
  auto conn = upload::Dial(stop, password, p, &seen);
  if (!conn) {
    // First contact with an SFTP server: the fingerprint is the answer; the dialog shows it and
    // keeps it in the unsaved profile, so the next test logs in.
    if (conn.error().Is(upload::ErrHostKeyUnconfirmed()) && !seen.empty()) return seen;
    return Fail(conn.error());
  }
  closer close{**conn};
  // Only an error counts: whether the name exists or not, an answer proves that the base folder
  // can be queried.
  if (auto there = (*conn)->Exists(stop, kTestName); !there) return Fail(there.error());
  return std::string();
}

Result<std::string> UploadTestPassword(const std::string& typed, const upload::Profile& dialog,
                                       const settings::Settings& stored) {
  if (typed != settings::kPasswordMask) return typed;
  for (const auto& local : stored.Uploads) {
    if (local.ID != dialog.ID) continue;
    // Checked before the stored password is opened, so it is not handed out for a different server
    // or login.
    if (!settings::SamePeer(dialog, dialog.HostKey, local)) {
      return Fail(i18n::MakeError("Server oder Benutzer geändert – bitte das Kennwort neu eingeben"));
    }
    return secret::Open(local.Password);
  }
  return typed;
}

}  // namespace blv::app
