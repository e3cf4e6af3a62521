// Page calls of the register view and the dialogs: register queries and changes, batch runs, mail,
// upload, settings and the data folder; the inbox watcher's start and notices.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <climits>
#include <filesystem>
#include <sstream>

#include "app/targets.h"
#include "applog/applog.h"
#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/read_file.h"
#include "base/stop_timer.h"
#include "datadir/datadir.h"
#include "desktop.h"
#include "i18n/i18n.h"
#include "mail/thunderbird.h"
#include "pdfexport/stamp_preview.h"
#include "service_methods.h"
#include "settings/store.h"
#include "settings/transfer.h"
#include "secret/secret.h"

namespace blv::belvaro {

using nlohmann::ordered_json;

namespace {

// Files chosen in the settings dialog are read only up to these sizes.
constexpr std::size_t kMaxSettingsFile = 4194304;  // 4 MiB
constexpr std::size_t kMaxLogoFile = 20971520;     // 20 MiB

// Must equal the name of the installed file, since AddonFile looks for it in each of its folders.
constexpr std::string_view kAddonName = "belvaro-thunderbird.xpi";

// File names may hold bytes that are not UTF-8. The replace handler swaps them for the replacement
// character, where the default one would throw, and an exception leaving the batch thread would
// end the program.
std::string dumpEvent(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The file at path, refused with the translated tooLarge when it holds more than limit bytes:
// by its size before reading, and by the bytes read (at most limit + 1), should it have grown.
Result<std::string> readAtMost(const std::string& path, std::size_t limit, std::string_view tooLarge) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  // A file of exactly limit bytes passes: with the settings limit 4194304 is read and 4194305 is
  // refused unread.
  if (st.st_size > static_cast<off_t>(limit)) return Fail(i18n::MakeError(tooLarge));
  auto data = ReadFileAtMost(path, limit);
  if (!data) return data;
  if (data->size() > limit) return Fail(i18n::MakeError(tooLarge));
  return data;
}

// Today's local date by the core's clock, as YYYY-MM-DD.
std::string today(const render::ZonedTime& now) {
  using namespace std::chrono;
  // The offset is added before rounding down to days, so the date is the local one: 23:30 UTC with
  // an offset of 3600 seconds already gives the next day.
  const year_month_day d{floor<days>(now.Time + seconds(now.Offset))};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// An unknown or empty key counts as an invoice, so a preview does not fail because of its key.
model::Kind stampKind(const std::string& key) {
  if (key == "despatch") return model::Kind::DespatchAdvice;
  if (key == "quotation") return model::Kind::Quotation;
  return model::Kind::Invoice;
}

}  // namespace

// The pointer is borrowed: the core owns the store, so callers use it within their call and do not
// keep it.
Result<register_::Store*> Service::reg() {
  if (!core_->Register) return Fail(i18n::MakeError("das Rechnungsbuch ist nicht verfügbar"));
  return core_->Register.get();
}

// Register.

Result<std::vector<register_::Entry>> Service::RegisterSearch(const register_::Query& q) {
  auto r = reg();
  if (!r) return Fail(r.error());
  return (*r)->Search({}, q);
}

Result<std::vector<register_::Entry>> Service::RegisterRecent(int64_t n) {
  // Does not go through reg(), which would turn the missing register into an error.
  if (!core_->Register) return std::vector<register_::Entry>{};
  return core_->Register->Recent({}, n);
}

Result<void> Service::RegisterDelete(int64_t id) {
  auto r = reg();
  if (!r) return Fail(r.error());
  return (*r)->Delete({}, id);
}

Result<void> Service::RegisterClear() {
  auto r = reg();
  if (!r) return Fail(r.error());
  return (*r)->Clear({});
}

Result<std::string> Service::RegisterExport(const register_::Query& q, const std::string& format) {
  auto r = reg();
  if (!r) return Fail(r.error());
  // Anything but exactly "ods" means CSV, an empty format included. Extension, writer, label and
  // filter all hang on this one flag and so agree.
  const bool ods = format == "ods";
  const std::string ext = ods ? ".ods" : ".csv";
  // The whole list first, so a failure leaves any file the user picked untouched.
  std::ostringstream out;
  auto rows = ods ? (*r)->WriteODS({}, out, q) : (*r)->WriteCSV({}, out, q);
  if (!rows) return Fail(rows.error());
  // Suggests a name such as "Rechnungsbuch 2026-12-17.ods". The extension is added after the
  // translation, so no translated text can change it. out.view() only borrows the text, so out
  // must live until saveAs returns.
  return saveAs(i18n::T("Rechnungsbuch %s", {today(core_->Now())}) + ext,
                ods ? i18n::T("OpenDocument-Tabelle (*.ods)") : i18n::T("CSV für Excel (*.csv)"), "*" + ext,
                out.view());
}

// Batch runs.

Service::BatchTask::~BatchTask() {
  // The stop comes first, or the join would wait for the whole batch. The task uses core_, shell_,
  // mu_ and outputs_ to its end; they are declared before batch_ and so are destroyed after it.
  stop.request_stop();
  if (thread.joinable()) thread.join();
}

Result<std::vector<std::string>> Service::BatchChooseFiles() {
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = i18n::T("Belege für den Stapel wählen");
  o.Filters = {{i18n::T("E-Rechnungen, Belege und E-Mails (*.xml, *.pdf, *.zip, *.eml, *.msg)"),
                "*.xml;*.pdf;*.zip;*.eml;*.msg"}};
  o.Folder = core_->Settings->Get().LastDir;
  o.Multiple = true;
  return shell_->OpenFiles(o);
}

Result<int64_t> Service::BatchCount(const std::vector<std::string>& paths, bool recursive) {
  auto files = app::CollectBatchFiles(paths, recursive);
  if (!files) return Fail(files.error());
  return static_cast<int64_t>(files->size());
}

Result<void> Service::BatchStart(const app::BatchOptions& opts) {
  // Held during the whole start, so two calls cannot both find no batch running and start one
  // each.
  std::lock_guard lock(mu_);
  // The task clears running in its last section under mu_, so the join below cannot deadlock
  // although it holds the same mutex.
  if (batch_.running || batch_.closed) return Fail(i18n::MakeError("es läuft bereits ein Stapel"));
  // The previous task has sent its final event and only returns.
  if (batch_.thread.joinable()) batch_.thread.join();
  // A stop source that was asked to stop stays that way; with the old one, a batch started after a
  // cancelled one would end at once.
  batch_.stop = std::stop_source();
  batch_.running = true;
  // Limit and clock are copied, so later changes to the members leave a running batch alone. The
  // copied stop source shares its state with batch_.stop, which is how BatchCancel reaches the
  // task. The captured this stays valid because Shutdown and the destructor join the thread.
  batch_.thread = std::thread([this, opts, stop = batch_.stop, limit = BatchTimeLimit, clock = BatchClock] {
    // Declared outside the inner block because it is sent after that block has released the lock.
    app::BatchProgress last;
    {
      // The time limit asks the same stop source as the cancel, so the core has a single token to
      // watch.
      StopTimer timer(stop, limit);
      app::BatchForwarding forward(clock);
      last = core_->Batch(stop.get_token(), opts, [&](const app::BatchProgress& p) {
        // forward holds back some of the progress records by its clock. The last state could be
        // among those, so it is sent separately after the batch.
        if (forward(p) && shell_) shell_->Emit("ovn:batch", dumpEvent(ordered_json(p)));
      });
      // The files become outputs under the same lock that clears running: once the page hears of
      // the end, it can open or show them. The lock ends with the block, so it is not held while
      // the final record is sent.
      std::lock_guard done(mu_);
      for (const auto& item : last.Items) {
        // An item may have no PDF. An empty entry would make the empty path count as a file the
        // service wrote.
        if (!item.PDF.empty()) outputs_.insert(item.PDF);
      }
      if (!last.Combined.empty()) outputs_.insert(last.Combined);
      batch_.running = false;
    }
    // Free for the next batch before the page hears that this one ended.
    if (shell_) shell_->Emit("ovn:batch", dumpEvent(ordered_json(last)));
  });
  return {};
}

void Service::BatchCancel() {
  std::lock_guard lock(mu_);
  // This only asks: running stays true until the task has wound up, so a new start right after a
  // cancel is still refused.
  if (batch_.running) batch_.stop.request_stop();
}

// Mail and upload.

Result<app::MailPreview> Service::MailPrepare(const app::MailRequest& req) { return core_->PrepareMail({}, req); }

Result<app::MailResult> Service::MailSend(const app::MailRequest& req) {
  auto r = core_->SendMail({}, req);
  if (!r) {
    applog::Print(fmt::format("E-Mail-Versand fehlgeschlagen: {}", r.error().Message()));
    return Fail(r.error());
  }
  // A send can succeed as a whole and still carry errors. They are logged here and go to the page
  // inside the successful result.
  if (!r->Errors.empty()) {
    applog::Print(fmt::format("E-Mail-Versand: {} gesendet, Fehler: {}", r->Sent, fmt::join(r->Errors, "; ")));
  } else {
    applog::Print(fmt::format("E-Mail-Versand: {} gesendet", r->Sent));
  }
  return r;
}

Result<void> Service::MailTest(const settings::Mail& m, const std::string& to) {
  const settings::Settings stored = core_->Settings->Get();
  // Filled by SMTPTestPassword except in one case, the mask with no stored password. An emptied
  // field is no such case and is passed on as it is.
  std::string password;
  // The mask with nothing stored tests without a password.
  if (m.SMTP.Password != settings::kPasswordMask || !stored.Mail.SMTP.Password.empty()) {
    auto pw = app::SMTPTestPassword(m.SMTP.Password, m.SMTP, stored);
    if (!pw) return Fail(pw.error());
    password = std::move(*pw);
  }
  return app::TestSMTP({}, password, to, m);
}

std::string Service::ThunderbirdFind(const std::string& hint) {
  auto path = mail::FindThunderbird(hint);
  return path ? *path : std::string();
}

Result<std::string> Service::AddonFile(const std::string& exe) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(exe).parent_path();
  // For the program /usr/bin/belvaro the last candidate is /usr/bin/../share/belvaro/thunderbird,
  // returned as /usr/share/belvaro/thunderbird with the file name. The order decides when more
  // than one exists.
  const fs::path candidates[] = {
      dir / "thunderbird" / kAddonName,
      dir / ".." / "Resources" / "thunderbird" / kAddonName,
      dir / ".." / "share" / "belvaro" / "thunderbird" / kAddonName,
  };
  for (const auto& c : candidates) {
    struct stat st;
    if (::stat(c.c_str(), &st) == 0) return c.lexically_normal().string();
  }
  return Fail(i18n::MakeError(
      "Die Add-on-Datei wurde nicht gefunden. Bitte Belvaro mit dem Thunderbird-Add-on installieren (Ordner "
      "„share/belvaro/thunderbird“)."));
}

Result<void> Service::ThunderbirdAddon() {
  char link[PATH_MAX];
  // readlink writes no closing zero byte, so the string below is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  if (n < 0) return Fail(SysError("readlink", "/proc/self/exe", errno));
  std::string exe(link, static_cast<std::size_t>(n));
  // With links resolved, taking out ".." as text in AddonFile names the same place that stat has
  // checked. If the path cannot be resolved, for instance because the program file was replaced
  // during the run, the link text is used as it is.
  if (char* resolved = ::realpath(exe.c_str(), nullptr)) {
    exe = resolved;
    ::free(resolved);
  }
  auto file = AddonFile(exe);
  if (!file) return Fail(file.error());
  return reveal(*file);
}

Result<app::UploadResult> Service::UploadRun(const std::vector<app::Ref>& refs, const std::string& profileID) {
  // Runs while Upload is still at work, so the page sees the progress before it gets the answer to
  // its call.
  auto reportUpload = [this](int64_t done, int64_t total) {
    if (shell_) shell_->Emit("ovn:upload", dumpEvent(ordered_json{{"done", done}, {"total", total}}));
  };
  auto r = core_->Upload({}, refs, profileID, reportUpload);
  if (!r) {
    applog::Print(fmt::format("Upload fehlgeschlagen: {}", r.error().Message()));
    return Fail(r.error());
  }
  applog::Print(fmt::format("Upload nach {}: {} in Ordnung, {} mit Fehler", r->Target, r->OK, r->Failed));
  // The line above gives only counts; the reason for each failed document is logged here.
  for (const auto& item : r->Items) {
    if (!item.Error.empty()) applog::Print(fmt::format("Upload-Fehler: {}", item.Error));
  }
  return r;
}

Result<std::string> Service::UploadTest(const upload::Profile& p) {
  // The dialog may send the mask in place of the password, so the password to test is worked out
  // from the stored settings first. A refusal ends the test before TestUpload runs.
  auto pw = app::UploadTestPassword(p.Password, p, core_->Settings->Get());
  if (!pw) return Fail(pw.error());
  return app::TestUpload({}, *pw, p);
}

// Settings and the stamp.

settings::Settings Service::GetSettings() { return settings::ForUI(core_->Settings->Get()); }

Result<std::string> Service::SettingsExport() {
  return saveAs(i18n::T("Belvaro-Einstellungen.json"), i18n::T("Einstellungen (*.json)"), "*.json",
                settings::Export(core_->Settings->Get()));
}

Result<std::optional<settings::Settings>> Service::SettingsImport(std::vector<std::string>& leftOut) {
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = i18n::T("Einstellungen importieren");
  o.Filters = {{i18n::T("Einstellungen (*.json)"), "*.json"}};
  auto chosen = shell_->OpenFiles(o);
  if (!chosen) return Fail(chosen.error());
  // A closed dialog is a success without a value; the binding turns it into JSON null, so the page
  // can tell it from an import.
  if (chosen->empty()) return std::optional<settings::Settings>();
  const std::string& path = chosen->front();
  auto data = readAtMost(path, kMaxSettingsFile, "die Datei ist zu groß für eine Einstellungs-Datei");
  if (!data) return Fail(data.error());
  std::vector<std::string> keys;
  // Lays the file over the current settings and collects in keys what it did not take. A malformed
  // file fails here, before Set changes the store.
  auto merged = settings::Import(*data, core_->Settings->Get(), &keys);
  if (!merged) return Fail(merged.error());
  auto [stored, err] = core_->Settings->Set(std::move(*merged));
  if (err) return Fail(*err);
  // Must come after Set, or the watcher would start again with the old settings.
  watcherChanged();
  if (keys.empty()) {
    applog::Print(fmt::format("Einstellungen importiert aus {}", path));
  } else {
    applog::Print(fmt::format("Einstellungen importiert aus {}, nicht übernommen: {}", path, fmt::join(keys, ", ")));
  }
  // The log gets the raw keys, the page a readable name where there is one; other keys pass
  // unchanged. leftOut is filled only here, so it gets no entries from a failed import.
  for (const std::string& k : keys) leftOut.push_back(k == "mail.thunderbird" ? i18n::T("Pfad zu Thunderbird") : k);
  return std::optional<settings::Settings>(settings::ForUI(stored));
}

render::Stamp Service::StampTemplate(const std::string& key) { return render::StampTemplate(key); }

Result<std::string> Service::StampPreview(const render::Stamp& stamp, const std::string& key) {
  // The stamp is the draft from the dialog, while language and colour come from the stored
  // settings, so changes to those show only once they are saved.
  const settings::Settings s = core_->Settings->Get();
  auto png = pdfexport::StampPreview(stamp, stampKind(key), 144, s.DocLanguage(), s.ColorPrint);
  if (!png) return Fail(png.error());
  return "data:image/png;base64," + EncodeBase64(*png);
}

Result<std::string> Service::StampLogo() {
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = i18n::T("Logo für den Prüfstempel");
  o.Filters = {{i18n::T("Bilder (*.png, *.jpg, *.gif)"), "*.png;*.jpg;*.jpeg;*.gif"}};
  auto chosen = shell_->OpenFiles(o);
  if (!chosen) return Fail(chosen.error());
  if (chosen->empty()) return std::string();
  // The size is checked before the picture is decoded, so LogoFromImage gets no more than 20 MiB.
  auto data = readAtMost(chosen->front(), kMaxLogoFile, "Das Bild ist zu groß.");
  if (!data) return Fail(data.error());
  return pdfexport::LogoFromImage(*data);
}

// Storage, folders and the data folder.

ordered_json Service::StorageHelp() {
  ordered_json j = ordered_json::object();
  j["placeholders"] = app::LocalizedPlaceholders();
  j["presets"] = app::LocalizedSubdirPresets();
  return j;
}

std::string Service::PreviewTarget(const std::string& id, const settings::Settings& draft, const std::string& source) {
  return core_->PreviewTarget(id, draft, source);
}

Result<std::string> Service::ChooseFolder(const std::string& title, const std::string& start) {
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = title;
  o.Folder = start;
  o.CreateFolders = true;
  return shell_->PickFolder(o);
}

ordered_json Service::DataDir() { return {{"dir", datadir::Dir()}, {"source", datadir::Source()}}; }

Result<void> Service::OpenDataDir() { return openWithSystem(datadir::Dir()); }

Result<void> Service::OpenBackups() {
  const std::string dir = datadir::Dir() + "/Sicherung";
  // Made before opening, as there may be no backup yet. Mode 0700 keeps a new folder to the user's
  // own account.
  if (auto made = MakeDirs(dir, 0700); !made) return Fail(made.error());
  return openWithSystem(dir);
}

Result<std::vector<directprint::Printer>> Service::Printers() { return directprint::Printers(); }

// The inbox watcher and the end of the run.

void Service::startWatcher() {
  std::lock_guard lock(watcherMu_);
  if (watcher_) return;
  // The callback uses this, so the watcher must end before the service does: Shutdown stops it,
  // and watcher_, as the last member, is destroyed first.
  watcher_ = std::make_unique<app::Watcher>(core_, [this](const app::WatchEvent& ev) { notifyWatch(ev); });
  watcher_->Restart();
}

// Called by the watcher. It must not take watcherMu_, which startWatcher, watcherChanged and
// Shutdown hold while they start or stop the watcher. An error does not end the handling: the
// event still goes to the page.
void Service::notifyWatch(const app::WatchEvent& ev) {
  if (!ev.Error.empty()) {
    applog::Print(fmt::format("Eingangsordner: {}: {}", std::filesystem::path(ev.File).filename().string(), ev.Error));
  }
  if (ev.Open) {
    app::Request req;
    req.Mode = app::Mode::Show;
    req.Files = {ev.File};
    handle(req);
  }
  if (!ev.PDF.empty()) {
    // Locked only after handle has returned, since handle queues documents in pending_, which the
    // same non-recursive mutex guards.
    std::lock_guard lock(mu_);
    outputs_.insert(ev.PDF);
  }
  if (shell_) shell_->Emit("ovn:watch", dumpEvent(ordered_json(ev)));
}

void Service::watcherChanged() {
  std::lock_guard lock(watcherMu_);
  if (watcher_) watcher_->Restart();
}

void Service::Shutdown() {
  // The thread is moved out under the lock and joined without it. The task needs mu_ to record its
  // outputs, so a join under the lock would wait forever.
  std::thread task;
  {
    std::lock_guard lock(mu_);
    // From here on BatchStart refuses; otherwise a call during the join below could start a task
    // that this function does not wait for.
    batch_.closed = true;
    batch_.stop.request_stop();
    task = std::move(batch_.thread);
  }
  if (task.joinable()) task.join();
  std::lock_guard lock(watcherMu_);
  if (watcher_) watcher_->Stop();
}

namespace {

using Args = MethodArgs;

template <typename T>
std::vector<T> listOf(const ordered_json& a) {
  // The page may send null for an empty list, which get would reject with an exception.
  return a.is_null() ? std::vector<T>{} : a.get<std::vector<T>>();
}

Result<register_::Query> query(const ordered_json& a) { return register_::QueryFromJSON(a); }

// A settings record from the page; its error names the key of the wrong type.
Result<settings::Settings> settingsOf(const ordered_json& a) { return settings::FromJSON(a); }

Result<ordered_json> settingsJSON(const settings::Settings& s) { return settings::ToJSON(s); }

}  // namespace

// Arguments read through is_string() fall back to an empty text when the page sends null or
// another type. Those read with a bare get are required, and a wrong type throws. Queries,
// settings and upload profiles have decoders that return an error instead.
void AddRegisterMethods(MethodTable& m) {
  // Register.
  m.insert({"RegisterSearch", {1, [](Service& s, Args a) -> Result<ordered_json> {
              auto q = query(a[0]);
              if (!q) return Fail(q.error());
              return wrap(s.RegisterSearch(*q));
            }}});
  m.insert({"RegisterRecent", {1, [](Service& s, Args a) { return wrap(s.RegisterRecent(a[0].get<int64_t>())); }}});
  m.insert({"RegisterDelete", {1, [](Service& s, Args a) { return wrap(s.RegisterDelete(a[0].get<int64_t>())); }}});
  m.insert({"RegisterClear", {0, [](Service& s, Args) { return wrap(s.RegisterClear()); }}});
  m.insert({"RegisterExport", {2, [](Service& s, Args a) -> Result<ordered_json> {
              auto q = query(a[0]);
              if (!q) return Fail(q.error());
              return wrap(s.RegisterExport(*q, a[1].is_string() ? a[1].get<std::string>() : std::string()));
            }}});
  // Batch runs.
  m.insert({"BatchChooseFiles", {0, [](Service& s, Args) { return wrap(s.BatchChooseFiles()); }}});
  m.insert({"BatchCount", {2, [](Service& s, Args a) {
              return wrap(s.BatchCount(listOf<std::string>(a[0]), a[1].get<bool>()));
            }}});
  m.insert({"BatchStart", {1, [](Service& s, Args a) { return wrap(s.BatchStart(a[0].get<app::BatchOptions>())); }}});
  m.insert({"BatchCancel", {0, [](Service& s, Args) -> Result<ordered_json> {
              s.BatchCancel();
              return ordered_json();
            }}});
  // Mail and upload.
  m.insert({"MailPrepare", {1, [](Service& s, Args a) { return wrap(s.MailPrepare(a[0].get<app::MailRequest>())); }}});
  m.insert({"MailSend", {1, [](Service& s, Args a) { return wrap(s.MailSend(a[0].get<app::MailRequest>())); }}});
  m.insert({"MailTest", {2, [](Service& s, Args a) -> Result<ordered_json> {
              // The dialog sends only its mail part. Placed under "mail" in an otherwise empty
              // record, it goes through the settings decoder with its type checks, and only that
              // part is used afterwards.
              auto rec = settingsOf(ordered_json{{"mail", a[0]}});
              if (!rec) return Fail(rec.error());
              return wrap(s.MailTest(rec->Mail, a[1].is_string() ? a[1].get<std::string>() : std::string()));
            }}});
  m.insert({"ThunderbirdFind", {1, [](Service& s, Args a) -> Result<ordered_json> {
              return s.ThunderbirdFind(a[0].is_string() ? a[0].get<std::string>() : std::string());
            }}});
  m.insert({"ThunderbirdAddon", {0, [](Service& s, Args) { return wrap(s.ThunderbirdAddon()); }}});
  m.insert({"UploadRun", {2, [](Service& s, Args a) {
              return wrap(s.UploadRun(listOf<app::Ref>(a[0]), a[1].get<std::string>()));
            }}});
  m.insert({"UploadTest", {1, [](Service& s, Args a) -> Result<ordered_json> {
              auto p = upload::ProfileFromJSON(a[0]);
              if (!p) return Fail(p.error());
              return wrap(s.UploadTest(*p));
            }}});
  // Settings and the stamp.
  m.insert({"GetSettings", {0, [](Service& s, Args) { return settingsJSON(s.GetSettings()); }}});
  m.insert({"SettingsExport", {0, [](Service& s, Args) { return wrap(s.SettingsExport()); }}});
  m.insert({"SettingsImport", {0, [](Service& s, Args) -> Result<ordered_json> {
              std::vector<std::string> leftOut;
              auto r = s.SettingsImport(leftOut);
              if (!r) return Fail(r.error());
              if (!*r) return ordered_json();
              // The page needs both parts: the new settings to show and the names of what the
              // import left out.
              return ordered_json{{"settings", settings::ToJSON(**r)}, {"leftOut", leftOut}};
            }}});
  m.insert({"StampTemplate", {1, [](Service& s, Args a) -> Result<ordered_json> {
              return ordered_json(s.StampTemplate(a[0].get<std::string>()));
            }}});
  m.insert({"StampPreview", {2, [](Service& s, Args a) {
              return wrap(s.StampPreview(a[0].get<render::Stamp>(), a[1].is_string() ? a[1].get<std::string>() : ""));
            }}});
  m.insert({"StampLogo", {0, [](Service& s, Args) { return wrap(s.StampLogo()); }}});
  // Storage, folders and the data folder.
  m.insert({"StorageHelp", {0, [](Service& s, Args) -> Result<ordered_json> { return s.StorageHelp(); }}});
  m.insert({"PreviewTarget", {2, [](Service& s, Args a) -> Result<ordered_json> {
              auto draft = settingsOf(a[1]);
              if (!draft) return Fail(draft.error());
              // The 1 at the end of this binding allows a third argument. With two the size check
              // leaves source empty, with three a[2] is used if it is text.
              const std::string source = a.size() > 2 && a[2].is_string() ? a[2].get<std::string>() : std::string();
              return s.PreviewTarget(a[0].is_string() ? a[0].get<std::string>() : std::string(), *draft, source);
            }, 1}});
  m.insert({"ChooseFolder", {2, [](Service& s, Args a) {
              return wrap(s.ChooseFolder(a[0].get<std::string>(), a[1].is_string() ? a[1].get<std::string>() : ""));
            }}});
  m.insert({"DataDir", {0, [](Service& s, Args) -> Result<ordered_json> { return s.DataDir(); }}});
  m.insert({"OpenDataDir", {0, [](Service& s, Args) { return wrap(s.OpenDataDir()); }}});
  m.insert({"OpenBackups", {0, [](Service& s, Args) { return wrap(s.OpenBackups()); }}});
  m.insert({"Printers", {0, [](Service& s, Args) { return wrap(s.Printers()); }}});
}

}  // namespace blv::belvaro
