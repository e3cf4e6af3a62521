/*
 * Answers the calls that the window's page makes by name and delivers opened documents to it. Call
 * finds the method in one static table, checks the JSON argument count, runs the entry and returns
 * its result as JSON text; the entries are thin adapters onto Service methods, which leave
 * document work to the core and dialogs to the shell. Open events that come in before Ready wait
 * in a queue under a mutex and go out with its reply; later ones are emitted at once. Paths
 * written by saveAs are remembered, and OpenOutput accepts only remembered paths.
 */
#include "service.h"

#include <glib.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <map>

#include "app/attachments.h"
#include "app/filenames.h"
#include "app/runs.h"
#include "app/targets.h"
#include "applog/applog.h"
#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/text.h"
#include "base/version.h"
#include "datadir/datadir.h"
#include "desktop.h"
#include "i18n/i18n.h"
#include "pdfexport/browser.h"
#include "register/register.h"
#include "render/options.h"
#include "service_methods.h"

namespace blv::belvaro {

using nlohmann::ordered_json;

namespace {

// The page calls "main.Service.ExportPDF", while the table is keyed by "ExportPDF": Call requires
// this prefix and cuts it off before the lookup.
constexpr std::string_view kPrefix = "main.Service.";

// Takes any row type with Key and Label. The result is an array of objects, so the rows keep the
// order of their source.
ordered_json keyLabels(const auto& rows) {
  ordered_json out = ordered_json::array();
  for (const auto& r : rows) out.push_back({{"key", r.Key}, {"label", r.Label}});
  return out;
}

// Works on the text alone: "/a/b.xml" gives "/a", "/b.xml" gives "/" and "b.xml" gives an empty
// string, which open() takes as no folder to remember.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

// Bytes that are not valid UTF-8, which a Linux file name may contain, become the replacement
// character. With the default handler dump would throw, and handle() has nothing to catch it.
std::string dump(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

}  // namespace

ordered_json ToJSON(const OpenEvent& e) {
  ordered_json j = ordered_json::object();
  // Set before the loop so that an event without documents carries [] and not null.
  j["docs"] = ordered_json::array();
  for (const auto& d : e.Docs) j["docs"].push_back(d);
  j["print"] = e.Print;
  j["errors"] = e.Errors;
  return j;
}

Service::Service(std::shared_ptr<app::Core> core, std::vector<std::string> locked)
    : core_(std::move(core)), locked_(std::move(locked)) {}

// The text is only stored. It reaches the page with the next Ready, which also empties the list,
// so a notice added after that waits for another Ready.
void Service::AddNotice(std::string text) {
  std::lock_guard lock(mu_);
  notices_.push_back(std::move(text));
}

// A path that fails adds its message to Errors and the loop goes on, so one event can hold both
// opened documents and errors.
OpenEvent Service::open(const std::vector<std::string>& paths) {
  OpenEvent ev;
  std::string lastDir;
  // A mail file stands for the documents saved from it into the inbox.
  app::ExpandedPaths expanded = core_->ExpandPaths(paths);
  for (const Error& e : expanded.Errors) {
    applog::Print(fmt::format("Öffnen fehlgeschlagen: {}", e.Message()));
    ev.Errors.push_back(e.Message());
  }
  for (const auto& p : expanded.Paths) {
    auto info = core_->Open(p);
    if (!info) {
      applog::Print(fmt::format("Öffnen fehlgeschlagen: {}", info.error().Message()));
      ev.Errors.push_back(info.error().Message());
      continue;
    }
    // Overwritten for each document, so the folder of the last one that opened wins. Both this
    // line and the recent entry must read info->Path before info is moved into Docs below.
    lastDir = folderOf(info->Path);
    if (shell_) addRecent(*shell_, info->Path, attachmentDir_);
    ev.Docs.push_back(std::move(*info));
  }
  // Stored once after the loop and not per document. A failure is only logged, because the
  // documents are already open by then.
  if (!ev.Docs.empty() && !lastDir.empty()) {
    if (auto r = core_->Settings->Update([&](settings::Settings& s) { s.LastDir = lastDir; }); !r) {
      applog::Print(fmt::format("Einstellungen nicht gespeichert: {}", r.error().Message()));
    }
  }
  return ev;
}

void Service::handle(const app::Request& req) {
  if (req.Files.empty()) return;
  // Opening runs before mu_ is taken, so slow file work does not hold up Ready or AddNotice.
  OpenEvent ev = open(req.Files);
  ev.Print = req.Mode == app::Mode::Print;
  // Testing ready_ and queueing the event happen under one lock. Ready sets the flag and empties
  // the queue under the same lock, so an event is either part of its reply or emitted here, and
  // cannot fall between the two.
  std::unique_lock lock(mu_);
  if (!ready_) {
    pending_.push_back(std::move(ev));
    return;
  }
  // Released before Emit, so that whatever the shell does in response can take mu_ itself.
  lock.unlock();
  if (shell_) shell_->Emit("ovn:open", dump(ToJSON(ev)));
}

void Service::bringToFront() {
  if (shell_) shell_->BringToFront();
}

ordered_json Service::Ready() {
  // Held to the end of the method: an event or notice added between copying the lists and clearing
  // them would otherwise be lost.
  std::lock_guard lock(mu_);
  ready_ = true;
  settings::Settings s = core_->Settings->Get();
  // False only if the engine is "edge" and no browser is found. For another engine the search is
  // skipped and PDF output counts as ready.
  bool pdfReady = !(s.PDFEngine == "edge" && !pdfexport::FindBrowser());
  ordered_json j = ordered_json::object();
  j["version"] = kVersion;
  j["buildDate"] = kBuildDate;
  j["platform"] = "linux";
  j["settings"] = settings::ToJSON(settings::ForUI(s));
  j["pending"] = ordered_json::array();
  for (const auto& ev : pending_) j["pending"].push_back(ToJSON(ev));
  j["notices"] = notices_;
  j["pdfReady"] = pdfReady;
  // The register is optional. Without one the page gets false here, and RegisterDue answers with
  // an empty list.
  j["register"] = core_->Register != nullptr;
  j["statuses"] = keyLabels(register_::ReviewStatuses());
  j["payStatuses"] = keyLabels(register_::PaymentStatuses());
  j["dataDir"] = datadir::Dir();
  j["locked"] = locked_;
  const i18n::Lang& ui = i18n::UI();
  j["lang"] = ui.Code();
  // A map from string to string converts to one JSON object, with its keys in sorted order.
  std::map<std::string, std::string> texts(ui.Catalog().begin(), ui.Catalog().end());
  j["texts"] = texts;
  j["languages"] = ordered_json::array();
  for (const auto& l : i18n::Languages()) j["languages"].push_back({{"code", l.code}, {"name", l.name}});
  j["stampKinds"] = keyLabels(render::StampKinds());
  j["stampSources"] = keyLabels(render::StampSources());
  // Handed over once: a second Ready returns no earlier events or notices. As ready_ stays true,
  // handle() no longer adds to pending_ either.
  pending_.clear();
  notices_.clear();
  return j;
}

std::map<std::string, std::string> Service::Texts(const std::string& lang) {
  const auto& c = i18n::Get(lang).Catalog();
  return {c.begin(), c.end()};
}

Result<OpenEvent> Service::OpenDialog() {
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = i18n::T("Beleg öffnen");
  o.Filters = {{i18n::T("E-Rechnungen und Belege (*.xml, *.pdf, *.zip, *.eml, *.msg)"), "*.xml;*.pdf;*.zip;*.eml;*.msg"},
               {i18n::T("Gespeicherte E-Mails (*.eml, *.msg)"), "*.eml;*.msg"},
               {i18n::T("Alle Dateien (*.*)"), "*.*"}};
  // Starts in the folder that open() stored last. The chosen paths go through the same open(),
  // which updates that folder for the next time.
  o.Folder = core_->Settings->Get().LastDir;
  o.Multiple = true;
  auto paths = shell_->OpenFiles(o);
  if (!paths) return Fail(paths.error());
  return open(*paths);
}

OpenEvent Service::OpenPaths(const std::vector<std::string>& paths) { return open(paths); }

Result<app::Info> Service::Reload(const std::string& id) {
  // A created document has no file of its own: its XML is read again.
  if (core_->IsCreated(id)) return core_->RereadCreated(id);
  auto path = core_->SourcePath(id);
  if (!path) return Fail(path.error());
  return core_->Open(*path);
}

void Service::Close(const std::string& id) { core_->Close(id); }

Result<app::Info> Service::DocInfo(const std::string& id) { return core_->Info(id); }

Result<void> Service::RevealSource(const std::string& id) {
  auto path = core_->SourcePath(id);
  if (!path) return Fail(path.error());
  return reveal(*path);
}

Result<void> Service::RevealExported(const std::string& id) {
  auto path = core_->Exported(id);
  if (!path) return Fail(path.error());
  return reveal(*path);
}

Result<void> Service::OpenExported(const std::string& id) {
  auto path = core_->Exported(id);
  if (!path) return Fail(path.error());
  return openWithSystem(*path);
}

// Passes on only absolute http or https addresses with a host. Text that does not parse, another
// scheme such as "file" and an empty host all leave written empty and end in the same error.
Result<void> Service::OpenLink(const std::string& address) {
  std::string trimmed(TrimSpace(address));
  GUri* uri = g_uri_parse(trimmed.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string written;
  if (uri != nullptr) {
    // GLib returns the scheme in lower case, so an address typed with "HTTPS" passes the
    // comparison below as well.
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if ((scheme == "http" || scheme == "https") && host != nullptr && *host != '\0') {
      // The text opened is written out from the parsed URI and not taken from the input, so it is
      // the same address that was checked. GLib allocates it, hence the g_free after the copy.
      char* text = g_uri_to_string(uri);
      written = text;
      g_free(text);
    }
    g_uri_unref(uri);
  }
  if (written.empty()) return Fail(i18n::MakeError("nur Web-Adressen (http/https) können geöffnet werden"));
  return openWithSystem(written);
}

Result<app::Info> Service::SetStamp(const std::string& id,
                                    const std::vector<std::pair<std::string, std::string>>& values) {
  // The core can report failure in two places: the result itself, or Err inside a result that
  // succeeded. Both must be checked before Info is used; LinkAttachment follows the same pattern.
  auto r = core_->SetStamp({}, id, values);
  if (!r) return Fail(r.error());
  if (r->Err) return Fail(*r->Err);
  return r->Info;
}

// Saving a document's PDF and its attachments, and files written after a save dialog.

namespace {

// Files the service writes itself are readable by others, like a saved attachment.
constexpr mode_t kOutputMode = 0644;

// A missing browser and a cancelled dialog are successful results with a flag set, so the page
// receives them as ordinary replies and not as errors.
ExportResult noBrowser() {
  ExportResult r;
  r.NoBrowser = true;
  return r;
}
ExportResult cancelled() {
  ExportResult r;
  r.Cancelled = true;
  return r;
}

}  // namespace

ordered_json ToJSON(const ExportResult& r) {
  ordered_json j = ordered_json::object();
  j["path"] = r.Path;
  j["cancelled"] = r.Cancelled;
  j["noBrowser"] = r.NoBrowser;
  // The three booking fields appear only when they are set; an ID of 0 or an empty text means the
  // key is missing from the object.
  if (r.BookID != 0) j["bookId"] = r.BookID;
  if (!r.NextNumber.empty()) j["nextNumber"] = r.NextNumber;
  if (!r.BookError.empty()) j["bookError"] = r.BookError;
  return j;
}

// Appends the suggested extension if the chosen name ends in a different one or has none, and
// reports whether it did. With the suggestion "x.xml", "a.v2" becomes "a.v2.xml" and true, while
// "a.xml" stays as it is with false. A suggestion without an extension changes nothing.
std::pair<std::string, bool> withExtension(const std::string& chosen, std::string_view suggested) {
  std::string_view want = Extension(suggested);
  if (want.empty() || FoldEach(Extension(chosen)) == FoldEach(want)) return {chosen, false};
  return {chosen + std::string(want), true};
}

// Returns the path written, or an empty string if the dialog was cancelled, so callers must not
// take an empty result for a failure.
Result<std::string> Service::saveAs(const std::string& suggested, const std::string& label,
                                    const std::string& pattern, std::string_view data) {
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = i18n::T("Speichern unter …");
  o.Filters = {{label, pattern}};
  o.Name = suggested;
  o.CreateFolders = true;
  auto chosen = shell_->SaveFile(o);
  if (!chosen) return Fail(chosen.error());
  if (chosen->empty()) return std::string();
  auto [path, appended] = withExtension(*chosen, suggested);
  // The dialog confirmed replacing only the name typed: a name made longer takes a free one.
  if (appended) {
    auto written = app::WriteUnique(path, data, ".blv-*.tmp", kOutputMode);
    if (!written) return Fail(written.error());
    // The name actually used can differ from the one asked for, so it replaces path before being
    // recorded and returned.
    path = std::move(*written);
  } else if (auto w = WriteFileAtomic(path, data, ".blv-*.tmp", kOutputMode); !w) {
    return Fail(w.error());
  }
  // Reached only after a successful write, so a path whose write failed is not recorded by this
  // call.
  std::lock_guard lock(mu_);
  outputs_.insert(path);
  return path;
}

// Compares the exact text: a path counts only in the spelling that was recorded, not in another
// form that leads to the same file.
bool Service::isOutput(const std::string& path) {
  std::lock_guard lock(mu_);
  return outputs_.contains(path);
}

// Without PDFAskPath the core picks the target itself; otherwise a dialog asks for it. The browser
// check comes first, so a missing browser is reported before a folder is made or a dialog opens.
Result<ExportResult> Service::ExportPDF(const std::string& id) {
  const settings::Settings s = core_->Settings->Get();
  if (s.PDFEngine == "edge" && !pdfexport::FindBrowser()) return noBrowser();
  if (!s.PDFAskPath) {
    auto path = core_->ExportAuto({}, id);
    if (!path) {
      applog::Print(fmt::format("PDF-Export fehlgeschlagen: {}", path.error().Message()));
      return Fail(path.error());
    }
    return savedFile(id, "", *path);
  }

  auto proposal = core_->DefaultPDFPath(id);
  if (!proposal) return Fail(proposal.error());
  const auto& [folder, name] = *proposal;
  // The proposed folder has to exist for the dialog to start in it. What was created is kept in
  // made, and each later exit that puts no PDF there passes it to RemoveIfEmpty: no window, dialog
  // failed or cancelled, export failed, or PDF saved elsewhere. A new early return needs the same
  // step.
  auto made = app::MkdirTracked(folder);
  if (!made) return Fail(i18n::Errorf("Ordner %s kann nicht angelegt werden: %w", {folder, made.error()}));
  if (!shell_) {
    app::RemoveIfEmpty(*made);
    return Fail(Error("kein Fenster"));
  }
  platform::DialogOptions o;
  o.Title = i18n::T("Als PDF speichern");
  o.Filters = {{i18n::T("PDF-Dokument (*.pdf)"), "*.pdf"}};
  o.Folder = folder;
  o.Name = name;
  o.CreateFolders = true;
  auto chosen = shell_->SaveFile(o);
  if (!chosen || chosen->empty()) {
    app::RemoveIfEmpty(*made);
    if (!chosen) return Fail(chosen.error());
    return cancelled();
  }
  // As in saveAs, the dialog has not confirmed a name made longer, so appended goes on to the core
  // together with the path.
  auto [path, appended] = withExtension(*chosen, ".pdf");
  auto saved = core_->ExportPDF({}, id, path, appended);
  if (!saved) {
    app::RemoveIfEmpty(*made);
    // The check at the top does not rule this out: the browser may be found missing only during
    // the export. The page gets the same flagged result in both cases.
    if (saved.error().Is(pdfexport::ErrNoBrowser())) return noBrowser();
    return Fail(saved.error());
  }
  // If the proposal was "/a/pdf" and the user saved to "/b/x.pdf", the folders differ and the one
  // made for the proposal is no longer needed.
  if (FolderOf(*saved) != folder) app::RemoveIfEmpty(*made);
  return savedFile(id, "", *saved);
}

Result<void> Service::OpenAttachment(const std::string& id, const std::string& key) {
  auto copy = core_->AttachmentTempFile(id, key);
  if (!copy) return Fail(copy.error());
  return openWithSystem(*copy);
}

// Unlike saveAs, this leaves the chosen name as it was typed and does not add it to outputs_. An
// empty result again means the dialog was cancelled.
Result<std::string> Service::SaveAttachment(const std::string& id, const std::string& key) {
  auto att = core_->Attachment(id, key);
  if (!att) return Fail(att.error());
  if (!shell_) return Fail(Error("kein Fenster"));
  platform::DialogOptions o;
  o.Title = i18n::T("Speichern unter …");
  o.Name = app::AttachmentName(**att);
  o.CreateFolders = true;
  // A document without a source path is no error here; the dialog then simply gets no starting
  // folder.
  if (auto source = core_->SourcePath(id)) o.Folder = FolderOf(*source);
  auto chosen = shell_->SaveFile(o);
  if (!chosen) return Fail(chosen.error());
  if (chosen->empty()) return std::string();
  if (auto saved = core_->SaveAttachment(id, key, *chosen); !saved) return Fail(saved.error());
  return *chosen;
}

Result<app::Info> Service::LinkAttachment(const std::string& id, const std::string& key, const std::string& lineID,
                                          bool add) {
  auto r = core_->LinkAttachment({}, id, key, lineID, add);
  if (!r) return Fail(r.error());
  if (r->Err) return Fail(*r->Err);
  return r->Info;
}

// Data export, anonymised copy, due reminder and the files this service wrote.

Result<std::string> Service::ExportData(const std::vector<app::Ref>& refs, const std::string& format) {
  // The data is built before the dialog opens, so a failing export is reported without first
  // asking for a file name.
  auto data = app::ExportData(*core_, {}, refs, format);
  if (!data) return Fail(data.error());
  std::string label = format == "json" ? "JSON (*.json)"
                      : format == "csv" ? i18n::T("CSV für Excel (*.csv)")
                                        : i18n::T("OpenDocument-Tabelle (*.ods)");
  return saveAs(app::ExportName(*core_, {}, refs, format), label, "*." + format, *data);
}

Result<std::string> Service::AnonExport(const app::Ref& ref) {
  auto copy = app::AnonXML(*core_, {}, ref);
  if (!copy) return Fail(copy.error());
  return saveAs(copy->Name, "XML (*.xml)", "*.xml", copy->Data);
}

Result<std::vector<register_::Entry>> Service::RegisterDue(int64_t days) {
  if (!core_->Register) return std::vector<register_::Entry>{};
  using namespace std::chrono;
  const render::ZonedTime now = core_->Now();
  // The offset is added before rounding down to days, so counting starts from the local date. At
  // 23:30 with an offset of 3600 seconds the local time is 00:30 of the next day, and the limit
  // lies the given number of days after that day; without the offset it would be one day too
  // early.
  const year_month_day limit{floor<std::chrono::days>(now.Time + seconds(now.Offset)) + std::chrono::days(days)};
  // Zero padding keeps the width fixed, month 2 and day 7 giving "02-07", so that comparing such
  // texts follows the calendar.
  return core_->Register->Due({}, fmt::format("{:04}-{:02}-{:02}", static_cast<int>(limit.year()),
                                              static_cast<unsigned>(limit.month()), static_cast<unsigned>(limit.day())));
}

// The path comes from the page, so it is opened only if this service recorded it as a file of its
// own.
Result<void> Service::OpenOutput(const std::string& path) {
  if (!isOutput(path)) return Fail(i18n::MakeError("unbekannte Datei"));
  return openWithSystem(path);
}

Result<int64_t> Service::PrintDirect(const std::vector<app::Ref>& refs) {
  app::PrintRefsResult r = core_->PrintRefs({}, refs);
  if (r.Err) {
    applog::Print(fmt::format("Direktdruck fehlgeschlagen: {}", r.Err->Message()));
    return Fail(*r.Err);
  }
  applog::Print(fmt::format("Direktdruck: {} Beleg(e)", r.Printed));
  // One entry in Errors is enough to make the whole call fail, even if other documents were
  // printed. The count is then found only in the log line above.
  if (!r.Errors.empty()) return Fail(Error(fmt::format("{}", fmt::join(r.Errors, "; "))));
  return r.Printed;
}

namespace {

using Args = MethodArgs;

// Stamp values as the page sends them: an object from label to text, in its order.
std::vector<std::pair<std::string, std::string>> stampValues(Args a) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!a.is_object()) return out;
  for (const auto& [k, v] : a.items()) out.emplace_back(k, v.is_string() ? v.get<std::string>() : std::string());
  return out;
}

// Each entry holds the number of required arguments and an adapter that unpacks them. The number
// must cover every a[i] the adapter reads, because Call checks only the count and indexing a
// constant JSON array past its end is not checked. A wrong type makes get throw, which Call turns
// into an error.
MethodTable documentMethods() {
  return {
      {"Ready", {0, [](Service& s, Args) -> Result<ordered_json> { return s.Ready(); }}},
      {"Texts", {1, [](Service& s, Args a) -> Result<ordered_json> { return ordered_json(s.Texts(a[0].get<std::string>())); }}},
      {"OpenDialog", {0, [](Service& s, Args) { return wrap(s.OpenDialog()); }}},
      {"OpenPaths",
       {1, [](Service& s, Args a) -> Result<ordered_json> {
          // The page may send null for a list. It counts as empty here, since get would throw on
          // it; PrintDirect and ExportData do the same.
          return ToJSON(s.OpenPaths(a[0].is_null() ? std::vector<std::string>{} : a[0].get<std::vector<std::string>>()));
        }}},
      {"Reload", {1, [](Service& s, Args a) { return wrap(s.Reload(a[0].get<std::string>())); }}},
      {"Close",
       {1, [](Service& s, Args a) -> Result<ordered_json> {
          s.Close(a[0].get<std::string>());
          // An empty value is JSON null, so a method without a result still sends a valid reply.
          return ordered_json();
        }}},
      {"DocInfo", {1, [](Service& s, Args a) { return wrap(s.DocInfo(a[0].get<std::string>())); }}},
      {"RevealSource", {1, [](Service& s, Args a) { return wrap(s.RevealSource(a[0].get<std::string>())); }}},
      {"RevealExported", {1, [](Service& s, Args a) { return wrap(s.RevealExported(a[0].get<std::string>())); }}},
      {"OpenExported", {1, [](Service& s, Args a) { return wrap(s.OpenExported(a[0].get<std::string>())); }}},
      {"OpenLink", {1, [](Service& s, Args a) { return wrap(s.OpenLink(a[0].get<std::string>())); }}},
      {"OpenDefaultApps", {0, [](Service&, Args) { return wrap(openDefaultApps()); }}},
      {"PrintDirect",
       {1, [](Service& s, Args a) {
          return wrap(s.PrintDirect(a[0].is_null() ? std::vector<app::Ref>{} : a[0].get<std::vector<app::Ref>>()));
        }}},
      {"SetStamp", {2, [](Service& s, Args a) { return wrap(s.SetStamp(a[0].get<std::string>(), stampValues(a[1]))); }}},
      // Saving a document's PDF and its attachments.
      {"ExportPDF", {1, [](Service& s, Args a) { return wrap(s.ExportPDF(a[0].get<std::string>())); }}},
      {"OpenAttachment",
       {2, [](Service& s, Args a) { return wrap(s.OpenAttachment(a[0].get<std::string>(), a[1].get<std::string>())); }}},
      {"SaveAttachment",
       {2, [](Service& s, Args a) { return wrap(s.SaveAttachment(a[0].get<std::string>(), a[1].get<std::string>())); }}},
      {"LinkAttachment",
       {4, [](Service& s, Args a) {
          return wrap(s.LinkAttachment(a[0].get<std::string>(), a[1].get<std::string>(), a[2].get<std::string>(),
                                       a[3].get<bool>()));
        }}},
      // Data export, anonymised copy, due reminder and the files this service wrote.
      {"ExportData",
       {2, [](Service& s, Args a) {
          return wrap(s.ExportData(a[0].is_null() ? std::vector<app::Ref>{} : a[0].get<std::vector<app::Ref>>(),
                                   a[1].get<std::string>()));
        }}},
      {"AnonExport", {1, [](Service& s, Args a) { return wrap(s.AnonExport(a[0].get<app::Ref>())); }}},
      {"RegisterDue", {1, [](Service& s, Args a) { return wrap(s.RegisterDue(a[0].get<int64_t>())); }}},
      {"OpenOutput", {1, [](Service& s, Args a) { return wrap(s.OpenOutput(a[0].get<std::string>())); }}},
  };
}

// Built on the first call and then shared; C++ guarantees that a local static is initialised once
// even if threads arrive together. All groups go into one table, so a method name must be unique
// across them.
const MethodTable& methods() {
  static const MethodTable m = [] {
    MethodTable t = documentMethods();
    AddPanelMethods(t);
    AddRegisterMethods(t);
    AddCreateMethods(t);
    return t;
  }();
  return m;
}

}  // namespace

Result<std::string> Service::Call(std::string_view name, std::string_view args) {
  if (!name.starts_with(kPrefix)) return Fail(i18n::Errorf("unbekannter Aufruf %s", {std::string(name)}));
  std::string_view method = name.substr(kPrefix.size());
  const auto& table = methods();
  auto it = table.find(method);
  if (it == table.end()) return Fail(i18n::Errorf("unbekannter Aufruf %s", {std::string(name)}));
  auto parsed = ParseJSON(args);
  // The arguments must be a JSON array even for a method that takes none, which is called with
  // "[]".
  if (!parsed || !parsed->is_array()) return Fail(i18n::Errorf("ungültige Argumente für %s", {std::string(name)}));
  const ordered_json& a = *parsed;
  // Optional arguments widen the range upwards: arity 4 with 1 optional accepts 4 or 5 values and
  // rejects 3 or 6. The message names only the required number.
  if (a.size() < it->second.arity || a.size() > it->second.arity + it->second.optional) {
    return Fail(i18n::Errorf("%s erwartet %d Argument(e), erhalten %d",
                             {std::string(name), static_cast<int>(it->second.arity), static_cast<int>(a.size())}));
  }
  // Catches the type errors thrown while an adapter unpacks its arguments. A JSON exception from
  // deeper inside the method gets the same message, while exceptions of other kinds pass through
  // to the caller.
  try {
    auto r = it->second.call(*this, a);
    if (!r) return Fail(r.error());
    return dump(*r);
  } catch (const nlohmann::json::exception&) {
    return Fail(i18n::Errorf("ungültige Argumente für %s", {std::string(name)}));
  }
}

}  // namespace blv::belvaro
