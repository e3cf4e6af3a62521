// The embedded files of a PDF, read through the PDF library. Kept to C++17 (no project headers):
// the library's headers do not compile with clang in later modes, and the fuzz build uses clang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace blv::parse::pdffiles {

struct File {
  std::string filename;
  std::string description;
  std::string data;
};

struct Files {
  // The library's message when it cannot read the PDF at all; empty otherwise.
  std::string error;
  // The readable embedded files in the library's order.
  std::vector<File> files;
  // Index of the file chosen by its name as the invoice, or -1.
  int invoice = -1;
};

// Reads the embedded files of pdf (relaxed: damaged files are repaired where the library can).
// Each file's content is cut at fileMax bytes; a file that cannot be read is passed over. The first
// file whose name isInvoiceName accepts is the invoice. Every content taken counts toward sumMax,
// also that of a file passed over; once the sum is reached, further files are passed over except
// the invoice, and a file that would pass the sum is passed over as well. A stream that several
// files share is decoded once. description names the PDF in the library's messages.
Files Read(std::string_view pdf, const std::string& description, bool (*isInvoiceName)(std::string_view),
           std::size_t fileMax, std::uint64_t sumMax);

}  // namespace blv::parse::pdffiles
