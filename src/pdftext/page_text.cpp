// Runs inside the worker process only. Reads through poppler's own document and text output
// device (as its C++ front end does for each page), so that the reading can be bounded by the
// content it decodes and the CPU time it takes, no display colour profile is set up, and colour
// spaces built for one page serve the next.
#include <Annot.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <poppler-global.h>
#include <time.h>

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
// form XObject once for every time it is drawn, with the embedded Type 1 font files of their
// fonts, which the extractor reads whole each time it loads the fonts of a page or form. Sizes are
// measured once per stream.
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
    if (Dict* resources = page.getResourceDict(); resources != nullptr && !over_) spend(fontFiles(*resources));
  }

  void AddForm(Ref id) {
    if (over_ || id == Ref::INVALID()) return;
    auto known = forms_.find(id);
    if (known == forms_.end()) {
      Object form = xref_->fetch(id);
      uint64_t n = decode(form, left_);
      if (form.isStream() && n <= left_) {
        Object resources = form.streamGetDict()->lookup("Resources");
        if (resources.isDict()) n += fontFiles(*resources.getDict());
      }
      known = forms_.emplace(id, n).first;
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

  // The font files (Type 1 and compact Type 1, the ones the extractor reads) of the fonts of
  // resources, up to a little more than what is left.
  uint64_t fontFiles(Dict& resources) {
    Object fonts = resources.lookup("Font");
    if (!fonts.isDict()) return 0;
    uint64_t n = 0;
    for (int i = 0; i < fonts.dictGetLength() && n <= left_; ++i) {
      Object font = fonts.dictGetVal(i);
      Object descriptor = font.isDict() ? font.dictLookup("FontDescriptor") : Object(objNull);
      if (!descriptor.isDict()) continue;
      for (const char* key : {"FontFile", "FontFile3"}) {
        const Object& ref = descriptor.dictLookupNF(key);
        if (!ref.isRef() || n > left_) continue;
        auto known = fontFiles_.find(ref.getRef());
        if (known == fontFiles_.end()) {
          Object file = xref_->fetch(ref.getRef());
          known = fontFiles_.emplace(ref.getRef(), decode(file, left_ - n)).first;
        }
        n += known->second;
      }
    }
    return n;
  }

  XRef* xref_;
  uint64_t left_;
  bool over_ = false;
  std::map<Ref, uint64_t> forms_;
  std::map<Ref, uint64_t> fontFiles_;
};

// CPU time of the calling thread.
std::chrono::nanoseconds threadTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Thrown from inside poppler's drawing once the reading has taken its time or the content
// budget is spent (the status tells which); nothing of poppler runs after it for this PDF. Poppler
// is built without exceptions, so its frames are left without their clean-up: what they held
// stays allocated (and locked) until the worker ends, which it does after answering.
struct Spent {
  WorkerStatus Why;
};

// The CPU time the reading of one PDF takes. Poppler's drawing cannot be ended from outside at
// every place it works (a nested form, a soft mask or an annotation appearance runs to its end), so
// the clock is looked at in the hooks it calls and the reading is left by an exception.
class Work {
 public:
  explicit Work(std::chrono::nanoseconds max) : end_(threadTime() + max) {}

  // Throws Spent once the time is over.
  void Check() {
    ticks_ = 0;
    if (threadTime() > end_) throw Spent{kWorkLimit};
  }
  // Check for frequent small steps: looks at the clock every few hundred of them.
  void Tick() {
    if (++ticks_ >= kTicksPerCheck) Check();
  }

 private:
  static constexpr int kTicksPerCheck = 256;
  std::chrono::nanoseconds end_;
  int ticks_ = 0;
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
// layout), which also reports the forms it is given to the budget, stops the reading before a form
// that overspends it, and looks at the reading's time before each form and group and while
// content is drawn.
class PageDevice : public TextOutputDev {
 public:
  PageDevice(std::string& out, Budget& budget, Work& work, ColourSpaces& colours)
      : TextOutputDev(appendText, &out, true, 0, false, false), budget_(budget), work_(work), colours_(colours) {
    colours_.HandTo(*this);
  }

  void beginForm(Ref id) override {
    work_.Check();
    budget_.AddForm(id);
    // The form would be drawn (and its fonts loaded) all the same.
    if (budget_.Over()) throw Spent{kContentLimit};
  }
  // Soft masks and transparency groups are drawn as forms are, but without beginForm.
  void beginTransparencyGroup(GfxState*, const double*, GfxColorSpace*, bool, bool, bool) override { work_.Check(); }
  void saveState(GfxState* state) override {
    work_.Tick();
    TextOutputDev::saveState(state);
  }
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY, CharCode c,
                int nBytes, const Unicode* u, int uLen) override {
    work_.Tick();
    TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, c, nBytes, u, uLen);
  }
  void updateFillColorSpace(GfxState* state) override { colours_.Keep(state->getFillColorSpace()); }
  void updateStrokeColorSpace(GfxState* state) override { colours_.Keep(state->getStrokeColorSpace()); }

 private:
  Budget& budget_;
  Work& work_;
  ColourSpaces& colours_;
};

// Poppler's abort check, asked every few operators of a content stream.
bool spent(void* work) {
  static_cast<Work*>(work)->Tick();
  return false;
}

// Asked before each annotation's appearance is drawn.
bool drawAnnotation(Annot*, void* work) {
  static_cast<Work*>(work)->Check();
  return true;
}

// Takes /OutputIntents out of the catalog as the document's cross-reference table hands it out:
// poppler builds a display colour profile from the one output intent's ICC profile for every page
// (colour management that text does not need and that costs more than the text itself).
void dropOutputIntents(XRef& xref) {
  Object catalog = xref.getCatalog();
  if (!catalog.isDict() || catalog.dictLookupNF("OutputIntents").isNull()) return;
  const Ref root{xref.getRootNum(), xref.getRootGen()};
  Object without(catalog.getDict()->copy(&xref));
  without.dictRemove("OutputIntents");
  xref.setModifiedObject(&without, root);
}

}  // namespace

PageText ReadPages(std::string_view pdf, int maxPages, std::size_t maxBytes, uint64_t maxContent,
                   std::chrono::nanoseconds maxWork) {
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

  const PageText contentSpent{kContentLimit,
                              "more than " + std::to_string(maxContent >> 20) + " MiB of decoded page content"};
  Work work(maxWork);
  Budget budget(doc.getXRef(), maxContent);
  dropOutputIntents(*doc.getXRef());
  ColourSpaces colours(doc, maxPages);
  PageText r;
  for (int i = 1; i <= pages && i <= maxPages; ++i) {
    Page* page = doc.getCatalog()->getPage(i);
    if (page == nullptr) continue;
    budget.AddPage(*page);
    if (budget.Over()) return contentSpent;
    std::string out;
    try {
      work.Check();
      PageDevice dev(out, budget, work, colours);
      doc.displayPage(&dev, i, 72, 72, 0, false, true, false, spent, &work, drawAnnotation, &work);
    } catch (const Spent& s) {
      if (s.Why == kContentLimit) return contentSpent;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(maxWork).count();
      return {kWorkLimit, "more than " + std::to_string(ms) + " ms of CPU time to read the pages"};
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
