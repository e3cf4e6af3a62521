/*
 * Opens documents from files or bytes, holds them in one shared list and answers questions about
 * them. Both ways of opening parse, run the checks, hash the source, record it in the register and
 * apply stored attachment links before `keep` files the entry under `mu_`. That order matters
 * because the document becomes const and shared once it is stored. Readers copy an entry under the
 * lock and do the slower rendering or summing up on the copy, so a reopen or close on another
 * thread doesn't disturb them. Low-level errors are turned into sentences for the user on the way
 * out.
 */
#include "app/core.h"
#include "app/internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "base/day.h"
#include "base/text.h"
#include "check/check.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "pdfcheck/pdfcheck.h"
#include "render/html.h"

namespace blv::app {

namespace {

// The zero time stands for "unknown" and gives an empty text instead of a date in 1970.
std::string dateTime(std::chrono::sys_seconds t) {
  if (t == std::chrono::sys_seconds{}) return {};
  return i18n::UI().DateTime(t, LocalOffset(t));
}

}  // namespace

std::string lastElement(std::string_view path) {
  // "in/a.xml" has its last slash at 2 and gives "a.xml"; a path ending in a slash gives an empty
  // name.
  std::size_t cut = path.rfind('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

const Error& ErrNotFound() { return i18n::ErrNotFound(); }

const Error& ErrNoRegister() {
  static const Error e = Error::Sentinel([] { return i18n::UI().S("Das Rechnungsbuch ist nicht verfügbar."); });
  return e;
}

Error friendlyOpenError(std::string_view path, const Error& err) {
  std::string name = lastElement(path);
  std::error_code code = err.Code();
  // ENOTDIR means a step in the middle of the path is a file, which for the user is also a file
  // that isn't there.
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    return Error(i18n::T("Die Datei %s wurde nicht gefunden.", {name}), err);
  }
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return Error(i18n::T("Auf die Datei %s besteht kein Zugriff.", {name}), err);
  }
  if (err.Is(parse::ErrUnsupported())) {
    return i18n::Errorf("%s ist kein unterstützter Beleg (XRechnung, ZUGFeRD/Factur-X, UBL, openTRANS): %w", {name, err});
  }
  return i18n::Errorf("%s konnte nicht gelesen werden: %w", {name, err});
}

Error friendlySaveError(std::string_view target, const Error& err) {
  const std::string path(target);
  const std::error_code code = err.Code();
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    return Error(i18n::T("%s kann nicht gespeichert werden: Der Ordner %s wurde nicht gefunden.",
                         {path, FolderOf(path)}),
                 err);
  }
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return Error(
        i18n::T("%s kann nicht gespeichert werden: Auf den Ordner %s besteht kein Zugriff.", {path, FolderOf(path)}),
        err);
  }
  // The system's text alone: the message of err names the staging file.
  const std::string reason = code ? code.message() : err.Message();
  return Error(i18n::T("%s kann nicht gespeichert werden: %s", {path, reason}), err);
}

bool samePath(std::string_view a, std::string_view b) { return CleanPath(a) == CleanPath(b); }

// `stat` follows symbolic links, so a link to a folder counts as one; a failing call counts as no
// folder.
bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void analyze(model::Document& doc) {
  check::Run(doc);
  pdfcheck::Run(doc);
}

// The extension must be the tail of `name`, since the stem is cut by its length. Received
// documents and final invoices keep their name, and the mark follows the UI language.
std::string draftName(const entry& e, std::string_view name) {
  if (!e.created || e.created->Final) return std::string(name);
  std::string_view ext = Extension(name);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  return std::string(stem) + " (" + i18n::T("Entwurf") + ")" + std::string(ext);
}

Core::Core(std::shared_ptr<settings::Store> store) : Settings(std::move(store)), Now(render::LocalNow) {}

std::shared_ptr<Core> New(std::shared_ptr<settings::Store> store) { return std::make_shared<Core>(std::move(store)); }

Result<app::Info> Core::Open(const std::string& path) {
  std::string abs = path;
  // With the working folder "/home/u", "in/a.xml" becomes "/home/u/in/a.xml"; an empty path
  // becomes the working folder itself.
  if (abs.empty() || abs.front() != '/') {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return Fail(Error(ec.message(), ec));
    abs = cwd.string() + "/" + path;
  }
  abs = CleanPath(abs);

  auto doc = parse::File(abs);
  if (!doc) return Fail(friendlyOpenError(abs, doc.error()));
  analyze(*doc);
  entry e;
  struct stat st {};
  // A failing `stat` doesn't stop the opening: the time stays zero and the Info shows an empty
  // file stamp.
  if (::stat(abs.c_str(), &st) == 0) e.modTime = std::chrono::sys_seconds{std::chrono::seconds{st.st_mtim.tv_sec}};
  e.fp = fileHash(abs);
  // Recording and linking need the document and path while they are still here; both are moved
  // into the entry below.
  e.reg = record(*doc, abs, e.fp, true);
  applyLinks(*doc, e.fp);
  e.path = std::move(abs);
  e.doc = std::make_shared<const model::Document>(std::move(*doc));
  return keep(std::move(e), true);
}

Result<app::Info> Core::OpenBytes(const std::string& name, std::string data) {
  // One shared string serves the parser, the hash and the entry, so snapshots don't copy the data.
  auto bytes = std::make_shared<const std::string>(std::move(data));
  auto doc = parse::Bytes(name, *bytes);
  if (!doc) return Fail(friendlyOpenError(name, doc.error()));
  analyze(*doc);
  entry e;
  e.fp = bytesHash(*bytes);
  // The name points to no file, so no side file is to be consumed beside it.
  e.reg = record(*doc, name, e.fp, false);
  applyLinks(*doc, e.fp);
  e.path = name;
  e.fromBytes = true;
  e.bytes = std::move(bytes);
  e.doc = std::make_shared<const model::Document>(std::move(*doc));
  return keep(std::move(e), false);
}

Result<app::Info> Core::keep(entry e, bool mayReuse) {
  // The settings copy also sets the UI language of the Info; taken before the lock.
  settings::Settings s = Settings->Get();
  render::ZonedTime now = Now();
  entry snap;
  bool reopened = false;
  {
    std::lock_guard lock(mu_);
    if (mayReuse) {
      for (const std::string& id : order_) {
        // `at` throws for a missing key, so `order_` and `docs_` must hold the same ids; change
        // both under one lock, as `Close` does.
        entry& o = docs_.at(id);
        // A created document is no reading of the file at its proposed path.
        if (o.fromBytes || o.created || !samePath(o.path, e.path)) continue;
        // Only the pointer is replaced, so older snapshots keep the former document. Fields not
        // assigned here survive a reopen: the id, the opening time, the last export and the stamp
        // values.
        o.doc = std::move(e.doc);
        ++o.rev;
        o.modTime = e.modTime;
        o.fp = std::move(e.fp);
        o.reg = std::move(e.reg);
        snap = o;
        reopened = true;
        break;
      }
    }
    if (!reopened) {
      // The counter isn't lowered by `Close`: after "d2" is closed, the next document is "d3", so
      // a stale id can't reach another document.
      e.id = "d" + std::to_string(++seq_);
      e.rev = 1;
      e.opened = now;
      snap = e;
      order_.push_back(e.id);
      // The key is copied from `e.id` before the entry is moved, as a pair builds its first member
      // first.
      docs_.emplace(e.id, std::move(e));
    }
  }
  app::Info i = infoOf(snap, s);
  i.Reopened = reopened;
  return i;
}

Result<entry> Core::get(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = docs_.find(id);
  if (it == docs_.end()) return Fail(ErrNotFound());
  return it->second;
}

Result<app::Info> Core::Info(const std::string& id) {
  settings::Settings s = Settings->Get();
  auto e = get(id);
  if (!e) return Fail(e.error());
  return infoOf(*e, s);
}

// Copying the entries is the sole work done under the lock; the Infos are built after it is
// released.
std::vector<app::Info> Core::List() {
  settings::Settings s = Settings->Get();
  std::vector<entry> snaps;
  {
    std::lock_guard lock(mu_);
    snaps.reserve(order_.size());
    for (const std::string& id : order_) snaps.push_back(docs_.at(id));
  }
  std::vector<app::Info> out;
  out.reserve(snaps.size());
  for (const entry& e : snaps) out.push_back(infoOf(e, s));
  return out;
}

void Core::Close(const std::string& id) {
  std::lock_guard lock(mu_);
  docs_.erase(id);
  std::erase(order_, id);
}

app::Info Core::infoOf(const entry& e, const settings::Settings& s) {
  app::Info i;
  i.ID = e.id;
  // Bidirectional control characters can make a name display in a misleading order, so the shown
  // name drops them while `Path` keeps the exact text.
  i.FileName = StripBidiControls(lastElement(e.path));
  i.Path = e.path;
  i.Rev = e.rev;
  i.Summary = render::Summarize(*e.doc);
  // The name is worked out anew from the current time and settings, so it can differ between two
  // calls for an unchanged document.
  i.PDFName = pdfName(e, Now(), s);
  i.Exported = e.exported;
  // The opening time carries its own offset; the file time has none, so `dateTime` looks up the
  // local one.
  i.OpenedAt = i18n::UI().DateTime(e.opened.Time, e.opened.Offset);
  i.FileStamp = dateTime(e.modTime);
  i.Register = e.reg;
  if (e.created) {
    i.Created = true;
    i.BookID = e.created->BookID;
    i.Final = e.created->Final;
    i.Finalized = e.created->Finalized;
  }
  // Without a stamp configured for this kind of document the prefill stays empty.
  if (auto it = s.Stamps.find(render::StampKey(e.doc->Kind)); it != s.Stamps.end()) {
    i.StampPrefill = it->second.Prefill(*e.doc);
  }
  return i;
}

Result<std::string> Core::HTML(const std::string& id) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  return render::HTML(*e->doc, optionsFor(*e));
}

Result<std::string> Core::Exported(const std::string& id) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  // A document not yet exported gives the same error as an unknown id, so callers can't tell the
  // two apart.
  if (e->exported.empty()) return Fail(ErrNotFound());
  return e->exported;
}

Result<std::string> Core::SourcePath(const std::string& id) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  // A name given with bytes names no file of this document.
  if (e->fromBytes) return Fail(ErrNotFound());
  return e->path;
}

Result<std::string> Core::SourcePDF(const std::string& id) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  if (e->doc->SourcePDF.empty()) return Fail(ErrNotFound());
  return e->doc->SourcePDF;
}

std::string Core::pdfName(const entry& e, const render::ZonedTime& now, const settings::Settings& s) {
  // `TargetFor` gives folder and name; the folder is dropped here.
  return draftName(e, TargetFor(*e.doc, e.path, now, s).second);
}

}  // namespace blv::app
