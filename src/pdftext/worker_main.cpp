// blv-pdftext: reads one PDF after another on standard input and answers each with the text of its
// first pages, or with why it has none, on standard output (see internal.h); ends at the end of
// its input. Each request sets this process's own limits of memory and CPU time for its PDF.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <string>

#include "pdftext/internal.h"

namespace {

using namespace blv::pdftext::internal;

bool writeAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads exactly n bytes to out; false at the end of the input or on an error.
bool readExactly(char* out, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::read(STDIN_FILENO, out, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The soft limits for the next PDF: the address space as given, the CPU time as given on top of
// what this process has used so far. Hard limits stay as they are.
void limit(uint64_t memory, uint64_t timeMs) {
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) == 0) {
    r.rlim_cur = memory == 0 || memory > r.rlim_max ? r.rlim_max : memory;
    ::setrlimit(RLIMIT_AS, &r);
  }
  if (::getrlimit(RLIMIT_CPU, &r) == 0) {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const uint64_t used = static_cast<uint64_t>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1;
    const uint64_t want = used + (timeMs + 999) / 1000 + 1;
    r.rlim_cur = timeMs == 0 || want > r.rlim_max ? r.rlim_max : want;
    ::setrlimit(RLIMIT_CPU, &r);
  }
}

bool answer(int status, std::string_view text) {
  std::string head;
  head.push_back(static_cast<char>(status));
  PutU64(head, text.size());
  return writeAll(head) && writeAll(text);
}

}  // namespace

int main() {
  for (;;) {
    std::string head(kRequestHead, '\0');
    if (!readExactly(head.data(), head.size())) return 0;
    const uint64_t size = GetU64(head), memory = GetU64(head.substr(8)), timeMs = GetU64(head.substr(16));
    limit(memory, timeMs);
    PageText r;
    try {
      std::string pdf(size, '\0');
      if (!readExactly(pdf.data(), pdf.size())) return 2;
      r = ReadPages(pdf, kMaxPages, kTextMax, kContentMax, kWorkMax);
    } catch (const std::exception& e) {
      r = {kAborted, e.what()};
    } catch (...) {
      r = {kAborted, "unknown exception"};
    }
    if (!answer(r.exit, r.out)) return 2;
    if (EndsWorker(r.exit)) return 0;
  }
}
