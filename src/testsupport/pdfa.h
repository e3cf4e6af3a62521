// Checks of written PDF/A-3b files: the structure read back with qpdf and the poppler tools, and
// PDFBox preflight as a second opinion.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::testsupport {

// What is wrong with the PDF/A-3b file at path, one line per problem; empty when nothing is. Reads
// the bytes (header, end of file, each stream's /Length and the end of line before endstream),
// every object through qpdf (encryption, /ID, sizes of strings, names and integers, stream filters,
// the one sRGB output intent, colour spaces, graphics states, XObjects, fonts, annotations,
// actions, metadata, embedded files and /AF) and runs `qpdf --check`, `pdffonts`, `pdfdetach
// -list`, `pdfinfo -meta` and `xmllint`. With cii, the invoice read from the file by the document
// reader must be the invoice read from cii, and its embedded "xrechnung.xml" must hold cii.
std::vector<std::string> PDFA3bProblems(const std::string& path, std::string_view cii = {});

// The class path of PDFBox preflight from the Debian packages; empty when preflight.jar is absent.
std::string PreflightClassPath();

// One finding of preflight: its code ("1.4.7") and its text.
struct PreflightFinding {
  std::string Code;
  std::string Details;
};

// PDFBox's PDF/A-1b preflight of the files in one run: file name -> its findings. Fails when java
// or the packages are missing or the run gives no readable report.
Result<std::map<std::string, std::vector<PreflightFinding>>> Preflight(const std::vector<std::string>& paths);

// The codes that a PDF/A-3b invoice may get from the PDF/A-1b preflight: embedded files (1.4.7,
// 1.2.9), the PDF/A part 3 in the metadata (7.11.2), transparency (2.2.x) and a font subset
// without CIDSet (3.1.11), none of which PDF/A-3 forbids (CIDSet is optional there).
bool PreflightCodeAllowed(std::string_view code);

}  // namespace blv::testsupport
