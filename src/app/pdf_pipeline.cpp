// The PDF of a received document: rendered, attachments appended as pages or embedded with the
// original file, written atomically, and the automatic save into the settings' folders.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "app/core.h"
#include "app/filenames.h"
#include "app/internal.h"
#include "app/pdf_merge.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "pdfexport/browser.h"
#include "pdfexport/image_page.h"
#include "pdfexport/pdfexport.h"
#include "render/html.h"
#include "render/labels.h"

namespace blv::app {

namespace {

// Every PDF written here is readable by others, like a saved attachment.
constexpr mode_t kPDFMode = 0644;
constexpr const char* kTempPattern = ".blv-*.pdf";
// The largest original file embedded from what was opened.
constexpr std::size_t kMaxSource = 52'428'800;

std::atomic<internal::MergeFunc> mergeFunc{nullptr};

Result<std::string> merge(std::stop_token stop, const std::vector<std::string_view>& pdfs) {
  internal::MergeFunc f = mergeFunc.load();
  return f ? f(stop, pdfs) : mergePDFs(stop, pdfs);
}

bool isImageType(std::string_view mime) {
  const std::string m = AsciiLower(mime);
  return m == "image/bmp" || m == "image/gif" || m == "image/png" || m == "image/jpeg" || m == "image/webp";
}

// Removes a file when it goes out of scope.
class removeOnExit {
 public:
  explicit removeOnExit(std::string path) : path_(std::move(path)) {}
  removeOnExit(const removeOnExit&) = delete;
  removeOnExit& operator=(const removeOnExit&) = delete;
  ~removeOnExit() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

// The file at path as it is now, when it is a regular file of at most kMaxSource bytes whose
// SHA-256 is fp; never follows a link, never waits on a pipe.
std::string sameFile(const std::string& path, const std::string& fp) {
  if (fp.empty()) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string data;
  data.resize(kMaxSource + 1);
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > kMaxSource) return {};
  data.resize(got);
  if (bytesHash(data) != fp) return {};
  return data;
}

}  // namespace

namespace internal {

MergeFunc SetMerge(MergeFunc f) { return mergeFunc.exchange(f); }

}  // namespace internal

std::string Core::sourceBytes(const entry& e) {
  if (e.created) return *e.created->XML;
  const model::Document& doc = *e.doc;
  if (!doc.SourcePDF.empty()) return doc.SourcePDF;
  // Only what was opened: a file replaced since then is never taken for the original.
  if (e.fromBytes) {
    if (e.bytes && e.bytes->size() <= kMaxSource) return *e.bytes;
    return {};
  }
  if (!doc.SourceXML.empty() && doc.SourceXML.size() <= kMaxSource && !e.fp.empty() &&
      bytesHash(doc.SourceXML) == e.fp) {
    return doc.SourceXML;
  }
  return sameFile(e.path, e.fp);
}

std::string Core::finishPDF(std::stop_token stop, const entry& e, std::string rendered) {
  return finishPDF(stop, e, std::move(rendered), Settings->Get(), optionsFor(e));
}

std::string Core::finishPDF(std::stop_token stop, const entry& e, std::string rendered, const settings::Settings& s,
                            const render::Options& opt) {
  const i18n::Lang& lang = i18n::Get(opt.Lang);
  const model::Document& doc = *e.doc;

  struct item {
    const model::Attachment* att;
    bool appended;
  };
  std::vector<item> items;
  std::vector<std::string> imagePages;  // owned bytes of the pages made here
  imagePages.reserve(doc.Attachments.size());
  std::vector<std::string_view> pages{rendered};
  for (const model::Attachment& a : doc.Attachments) {
    if (!a.Data || a.Data->empty()) continue;
    bool appended = false;
    if (s.PDFAppendAttach) {
      const std::string mime = render::MimeOf(a);
      if (isImageType(mime)) {
        auto page = pdfexport::ImagePage(doc, a.Key, opt);
        if (page && page->has_value()) {
          imagePages.push_back(std::move(**page));
          pages.push_back(imagePages.back());
          appended = true;
        }
      } else if (mime == "application/pdf" && readablePDF(*a.Data)) {
        pages.push_back(*a.Data);
        appended = true;
      }
    }
    items.push_back({&a, appended});
  }

  std::string out = rendered;
  bool merged = true;
  if (pages.size() > 1) {
    auto m = merge(stop, pages);
    if (m) {
      out = std::move(*m);
    } else {
      merged = false;  // the appended attachments are embedded instead
    }
  }
  if (!s.PDFEmbedSource) return out;

  std::vector<embedFile> files;
  if (std::string src = sourceBytes(e); !src.empty()) {
    // Named like every file the program makes: no control or bidirectional character reaches a
    // reader's list of embedded files or a file saved from it.
    files.push_back({SanitizeFileName(lastElement(e.path), "original"),
                     lang.S(MsgKey("Elektronische Originaldatei (maßgeblich)")), std::move(src)});
  }
  for (const item& it : items) {
    if (it.appended && merged) continue;
    files.push_back({AttachmentName(*it.att), lang.T(MsgKey("Anhang %s aus dem Beleg"), {it.att->Key}), *it.att->Data});
  }
  auto embedded = embedFiles(stop, out, files, Now());
  if (!embedded) return out;
  return std::move(*embedded);
}

Result<std::string> Core::renderPDF(std::stop_token stop, const entry& e) {
  // A created invoice is always the built-in PDF/A-3 with its CII, never finished further.
  if (e.created) return renderCreatedPDF(stop, e);
  return renderPDFWith(stop, e, Settings->Get(), optionsFor(e));
}

Result<std::string> Core::renderPDFWith(std::stop_token stop, const entry& e, const settings::Settings& s,
                                        const render::Options& opt) {
  if (e.created) return renderCreatedPDF(stop, e);
  if (s.PDFEngine != "edge") {
    // The thumbnails' pictures serve the image pages as well.
    const pdfexport::PictureCache pictures;
    auto pdf = pdfexport::PDF(*e.doc, opt);
    if (!pdf) return Fail(pdf.error());
    return finishPDF(stop, e, std::move(*pdf), s, opt);
  }
  auto page = render::HTML(*e.doc, opt);
  if (!page) return Fail(page.error());
  std::error_code ec;
  const std::string tmp = std::filesystem::temp_directory_path(ec).string();
  auto file = CreateTemp(ec || tmp.empty() ? std::string("/tmp") : tmp, "blv-*.pdf");
  if (!file) return Fail(file.error());
  const removeOnExit guard(file->Path());
  if (auto closed = file->Close(); !closed) return Fail(closed.error());
  if (auto exported = pdfexport::Export(stop, *page, file->Path()); !exported) {
    return Fail(i18n::Errorf(MsgKey("%w (Tipp: in den Einstellungen „PDF-Erzeugung: eingebaut“ wählen)"),
                             {exported.error()}));
  }
  auto pdf = ReadFile(file->Path());
  if (!pdf) return Fail(pdf.error());
  return finishPDF(stop, e, std::move(*pdf), s, opt);
}

Result<std::string> Core::writePDF(std::stop_token stop, const entry& e, const std::string& target, bool noReplace,
                                   std::optional<std::string> ready) {
  auto pdf = ready ? Result<std::string>(std::move(*ready)) : renderPDF(stop, e);
  if (!pdf) return Fail(pdf.error());
  std::string written = target;
  if (noReplace) {
    auto w = WriteUnique(target, *pdf, kTempPattern, kPDFMode);
    if (!w) return Fail(friendlySaveError(target, w.error()));
    written = std::move(*w);
  } else if (auto w = WriteFileAtomic(target, *pdf, kTempPattern, kPDFMode); !w) {
    return Fail(friendlySaveError(target, w.error()));
  }
  if (Register && !e.fp.empty()) {
    (void)Register->MarkExported(stop, e.fp, written);
    register_::Action a;
    a.Kind = "pdf";
    a.Target = written;
    a.OK = true;
    logAction(stop, e.fp, a);
  }
  return written;
}

Result<std::string> Core::PDF(std::stop_token stop, const std::string& id) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  return renderPDF(stop, *e);
}

Result<std::string> Core::exportAuto(std::stop_token stop, const entry& e, std::optional<std::string> ready) {
  auto [folder, name] = TargetFor(*e.doc, e.path, Now(), Settings->Get());
  name = draftName(e, name);
  if (!folder.empty()) {
    if (auto made = MakeDirs(folder, 0777); !made) {
      return Fail(i18n::Errorf("Ordner %s kann nicht angelegt werden: %w", {folder, made.error()}));
    }
  }
  // A free name is taken when the file is put in place, so saves running at once never replace
  // one another.
  return writePDF(stop, e, folder.empty() ? name : folder + "/" + name, true, std::move(ready));
}

Result<std::string> Core::ExportAuto(std::stop_token stop, const std::string& id) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  auto written = exportAuto(stop, *e);
  if (!written) return Fail(written.error());
  {
    std::lock_guard lock(mu_);
    if (auto it = docs_.find(id); it != docs_.end()) it->second.exported = *written;
  }
  return written;
}

Result<std::string> Core::ExportPDF(std::stop_token stop, const std::string& id, const std::string& path,
                                    bool noReplace) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  auto written = writePDF(stop, *e, path, noReplace);
  if (!written) return Fail(written.error());
  {
    std::lock_guard lock(mu_);
    if (auto it = docs_.find(id); it != docs_.end()) it->second.exported = *written;
  }
  const std::string dir = FolderOf(*written);
  // Only the last folder changes: what the open window saved meanwhile stays.
  (void)Settings->UpdateFromFile([&](settings::Settings& s) { s.PDFDir = dir; });
  return written;
}

Result<std::pair<std::string, std::string>> Core::DefaultPDFPath(const std::string& id) {
  auto target = PDFTarget(id);
  if (!target) return Fail(target.error());
  const settings::Settings s = Settings->Get();
  // A base folder that is not absolute here counts as not set, as for the automatic target.
  const bool automatic = s.PDFBaseDir.starts_with('/') || !s.PDFSubdirs.empty();
  if (!automatic && !s.PDFDir.empty() && isDir(s.PDFDir)) target->first = s.PDFDir;
  return target;
}

}  // namespace blv::app
