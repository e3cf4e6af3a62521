// PDF output through an installed Chromium-based browser that prints the document page headless.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::pdfexport {

// The error when no browser for PDF output is installed. Its text is translated into the UI
// language current when the text is read; it is recognised through any wrapping (Error::Is).
const Error& ErrNoBrowser();

// The browser executable for PDF output: the path in BLV_BROWSER when it names a regular file
// (a folder or a missing file is ignored), else the first of microsoft-edge, google-chrome and
// chromium found on PATH. Fails with ErrNoBrowser.
Result<std::string> FindBrowser();

// Prints the document page html to a PDF at target, replacing a file there. The browser runs in a
// private temporary folder "blv-pdf-*" (removed afterwards) without a shell, in its own process
// group, for at most 90 seconds; a stop request ends it like the time limit. Fails with
// ErrNoBrowser, the file system's error, a time-out, the browser's failure with the last line it
// wrote to standard error, or when no PDF came out; the target is then left as it was.
Result<void> Export(std::stop_token stop, std::string_view html, const std::string& target);

namespace internal {

// The time limit of Export.
inline constexpr std::chrono::milliseconds kTimeLimit{90'000};

// Export with its own time limit.
Result<void> exportWith(std::stop_token stop, std::string_view html, const std::string& target,
                        std::chrono::milliseconds limit);
// The names searched on PATH, most preferred first.
std::vector<std::string> candidates();
// True when path exists and is a regular file (after links).
bool isFile(const std::string& path);
// The file URL of an absolute path, its segments percent-encoded ("/tmp/x y/a.html" gives
// "file:///tmp/x%20y/a.html").
std::string fileURL(const std::string& path);
// Fails when the file cannot be opened or does not begin with "%PDF-".
Result<void> checkPDF(const std::string& path);
// Renames from to to; where that fails (another file system), copies through a ".blv-*.pdf" file
// beside to. The target is left as it was on failure.
Result<void> moveFile(const std::string& from, const std::string& to);
// Deletes folder with everything in it: up to 10 attempts, 200 ms apart. The outcome is not
// reported.
void removeAll(const std::string& folder);
// The last line of text after trimming white space, cut to at most 200 bytes on a character
// boundary.
std::string lastLine(std::string_view text);
// A duration in hours, minutes and seconds with unit letters: "2s", "1m30s", "1h0m0s", "1.5s",
// "500ms", "0s".
std::string durationText(std::chrono::milliseconds d);
// The time-out error of a run with limit: "PDF-Export: Zeitüberschreitung nach %s".
Error timedOut(std::chrono::milliseconds limit);

}  // namespace internal

}  // namespace blv::pdfexport
