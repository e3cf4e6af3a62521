// The window-less runs of the command line (pdf, check, export, anon), which write one line per
// result to a console writer and return the process's exit code, and the data export and
// anonymised copy that the page saves through a dialog.
#pragma once

#include <functional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "app/core.h"
#include "base/error.h"

namespace blv::app {

// Exit codes of the window-less runs. Failed always wins over HasErrors.
inline constexpr int kRunOK = 0;
inline constexpr int kRunFailed = 1;
inline constexpr int kRunHasErrors = 2;

// Writes one console line of a window-less run and flushes it: text with every character that
// steers a terminal shown as U+FFFD (ReplaceControls), so that no file name or document value can
// move the cursor, set the terminal's title, reorder the line or forge another one.
void ConsoleLine(std::ostream& out, std::string_view text);
// Writes the usage text (several lines of the program's own) and a line end, and flushes it.
void UsageLine(std::ostream& out);

// Saves each file as PDF: opened and recorded like a document opened in the window, written to
// the automatic target, or into the folder Out, or to the file Out (never replacing anything; an
// existing Out ends the run with 1). 2 when a document has errors.
int RunPDF(Core& c, std::stop_token stop, const Request& req, std::ostream& out);
// Checks each file and lists its findings, as text or (req.JSON) as one JSON array. Reads nothing
// from and writes nothing to the register. 2 when a document has errors.
int RunCheck(Core& c, const Request& req, std::ostream& out);
// Writes the data-export records of the files in req.Format: one file per source beside it (or in
// the folder Out) under a free name, or all records into the new file Out.
int RunExport(Core& c, const Request& req, std::ostream& out);
// Writes an anonymised copy of each file's invoice XML under a free name beside it, in the folder
// Out, or at Out for a single file.
int RunAnon(Core& c, const Request& req, std::ostream& out);

// A document read and checked for a window-less run: path and document only (no register, no
// fingerprint, no id). A read failure comes back as friendlyOpenError.
Result<entry> loadForCLI(const std::string& path);

// An anonymised copy and its proposed file name.
struct AnonFile {
  std::string Data;
  std::string Name;  // "<source stem>-anonymisiert.xml", translated
  int Replaced = 0;
};

// The anonymised copy of the entry's invoice XML; "keine XML-Daten vorhanden" without one, else
// the anonymiser's error.
Result<AnonFile> anonEntry(const entry& e);
// anonEntry of the referenced document (open, or a register row's file).
Result<AnonFile> AnonXML(Core& c, std::stop_token stop, const Ref& ref);

// The data-export bytes of the referenced documents in format ("json", "csv" or "ods"); the
// references that fail are left out. Fails for another format, or when none resolves, with
// "keiner der Belege ist verfügbar" and the reasons joined by "; ".
Result<std::string> ExportData(Core& c, std::stop_token stop, const std::vector<Ref>& refs, std::string_view format);
// The proposed file name of that export: the automatic PDF name of a single document with the
// format as extension, else "Belegdaten <YYYY-MM-DD>.<format>".
std::string ExportName(Core& c, std::stop_token stop, const std::vector<Ref>& refs, std::string_view format);

namespace internal {
// Called with the target right before a run writes an explicit output file (tests make a file
// there to show that it stays untouched). Empty by default; set only by tests.
void SetBeforeExplicitWrite(std::function<void(const std::string&)> hook);
}  // namespace internal

}  // namespace blv::app
