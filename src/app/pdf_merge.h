// The PDF library's work on finished PDFs: reading a PDF from memory, appending the pages of
// several PDFs and embedding files. Library exceptions end here as errors; the library's warnings
// are never printed; streams are copied without decoding them.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "render/options.h"

namespace blv::app {

// One file to embed into a PDF.
struct embedFile {
  std::string name;
  std::string desc;
  std::string data;
};

// True when the library reads data (with recovery) and finds at least one page.
bool readablePDF(std::string_view data);

// The pages of all inputs in order (at least one input): the other inputs' pages appended to the
// first, whose document information, language and links stay. One input comes back unchanged.
// The output's version is the highest of the inputs'.
Result<std::string> mergePDFs(std::stop_token stop, const std::vector<std::string_view>& pdfs);

// pdf with files added to its embedded files (a name tree, no collection), each under a name
// unique among this call's names ignoring case ("%s (%d)%s" from 2), with its description and
// the modification time mod. No files: pdf unchanged.
Result<std::string> embedFiles(std::stop_token stop, std::string_view pdf, const std::vector<embedFile>& files,
                               const render::ZonedTime& mod);

namespace internal {

// The merge that finishPDF calls; tests put in a failing one. Returns the previous one; nullptr
// restores mergePDFs.
using MergeFunc = Result<std::string> (*)(std::stop_token, const std::vector<std::string_view>&);
MergeFunc SetMerge(MergeFunc f);

}  // namespace internal

}  // namespace blv::app
