// blv-pdftext: reads a PDF on standard input and writes the text of its first pages to standard
// output; the exit code tells an open failure, a PDF without pages or an escaped exception.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include "pdftext/internal.h"

namespace {

bool writeAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace blv::pdftext::internal;
  std::string pdf;
  // The size of the input, when given, spares the growth of the buffer.
  if (argc > 1) pdf.reserve(std::strtoull(argv[1], nullptr, 10) & ((1ULL << 31) - 1));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 2;
    if (n == 0) break;
    pdf.append(buf, static_cast<std::size_t>(n));
  }
  try {
    PageText r = ReadPages(pdf, kMaxPages, kTextMax);
    if (!writeAll(r.out)) return 2;
    return r.exit;
  } catch (const std::exception& e) {
    writeAll(e.what());
  } catch (...) {
    writeAll("unknown exception");
  }
  return kAborted;
}
