// The invoice XML inside a PDF (embedded files) or a ZIP archive (candidate entries).
#include <zip.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <tuple>

#include "base/text.h"
#include "i18n/i18n.h"
#include "parse/internal.h"
#include "parse/mapper.h"
#include "parse/parse.h"
#include "parse/pdf_files.h"

namespace blv::parse::internal {

namespace {

// Most bytes taken from one embedded file or archive entry; longer content is cut.
constexpr std::size_t kEntryMax = 32u << 20;
// Most bytes of one archive (declared and really read) and of one PDF's embedded files.
constexpr uint64_t kContainerMax = 128ULL << 20;
// Archives inside archives are read this deep (the outermost counts as 1).
constexpr int kZipDepthMax = 3;

constexpr std::array<std::string_view, 4> kEmbeddedInvoiceNames = {"factur-x.xml", "zugferd-invoice.xml",
                                                                   "zugferd_invoice.xml", "xrechnung.xml"};

bool isInvoiceName(std::string_view filename) {
  while (filename.ends_with('/')) filename.remove_suffix(1);
  std::size_t cut = filename.rfind('/');
  std::string last = AsciiLower(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
  return std::ranges::find(kEmbeddedInvoiceNames, last) != kEmbeddedInvoiceNames.end();
}

// A readable container without a supported document: the text names the container's kind.
Error nothingInside(std::string_view german) { return Error(i18n::UI().S(german), ErrNoDocumentInside()); }

Error pdfError(std::string_view what) {
  return i18n::Errorf("PDF kann nicht gelesen werden: %w", {Error(std::string(what))});
}

}  // namespace

Result<model::Document> fromPDF(std::string_view name, std::string_view data) {
  return fromPDFWith(kReaders, name, data);
}

Result<model::Document> fromPDFWith(const Readers& readers, std::string_view name, std::string_view data) {
  pdffiles::Files read = pdffiles::Read(data, baseName(name), isInvoiceName, kEntryMax, kContainerMax);
  if (!read.error.empty()) return Fail(pdfError(read.error));
  std::vector<pdffiles::File>& files = read.files;
  std::optional<pdffiles::File> invoice;
  if (read.invoice >= 0) {
    invoice = std::move(files[static_cast<std::size_t>(read.invoice)]);
    files.erase(files.begin() + read.invoice);
  }

  if (!invoice) {
    auto xml = std::ranges::find_if(files, [](const auto& f) { return AsciiLower(f.filename).ends_with(".xml"); });
    if (xml != files.end()) {
      invoice = std::move(*xml);
      files.erase(xml);
    }
  }
  if (!invoice) return Fail(nothingInside(MsgKey("das PDF enthält keine eingebettete E-Rechnung (kein ZUGFeRD/Factur-X)")));

  auto doc = fromXMLWith(readers, name, invoice->data);
  if (!doc) return Fail(i18n::Errorf("eingebettete Datei %s: %w", {invoice->filename, doc.error()}));
  if (!doc->Standard.empty() && doc->Standard.find("ZUGFeRD") == std::string::npos) {
    doc->Standard += " in PDF (ZUGFeRD/Factur-X)";
  }
  doc->SourcePDF = std::string(data);
  for (std::size_t i = 0; i < files.size(); ++i) {
    pdffiles::File& f = files[i];
    const std::string where = "/EmbeddedFiles[" + std::to_string(i + 1) + "]";
    model::Attachment a;
    a.Filename = cutField(*doc, f.filename, where + "/UF");
    a.ID = a.Filename;
    a.Description = cutField(*doc, f.description, where + "/Desc");
    a.Data = std::move(f.data);
    a.Source = MsgKey("PDF-Anhang");
    doc->Attachments.push_back(std::move(a));
  }
  finishAttachments(*doc);
  return doc;
}

namespace {

// Nesting of archive reads on this thread. Archives inside archives share the outermost one's
// budget of bytes really read, so that nesting cannot multiply the work.
thread_local int zipDepth = 0;
thread_local uint64_t zipTaken = 0;

struct ZipNesting {
  ZipNesting() {
    if (zipDepth++ == 0) zipTaken = 0;
  }
  ~ZipNesting() { --zipDepth; }
  ZipNesting(const ZipNesting&) = delete;
  ZipNesting& operator=(const ZipNesting&) = delete;
};

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Entry {
  std::string name;
  std::string data;
};

Error zipBomb() { return i18n::MakeError("ZIP-Archiv ist zu groß oder stark komprimiert (Schutz vor ZIP-Bomben)"); }
Error zipNothing() { return nothingInside(MsgKey("das ZIP-Archiv enthält keinen unterstützten Beleg")); }

// The content of one entry up to kEntryMax bytes; nothing when it cannot be opened or read.
std::optional<std::string> readEntry(zip_t* za, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(za, index, 0));
  if (!f) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  while (out.size() < kEntryMax) {
    zip_int64_t n = zip_fread(f.get(), buf, std::min(sizeof buf, kEntryMax - out.size()));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string_view folderOf(std::string_view name) {
  std::size_t cut = name.rfind('/');
  return cut == std::string_view::npos ? std::string_view(".") : name.substr(0, cut);
}

}  // namespace

Result<model::Document> fromZIP(std::string_view name, std::string_view data) {
  return fromZIPWith(kReaders, name, data);
}

Result<model::Document> fromZIPWith(const Readers& readers, std::string_view name, std::string_view data) {
  ZipNesting nesting;
  if (zipDepth > kZipDepthMax) return Fail(zipNothing());

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &ze);
  std::unique_ptr<zip_t, ZipClose> za(src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr);
  if (!za) {
    Error cause(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    if (src) zip_source_free(src);
    return Fail(i18n::Errorf("ZIP-Archiv kann nicht gelesen werden: %w", {cause}));
  }
  zip_error_fini(&ze);

  std::vector<Entry> entries;
  std::vector<std::size_t> candidates;
  uint64_t declared = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) continue;
    std::string entryName = st.name;
    if (entryName.ends_with('/') || entryName.find("..") != std::string::npos) continue;
    uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    declared += std::min<uint64_t>(size, kContainerMax + 1);
    if (size > kEntryMax || declared > kContainerMax) return Fail(zipBomb());

    auto content = readEntry(za.get(), index);
    if (!content) continue;
    // Headers may understate what an entry gives: the bytes really read count as well.
    zipTaken += content->size();
    if (zipTaken > kContainerMax) return Fail(zipBomb());
    std::string low = AsciiLower(entryName);
    if (low.ends_with(".xml") || low.ends_with(".pdf")) candidates.push_back(entries.size());
    entries.push_back({std::move(entryName), std::move(*content)});
  }
  // The lookup of referenced files: a later entry of the same name replaces an earlier one.
  std::map<std::string_view, std::string_view> byName;
  for (const Entry& e : entries) byName[e.name] = e.data;

  // By name in byte order; equal names keep the order of the central directory.
  std::ranges::sort(candidates, [&](std::size_t a, std::size_t b) {
    return std::tie(entries[a].name, a) < std::tie(entries[b].name, b);
  });
  for (std::size_t k : candidates) {
    const Entry& c = entries[k];
    auto doc = bytesWith(readers, c.name, c.data);
    if (!doc) continue;  // the candidates' own errors are not reported
    doc->FileName = baseName(name) + " › " + c.name;
    std::string folder(folderOf(c.name));
    resolveReferenced(*doc, [&](std::string_view filename) -> std::optional<std::string> {
      auto it = byName.find(CleanPath(folder + "/" + std::string(filename)));
      if (it == byName.end()) it = byName.find(filename);
      if (it == byName.end()) return std::nullopt;
      return std::string(it->second);
    });
    return doc;
  }
  return Fail(zipNothing());
}

}  // namespace blv::parse::internal

namespace blv::parse {

const Error& ErrNoDocumentInside() {
  static const Error e = Error::Sentinel([] { return i18n::T("kein unterstützter Beleg"); });
  return e;
}

}  // namespace blv::parse
