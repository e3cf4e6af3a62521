// The bridge host's side of the mail client's native messaging: length-prefixed JSON requests on
// one descriptor, replies on another; "ping" reports the desktop program and the inbox, "open"
// saves attachments into the inbox folder of the day and starts the desktop program with them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::nativehost {

// Longest request body and longest reply body in bytes.
inline constexpr uint32_t kMaxRequest = 100663296;
inline constexpr std::size_t kMaxReply = 1048576;
// Files per request, decoded bytes per file.
inline constexpr std::size_t kMaxFiles = 25;
inline constexpr std::size_t kMaxFileSize = 41943040;
// A saved name has at most this many characters and, so that " (999)" and ".mail.json" still fit
// the file system's 255 bytes, at most this many bytes.
inline constexpr std::size_t kMaxNameChars = 120;
inline constexpr std::size_t kMaxNameBytes = 239;

struct File {
  std::string Name;
  // Standard Base64 with padding.
  std::string Data;
};

struct Source {
  std::string From;
  std::string Subject;
  std::string Date;
};

struct Request {
  std::string Action;
  std::vector<File> Files;
  // The mail the attachments came from.
  nativehost::Source Source;
};

struct Response {
  bool OK = false;
  std::string Error;
  std::string Version;
  bool App = false;
  std::vector<std::string> Files;
  std::string Inbox;
};

// The reply's JSON text: "ok", "error", "version", "app", "files", "inbox" in this order, empty
// texts and lists left out; text that is not UTF-8 gets replacement characters.
std::string Encode(const Response& r);

// Reads one message from fd. Nothing (and no error) at the end of the input, also when it ends
// inside a length or a body; "Nachricht zu groß (%d Byte)" for a length above kMaxRequest, with
// nothing more read; the system's error for a failed read.
Result<std::optional<std::string>> Read(int fd);

// Writes the reply with its length in front; "Antwort zu groß" and nothing written when its JSON
// exceeds kMaxReply; the system's error for a failed write.
Result<void> Write(int fd, const Response& r);

using AppPathFunc = std::function<std::string()>;
using LaunchFunc = std::function<Result<void>(const std::string& app, const std::vector<std::string>& files)>;

struct Host {
  std::string Version;
  // The inbox folder; files go to its subfolder named after the local day.
  std::string Inbox;
  // The desktop program's path, or "" when it cannot be found.
  AppPathFunc AppPath;
  // Starts the desktop program with the saved files.
  LaunchFunc Launch;
  // The clock of the day folder; the current time when empty.
  std::function<std::chrono::system_clock::time_point()> Now;

  // Answers requests from in on out until in ends. A request that is too long is answered once
  // and ends the loop with its error; a reply that cannot be written ends it with the write error.
  Result<void> Serve(int in, int out) const;

  // The reply to one message; never throws.
  Response Handle(std::string_view message) const;

 private:
  Result<std::vector<std::string>> save(const std::vector<File>& files, const Source& src) const;
};

// A transmitted attachment name made safe as a file name on Linux and on Windows: only its last
// path element; control and Windows-reserved characters become "_", other unprintable characters
// are dropped (invalid UTF-8 stays as U+FFFD); no leading or trailing blanks or dots ("Anhang" when
// nothing is left); Windows device names get a "_" in front; at most kMaxNameChars characters and
// kMaxNameBytes bytes, the extension kept.
std::string SafeName(std::string_view transmitted);

namespace internal {

// Whether the name's extension is ".xml", ".pdf" or ".zip" (any case).
bool allowed(std::string_view name);

// Writes data with mode 0600 under name in folder, else under the first free "stem (n).ext" for
// n = 2 … 999; the path. Nothing existing is replaced or followed (a link at a name counts as
// taken), and a failure leaves no file behind.
Result<std::string> writeUnique(const std::string& folder, const std::string& name, std::string_view data);

}  // namespace internal

}  // namespace blv::nativehost
