/*
 * Turns the words of a command line into a Request and supplies the usage text. ParseArgs takes
 * the mode from the first argument, then walks the rest once: options are consumed, a printer name
 * is picked out for printto, and what remains goes through resolvePath into Files, by way of
 * addExpanded when its last element holds a wildcard. The output target is decided after the walk,
 * because lastIsTarget needs the final format and the number of files after expansion. Files and
 * folders on disk are looked up on the way, so equal words can give different requests.
 */
#include "app/args.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "i18n/i18n.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;

struct ModeWord {
  std::string_view word;
  Mode mode;
};

// Words stand here in lower case, since modeWord lowers the argument before comparing: "PRÜFEN"
// finds "prüfen".
constexpr ModeWord kModeWords[] = {
    {"print", Mode::Print},
    {"--print", Mode::Print},
    {"-p", Mode::Print},
    {"/p", Mode::Print},
    {"pdf", Mode::PDF},
    {"--pdf", Mode::PDF},
    {"/pdf", Mode::PDF},
    {"version", Mode::Version},
    {"--version", Mode::Version},
    {"-v", Mode::Version},
    {"/v", Mode::Version},
    {"help", Mode::Help},
    {"--help", Mode::Help},
    {"-h", Mode::Help},
    {"/h", Mode::Help},
    {"/?", Mode::Help},
    {"check", Mode::Check},
    {"pruefen", Mode::Check},
    {"prüfen", Mode::Check},
    {"export", Mode::Export},
    {"anon", Mode::Anon},
    {"anonym", Mode::Anon},
    {"anonymisieren", Mode::Anon},
    {"printto", Mode::PrintTo},
    {"drucken", Mode::PrintTo},
    {"/pt", Mode::PrintTo},
};

// On false, mode keeps the value the caller gave it.
bool modeWord(std::string_view arg, Mode& mode) {
  std::string lower = LowerEach(arg);
  for (const auto& w : kModeWords) {
    if (w.word == lower) {
      mode = w.mode;
      return true;
    }
  }
  return false;
}

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The argument as an absolute, cleaned path: quotes removed, joined to workDir when relative,
// then made absolute against the current folder (when that fails the joined path is kept).
std::string resolvePath(std::string_view arg, std::string_view workDir) {
  std::string p(trimQuotes(arg));
  if (!p.starts_with('/') && !workDir.empty()) p = std::string(workDir) + "/" + p;
  // Still relative here when workDir is empty or itself relative.
  if (!p.starts_with('/')) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(p), ec);
    if (!ec) p = abs.string();
  }
  // Cleaning comes after joining so that ".." can cancel parts of workDir: "../a.xml" in "/w/sub"
  // gives "/w/a.xml".
  return CleanPath(p);
}

// stat follows symbolic links, so a link without a target counts as missing, as does a path for
// which stat fails otherwise.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The part of the last path element from its last "."; empty when it has none.
std::string_view extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Dots in folder names do not count: "/a.b/c" has no extension, while "/a/.xml" has ".xml".
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// True when every bracket expression of the pattern closes and no "\" ends it. fnmatch would take
// an unclosed "[" literally; such a pattern counts as malformed and is passed on as written.
bool wellFormed(std::string_view pat) {
  std::size_t i = 0;
  while (i < pat.size()) {
    char c = pat[i++];
    if (c == '\\') {
      if (i >= pat.size()) return false;
      ++i;
    } else if (c == '[') {
      if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) ++i;
      if (i < pat.size() && pat[i] == ']') ++i;  // a leading "]" is a member
      bool closed = false;
      while (i < pat.size()) {
        char d = pat[i++];
        if (d == ']') {
          closed = true;
          break;
        }
        if (d == '\\') {
          if (i >= pat.size()) return false;
          ++i;
        } else if (d == '[' && i < pat.size() && (pat[i] == ':' || pat[i] == '.' || pat[i] == '=')) {
          // "[:class:]", "[.sym.]", "[=equiv=]" end with the same mark and "]".
          char mark = pat[i++];
          // In "[[:alpha:]]" the search finds ":]" at 8 and i moves to 10, where the last "]"
          // closes the expression; without this step the "]" at 9 would close it too early.
          std::size_t end = pat.find(std::string{mark, ']'}, i);
          if (end == std::string_view::npos) return false;
          i = end + 2;
        }
      }
      if (!closed) return false;
    }
  }
  return true;
}

// Adds the matches of path's last element, taken as a pattern, in its folder in byte order of
// their names; the path itself when the pattern is malformed or matches nothing.
void addExpanded(std::vector<std::string>& files, const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string pattern = path.substr(slash + 1);
  std::vector<std::string> names;
  if (wellFormed(pattern)) {
    std::error_code ec;
    // An unreadable or missing folder sets ec and ends the loop without an exception; names found
    // before an error still count.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Without flags, "*" also matches a leading dot, so "*.xml" takes in ".x.xml".
      if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) names.push_back(std::move(name));
    }
  }
  if (names.empty()) {
    files.push_back(path);
    return;
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) files.push_back(dir == "/" ? "/" + n : dir + "/" + n);
}

// Whether the last collected file is the output target of the request.
bool lastIsTarget(const Request& r) {
  // Files must not be empty.
  const std::string& last = r.Files.back();
  // Tested before the extension, so a folder is the target after however many inputs, even one
  // named "out.pdf".
  if (isFolder(last)) return true;
  std::string ext = LowerEach(extension(last));
  switch (r.Mode) {
    case Mode::PDF:
      // The 2 counts the target itself: one input and one PDF, which may exist already.
      return ext == ".pdf" && r.Files.size() == 2;
    case Mode::Anon:
      // An existing .xml is taken as a second input instead.
      return ext == ".xml" && r.Files.size() == 2 && !exists(last);
    case Mode::Export:
      return ext == "." + r.Format && !exists(last);
    default:
      return false;
  }
}

}  // namespace

Request ParseArgs(const std::vector<std::string>& args, std::string_view workDir) {
  Request r;
  if (args.empty()) return r;

  std::size_t i = 0;
  Mode m = Mode::Show;
  if (modeWord(args[0], m)) {
    r.Mode = m;
    if (m == Mode::Version || m == Mode::Help) return r;
    if (m == Mode::Export) r.Format = "json";
    i = 1;
  }

  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (r.Mode == Mode::Export) {
      // A "--format" at the very end has no value and falls through to the test for "--" below,
      // which drops it.
      if ((a == "--format" || a == "-f") && i + 1 < args.size()) {
        r.Format = LowerEach(args[++i]);
        continue;
      }
      if (a.starts_with("--format=")) {
        r.Format = LowerEach(std::string_view(a).substr(9));
        continue;
      }
    }
    if (r.Mode == Mode::Check && a == "--json") {
      r.JSON = true;
      continue;
    }
    if (r.Mode == Mode::PrintTo && !r.Files.empty()) {
      // Once a printer is set, all later arguments are dropped, existing files included.
      if (!r.Out.empty()) continue;
      if (!exists(resolvePath(a, workDir))) {
        // A printer name loses its outer quotes but is not turned into a path.
        r.Out = trimQuotes(a);
        continue;
      }
    }
    if (a.empty() || a.starts_with("--")) continue;

    std::string path = resolvePath(a, workDir);
    std::size_t slash = path.rfind('/');
    // A "[" alone does not start expansion, so "[a-z].xml" stays a plain file name; brackets count
    // as a pattern only beside "*" or "?".
    if (path.find_first_of("*?", slash + 1) != std::string::npos) {
      addExpanded(r.Files, path);
    } else {
      r.Files.push_back(std::move(path));
    }
  }

  // At least two files are required so that an input is left after the target is taken off: "pdf
  // folder" keeps the folder as input.
  if ((r.Mode == Mode::PDF || r.Mode == Mode::Anon || r.Mode == Mode::Export) && r.Files.size() >= 2 &&
      lastIsTarget(r)) {
    r.Out = std::move(r.Files.back());
    r.Files.pop_back();
  }
  return r;
}

std::string Usage() {
  return i18n::T(
      "Belvaro – E-Rechnungen, Angebote und Lieferscheine lesbar machen\n"
      "\n"
      "Aufruf:\n"
      "  belvaro [Datei …]                 Belege anzeigen\n"
      "  belvaro print Datei …             Belege anzeigen und Druckdialog öffnen\n"
      "  belvaro pdf Datei [Ziel.pdf]      ohne Oberfläche als PDF speichern\n"
      "  belvaro pdf Datei … [Zielordner]  mehrere Belege als PDF speichern\n"
      "  belvaro check [--json] Datei …    Belege prüfen und Befunde ausgeben\n"
      "  belvaro export [--format json|csv|ods] Datei … [Ziel]\n"
      "                                  Kopf- und Positionsdaten exportieren\n"
      "                                  (Ziel = Datei für alle oder Ordner; ohne Ziel neben der Quelle)\n"
      "  belvaro anon Datei [Ziel.xml]     anonymisierte Kopie für die Fehlersuche\n"
      "  belvaro printto Datei … [Drucker] ohne Dialog drucken (eingestellter bzw. Standarddrucker)\n"
      "  belvaro --version\n"
      "\n"
      "Unterstützt: XRechnung (UBL/CII), ZUGFeRD/Factur-X (PDF), Peppol BIS, UBL 2.x\n"
      "(Rechnung, Gutschrift, Angebot, Lieferschein), openTRANS 2.1 (Angebot, Lieferavis, Rechnung).\n"
      "Exit-Code: 0 = in Ordnung, 1 = Fehler, 2 = Beleg mit Prüffehlern (bei check: mindestens ein Beleg).\n"
      "Vorhandene Dateien werden nie überschrieben.");
}

}  // namespace blv::app
