/*
 * Locates a Thunderbird executable and hands it a mail as one compose argument. The search runs
 * from FindThunderbird, which supplies the process environment, through findThunderbird to the
 * ordered list of thunderbirdCandidates, and ends at the first usable file. ComposeThunderbird is
 * the separate second step: ComposeArg quotes the fields and turns attachments into URLs, then the
 * program is started. The found path is not kept here, so the caller carries it from one step to
 * the other.
 */
#include "mail/thunderbird.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "i18n/i18n.h"
#include "mail/internal.h"
#include "platform/process.h"

namespace blv::mail {

namespace {

bool executableFile(const std::string& path) { return isFile(path) && ::access(path.c_str(), X_OK) == 0; }

// Apostrophes delimit the value, so one left inside would end it early and expose the rest as
// further items.
std::string quoteValue(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'')
      out += "\u2019";
    else
      out += c;
  }
  return out + "'";
}

std::string join(const std::vector<std::string>& list, std::string_view sep) {
  return fmt::to_string(fmt::join(list, sep));
}

}  // namespace

const Error& ErrThunderbirdNotFound() {
  static const Error e = Error::Sentinel(+[]() -> std::string {
    return i18n::UI().S("Thunderbird wurde nicht gefunden – Pfad in den Einstellungen angeben oder Versand per SMTP wählen");
  });
  return e;
}

// stat follows symbolic links, so a link to a regular file counts, while a folder does not.
bool isFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The order of the list is the order of preference. Root is put before the fixed paths only; paths
// taken from the environment stay as they are.
std::vector<std::string> thunderbirdCandidates(const SearchPlace& place) {
  std::vector<std::string> out;
  for (const char* fixed : {"/usr/bin/thunderbird", "/usr/lib/thunderbird/thunderbird", "/opt/thunderbird/thunderbird",
                            "/snap/bin/thunderbird", "/var/lib/flatpak/exports/bin/org.mozilla.Thunderbird"})
    out.push_back(place.Root + fixed);
  // The user's Flatpak installation lives in the data home.
  std::string data = place.Getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset. With "relative" and HOME=/home/u the data home is
  // /home/u/.local/share; without an absolute HOME it stays empty and the entry is left out.
  if (data.empty() || data.front() != '/') {
    std::string home = place.Getenv("HOME");
    data = home.empty() || home.front() != '/' ? "" : home + "/.local/share";
  }
  if (!data.empty()) out.push_back(data + "/flatpak/exports/bin/org.mozilla.Thunderbird");
  std::string path = place.Getenv("PATH");
  std::size_t start = 0;
  // The <= lets the entry after a trailing colon, or an empty PATH, pass through once as an empty
  // folder; start then moves beyond the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // Relative and empty entries would search the working folder.
    if (!dir.empty() && dir.front() == '/') out.push_back(dir + (dir.back() == '/' ? "" : "/") + "thunderbird");
    start = end + 1;
  }
  return out;
}

// A configured path that fails does not fall back to the search. It needs no execute permission
// here, unlike the candidates.
Result<std::string> findThunderbird(std::string_view configured, const SearchPlace& place) {
  if (!configured.empty()) {
    std::string p(configured);
    if (isFile(p)) return p;
    return Fail(ErrThunderbirdNotFound());
  }
  for (const std::string& c : thunderbirdCandidates(place))
    if (executableFile(c)) return c;
  return Fail(ErrThunderbirdNotFound());
}

Result<std::string> FindThunderbird(std::string_view configured) {
  SearchPlace real{[](const char* name) {
                     // getenv returns null for an unset variable, which must not reach the
                     // std::string constructor.
                     const char* v = std::getenv(name);
                     return std::string(v ? v : "");
                   },
                   ""};
  return findThunderbird(configured, real);
}

std::string fileURL(std::string_view path) {
  static constexpr std::string_view keep = "-_.~$&+,/:;=@";
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  std::string out = "file://";
  // Unsigned bytes keep UTF-8 at two hex digits each: "ü" becomes %C3%BC.
  for (unsigned char c : p) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        keep.find(static_cast<char>(c)) != keep.npos) {
      // The comma is in keep but still encoded, because ComposeArg separates attachment URLs with
      // commas.
      out += c == ',' ? std::string("%2C") : std::string(1, static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string ComposeArg(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                       std::string_view subject, std::string_view body, const std::vector<std::string>& attachments) {
  std::vector<std::string> items;
  if (!to.empty()) items.push_back("to=" + quoteValue(join(to, ",")));
  if (!cc.empty()) items.push_back("cc=" + quoteValue(join(cc, ",")));
  // Subject and body are present even when empty. Only the subject is folded to one line; the body
  // keeps its line breaks.
  items.push_back("subject=" + quoteValue(oneLine(subject)));
  items.push_back("body=" + quoteValue(body));
  items.push_back("format=2");
  if (!attachments.empty()) {
    std::vector<std::string> urls;
    for (const std::string& a : attachments) urls.push_back(fileURL(a));
    items.push_back("attachment=" + quoteValue(join(urls, ",")));
  }
  return join(items, ",");
}

Result<void> ComposeThunderbird(const std::string& path, const std::vector<std::string>& to,
                                const std::vector<std::string>& cc, std::string_view subject, std::string_view body,
                                const std::vector<std::string>& attachments) {
  // A name without a folder means the file found here, never one searched on PATH.
  std::string program = path.find('/') == std::string::npos ? "./" + path : path;
  return platform::StartDetached({program, "-compose", ComposeArg(to, cc, subject, body, attachments)});
}

}  // namespace blv::mail
