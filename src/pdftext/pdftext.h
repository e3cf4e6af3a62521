// Plain text of the first pages of a PDF.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::pdftext {

// The text of the first 30 pages, each page's text followed by "\n"; pages without text object
// are skipped. Fails with the text extractor's own error when it cannot open the PDF, with
// "PDF ohne Seiten" for a PDF without pages, and with "PDF-Text nicht lesbar: %v" when the
// extractor ends abnormally. It runs in a worker process kept for the next PDF, so that a crash,
// a time-out or the memory limit ends only that process (the next call starts another). The text
// is empty on every error. A PDF whose first pages need more than 32 MiB of decoded content
// (content streams, form XObjects as often as they are drawn and the Type 1 font files they load)
// is not read: "PDF-Text nicht
// lesbar: %v" too, as is a PDF whose reading takes more CPU time than a sound one ever needs.
Result<std::string> Extract(std::string_view pdf);

// Ends the workers of Extract and waits for them; Extract fails afterwards with "Die
// PDF-Textauslese ist beendet". Runs by itself when the process exits through exit(); a program
// that ends with _exit calls it first.
void EndWorkers();

}  // namespace blv::pdftext
