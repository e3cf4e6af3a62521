/*
 * Turns an HTML page into a PDF by having an installed Chromium-based browser print it. Export
 * hands over to exportWith, which picks the executable, writes the page into a fresh temporary
 * folder, runs the browser on its file URL, checks the output and only then moves it to the
 * target. The target is touched in that last step alone, so an earlier failure leaves it
 * unchanged. A tempFolder object owns page, browser profile and PDF and deletes them when
 * exportWith returns, so the PDF has to be moved out before that.
 */
#include "pdfexport/browser.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/atomic_file.h"
#include "base/html.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "platform/process.h"

namespace blv::pdfexport {

namespace fs = std::filesystem;

const Error& ErrNoBrowser() {
  static const Error e = Error::Sentinel([] { return i18n::UI().S("kein Chromium-Browser für den PDF-Export gefunden"); });
  return e;
}

namespace internal {

namespace {

// The path of an executable regular file called name in a folder of PATH; empty entries (the
// current folder) are not searched.
std::string lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // Takes the entry and its colon off the front before the entry is judged, so the continue
    // below still makes progress. "/a::/b" yields "/a", "" and "/b".
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    if (dir.empty()) continue;
    std::string file = std::string(dir) + "/" + name;
    if (isFile(file) && ::access(file.c_str(), X_OK) == 0) return file;
  }
  return {};
}

// The temporary folder of one export, removed when it goes.
class tempFolder {
 public:
  static Result<tempFolder> Make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return Fail(Error("temporary folder: " + ec.message(), ec));
    std::string path = (base / "blv-pdf-XXXXXX").string();
    // mkdtemp replaces the six X in place, so path names the real folder only after this call.
    if (::mkdtemp(path.data()) == nullptr) return Fail(SysError("mkdtemp", path, errno));
    return tempFolder(std::move(path));
  }
  // The language leaves a moved-from string unspecified. If the source kept its path, its
  // destructor would delete the folder that the new owner is using.
  tempFolder(tempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  tempFolder& operator=(tempFolder&&) = delete;
  ~tempFolder() {
    if (!path_.empty()) removeAll(path_);
  }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  explicit tempFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

std::vector<std::string> candidates() { return {"microsoft-edge", "google-chrome", "chromium"}; }

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string fileURL(const std::string& path) {
  std::string url = "file://";
  std::string_view rest = path;
  if (!rest.starts_with('/')) url += '/';
  while (true) {
    std::size_t slash = rest.find('/');
    // With slash at npos, substr takes the whole rest, so the last segment is encoded before the
    // loop ends. Slashes are added unencoded and stay separators, while "#" or "?" in a name
    // cannot start a fragment or query.
    url += EscapeURLComponent(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    url += '/';
    rest.remove_prefix(slash + 1);
  }
  return url;
}

Result<void> checkPDF(const std::string& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Fail(i18n::MakeError("PDF-Export: der Chromium-Browser hat keine PDF-Datei erzeugt"));
  char head[5];
  // A file under five bytes fails on the read count. head has no terminating zero, hence the
  // explicit length in the comparison.
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head || std::string_view(head, 5) != "%PDF-") {
    return Fail(i18n::MakeError("PDF-Export: Ausgabe ist keine PDF-Datei"));
  }
  return {};
}

Result<void> moveFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  // Any rename failure leads here, so the error a caller sees comes from reading or writing the
  // copy. The source file stays where it is; in exportWith it goes with the temporary folder.
  auto data = ReadFile(from);
  if (!data) return Fail(data.error());
  return WriteFileAtomic(to, *data, ".blv-*.pdf");
}

void removeAll(const std::string& folder) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    // Asks for a removal without error and for the name to be absent, since a process still
    // shutting down could add files meanwhile. A folder that is already gone passes on the first
    // attempt.
    if (!ec && !fs::exists(fs::symlink_status(folder, ec))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::string lastLine(std::string_view text) {
  text = TrimSpace(text);
  std::size_t nl = text.rfind('\n');
  if (nl != std::string_view::npos) text.remove_prefix(nl + 1);
  // Cut on a character boundary, so that the text stays valid UTF-8 on its way to the page.
  return std::string(CutUTF8(text, 200));
}

std::string durationText(std::chrono::milliseconds d) {
  using namespace std::chrono;
  std::string out;
  if (d < milliseconds::zero()) {
    out = "-";
    d = -d;
  }
  if (d == milliseconds::zero()) return "0s";
  if (d < seconds(1)) return out + std::to_string(d.count()) + "ms";
  auto h = duration_cast<hours>(d);
  auto m = duration_cast<minutes>(d - h);
  auto ms = d - h - m;
  std::string secs = std::to_string(ms.count() / 1000);
  // Adding 1000 keeps leading zeros: 1050 ms leaves 50, which becomes "1050", "050" and then "05",
  // giving "1.05s". As frac is not zero, the trimming loop stops at a nonzero digit.
  if (long frac = ms.count() % 1000; frac != 0) {
    std::string f = std::to_string(1000 + frac).substr(1);
    while (f.back() == '0') f.pop_back();
    secs += "." + f;
  }
  if (h.count() > 0) out += std::to_string(h.count()) + "h";
  if (h.count() > 0 || m.count() > 0) out += std::to_string(m.count()) + "m";
  return out + secs + "s";
}

Error timedOut(std::chrono::milliseconds limit) {
  return i18n::Errorf("PDF-Export: Zeitüberschreitung nach %s", {durationText(limit)});
}

Result<void> exportWith(std::stop_token stop, std::string_view html, const std::string& target,
                        std::chrono::milliseconds limit) {
  auto browser = FindBrowser();
  if (!browser) return Fail(browser.error());
  auto folder = tempFolder::Make();
  if (!folder) return Fail(folder.error());
  const std::string page = folder->File("beleg.html"), pdf = folder->File("beleg.pdf");
  if (auto w = WriteFileAtomic(page, html, ".beleg-*.html"); !w) return Fail(w.error());

  const std::vector<std::string> argv = {
      *browser,
      "--user-data-dir=" + folder->File("profil"),
      "--headless=new",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-background-networking",
      "--no-pdf-header-footer",
      "--virtual-time-budget=10000",
      "--print-to-pdf=" + pdf,
      fileURL(page),
  };
  const platform::Limits limits{limit, 0, 0};
  platform::RunOptions options;
  options.Stream = platform::Keep::ErrorOutput;
  options.Stop = stop;
  // A helper process that outlives the browser and holds standard error open would otherwise keep
  // the run going until the time limit.
  options.EndWithChild = true;
  auto run = platform::Run(argv, "", limits, options);
  const std::string name = fs::path(*browser).filename().string();
  // Tested before Ok(), so that a run ended from outside is reported as a time-out and not as the
  // browser's own failure.
  if (run && (run->TimedOut || run->Stopped)) return Fail(timedOut(limit));
  if (!run) return Fail(i18n::Errorf("PDF-Export mit %s fehlgeschlagen: %w %s", {name, run.error(), ""}));
  if (!run->Ok()) {
    return Fail(i18n::Errorf("PDF-Export mit %s fehlgeschlagen: %w %s",
                             {name, Error(run->Describe(limits)), lastLine(run->Out)}));
  }

  // A normal exit does not prove that there is output: the browser can end with code 0 and have
  // written nothing.
  if (auto checked = checkPDF(pdf); !checked) {
    auto log = ReadFile(folder->File("browser.log"));
    std::string line = log ? lastLine(*log) : std::string();
    if (line.empty()) return Fail(checked.error());
    return Fail(i18n::Errorf("%w – %s meldet: %s", {checked.error(), name, line}));
  }
  return moveFile(pdf, target);
}

}  // namespace internal

Result<std::string> FindBrowser() {
  if (const char* env = std::getenv("BLV_BROWSER"); env && *env && internal::isFile(env)) return std::string(env);
  // Names form the outer loop, so preference beats PATH order: google-chrome in the last folder
  // wins over chromium in the first.
  for (const auto& name : internal::candidates()) {
    if (std::string found = internal::lookPath(name); !found.empty()) return found;
  }
  return Fail(ErrNoBrowser());
}

Result<void> Export(std::stop_token stop, std::string_view html, const std::string& target) {
  return internal::exportWith(std::move(stop), html, target, internal::kTimeLimit);
}

}  // namespace blv::pdfexport
