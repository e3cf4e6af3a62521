// Direct printing without a dialog: documents grouped by the printer of their kind, one print job
// per printer, the action "druck" logged for every document printed.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/references.h"
#include "app/runs.h"
#include "directprint/directprint.h"
#include "i18n/i18n.h"
#include "pdfexport/pdfexport.h"
#include "register/register.h"
#include "render/options.h"

namespace blv::app {

// Splits the entries into one group per printer and hands each to printJob. The first failing
// group ends the run; Printed then counts the documents of the groups before it.
PrintResult Core::printEntriesTo(std::stop_token stop, const std::vector<entry>& entries, const std::string& title,
                                 int copies, const std::string& printer) {
  PrintResult out;
  if (entries.empty()) {
    out.Err = i18n::MakeError("nichts zu drucken");
    return out;
  }
  // Read once, so that all groups of this call use the same printers and copy count.
  const settings::Settings s = Settings->Get();
  const int effective = copies > 0 ? copies : static_cast<int>(s.Copies);
  // The map sorts by printer name, so order remembers who came first: with "Buero" before
  // "Angebote" in the entries, "Buero" prints first.
  std::vector<std::string> order;
  std::map<std::string, std::vector<entry>> groups;
  for (const entry& e : entries) {
    // A given printer overrides the printers by kind and puts everything into one group. An empty
    // name is a group too, the default printer.
    std::string p = printer.empty() ? s.PrinterFor(render::StampKey(e.doc->Kind)) : printer;
    auto [it, added] = groups.try_emplace(p);
    if (added) order.push_back(p);
    it->second.push_back(e);
  }
  for (const std::string& p : order) {
    PrintResult job = printJob(stop, groups.at(p), title, effective, p);
    // Added before the error check; a failed job reports 0, so the sum stays right.
    out.Printed += job.Printed;
    if (job.Err) {
      out.Err = std::move(job.Err);
      break;
    }
  }
  return out;
}

// Makes the pages of all documents before anything goes to the printer, so one document that
// cannot be rendered leaves its whole group unprinted and unlogged.
PrintResult Core::printJob(std::stop_token stop, const std::vector<entry>& entries, const std::string& title,
                           int copies, const std::string& printer) {
  PrintResult out;
  std::vector<render::Job> jobs;
  jobs.reserve(entries.size());
  for (const entry& e : entries) {
    auto pages = pdfexport::Pages(*e.doc, optionsFor(e));
    if (!pages) {
      const std::string t = app::title(e);
      out.Err = Error(t + ": " + pages.error().Message(), pages.error());
      return out;
    }
    jobs.push_back(std::move(*pages));
  }
  // A single document is named by its own title; the caller's title appears only from two
  // documents on.
  const std::string name = entries.size() == 1
                               ? app::title(entries.front())
                               : i18n::T("Belvaro – %s (%d Belege)", {title, static_cast<int64_t>(entries.size())});
  // An empty Printer falls back to the direct print function. The const reference keeps the
  // temporary of this expression alive until the method ends.
  const PrintFunc& print = Printer ? Printer : PrintFunc(directprint::Print);
  if (auto r = print(jobs, printer, copies, name); !r) {
    out.Err = r.error();
    return out;
  }
  register_::Action a;
  a.Kind = "druck";
  // Kept in German whatever the UI language is, so the log reads the same after a language change.
  // The print function itself still gets the empty name.
  a.Target = printer.empty() ? "Standarddrucker" : printer;
  if (copies > 1) a.Detail = std::to_string(copies) + " Exemplare";
  a.OK = true;
  // Reached only after the print function reported success, so a failed job leaves no "druck"
  // action.
  for (const entry& e : entries) logAction(stop, e.fp, a);
  out.Printed = static_cast<int64_t>(entries.size());
  return out;
}

// References that do not resolve are collected in Errors and do not stop the rest. Err is set only
// when none resolves or the printing itself fails.
PrintRefsResult Core::PrintRefs(std::stop_token stop, const std::vector<Ref>& refs) {
  PrintRefsResult out;
  std::vector<entry> entries;
  for (const Ref& r : refs) {
    auto e = resolve(stop, r.DocID, r.RegID);
    if (!e) {
      out.Errors.push_back(e.error().Message());
      continue;
    }
    entries.push_back(std::move(*e));
  }
  if (!entries.empty()) {
    // 0 copies and an empty printer leave both to the settings.
    PrintResult p = printEntriesTo(stop, entries, i18n::T("Auswahl"), 0, "");
    out.Printed = p.Printed;
    out.Err = std::move(p.Err);
    return out;
  }
  std::string text = i18n::T("keiner der Belege ist verfügbar");
  for (const std::string& e : out.Errors) text += "; " + e;
  out.Err = Error(text);
  return out;
}

int Core::RunPrintTo(std::stop_token stop, const Request& req, std::ostream& out) {
  if (req.Files.empty()) {
    UsageLine(out);
    return 1;
  }
  bool failed = false;
  std::vector<entry> entries;
  for (const std::string& f : req.Files) {
    auto [e, item] = batchEntry(stop, f, false);
    // An entry counts only when it exists and its item carries no error.
    if (!e || !item.Error.empty()) {
      ConsoleLine(out, i18n::T("Fehler:") + " " + f + ": " + item.Error);
      failed = true;
      continue;
    }
    entries.push_back(std::move(*e));
  }
  // The reason for each file is already written, so no print is tried and no second message
  // follows.
  if (entries.empty()) return 1;
  PrintResult p = printEntriesTo(stop, entries, i18n::T("Druck"), 0, req.Out);
  if (p.Err) {
    ConsoleLine(out, i18n::T("Fehler beim Drucken:") + " " + p.Err->Message());
    return 1;
  }
  ConsoleLine(out, i18n::UI().Plural(p.Printed, "%d Beleg gedruckt", "%d Belege gedruckt"));
  // One unreadable file makes the exit code 1 even though the others were printed.
  return failed ? 1 : 0;
}

}  // namespace blv::app
