/*
 * Joins PDFs and adds embedded files entirely in memory, from the callers' bytes to a new string.
 * Both jobs open their input with the same tolerant reader, change the first or only document in
 * place, and send it through one writer that is given a minimum version. A stop request is noticed
 * between two inputs or files, not while the library reads or writes. With nothing to join or
 * embed, the input is returned without being opened.
 */
#include "app/pdf_merge.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>
#include <memory>
#include <set>

#include "base/day.h"
#include "base/text.h"
#include "i18n/i18n.h"

namespace blv::app {

namespace {

// The placeholder takes the library's own message, or 0 when the list of inputs is empty.
constexpr const char* kMergeFailed = MsgKey("PDF-Dateien können nicht zusammengefügt werden: %s");
constexpr const char* kEmbedFailed = MsgKey("Dateien können nicht in die PDF-Datei eingebettet werden: %s");

// Carries the code operation_canceled, so a caller can tell a stop from a damaged file without
// comparing texts.
Error stopped() { return Error(std::make_error_code(std::errc::operation_canceled).message(),
                               std::make_error_code(std::errc::operation_canceled)); }

// A library document read from memory with recovery and without printed warnings. The bytes
// must outlive it.
std::unique_ptr<QPDF> open(std::string_view data, const char* name) {
  auto q = std::make_unique<QPDF>();
  // Both switches must come before processMemoryFile, which already parses the file and may warn
  // or need recovery.
  q->setSuppressWarnings(true);
  q->setAttemptRecovery(true);
  q->processMemoryFile(name, data.data(), data.size());
  return q;
}

// A version such as "1.7" with its extension level as a comparable triple.
struct version {
  int major = 1;
  int minor = 0;
  int ext = 0;
  std::string text;
  // Compared from left to right, so the extension level decides only between equal versions: 1.7
  // with level 3 is above plain 1.7 but below 2.0.
  auto key() const { return std::tuple(major, minor, ext); }
};

version versionOf(QPDF& q) {
  version v;
  v.text = q.getPDFVersion();
  std::sscanf(v.text.c_str(), "%d.%d", &v.major, &v.minor);
  v.ext = q.getExtensionLevel();
  return v;
}

// The document written straight into a string with room for about size bytes.
std::string write(QPDF& q, const version& min, std::size_t size) {
  std::string out;
  // Only saves reallocations; a larger output still fits, as the string grows.
  out.reserve(size);
  Pl_String sink("document.pdf", nullptr, out);
  QPDFWriter w(q);
  w.setOutputPipeline(&sink);
  // Streams go out as they came in: nothing hostile is ever inflated.
  w.setDecodeLevel(qpdf_dl_none);
  // A minimum raises the output's version where needed but doesn't lower a higher one.
  w.setMinimumPDFVersion(min.text, min.ext);
  w.write();
  return out;
}

}  // namespace

bool readablePDF(std::string_view data) {
  try {
    auto q = open(data, "attachment.pdf");
    // Listing the pages stays inside the try, because a broken page tree may throw only here,
    // after the file has opened.
    return !QPDFPageDocumentHelper(*q).getAllPages().empty();
  } catch (const std::exception&) {
    return false;
  }
}

Result<std::string> mergePDFs(std::stop_token stop, const std::vector<std::string_view>& pdfs) {
  if (pdfs.empty()) return Fail(i18n::Errorf(kMergeFailed, {"0"}));
  if (pdfs.size() == 1) return std::string(pdfs.front());
  try {
    auto first = open(pdfs.front(), "document.pdf");
    version top = versionOf(*first);
    QPDFPageDocumentHelper target(*first);
    // Pages added from another document still refer to its streams, which are read when the result
    // is written, so the sources can't be released inside the loop.
    std::vector<std::unique_ptr<QPDF>> others;  // kept alive until written
    for (std::size_t i = 1; i < pdfs.size(); ++i) {
      if (stop.stop_requested()) return Fail(stopped());
      others.push_back(open(pdfs[i], "page.pdf"));
      if (version v = versionOf(*others.back()); v.key() > top.key()) top = v;
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*others.back()).getAllPages()) {
        // The false appends at the end; true would put each page in front and reverse the order.
        target.addPage(page, false);
      }
    }
    std::size_t size = 4096;
    for (std::string_view pdf : pdfs) size += pdf.size();
    return write(*first, top, size);
  } catch (const std::exception& e) {
    return Fail(i18n::Errorf(kMergeFailed, {std::string(e.what())}));
  }
}

Result<std::string> embedFiles(std::stop_token stop, std::string_view pdf, const std::vector<embedFile>& files,
                               const render::ZonedTime& mod) {
  if (files.empty()) return std::string(pdf);
  try {
    auto q = open(pdf, "document.pdf");
    const version v = versionOf(*q);
    QPDFEmbeddedFileDocumentHelper embedded(*q);
    const std::string date = PDFDate(mod.Time, mod.Offset);
    std::set<std::string> taken;
    for (const embedFile& f : files) {
      if (stop.stop_requested()) return Fail(stopped());
      std::string name = f.name;
      const std::string_view ext = Extension(f.name);
      const std::string stem = f.name.substr(0, f.name.size() - ext.size());
      // Names are compared in lower case but kept as given: after "Anhang", a file "anhang"
      // becomes "anhang (2)", and a third one "anhang (3)".
      for (int n = 2; taken.contains(LowerEach(name)); ++n) {
        name = stem + " (" + std::to_string(n) + ")" + std::string(ext);
      }
      taken.insert(LowerEach(name));
      auto stream = QPDFEFStreamObjectHelper::createEFStream(*q, f.data);
      stream.setModDate(date);
      auto spec = QPDFFileSpecObjectHelper::createFileSpec(*q, name, stream);
      spec.setDescription(f.desc);
      // The name is the key in the document's name tree, so two files under one key would leave
      // only the later; the loop above prevents that within a call.
      embedded.replaceEmbeddedFile(name, spec);
    }
    std::size_t size = pdf.size() + 4096;
    for (const embedFile& f : files) size += f.data.size() + 1024;
    return write(*q, v, size);
  } catch (const std::exception& e) {
    return Fail(i18n::Errorf(kEmbedFailed, {std::string(e.what())}));
  }
}

}  // namespace blv::app
