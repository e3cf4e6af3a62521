// The command line of belvaro: mode word, files, output target or printer, export format and the
// check's JSON switch; and the usage text printed for help and for a run without files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace blv::app {

// What a start asks for.
enum class Mode : int {
  Show = 0,     // open the files in the window
  Print = 1,    // open the files in the window and open the print dialog
  PDF = 2,      // save each file as PDF without window
  Version = 3,  // print the version
  Help = 4,     // print the usage text
  Check = 5,    // check the files and print the findings
  Export = 6,   // export header and line data
  Anon = 7,     // write anonymised XML copies
  PrintTo = 8,  // print without dialog
};

// A parsed command line.
struct Request {
  app::Mode Mode = app::Mode::Show;
  // Input files as absolute, cleaned paths in argument order; wildcard patterns expanded (one that
  // matches nothing or is malformed stays as written, made absolute).
  std::vector<std::string> Files;
  // pdf, export, anon: the output file or folder; printto: the printer name; empty when not given.
  std::string Out;
  // export: the format as given, lower-cased ("json" when none was given); empty in other modes.
  std::string Format;
  // check: print the results as JSON.
  bool JSON = false;
};

// Parses the arguments after the program's name. Relative paths are read against workDir, or
// against the process's current folder when workDir is empty. Never fails: missing files,
// malformed patterns and unknown options pass through to the run (options beginning with "--"
// vanish).
Request ParseArgs(const std::vector<std::string>& args, std::string_view workDir = {});

// The usage text in the user-interface language, without a line break at its end.
std::string Usage();

}  // namespace blv::app
