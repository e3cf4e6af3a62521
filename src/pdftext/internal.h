// Pieces of the page-text extraction shared by the library, its worker program and the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace blv::pdftext::internal {

// Pages read at most.
constexpr int kMaxPages = 30;
// Text kept at most; pages past it are left out whole.
constexpr std::size_t kTextMax = 16u << 20;
// Page content decoded at most (content streams, forms as often as they are drawn, and the Type 1
// font files their fonts load); a PDF that needs more is not read. Lexing this much costs about
// a third of kWorkMax.
constexpr uint64_t kContentMax = 32u << 20;
// CPU time the reading of one PDF may take, counted on the reading thread and checked where
// poppler does the work (between pages, before each form, transparency group, soft mask and
// annotation, and while it reads content and text); a PDF that needs more is not read. The
// heaviest sound PDFs known take a tenth of it, and 30 pages of 400 dense text lines a fifth.
constexpr std::chrono::milliseconds kWorkMax{1000};

// The worker reads requests on standard input until it ends and answers each on standard output.
// A request: the PDF's size, the address-space limit in bytes and the CPU time limit in
// milliseconds for this PDF (each 8 bytes, little-endian; a zero limit is none), then the PDF. An
// answer: one status byte, the text's size (8 bytes, little-endian), then the text.
constexpr std::size_t kRequestHead = 24;
constexpr std::size_t kAnswerHead = 9;

// Statuses of an answer.
enum WorkerStatus : int {
  kTextRead = 0,    // the text of the pages
  kOpenFailed = 3,  // the extractor's message
  kNoPages = 4,
  kAborted = 5,  // an exception escaped the extractor; its text
  kContentLimit = 6,  // the pages need more decoded content than allowed; why
  kWorkLimit = 7,  // the pages need more CPU time than allowed; why
};

// After these answers the worker ends: the reading was left in the middle of poppler's work.
constexpr bool EndsWorker(int status) { return status == kContentLimit || status == kWorkLimit; }

inline void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The number in the first 8 bytes of in (which must hold them).
inline uint64_t GetU64(std::string_view in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

struct PageText {
  int exit = 0;
  std::string out;
};

// The extraction itself (in the worker): open, count, and collect the pages' text, stopping with
// kContentLimit once the pages need more than maxContent bytes of decoded content and with
// kWorkLimit once the reading has taken more than maxWork of CPU time. Such a stop may leave
// poppler's objects of that PDF unfreed, so the process ends soon after it (EndsWorker).
PageText ReadPages(std::string_view pdf, int maxPages, std::size_t maxBytes, uint64_t maxContent,
                   std::chrono::nanoseconds maxWork);

// Limits of the worker for a PDF of size bytes: a time no sound 30-page PDF needs and memory
// for the PDF itself plus a generous working set.
platform::Limits LimitsFor(std::size_t size);

// Workers started with the same argv, each fed one PDF after another. A caller takes an idle one
// or starts a new one; after a sound answer the worker waits for the next caller, after a crash,
// a time-out or too much output it is gone and the next caller starts another.
class Workers {
 public:
  explicit Workers(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  // The text of pdf (see Extract) through a worker under limits.
  Result<std::string> Extract(std::string_view pdf, const platform::Limits& limits);
  // The process ids of the idle workers.
  std::vector<int> Idle() const;
  // Ends the workers and waits for them: idle ones at once, busy ones are killed and waited for
  // (at most a few seconds) by the callers they serve. Afterwards no worker is kept idle.
  void End();

 private:
  std::vector<std::string> argv_;
  mutable std::mutex mu_;  // guards idle_, busy_ and ended_
  std::condition_variable done_;  // a busy worker was ended
  std::vector<std::unique_ptr<platform::Child>> idle_;
  std::set<int> busy_;
  bool ended_ = false;
};

// Idle workers kept at most; more concurrent callers start more, which end after their answer.
constexpr std::size_t kIdleMax = 4;
// A worker that read a PDF larger than this ends after its answer, so that the memory it took
// goes back at once.
constexpr std::size_t kKeepAfterMax = 64u << 20;

// Extract through a worker started with argv for this PDF alone.
Result<std::string> ExtractWith(const std::vector<std::string>& argv, std::string_view pdf,
                                const platform::Limits& limits);

// The worker program: beside the running program, else where the build put it.
const std::string& WorkerPath();

}  // namespace blv::pdftext::internal
