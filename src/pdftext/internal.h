// Pieces of the page-text extraction shared by the library, its worker program and the tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace blv::pdftext::internal {

// Pages read at most.
constexpr int kMaxPages = 30;
// Text kept at most; pages past it are left out whole.
constexpr std::size_t kTextMax = 16u << 20;

// Exit codes of the worker besides 0 (the text follows on standard output).
enum WorkerExit : int {
  kOpenFailed = 3,  // standard output: the extractor's message
  kNoPages = 4,
  kAborted = 5,  // an exception escaped the extractor; standard output: its text
};

struct PageText {
  int exit = 0;
  std::string out;
};

// The extraction itself (in the worker): open, count, and collect the pages' text.
PageText ReadPages(std::string_view pdf, int maxPages, std::size_t maxBytes);

// Limits of the worker for a PDF of size bytes: a time no sound 30-page PDF needs and memory
// for the PDF itself plus a generous working set.
platform::Limits LimitsFor(std::size_t size);

// Extract through the worker started with argv (the PDF on its standard input).
Result<std::string> ExtractWith(const std::vector<std::string>& argv, std::string_view pdf,
                                const platform::Limits& limits);

// The worker program: beside the running program, else where the build put it.
const std::string& WorkerPath();

}  // namespace blv::pdftext::internal
