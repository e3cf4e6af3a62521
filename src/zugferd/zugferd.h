// The PDF/A-3b invoice: a rendered invoice PDF with its CII XML embedded as "xrechnung.xml", further
// files beside it, an sRGB output intent and matching document information and XMP metadata.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::zugferd {

// A further file to embed.
struct File {
  // File name inside the PDF.
  std::string Name;
  // Media type; empty embeds it as "application/octet-stream".
  std::string Mime;
  // Description; may be empty.
  std::string Desc;
  std::string Data;
};

struct MakeOptions {
  // Embedded after the XML, in this order.
  std::vector<File> Files;
  std::string Title;
  std::string Author;
  std::string Subject;
  std::string Creator;
  // The date of every date entry; the zero time point (the epoch) means now.
  std::chrono::system_clock::time_point Date{};
};

// The error for an encrypted input PDF; its text is German in every UI language. Test with Is.
const Error& ErrEncrypted();

// The PDF/A-3b bytes of pdf with cii embedded as the invoice's alternative representation and
// opt's files as supplements. The stop token stands for the caller's context; the work is short
// and does not look at it. Fails with the PDF library's error for a PDF it cannot read or write
// and with ErrEncrypted for an encrypted one; never gives partial output.
Result<std::string> Make(std::stop_token stop, std::string_view pdf, std::string_view cii, const MakeOptions& opt);

}  // namespace blv::zugferd
