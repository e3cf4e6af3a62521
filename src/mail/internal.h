// Pieces of the mail package shared by its files and its tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::mail {

// The From header's mailbox text: "<address>" alone, or the display name (a quoted string when
// it is printable ASCII, else Base64 encoded words) and the address in angle brackets.
std::string headerAddr(std::string_view name, std::string_view address);
// What follows the last "@" of address; "belvaro.invalid" when there is no "@" or nothing after it.
std::string domainOf(std::string_view address);
// The text's words separated by single blanks; leading and trailing white space dropped.
std::string oneLine(std::string_view text);
// Appends the text part: its two header lines, a blank line, the text with CR LF line ends as
// quoted-printable, and a final CR LF.
void writeText(std::string& buf, std::string_view text);
// 24 lower-case hexadecimal digits from the random source.
std::string randomID();

// The Subject header's value: the text unchanged when it is printable ASCII, else Q-encoded words.
std::string encodeSubject(std::string_view subject);
// Quoted-printable of text whose line ends are CR LF.
std::string quotedPrintable(std::string_view text);
// A media-type header value: the type in lower case with one parameter (name=value) written by
// the MIME rules; empty when type is not a plain type/subtype.
std::string mediaType(std::string_view type, std::string_view param, std::string_view value);

namespace testing {

// Replaces the source of random bytes (nullptr restores OpenSSL's RAND_bytes).
void SetRandom(std::function<void(unsigned char*, std::size_t)> source);
// Replaces the clock that gives the Date of a sent message (nullptr restores the system clock).
void SetClock(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace testing

// The clock that gives the Date of a sent message.
std::chrono::system_clock::time_point now();

}  // namespace blv::mail

#include <optional>
#include <vector>

namespace blv::mail {

// What a login mechanism learns of the server.
struct ServerInfo {
  std::string Name;
  bool TLS = false;
  std::vector<std::string> Auth;
};

// A login mechanism as the SMTP client drives it.
class Auth {
 public:
  virtual ~Auth() = default;
  // The mechanism's name and its initial response (none: no response).
  struct Begin {
    std::string Mechanism;
    std::optional<std::string> Response;
  };
  virtual Result<Begin> Start(const ServerInfo& server) = 0;
  // The answer to a challenge (decoded from Base64); more is set while the server expects one.
  virtual Result<std::optional<std::string>> Next(std::string_view challenge, bool more) = 0;
};

// The PLAIN mechanism (RFC 4616).
class plainAuth : public Auth {
 public:
  plainAuth(std::string user, std::string pass) : user(std::move(user)), pass(std::move(pass)) {}
  Result<Begin> Start(const ServerInfo& server) override;
  Result<std::optional<std::string>> Next(std::string_view challenge, bool more) override;

  std::string user, pass;
};

// The LOGIN mechanism: the user name for a challenge asking for the user (or the first one),
// the password for every other.
class loginAuth : public Auth {
 public:
  loginAuth(std::string user, std::string pass) : user(std::move(user)), pass(std::move(pass)) {}
  Result<Begin> Start(const ServerInfo& server) override;
  Result<std::optional<std::string>> Next(std::string_view challenge, bool more) override;

  std::string user, pass;
  int step = 0;
};

// True for "localhost" and loopback addresses: the hosts a login may be sent to unencrypted.
bool isLocalHost(std::string_view host);

namespace testing {

// Replaces the connect of SendSMTP: gets the address it would dial and returns a connected socket.
// nullptr restores the real connect.
void SetDialer(std::function<Result<int>(const std::string& address)> dial);
// Shortens the time the dialogue may take after the connect time-out (normally 30 seconds) and
// the default connect time-out (normally 30 seconds); zero restores both.
void SetTimes(std::chrono::milliseconds grace, std::chrono::milliseconds defaultTimeout);

}  // namespace testing

}  // namespace blv::mail

namespace blv::mail {

// Where the Thunderbird search looks: the environment and the folder the fixed install folders
// are taken under ("" is the real root).
struct SearchPlace {
  std::function<std::string(const char*)> Getenv;
  std::string Root;
};
// The candidate paths in search order.
std::vector<std::string> thunderbirdCandidates(const SearchPlace& place);
// FindThunderbird within place.
Result<std::string> findThunderbird(std::string_view configured, const SearchPlace& place);
// Whether path names an existing regular file (links followed).
bool isFile(const std::string& path);
// The file URL of a path; "," is written "%2C" so it cannot split the attachment list.
std::string fileURL(std::string_view path);

}  // namespace blv::mail
