#include "parse/parse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <span>

#include "i18n/i18n.h"
#include "parse/internal.h"
#include "parse/mapper.h"
#include "platform/fileroot.h"
#include "schema/schema.h"

namespace blv::parse {

const Error& ErrUnsupported() {
  static const Error e = Error::Sentinel([] { return i18n::T("kein unterstützter elektronischer Beleg"); });
  return e;
}

namespace {

// Largest file File reads.
constexpr int64_t kFileMax = 200LL << 20;
// Largest referenced attachment file read from beside a document; longer files are cut.
constexpr std::size_t kAttachmentMax = 32u << 20;

}  // namespace

namespace internal {

namespace {

// The common base of the openTRANS schema namespaces: every openTRANS version fits.
constexpr std::string_view kOpenTRANSBase = "http://www.opentrans.org/XMLSchema/";

enum class SpaceRule { Exact, OpenTRANS, Empty, Any };

struct RootRow {
  SpaceRule rule;
  std::string_view space;                     // for Exact
  std::span<const std::string_view> locals;   // empty: any local name
  Syntax syntax;                              // None: the root is refused with error
  const char* finding = nullptr;              // "BLV-NS" warning before the reader runs
  bool findingNamesSpace = false;             // the finding shows the root's namespace
  const char* error = nullptr;                // format with ErrUnsupported and the local name
};

constexpr std::string_view kInvoice[] = {"Invoice"};
constexpr std::string_view kCreditNote[] = {"CreditNote"};
constexpr std::string_view kQuotation[] = {"Quotation"};
constexpr std::string_view kDespatchAdvice[] = {"DespatchAdvice"};
constexpr std::string_view kCII[] = {"CrossIndustryInvoice"};
constexpr std::string_view kOpenTRANSRoots[] = {"INVOICE", "QUOTATION", "DISPATCHNOTIFICATION"};
constexpr std::string_view kUBLRoots[] = {"Invoice", "CreditNote", "Quotation", "DespatchAdvice"};

// The first row that fits the root decides; namespaces and names are compared exactly.
const std::array<RootRow, 11> kRootTable = {{
    {SpaceRule::Exact, "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2", kInvoice, Syntax::UBL},
    {SpaceRule::Exact, "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2", kCreditNote, Syntax::UBL},
    {SpaceRule::Exact, "urn:oasis:names:specification:ubl:schema:xsd:Quotation-2", kQuotation, Syntax::UBL},
    {SpaceRule::Exact, "urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2", kDespatchAdvice,
     Syntax::UBL},
    {SpaceRule::Exact, "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100", kCII, Syntax::CII},
    {SpaceRule::OpenTRANS, {}, kOpenTRANSRoots, Syntax::OpenTRANS},
    {SpaceRule::OpenTRANS, {}, {}, Syntax::None, nullptr, false,
     MsgKey("%w: openTRANS-Dokumenttyp %s wird noch nicht unterstützt")},
    {SpaceRule::Empty, {}, kOpenTRANSRoots, Syntax::OpenTRANS,
     MsgKey("Die openTRANS-Datei hat keinen Namespace; sie wird trotzdem gelesen.")},
    {SpaceRule::Any, {}, kUBLRoots, Syntax::UBL, MsgKey("Unbekannter Namespace „%s“; die Datei wird als UBL gelesen."),
     true},
    {SpaceRule::Any, {}, kCII, Syntax::CII, MsgKey("Unbekannter Namespace „%s“; die Datei wird als CII gelesen."), true},
    {SpaceRule::Any, {}, {}, Syntax::None, nullptr, false, MsgKey("%w (Wurzelelement %s)")},
}};

bool fits(const RootRow& row, std::string_view space, std::string_view local) {
  switch (row.rule) {
    case SpaceRule::Exact:
      if (space != row.space) return false;
      break;
    case SpaceRule::OpenTRANS:
      if (!space.starts_with(kOpenTRANSBase)) return false;
      break;
    case SpaceRule::Empty:
      if (!space.empty()) return false;
      break;
    case SpaceRule::Any:
      break;
  }
  if (row.locals.empty()) return true;
  for (std::string_view l : row.locals) {
    if (l == local) return true;
  }
  return false;
}

Error unsupported(std::string_view format, std::string_view local) {
  return i18n::Errorf(format, {ErrUnsupported(), local});
}

Reader readerFor(const Readers& readers, Syntax s) {
  switch (s) {
    case Syntax::UBL: return readers.ubl;
    case Syntax::CII: return readers.cii;
    case Syntax::OpenTRANS: return readers.openTRANS;
    case Syntax::None: break;
  }
  return nullptr;
}

}  // namespace

Detection detectRoot(const xmlx::Node* root) {
  std::string_view space = root->Space(), local = root->Local();
  for (const RootRow& row : kRootTable) {
    if (!fits(row, space, local)) continue;
    Detection d;
    d.syntax = row.syntax;
    if (row.syntax == Syntax::None) {
      d.error = unsupported(row.error, local);
    } else if (row.finding != nullptr) {
      d.finding = row.findingNamesSpace ? i18n::T(row.finding, {space}) : i18n::T(row.finding);
    }
    return d;
  }
  return {};  // not reached: the last row fits every root
}

std::string baseName(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

Result<model::Document> fromXMLWith(const Readers& readers, std::string_view name, std::string_view data) {
  return fromXMLOwned(readers, name, std::string(data));
}

Result<model::Document> fromXMLOwned(const Readers& readers, std::string_view name, std::string data) {
  model::Document doc;
  doc.SourceXML = std::move(data);
  auto tree = xmlx::Parse(doc.SourceXML);
  if (!tree) return Fail(tree.error());
  xmlx::Node* root = tree->Root;

  doc.FileName = baseName(name);
  doc.Findings = std::move(tree->Findings);

  Detection d = detectRoot(root);
  if (d.error) return Fail(*d.error);
  Reader read = readerFor(readers, d.syntax);
  if (read == nullptr) {
    // This syntax has no reader in the program: such input holds no document it can read.
    return Fail(d.syntax == Syntax::OpenTRANS
                    ? unsupported("%w: openTRANS-Dokumenttyp %s wird noch nicht unterstützt", root->Local())
                    : unsupported("%w (Wurzelelement %s)", root->Local()));
  }
  if (!d.finding.empty()) {
    doc.Add(model::Finding{model::Severity::Warning, "BLV-NS", std::move(d.finding), "", 0});
  }

  read(root, doc);
  schema::CheckNames(root, [&doc](model::Finding f) { doc.Add(std::move(f)); });
  collectExtras(doc, root);
  finishAttachments(doc);
  return doc;
}

Result<model::Document> fromXML(std::string_view name, std::string_view data) {
  return fromXMLWith(kReaders, name, data);
}

Result<model::Document> bytesWith(const Readers& readers, std::string_view name, std::string_view data) {
  if (data.size() >= 4 && data.substr(0, 4) == "%PDF") return fromPDFWith(readers, name, data);
  if (data.size() >= 4 && data.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return fromZIPWith(readers, name, data);
  return fromXMLWith(readers, name, data);
}

namespace {

bool containerBytes(std::string_view data) {
  return data.size() >= 4 && (data.substr(0, 4) == "%PDF" || data.substr(0, 4) == std::string_view("PK\x03\x04", 4));
}

}  // namespace

Result<model::Document> bytesOwned(const Readers& readers, std::string_view name, std::string data) {
  if (containerBytes(data)) return bytesWith(readers, name, data);
  return fromXMLOwned(readers, name, std::move(data));
}

}  // namespace internal

Result<model::Document> Bytes(std::string_view name, std::string_view data) {
  return internal::bytesWith(internal::kReaders, name, data);
}

namespace {

Error osError(const std::string& path, int err) {
  std::error_code code(err, std::system_category());
  return Error(path + ": " + code.message(), code);
}

// Reads fd into one buffer of its examined size plus one byte, then on up to limit + 1 bytes
// when it has grown since, so that the caller notices.
Result<std::string> readFile(int fd, const std::string& path, int64_t size, int64_t limit) {
  int err = 0;
  // Reads into [buf, buf + n) until it is full or the file ends: the bytes read.
  auto fill = [&](char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd, buf + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) err = errno;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  };
  std::string data;
  std::size_t want = static_cast<std::size_t>(std::clamp<int64_t>(size, 0, limit)) + 1;
  data.resize_and_overwrite(want, fill);
  // A full buffer: the file has grown since it was examined.
  while (err == 0 && data.size() == want && static_cast<int64_t>(want) <= limit) {
    const std::size_t old = data.size();
    want = old + std::max<std::size_t>(old, 1 << 16);
    data.resize_and_overwrite(want, [&](char* buf, std::size_t n) { return old + fill(buf + old, n - old); });
  }
  if (err != 0) return Fail(osError(path, err));
  return data;
}

Error tooLarge(const std::string& base, int64_t size) {
  return i18n::Errorf("%s ist mit %d MB zu groß (höchstens %d MB)",
                      {base, static_cast<long long>(size / (1 << 20)), static_cast<long long>(kFileMax >> 20)});
}

}  // namespace

Result<model::Document> File(const std::string& path, int openFlags) {
  std::string base = internal::baseName(path);

  // Opened without blocking, so that a FIFO never holds the reader; examined through the
  // descriptor, so that what is read is what was examined.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | openFlags);
  if (fd < 0) {
    if (errno == ELOOP && (openFlags & O_NOFOLLOW) != 0) return Fail(i18n::Errorf("%s ist keine Datei", {base}));
    return Fail(osError(path, errno));
  }
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(osError(path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(i18n::Errorf("%s ist keine Datei", {base}));
  if (st.st_size > kFileMax) return Fail(tooLarge(base, st.st_size));

  auto data = readFile(fd, path, st.st_size, kFileMax);
  if (!data) return Fail(data.error());
  if (static_cast<int64_t>(data->size()) > kFileMax) return Fail(tooLarge(base, static_cast<int64_t>(data->size())));

  auto doc = internal::bytesOwned(internal::kReaders, path, std::move(*data));
  if (!doc) return doc;

  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  auto root = platform::FileRoot::Open(dir.empty() ? "." : dir.string());
  // Without the folder the named attachments stay unresolved; reading itself succeeded.
  if (root) {
    internal::resolveReferenced(*doc, [&root](std::string_view filename) -> std::optional<std::string> {
      auto content = root->ReadFile(filename, kAttachmentMax);
      if (!content) return std::nullopt;  // a file that cannot be opened or read counts as absent
      return std::move(*content);
    });
  }
  return doc;
}

}  // namespace blv::parse
