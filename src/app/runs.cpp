/*
 * Runs the command-line modes that work without a window, and produces the data export and
 * anonymised copy for documents named by reference. Each run walks its files one by one, turns
 * failures into lines on the given stream and folds the outcomes into one exit code, so an
 * unreadable file does not keep the later ones from being handled. The PDF run opens documents
 * through the Core, while check, export and anonymising parse them directly through a shared
 * loader. Output to an explicit target refuses to replace what is there; other output takes a free
 * name. The only state shared between calls is a mutex-guarded hook that runs just before an
 * explicit data export is written.
 */
#include "app/runs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "anon/anon.h"
#include "app/filenames.h"
#include "app/internal.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "export/export.h"
#include "i18n/i18n.h"
#include "parse/parse.h"

namespace blv::app {

// Cleans the text before the line end is appended, so a line feed inside the text is replaced and
// the one added here is the only real one.
void ConsoleLine(std::ostream& out, std::string_view text) {
  out << ReplaceControls(text) << '\n';
  out.flush();
}

// Bypasses ConsoleLine, which would replace the line ends inside the multi-line usage text.
void UsageLine(std::ostream& out) {
  out << Usage() << '\n';
  out.flush();
}

namespace {

// The owner may read and write the files written here, everyone else may only read them.
constexpr mode_t kOutputMode = 0644;

// Guards beforeExplicitWrite, which may be set on one thread while a run reads it on another.
std::mutex hookMu;
std::function<void(const std::string&)> beforeExplicitWrite;

// "Fehler:" and the rest, one blank between.
void failLine(std::ostream& out, std::string_view rest) { ConsoleLine(out, i18n::T("Fehler:") + " " + std::string(rest)); }

// Used both for the early look at the target and for a collision found while writing, so both
// cases read the same to the user.
void refusalLine(std::ostream& out, const std::string& target) {
  ConsoleLine(out, i18n::T("Fehler: %s existiert bereits und wird nicht überschrieben", {target}));
}

// Something (a file, folder or link, also a dangling one) is at path, or the look failed. Nothing
// can be at a path whose folder is missing (ENOENT) or a file (ENOTDIR).
bool taken(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, which is why a dangling link counts as taken. errno is read only
  // after a failed call. A failure such as EACCES also counts as taken, so the doubtful case
  // refuses rather than writes.
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The base name of path without its extension.
std::string stemOf(std::string_view path) {
  std::string base = lastElement(path);
  // Extension includes the dot: "a.xml" has the base length 5 minus 4, which leaves "a".
  return base.substr(0, base.size() - Extension(base).size());
}

// The match is exact and case-sensitive. The callers check it before any work, because the format
// also becomes part of file names.
bool knownFormat(std::string_view f) { return f == "json" || f == "csv" || f == "ods"; }

// Keeps the worst outcome whatever the order of the files: OK then 2 gives 2, 2 then 1 gives 1,
// and 1 then 2 stays 1.
void tighten(int& code, int to) {
  if (code == kRunOK || to == kRunFailed) code = to;
}

// The records encoded in format; the writer's error.
Result<std::string> encode(std::string_view format, const std::vector<export_::Beleg>& recs) {
  std::ostringstream buf;
  if (auto w = export_::Write(buf, format, recs); !w) return Fail(w.error());
  return std::move(buf).str();
}

// The comparison with the PDF copy did not run because the PDF's text could not be read.
bool unreadPDF(const model::Document& doc) { return doc.PDFCheck && doc.PDFCheck->Unreadable; }

// The check result of one file for the JSON output, keys in table order.
nlohmann::ordered_json checkRecord(const std::string& path, const model::Document* doc, const std::string& msg,
                                   int errors, int warnings) {
  // The ordered variant keeps keys in the order of assignment, so moving a line below changes the
  // output. A null doc means the file could not be read; the record then has no document fields,
  // and msg carries the reason.
  nlohmann::ordered_json j;
  j["datei"] = path;
  j["lesbar"] = doc != nullptr;
  j["fehler"] = errors;
  j["warnungen"] = warnings;
  // Created as an array up front, so a record without findings shows [] and not null.
  auto befunde = nlohmann::ordered_json::array();
  if (doc) {
    if (!doc->Standard.empty()) j["standard"] = doc->Standard;
    j["belegart"] = i18n::T(model::Title(doc->Kind));
    if (!doc->Number.empty()) j["nummer"] = doc->Number;
    if (unreadPDF(*doc)) j["pdfAbgleich"] = doc->PDFCheck->Note;
    for (const model::Finding& f : doc->Findings) befunde.push_back(export_::BefundOf(f));
  }
  if (!msg.empty()) j["meldung"] = msg;
  j["befunde"] = std::move(befunde);
  return j;
}

// json with every character that steers a terminal but that the encoder leaves raw (DEL, C1 and
// bidirectional controls) written as its \u escape: the same JSON value, safe on a terminal. The
// encoder escapes the C0 controls inside strings itself; the line ends of the indentation stay.
std::string terminalSafeJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size();) {
    // ICU's macros index with int32_t: one sequence at a time.
    const auto len = static_cast<int32_t>(std::min<std::size_t>(json.size() - at, U8_MAX_LENGTH));
    // Restarts at 0 for each window; U8_NEXT moves it past one sequence and sets c negative when
    // the bytes are ill-formed.
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(json.data() + at, i, len, c);
    if (c >= 0x7F && TerminalControl(static_cast<char32_t>(c))) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(c));
    } else {
      out.append(json.substr(at, static_cast<std::size_t>(i)));
    }
    // U8_NEXT consumes at least one byte, so the loop always advances.
    at += static_cast<std::size_t>(i);
  }
  return out;
}

}  // namespace

namespace internal {
// Replaces the previous hook; passing nullptr removes it.
void SetBeforeExplicitWrite(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(hookMu);
  beforeExplicitWrite = std::move(hook);
}
}  // namespace internal

namespace {
// Copies the hook under the lock and calls it after the lock is released, so a hook that itself
// calls SetBeforeExplicitWrite does not deadlock.
void callBeforeExplicitWrite(const std::string& target) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(hookMu);
    hook = beforeExplicitWrite;
  }
  if (hook) hook(target);
}

// Writes the records to target: a new file at an explicit target (refused when anything is
// there, also when it appears meanwhile), else the first free name of target. The line of the
// result; false on failure.
bool writeRecords(std::ostream& out, const std::string& target, bool explicitTarget, std::string_view format,
                  const std::vector<export_::Beleg>& recs) {
  // This early look only saves the encoding work. A file that appears later is caught by
  // WriteFileAtomicNew below.
  if (explicitTarget && taken(target)) {
    refusalLine(out, target);
    return false;
  }
  // Everything is encoded in memory first, so an encoding error leaves nothing on disk.
  auto bytes = encode(format, recs);
  if (!bytes) {
    failLine(out, bytes.error().Message());
    return false;
  }
  const std::string pattern = ".blv-*." + std::string(format);
  std::string written = target;
  if (explicitTarget) {
    callBeforeExplicitWrite(target);
    if (auto w = WriteFileAtomicNew(target, *bytes, pattern, kOutputMode); !w) {
      // Something took the name after the early look; it gets the same refusal line as there.
      if (w.error().Code() == std::errc::file_exists) {
        refusalLine(out, target);
      } else {
        failLine(out, friendlySaveError(target, w.error()).Message());
      }
      return false;
    }
  } else {
    auto w = WriteUnique(target, *bytes, pattern, kOutputMode);
    if (!w) {
      failLine(out, friendlySaveError(target, w.error()).Message());
      return false;
    }
    // WriteUnique may have chosen another name than target, and the result line must show the real
    // one.
    written = std::move(*w);
  }
  const auto n = static_cast<int64_t>(recs.size());
  ConsoleLine(out, i18n::UI().Plural(n, "%d Beleg", "%d Belege") + " -> " + written);
  return true;
}

// The result line of one saved PDF; 2 when the document has errors.
void report(std::ostream& out, const std::string& written, int& code, const Info& info) {
  ConsoleLine(out, i18n::T("%s -> %s (%d Fehler, %d Warnungen)",
                    {info.FileName, written, info.Summary.Errors, info.Summary.Warnings}));
  // Warnings alone leave the exit code as it is.
  if (info.Summary.Errors > 0) tighten(code, kRunHasErrors);
}

}  // namespace

// analyze has to run before the move: afterwards the document is reachable only through a pointer
// to const.
Result<entry> loadForCLI(const std::string& path) {
  auto doc = parse::File(path);
  if (!doc) return Fail(friendlyOpenError(path, doc.error()));
  analyze(*doc);
  entry e;
  e.path = path;
  e.doc = std::make_shared<const model::Document>(std::move(*doc));
  return e;
}

int RunPDF(Core& c, std::stop_token stop, const Request& req, std::ostream& out) {
  if (req.Files.empty()) {
    UsageLine(out);
    return kRunFailed;
  }
  int code = kRunOK;
  for (const std::string& path : req.Files) {
    auto info = c.Open(path);
    if (!info) {
      failLine(out, info.error().Message());
      code = kRunFailed;
      continue;
    }
    Result<std::string> written;
    if (!req.Out.empty()) {
      std::string target = req.Out;
      // Out is looked at again for each file. If it names a file and two sources are given, the
      // first PDF creates it and the second source finds it taken, which ends the run with 1.
      if (isDir(req.Out)) {
        auto free = UniquePath(req.Out + "/" + info->PDFName);
        if (!free) {
          failLine(out, free.error().Message());
          code = kRunFailed;
          // The continue skips the Close at the end of the loop, so this path closes the document
          // itself.
          c.Close(info->ID);
          continue;
        }
        target = std::move(*free);
      } else if (taken(req.Out)) {
        refusalLine(out, req.Out);
        return kRunFailed;
      }
      // No-replace: a file made at the target meanwhile stays; the PDF takes the next free name.
      written = c.ExportPDF(stop, info->ID, target, true);
    } else {
      written = c.ExportAuto(stop, info->ID);
    }
    if (!written) {
      failLine(out, info->FileName + ": " + written.error().Message());
      code = kRunFailed;
    } else {
      report(out, *written, code, *info);
    }
    c.Close(info->ID);
  }
  return code;
}

// Text lines go out file by file, while JSON records are collected and written once at the end, so
// that the output is a single array. The Core is not used.
int RunCheck(Core&, const Request& req, std::ostream& out) {
  if (req.Files.empty()) {
    UsageLine(out);
    return kRunFailed;
  }
  const i18n::Lang& l = i18n::UI();
  int code = kRunOK;
  auto all = nlohmann::ordered_json::array();
  for (const std::string& path : req.Files) {
    auto e = loadForCLI(path);
    if (!e) {
      code = kRunFailed;
      const std::string msg = e.error().Message();
      if (req.JSON) {
        all.push_back(checkRecord(path, nullptr, msg, 0, 0));
      } else {
        ConsoleLine(out, l.T("%s: nicht lesbar – %s", {path, msg}));
      }
      continue;
    }
    const model::Document& doc = *e->doc;
    int errors = 0, warnings = 0;
    for (const model::Finding& f : doc.Findings) {
      // The comparison yields 0 or 1, so findings of any other severity add to neither count.
      errors += f.Severity == model::Severity::Error;
      warnings += f.Severity == model::Severity::Warning;
    }
    if (errors > 0) tighten(code, kRunHasErrors);
    if (req.JSON) {
      all.push_back(checkRecord(path, &doc, {}, errors, warnings));
      continue;
    }
    const std::string kind = l.S(model::Title(doc.Kind));
    // Only errors and warnings decide this; a document whose findings are all of another severity
    // is reported as in order and they are not listed.
    if (errors == 0 && warnings == 0) {
      ConsoleLine(out, l.T("%s: in Ordnung (%s %s, %s)", {path, kind, doc.Number, doc.Standard}));
    } else {
      ConsoleLine(out, l.T("%s: %d Fehler, %d Warnungen (%s %s, %s)", {path, errors, warnings, kind, doc.Number, doc.Standard}));
      for (const model::Finding& f : doc.Findings) {
        ConsoleLine(out, i18n::Sprintf("  %-8s %-14s %s", {l.S(model::String(f.Severity)), f.Rule, f.Message}));
      }
    }
    // Printed for documents in order too, and without effect on the exit code, since the skipped
    // comparison is not counted as a finding.
    if (unreadPDF(doc)) ConsoleLine(out, "  " + doc.PDFCheck->Note);
  }
  if (req.JSON) {
    // Invalid UTF-8 (a file name) becomes U+FFFD here, so the dump never throws.
    out << terminalSafeJSON(all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) << '\n';
  }
  out.flush();
  return code;
}

// Loads all files before writing anything, because a single output file needs every record at
// once. Errors found in a document do not change the exit code here, only failures do.
int RunExport(Core&, const Request& req, std::ostream& out) {
  if (req.Files.empty()) {
    UsageLine(out);
    return kRunFailed;
  }
  if (!knownFormat(req.Format)) {
    ConsoleLine(out, i18n::T("Fehler: unbekanntes Format %q (json, csv oder ods)", {req.Format}));
    return kRunFailed;
  }
  int code = kRunOK;
  std::vector<export_::Beleg> recs;
  for (const std::string& path : req.Files) {
    auto e = loadForCLI(path);
    if (!e) {
      failLine(out, e.error().Message());
      code = kRunFailed;
      continue;
    }
    recs.push_back(export_::Build(*e->doc));
    // Holds the path as given on the command line; the folder and name of the output are derived
    // from it below.
    recs.back().Datei = path;
  }
  // With at least one file given, no records means that each one failed, so code is already
  // kRunFailed.
  if (recs.empty()) return code;
  const bool intoFolder = !req.Out.empty() && isDir(req.Out);
  if (!req.Out.empty() && !intoFolder) {
    if (!writeRecords(out, req.Out, true, req.Format, recs)) code = kRunFailed;
    return code;
  }
  for (const export_::Beleg& rec : recs) {
    const std::string folder = intoFolder ? req.Out : FolderOf(rec.Datei);
    // The stem "a" of "a.xml" and the format "csv" give "a.csv". Only this name is sanitised, not
    // the folder in front of it.
    const std::string target = folder + "/" + SanitizeTitle(stemOf(rec.Datei) + "." + req.Format, req.Format);
    // Not explicit, so two sources with the same stem in one folder get separate files instead of
    // the second being refused.
    if (!writeRecords(out, target, false, req.Format, {rec})) code = kRunFailed;
  }
  return code;
}

int RunAnon(Core&, const Request& req, std::ostream& out) {
  if (req.Files.empty()) {
    UsageLine(out);
    return kRunFailed;
  }
  int code = kRunOK;
  const bool intoFolder = !req.Out.empty() && isDir(req.Out);
  for (const std::string& path : req.Files) {
    auto e = loadForCLI(path);
    if (!e) {
      failLine(out, e.error().Message());
      code = kRunFailed;
      continue;
    }
    auto a = anonEntry(*e);
    if (!a) {
      failLine(out, path + ": " + a.error().Message());
      code = kRunFailed;
      continue;
    }
    // The default is beside the source. A folder in Out replaces it, and a file name in Out counts
    // only for a single source; with several, the copies stay beside their sources.
    std::string target = FolderOf(path) + "/" + a->Name;
    if (intoFolder) {
      target = req.Out + "/" + a->Name;
    } else if (!req.Out.empty() && req.Files.size() == 1) {
      target = req.Out;
    }
    // Even a file named in Out goes through WriteUnique: if it exists it stays, and the copy is
    // written under another name, which the result line shows.
    auto written = WriteUnique(target, a->Data, ".blv-*.xml", kOutputMode);
    if (!written) {
      failLine(out, friendlySaveError(target, written.error()).Message());
      code = kRunFailed;
      continue;
    }
    ConsoleLine(out, i18n::T("%s -> %s (%d Angaben ersetzt; Beträge und Belegnummern bleiben erhalten)",
                      {path, *written, a->Replaced}));
  }
  return code;
}

// Shared by the command line and AnonXML, so both propose the same name: "Beleg 1.xml" gives
// "Beleg 1-anonymisiert.xml" in German.
Result<AnonFile> anonEntry(const entry& e) {
  if (e.doc->SourceXML.empty()) return Fail(i18n::MakeError("keine XML-Daten vorhanden"));
  auto a = anon::XML(e.doc->SourceXML);
  if (!a) return Fail(a.error());
  const std::string name = i18n::T("%s-anonymisiert.xml", {stemOf(e.path)});
  return AnonFile{std::move(a->Data), SanitizeTitle(name, name), a->Replaced};
}

Result<AnonFile> AnonXML(Core& c, std::stop_token stop, const Ref& ref) {
  auto e = c.resolve(stop, ref.DocID, ref.RegID);
  if (!e) return Fail(e.error());
  return anonEntry(*e);
}

Result<std::string> ExportData(Core& c, std::stop_token stop, const std::vector<Ref>& refs, std::string_view format) {
  if (!knownFormat(format)) return Fail(i18n::Errorf("unbekanntes Exportformat %q", {format}));
  std::vector<export_::Beleg> recs;
  std::string reasons;
  for (const Ref& r : refs) {
    auto e = c.resolve(stop, r.DocID, r.RegID);
    if (!e) {
      // Each reason brings its own leading "; ", so the list can be appended directly to the
      // headline below. The reasons are dropped as soon as one reference resolves.
      reasons += "; " + e.error().Message();
      continue;
    }
    recs.push_back(export_::Build(*e->doc));
    recs.back().Datei = e->path;
  }
  if (recs.empty()) return Fail(Error(i18n::T("keiner der Belege ist verfügbar") + reasons));
  return encode(format, recs);
}

// A single reference that does not resolve is no error here; it falls through to the dated name,
// as do none or several.
std::string ExportName(Core& c, std::stop_token stop, const std::vector<Ref>& refs, std::string_view format) {
  const render::ZonedTime now = c.Now();
  if (refs.size() == 1) {
    if (auto e = c.resolve(stop, refs[0].DocID, refs[0].RegID)) {
      std::string name = TargetFor(*e->doc, e->path, now, c.Settings->Get()).second;
      // Cuts the extension with its dot, so the dot is added again with the format: "x.pdf"
      // becomes "x.ods".
      name.resize(name.size() - Extension(name).size());
      return name + "." + std::string(format);
    }
  }
  // The offset is added before rounding down to the day, so the date is the local one: 23:30 on 31
  // January with an offset of 3600 seconds gives 1 February.
  const auto day = std::chrono::floor<std::chrono::days>(now.Time + std::chrono::seconds(now.Offset));
  const std::chrono::year_month_day ymd{day};
  const std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return i18n::T("Belegdaten %s.%s", {date, format});
}

}  // namespace blv::app
