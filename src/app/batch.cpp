// Batch runs: collecting the files, reading each as a transient entry with its PDF, the collected
// PDF of pages only, printing at the end, and the progress forwarded to the page.
#include "app/batch.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "app/core.h"
#include "app/filenames.h"
#include "app/internal.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "render/summary.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;

// True when a and b render the same but for the moment of rendering within one local day: that
// moment is when the PDF was made, and the factory stamp shows its day.
bool sameRendering(const render::Options& a, render::Options b) {
  using std::chrono::days;
  auto day = [](const render::ZonedTime& t) { return floor<days>(t.Time + std::chrono::seconds(t.Offset)); };
  if (a.Now.Offset != b.Now.Offset || day(a.Now) != day(b.Now)) return false;
  b.Now = a.Now;
  return a == b;
}

bool inputType(const fs::path& p) {
  const std::string ext = LowerEach(Extension(p.filename().string()));
  return ext == ".xml" || ext == ".pdf" || ext == ".zip" || ext == ".eml" || ext == ".msg";
}

std::string absolute(const std::string& p, std::error_code& ec) {
  if (p.starts_with('/')) return CleanPath(p);
  fs::path abs = fs::absolute(p, ec);
  return ec ? std::string() : CleanPath(abs.string());
}

// The pages of the PDFs in order in a new document (nothing else of the inputs: no embedded
// files, outlines or forms). Each input is read from memory; only the pages' objects are copied.
// The written document stays in the writer's buffer (no second copy).
Result<std::shared_ptr<Buffer>> pagesOnly(std::stop_token stop, const std::vector<std::string>& paths) {
  try {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper target(out);
    std::string version = "1.4";
    std::vector<std::unique_ptr<std::string>> datas;  // kept until written: streams are copied then
    std::vector<std::unique_ptr<QPDF>> inputs;
    for (const std::string& p : paths) {
      if (stop.stop_requested()) {
        auto ec = std::make_error_code(std::errc::operation_canceled);
        return Fail(Error(ec.message(), ec));
      }
      auto data = ReadFile(p);
      if (!data) return Fail(data.error());
      datas.push_back(std::make_unique<std::string>(std::move(*data)));
      auto q = std::make_unique<QPDF>();
      q->setSuppressWarnings(true);
      q->setAttemptRecovery(true);
      q->processMemoryFile(p.c_str(), datas.back()->data(), datas.back()->size());
      if (q->getPDFVersion() > version) version = q->getPDFVersion();
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*q).getAllPages()) target.addPage(page, false);
      inputs.push_back(std::move(q));
    }
    QPDFWriter w(out);
    w.setOutputMemory();
    w.setDecodeLevel(qpdf_dl_none);
    w.setMinimumPDFVersion(version);
    w.write();
    return w.getBufferSharedPointer();
  } catch (const std::exception& e) {
    return Fail(i18n::Errorf("PDF-Dateien können nicht zusammengefügt werden: %s", {std::string(e.what())}));
  }
}

std::string stamp(const render::ZonedTime& now) {
  using namespace std::chrono;
  const auto local = now.Time + seconds(now.Offset);
  const auto day = floor<days>(local);
  const year_month_day d{day};
  const hh_mm_ss t{local - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d-%02d", int(d.year()), unsigned(d.month()), unsigned(d.day()),
                int(t.hours().count()), int(t.minutes().count()));
  return buf;
}

}  // namespace

std::size_t DefaultBatchAhead() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 5) - 1; }

Result<std::vector<std::string>> CollectBatchFiles(const std::vector<std::string>& paths, bool recursive) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  auto take = [&](std::string p) {
    if (seen.insert(p).second) files.push_back(std::move(p));
  };
  for (const std::string& given : paths) {
    std::error_code ec;
    const std::string abs = absolute(given, ec);
    if (ec) return Fail(Error(given + ": " + ec.message(), ec));
    const fs::file_status st = fs::status(abs, ec);
    if (ec) return Fail(friendlyOpenError(abs, Error(ec.message(), ec)));
    if (!fs::is_directory(st)) {
      take(abs);
      continue;
    }
    const auto opts = fs::directory_options::skip_permission_denied;
    fs::recursive_directory_iterator it(abs, opts, ec), end;
    if (ec) return Fail(friendlyOpenError(abs, Error(ec.message(), ec)));
    for (; it != end; it.increment(ec)) {
      if (ec) {
        // An unreadable part is left out.
        ec.clear();
        continue;
      }
      std::error_code lec;
      const fs::file_status own = it->symlink_status(lec);
      if (lec) continue;
      if (fs::is_directory(own)) {
        if (!recursive || it->path().filename().string().starts_with('.')) it.disable_recursion_pending();
        continue;
      }
      // A link counts as what it is, not as what it points at.
      if (fs::is_regular_file(own) && inputType(it->path())) take(CleanPath(it->path().string()));
    }
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(files.size());
  for (std::string& f : files) keyed.emplace_back(LowerEach(f), std::move(f));
  std::sort(keyed.begin(), keyed.end());
  files.clear();
  for (auto& [key, f] : keyed) files.push_back(std::move(f));
  return files;
}

BatchForwarding::BatchForwarding(Clock now) : now_(std::move(now)) {}

bool BatchForwarding::operator()(const BatchProgress& p) {
  const auto now = now_();
  if (!p.Finished && sent_ && now - last_ <= std::chrono::nanoseconds(99'999'999)) return false;
  sent_ = true;
  last_ = now;
  return !p.Finished;
}

struct Core::batchRead {
  Result<std::shared_ptr<model::Document>> doc;
  std::string fp;
  // The PDF rendered ahead (an error included), and the settings and options it was made with.
  std::optional<Result<std::string>> pdf;
  settings::Settings s;
  render::Options opt;
};

Core::batchRead Core::readForBatch(std::stop_token stop, const std::string& path, Result<model::Document> doc,
                                   bool pdfAhead) {
  batchRead r;
  if (!doc) {
    r.doc = Fail(std::move(doc.error()));
    return r;
  }
  auto d = std::make_shared<model::Document>(std::move(*doc));
  analyze(*d);
  r.fp = fileHash(path);
  if (pdfAhead) {
    r.s = Settings->Get();
    // The browser engine renders in order only: one browser at a time, as without reading ahead.
    if (r.s.PDFEngine != "edge") {
      entry e;
      e.path = path;
      e.fp = r.fp;
      e.doc = d;
      r.opt = optionsFor(e);
      r.pdf = renderPDFWith(stop, e, r.s, r.opt);
    }
  }
  r.doc = std::move(d);
  return r;
}

std::pair<std::optional<entry>, BatchItem> Core::batchEntry(std::stop_token stop, const std::string& path, bool pdf) {
  return batchEntryOf(stop, path, parse::File(path), pdf);
}

std::pair<std::optional<entry>, BatchItem> Core::batchEntryOf(std::stop_token stop, const std::string& path,
                                                              Result<model::Document> doc, bool pdf) {
  return batchEntryFrom(stop, path, readForBatch(stop, path, std::move(doc), false), pdf);
}

std::pair<std::optional<entry>, BatchItem> Core::batchEntryFrom(std::stop_token stop, const std::string& path,
                                                                batchRead r, bool pdf) {
  BatchItem item;
  item.File = path;
  if (!r.doc) {
    if (r.doc.error().Is(parse::ErrUnsupported())) {
      item.Skipped = true;
      item.Error = i18n::T("kein unterstützter Beleg");
    } else {
      item.Error = friendlyOpenError(path, r.doc.error()).Message();
    }
    return {std::nullopt, std::move(item)};
  }
  model::Document& doc = **r.doc;
  entry e;
  e.path = path;
  e.fp = std::move(r.fp);
  e.reg = record(doc, path, e.fp, true);
  const bool linked = applyLinks(doc, e.fp);
  e.opened = Now();
  e.doc = std::move(*r.doc);

  const app::Info info = infoOf(e, Settings->Get());
  item.Title = std::string(TrimSpace(info.Summary.KindTitle + " " + info.Summary.Number));
  item.Errors = info.Summary.Errors;
  item.Warnings = info.Summary.Warnings;
  item.Duplicate = e.reg && !e.reg->Duplicates.empty();
  if (pdf) {
    // The PDF made ahead is the one rendering now would make: same document, settings and options.
    std::optional<std::string> ready;
    if (r.pdf && *r.pdf && !linked && r.s == Settings->Get() && sameRendering(r.opt, optionsFor(e))) {
      ready = std::move(**r.pdf);
    }
    auto written = exportAuto(stop, e, std::move(ready));
    if (written) {
      item.PDF = std::move(*written);
    } else {
      item.Error = written.error().Message();
    }
  }
  return {std::move(e), std::move(item)};
}

BatchProgress Core::Batch(std::stop_token stop, const BatchOptions& opts, const BatchCallback& onProgress) {
  BatchProgress p;
  auto report = [&] {
    if (onProgress) onProgress(p);
  };
  auto files = CollectBatchFiles(opts.Paths, opts.Recursive);
  if (!files) {
    p.Error = files.error().Message();
    p.Finished = true;
    return p;
  }
  ExpandedPaths expanded = ExpandPaths(*files);
  files->clear();
  for (const Error& e : expanded.Errors) {
    BatchItem item;
    item.File = e.Message();
    item.Skipped = true;
    item.Error = i18n::T("E-Mail ohne Beleg");
    p.Items.push_back(std::move(item));
    ++p.Skipped;
  }
  p.Total = static_cast<int64_t>(expanded.Paths.size());
  report();

  // A file read, checked, hashed and, with pdfAhead, rendered before recording.
  const bool pdf = !opts.NoPDF;
  auto read = [this, stop](const std::string& f, bool pdfAhead) {
    auto doc = parse::File(f);
    // A readable PDF or ZIP without a document is passed over without further reading.
    if (!doc && doc.error().Is(parse::ErrNoDocumentInside())) {
      batchRead r;
      r.doc = Fail(std::move(doc.error()));
      return r;
    }
    return readForBatch(stop, f, std::move(doc), pdfAhead);
  };
  // The next files are read ahead, each on a thread of its own; the futures of files not taken
  // (after a stop) wait for their threads when they go.
  const std::vector<std::string>& paths = expanded.Paths;
  std::deque<std::future<batchRead>> ahead;
  std::size_t launched = 0;
  auto readAhead = [&] {
    while (launched < paths.size() && ahead.size() < BatchAhead) {
      ahead.push_back(std::async(std::launch::async, read, std::cref(paths[launched]), pdf));
      ++launched;
    }
  };

  std::vector<entry> toPrint;
  std::vector<std::string> pdfs;
  for (const std::string& f : paths) {
    if (stop.stop_requested()) {
      p.Cancelled = true;
      break;
    }
    readAhead();
    p.Current = lastElement(f);
    report();
    batchRead r = BatchAhead == 0 ? read(f, false) : ahead.front().get();
    if (!ahead.empty()) ahead.pop_front();
    // A batch passes over a readable PDF or ZIP without a document, as files of other types.
    if (!r.doc && r.doc.error().Is(parse::ErrNoDocumentInside())) {
      BatchItem item;
      item.File = f;
      item.Skipped = true;
      item.Error = i18n::T("kein unterstützter Beleg");
      ++p.Skipped;
      p.Items.push_back(std::move(item));
      ++p.Done;
      continue;
    }
    auto [e, item] = batchEntryFrom(stop, f, std::move(r), pdf);
    if (opts.Print && e && item.Error.empty()) toPrint.push_back(std::move(*e));
    if (item.Skipped) {
      ++p.Skipped;
    } else if (!item.Error.empty()) {
      ++p.Failed;
    } else {
      ++p.OK;
      if (!item.PDF.empty()) pdfs.push_back(item.PDF);
    }
    p.Items.push_back(std::move(item));
    ++p.Done;
  }
  ahead.clear();
  p.Current.clear();

  if (opts.Combined && pdfs.size() > 1 && !p.Cancelled) {
    p.Current = i18n::T("Sammel-PDF");
    report();
    if (auto c = combine(stop, pdfs); c) {
      p.Combined = std::move(*c);
    } else {
      p.Error = i18n::T("Sammel-PDF: %s", {c.error().Message()});
    }
    p.Current.clear();
  }
  if (!toPrint.empty() && !p.Cancelled) {
    p.Current = i18n::T("Drucken");
    report();
    PrintResult r = printEntriesTo(stop, toPrint, i18n::T("Stapel"), 0, "");
    if (r.Err) {
      if (!p.Error.empty()) p.Error += "; ";
      p.Error += i18n::T("Drucken: %s", {r.Err->Message()});
    } else {
      p.Printed = r.Printed;
    }
    p.Current.clear();
  }
  p.Finished = true;
  report();
  return p;
}

Result<std::string> Core::combine(std::stop_token stop, const std::vector<std::string>& pdfs) {
  if (pdfs.empty()) return Fail(i18n::MakeError("nichts zu drucken"));
  const settings::Settings s = Settings->Get();
  // A base folder that is not absolute counts as not set, as for the automatic target.
  const std::string folder = s.PDFBaseDir.starts_with('/') ? s.PDFBaseDir : FolderOf(pdfs.front());
  const std::string name = i18n::T("Sammel-PDF %s.pdf", {stamp(Now())});
  auto data = pagesOnly(stop, pdfs);
  if (!data) return Fail(data.error());
  const std::string_view bytes(reinterpret_cast<const char*>((*data)->getBuffer()), (*data)->getSize());
  return WriteUnique(folder + "/" + name, bytes, ".blv-*.pdf", 0644);
}

void to_json(nlohmann::ordered_json& j, const BatchItem& i) {
  j = nlohmann::ordered_json{{"file", i.File},         {"title", i.Title},   {"pdf", i.PDF},
                             {"error", i.Error},       {"skipped", i.Skipped}, {"errors", i.Errors},
                             {"warnings", i.Warnings}, {"duplicate", i.Duplicate}};
}

void to_json(nlohmann::ordered_json& j, const BatchProgress& p) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const BatchItem& i : p.Items) items.push_back(i);
  j = nlohmann::ordered_json{{"total", p.Total},         {"done", p.Done},
                             {"current", p.Current},     {"ok", p.OK},
                             {"failed", p.Failed},       {"skipped", p.Skipped},
                             {"finished", p.Finished},   {"cancelled", p.Cancelled},
                             {"combined", p.Combined},   {"printed", p.Printed},
                             {"items", std::move(items)}, {"error", p.Error}};
}

void from_json(const nlohmann::ordered_json& j, BatchOptions& o) {
  o = BatchOptions{};
  if (!j.is_object()) return;
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  if (auto it = j.find("paths"); it != j.end() && it->is_array()) {
    for (const auto& p : *it) {
      if (p.is_string()) o.Paths.push_back(p.get<std::string>());
    }
  }
  o.Recursive = flag("recursive");
  o.Combined = flag("combined");
  o.NoPDF = flag("noPdf");
  o.Print = flag("print");
}

}  // namespace blv::app
