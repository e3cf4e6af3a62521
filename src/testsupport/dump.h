// The blv-dump developer tool: reads one document and prints it as canonical JSON.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "base/error.h"

namespace blv::testsupport {

// What blv-dump was asked to do. Further modes come as further fields and option rows.
struct DumpArgs {
  std::string file;
  // UI language of the findings and errors; never taken from the environment.
  std::string lang = "de";
  // Runs the business-rule checks and then the PDF-copy check after reading, so their findings
  // (and the PDF check record of a document read from a PDF) are printed too.
  bool check = false;
  // Prints the document's view model (in the language of "--lang") instead of the document.
  bool view = false;
  // Prints the document page (HTML, in the language of "--lang") instead of the document.
  bool html = false;
  // Prints the document's side-panel summary (in the language of "--lang") instead of the document.
  bool summary = false;
  // Writes the document's built-in PDF to `out` instead of printing JSON.
  bool pdf = false;
  std::string out;
};

// Reads the arguments after the program name: one file and the options "--lang CODE" (also
// "--lang=CODE"), "--check", "--view", "--html" and "--summary"; with "--pdf" a second file, the PDF to write. Fails with
// a usage text for an unknown option, a missing value, an unsupported language, a value given to a
// flag, no file, more than one (two with "--pdf") or no output file for "--pdf".
Result<DumpArgs> ParseDumpArgs(std::span<const std::string> args);

// Runs blv-dump: prints the document's JSON (or its page) to out (or writes its PDF) and returns 0; prints the
// error text to err and returns 1 when the file cannot be read or the page or PDF not made, 2 for bad
// arguments.
int RunDump(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace blv::testsupport
