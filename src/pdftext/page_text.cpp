// Runs inside the worker process only. Reads through poppler's own document and text output
// device (as its C++ front end does for each page), so that the reading can be bounded by the
// content it decodes and colour spaces built for one page serve the next.
#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <poppler-global.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pdftext/internal.h"

namespace blv::pdftext::internal {

namespace {

std::string* lastError = nullptr;

// Keeps the last message of the extractor, worded as its C++ front end words them.
void keepError(ErrorCategory, Goffset pos, const char* msg) {
  if (lastError == nullptr) return;
  std::ostringstream text;
  if (pos >= 0) {
    text << "error (" << pos << "): ";
  } else {
    text << "error: ";
  }
  text << msg;
  *lastError = text.str();
}

// Decodes the stream in obj (nothing for any other object) until more than max bytes have come
// out or it ends; gives how many came out and appends them to keep unless that is null.
uint64_t decode(Object& obj, uint64_t max, std::string* keep = nullptr) {
  if (!obj.isStream()) return 0;
  Stream* s = obj.getStream();
  s->reset();
  unsigned char buf[1 << 16];
  uint64_t n = 0;
  for (int got; n <= max && (got = s->doGetChars(sizeof buf, buf)) > 0;) {
    n += static_cast<uint64_t>(got);
    if (keep) keep->append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(got));
  }
  s->close();
  return n;
}

// The content a PDF's pages make the extractor decode: each page's content streams once and each
// form XObject once for every time it is drawn. A form's size is measured once per form.
class Budget {
 public:
  Budget(XRef* xref, uint64_t limit) : xref_(xref), left_(limit) {}

  bool Over() const { return over_; }

  void AddPage(Page& page) {
    Object contents = page.getContents();
    if (contents.isArray()) {
      for (int i = 0; i < contents.arrayGetLength() && !over_; ++i) {
        Object part = contents.arrayGet(i);
        spend(decode(part, left_));
      }
    } else {
      spend(decode(contents, left_));
    }
  }

  void AddForm(Ref id) {
    if (over_ || id == Ref::INVALID()) return;
    auto known = forms_.find(id);
    if (known == forms_.end()) {
      Object form = xref_->fetch(id);
      known = forms_.emplace(id, decode(form, left_)).first;
    }
    spend(known->second);
  }

 private:
  void spend(uint64_t n) {
    if (n > left_) {
      over_ = true;
      left_ = 0;
    } else {
      left_ -= n;
    }
  }

  XRef* xref_;
  uint64_t left_;
  bool over_ = false;
  std::map<Ref, uint64_t> forms_;
};

// An ICC profile as a document holds it: its stream's bytes and its number of components.
struct Profile {
  int Components = 0;
  std::string Bytes;
  bool operator==(const Profile&) const = default;
};

// Larger profiles are not compared.
constexpr uint64_t kProfileMax = 1u << 20;

Profile profileAt(XRef* xref, Ref id) {
  Object stream = xref->fetch(id);
  if (!stream.isStream()) return {};
  Object n = stream.streamGetDict()->lookup("N");
  Profile p{n.isInt() ? n.getInt() : 0, {}};
  if (decode(stream, kProfileMax, &p.Bytes) > kProfileMax) p.Bytes.clear();
  return p;
}

// ICC-based colour spaces with the colour transforms built for them. The extractor keeps them per
// output device, that is per page, and building the transforms costs more than reading the text:
// here they are kept for the next pages, and for the next documents that hold the same profile.
class ColourSpaces {
 public:
  // For a new document: the colour spaces its pages name with a profile built before (the first
  // few looked at) are handed on.
  ColourSpaces(PDFDoc& doc, int maxPages) : xref_(doc.getXRef()) {
    int looked = 0;
    for (int i = 1; i <= doc.getNumPages() && i <= maxPages && !built().empty() && looked < kLookMax; ++i) {
      Page* page = doc.getCatalog()->getPage(i);
      Dict* resources = page ? page->getResourceDict() : nullptr;
      if (resources == nullptr) continue;
      Object spaces = resources->lookup("ColorSpace");
      if (!spaces.isDict()) continue;
      for (int k = 0; k < spaces.dictGetLength(); ++k) {
        Object cs = spaces.dictGetVal(k);
        if (!cs.isArray() || cs.arrayGetLength() < 2 || !cs.arrayGet(0).isName("ICCBased")) continue;
        const Object& ref = cs.arrayGetNF(1);
        if (!ref.isRef() || known_.contains(ref.getRef()) || ++looked > kLookMax) continue;
        const Profile p = profileAt(xref_, ref.getRef());
        for (const Built& b : built()) {
          if (b.P == p) {
            known_.emplace(ref.getRef(), std::unique_ptr<GfxColorSpace>(b.CS->copy()));
            break;
          }
        }
      }
    }
  }

  // Keeps an ICC-based colour space the extractor built for this document.
  void Keep(GfxColorSpace* cs) {
    if (cs == nullptr || cs->getMode() != csICCBased) return;
    auto* icc = static_cast<GfxICCBasedColorSpace*>(cs);
    const Ref id = icc->getRef();
    if (id == Ref::INVALID() || known_.contains(id)) return;
    // A copy handed on from another document names that document's object.
    for (const Built& b : built()) {
      if (b.CS->getProfile() == icc->getProfile()) return;
    }
    known_.emplace(id, std::unique_ptr<GfxColorSpace>(icc->copy()));
    Profile p = profileAt(xref_, id);
    if (p.Bytes.empty() || built().size() >= kBuiltMax) return;
    for (const Built& b : built()) {
      if (b.P == p) return;
    }
    built().push_back({std::move(p), std::unique_ptr<GfxICCBasedColorSpace>(static_cast<GfxICCBasedColorSpace*>(icc->copy()))});
  }

  void HandTo(OutputDev& dev) const {
    for (const auto& [id, cs] : known_) {
      dev.getIccColorSpaceCache()->put(id, static_cast<GfxICCBasedColorSpace*>(cs->copy()));
    }
  }

 private:
  struct Built {
    Profile P;
    std::unique_ptr<GfxICCBasedColorSpace> CS;
  };
  static constexpr std::size_t kBuiltMax = 8;
  static constexpr int kLookMax = 16;
  // Of this worker, for every document it reads.
  static std::vector<Built>& built() {
    static std::vector<Built> all;
    return all;
  }

  XRef* xref_;
  std::map<Ref, std::unique_ptr<GfxColorSpace>> known_;
};

void appendText(void* stream, const char* text, int len) { static_cast<std::string*>(stream)->append(text, len); }

// The text device of one page, set as the C++ front end sets it for a page's text (physical
// layout), which also reports the forms it is given to the budget and skips them once the budget
// is spent.
class PageDevice : public TextOutputDev {
 public:
  PageDevice(std::string& out, Budget& budget, ColourSpaces& colours)
      : TextOutputDev(appendText, &out, true, 0, false, false), budget_(budget), colours_(colours) {
    colours_.HandTo(*this);
  }

  bool useDrawForm() override { return budget_.Over(); }
  void beginForm(Ref id) override { budget_.AddForm(id); }
  void updateFillColorSpace(GfxState* state) override { colours_.Keep(state->getFillColorSpace()); }
  void updateStrokeColorSpace(GfxState* state) override { colours_.Keep(state->getStrokeColorSpace()); }

 private:
  Budget& budget_;
  ColourSpaces& colours_;
};

bool budgetSpent(void* budget) { return static_cast<Budget*>(budget)->Over(); }

}  // namespace

PageText ReadPages(std::string_view pdf, int maxPages, std::size_t maxBytes, uint64_t maxContent) {
  static const bool ready = [] {
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(keepError);
    return true;
  }();
  (void)ready;
  std::string error;
  lastError = &error;
  struct Forget {
    ~Forget() { lastError = nullptr; }
  } forget;

  auto* stream = new MemStream(pdf.data(), 0, static_cast<Goffset>(pdf.size()), Object(objNull));
  PDFDoc doc(stream, GooString(""), GooString(""));
  if (!doc.isOk()) {
    if (doc.getErrorCode() == errEncrypted) return {kOpenFailed, "poppler: the document needs a password"};
    return {kOpenFailed, error.empty() ? "poppler: the document cannot be loaded" : error};
  }
  const int pages = doc.getNumPages();
  if (pages <= 0) return {kNoPages, {}};

  Budget budget(doc.getXRef(), maxContent);
  ColourSpaces colours(doc, maxPages);
  PageText r;
  for (int i = 1; i <= pages && i <= maxPages; ++i) {
    Page* page = doc.getCatalog()->getPage(i);
    if (page == nullptr) continue;
    budget.AddPage(*page);
    std::string out;
    if (!budget.Over()) {
      PageDevice dev(out, budget, colours);
      doc.displayPage(&dev, i, 72, 72, 0, false, true, false, budgetSpent, &budget);
    }
    if (budget.Over()) {
      return {kContentLimit, "more than " + std::to_string(maxContent >> 20) + " MiB of decoded page content"};
    }
    // The front end's round trip through UTF-16, which also ends the text at a NUL.
    const poppler::byte_array text = poppler::ustring::from_utf8(out.c_str()).to_utf8();
    if (r.out.size() + text.size() + 1 > maxBytes) break;
    r.out.append(text.data(), text.size());
    r.out += '\n';
  }
  return r;
}

}  // namespace blv::pdftext::internal
