#include "parse/pdf_files.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFLogger.hh>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>

namespace blv::parse::pdffiles {

namespace {

// Warnings about damaged objects that belong to no document go to the library's default logger,
// which would print them; reading is relaxed on purpose, so they go nowhere. Set at program
// start, before any thread uses the library.
[[maybe_unused]] const bool kQuietLibrary = [] {
  auto logger = QPDFLogger::defaultLogger();
  logger->setWarn(logger->discard());
  return true;
}();

// Keeps what a stream gives up to a limit and stops the stream's decoding past it.
class LimitPipe : public Pipeline {
 public:
  struct Full {};
  LimitPipe(std::string& out, std::size_t max) : Pipeline("limit", nullptr), out_(out), max_(max) {}
  void write(unsigned char const* data, size_t len) override {
    std::size_t room = max_ - out_.size();
    out_.append(reinterpret_cast<const char*>(data), std::min(len, room));
    if (len > room) {
      full_ = true;
      throw Full{};
    }
  }
  void finish() override {}
  bool full() const { return full_; }

 private:
  std::string& out_;
  std::size_t max_;
  bool full_ = false;
};

struct Content {
  std::string data;
  bool cut = false;  // there was more than the limit
};

// The decoded content of an embedded file's stream up to max bytes; nothing when it cannot be read.
std::optional<Content> readContent(QPDFObjectHandle stream, std::size_t max) {
  Content c;
  LimitPipe pipe(c.data, max);
  try {
    if (!stream.isStream()) return std::nullopt;
    bool filtered = false;
    bool ok = stream.pipeStreamData(&pipe, &filtered, 0, qpdf_dl_specialized, true, false);
    c.cut = pipe.full();
    // Data in a filter the library cannot decode would come out still encoded: no content.
    if (!c.cut && (!ok || !filtered)) return std::nullopt;
  } catch (const LimitPipe::Full&) {
    c.cut = true;
  } catch (const std::exception&) {
    if (!pipe.full()) return std::nullopt;
    c.cut = true;
  }
  return c;
}

}  // namespace

Files Read(std::string_view pdf, const std::string& description, bool (*isInvoiceName)(std::string_view),
           std::size_t fileMax, std::uint64_t sumMax) {
  Files out;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(true);
    q.processMemoryFile(description.c_str(), pdf.data(), pdf.size());
    QPDFEmbeddedFileDocumentHelper helper(q);
    // Bytes taken from the files so far, those of files left out included: many file
    // specifications of one stream must not each cost a decoding.
    uint64_t spent = 0;
    // Each stream's content as decoded for an earlier file specification, and up to which limit.
    struct Decoded {
      std::optional<Content> content;
      std::size_t max = 0;
    };
    std::map<QPDFObjGen, Decoded> decoded;
    for (auto& [key, fs] : helper.getEmbeddedFiles()) {
      try {
        std::string filename = fs->getFilename();
        bool byName = out.invoice < 0 && isInvoiceName(filename);
        std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(fileMax, sumMax - spent));
        if (!byName && room == 0) continue;
        std::size_t max = byName ? fileMax : room;
        QPDFObjectHandle stream = fs->getEmbeddedFileStream();
        auto [at, fresh] = decoded.try_emplace(stream.getObjGen());
        Decoded& d = at->second;
        // A stream read before gives its bytes again unless that reading stopped short of max
        // (only the invoice may ask for more than an earlier file got).
        if (fresh || (d.content && d.content->cut && d.max < max)) {
          d.content = readContent(stream, max);
          d.max = max;
        }
        if (!d.content) continue;
        Content content{d.content->data.substr(0, max), d.content->cut || d.content->data.size() > max};
        spent = std::min<uint64_t>(sumMax, spent + content.data.size());
        // Cut by the sum rather than by the limit of one file: left out.
        if (!byName && content.cut && room < fileMax) continue;
        if (byName) out.invoice = static_cast<int>(out.files.size());
        out.files.push_back({std::move(filename), fs->getDescription(), std::move(content.data)});
      } catch (const std::exception&) {
        continue;  // a damaged file specification is passed over like an unreadable file
      }
    }
  } catch (const std::exception& e) {
    out.error = e.what();
    if (out.error.empty()) out.error = "qpdf";
    out.files.clear();
    out.invoice = -1;
  }
  return out;
}

}  // namespace blv::parse::pdffiles
