// The process-wide text logger and the log file of the window modes, rotated to one ".1"
// predecessor when it would grow past 1 MiB. Log messages are German and never translated.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::applog {

// A replaceable output of the process-wide logger; each entry arrives as one Write.
class Output {
 public:
  virtual ~Output() = default;
  // Writes the bytes; the count written, or the error (which the logger drops).
  virtual Result<std::size_t> Write(std::string_view bytes) = 0;
};

// Makes out the logger's output; nullptr restores standard error.
void SetOutput(std::shared_ptr<Output> out);

// Logs one entry: "YYYY/MM/DD HH:MM:SS " in local time, the message and a final newline when
// it has none. Entries are serialised; output errors are dropped.
void Print(std::string_view message);

template <typename... A>
void Printf(fmt::format_string<A...> format, A&&... args) {
  Print(fmt::format(format, std::forward<A>(args)...));
}

// Size at which the log file is rotated.
inline constexpr int64_t kMaxSize = 1048576;

// The log file: appends entries and rotates before an entry that would take the file past
// kMaxSize. Once a reopening after a rotation fails it drops every entry silently.
class Writer : public Output {
 public:
  // A writer for path with the file opened (created 0600 when missing, appended to).
  static Result<std::shared_ptr<Writer>> Open(std::string path);

  explicit Writer(std::string path) : path_(std::move(path)) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() override;

  // Writes bytes after a rotation when needed; without an open file reports success and drops
  // the bytes.
  Result<std::size_t> Write(std::string_view bytes) override;
  // Closes the file; the close error, or nothing when no file is open.
  Result<void> Close();

 private:
  Result<void> openLocked();

  const std::string path_;
  std::mutex mu_;  // guards fd_ and size_
  int fd_ = -1;
  int64_t size_ = 0;  // bytes in the current file: size when opened plus every byte written
};

// Opens the log file at path, makes it the logger's output and logs
// "Start Belvaro <version> (<local time in RFC 3339>)". On failure returns the open error and
// changes nothing.
Result<std::shared_ptr<Writer>> Setup(const std::string& path, std::string_view version);

namespace internal {
// t as local RFC 3339 to the second with the zone offset, such as 2026-11-08T09:15:00+01:00.
std::string LocalRFC3339(std::time_t t);
}  // namespace internal

}  // namespace blv::applog
