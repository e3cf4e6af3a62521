// Make: the rendered invoice PDF turned into a PDF/A-3b file with the invoice XML embedded.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <memory>

#include "base/day.h"
#include "base/text.h"
#include "zugferd/internal.h"
#include "zugferd/zugferd.h"

namespace blv::zugferd {

// Both ways of noticing encryption, the check in build and the password error in Make, return this
// one sentinel.
const Error& ErrEncrypted() {
  static const Error e =
      Error::Sentinel([] { return std::string("verschlüsselte PDF-Dateien lassen sich nicht in ZUGFeRD umwandeln"); });
  return e;
}

namespace {

// A default time point means "now", so the exact start of 1970 cannot be asked for. The offset is
// looked up for the chosen instant, which keeps a summer date on summer time even when the file is
// made in winter.
stamp stampOf(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) t = std::chrono::system_clock::now();
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return {secs, LocalOffset(secs)};
}

// Sets the whole /OutputIntents array anew, so intents from the input do not remain beside this
// one. The profile's /N of 3 states its three colour components, and the /GTS_PDFA1 subtype serves
// all parts of PDF/A.
void outputIntent(QPDF& q, QPDFObjectHandle root) {
  QPDFObjectHandle extra = QPDFObjectHandle::newDictionary();
  extra.replaceKey("/N", QPDFObjectHandle::newInteger(3));
  QPDFObjectHandle profile = flateStream(q, srgbProfile(), extra);
  QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
  intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
  intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/RegistryName", QPDFObjectHandle::newString("http://www.color.org"));
  intent.replaceKey("/DestOutputProfile", profile);
  QPDFObjectHandle intents = QPDFObjectHandle::newArray();
  intents.appendItem(q.makeIndirectObject(intent));
  root.replaceKey("/OutputIntents", intents);
}

// The cleaned texts, shared by the document information and the XMP so that the two cannot differ.
struct texts {
  std::string title, author, subject, creator;
};

// Builds a new /Info dictionary instead of editing the old one, so entries of the input do not
// survive next to the new metadata. Empty texts are left out, and both dates come from the same
// stamp as the XMP.
void info(QPDF& q, const texts& t, const stamp& date) {
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  const std::pair<const char*, const std::string*> fields[] = {
      {"/Title", &t.title}, {"/Author", &t.author}, {"/Subject", &t.subject}, {"/Creator", &t.creator}};
  for (const auto& [key, value] : fields) {
    if (!value->empty()) d.replaceKey(key, textString(*value));
  }
  d.replaceKey("/Producer", textString("Belvaro"));
  const std::string when = PDFDate(date.time, date.offset);
  d.replaceKey("/CreationDate", QPDFObjectHandle::newString(when));
  d.replaceKey("/ModDate", QPDFObjectHandle::newString(when));
  q.getTrailer().replaceKey("/Info", q.makeIndirectObject(d));
}

void metadata(QPDF& q, QPDFObjectHandle root, const texts& t, const stamp& date) {
  // The packet goes in as plain bytes without a filter, since archival PDF wants readable
  // metadata.
  QPDFObjectHandle s = QPDFObjectHandle::newStream(&q, xmp(t.title, t.author, t.subject, t.creator, date));
  s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  root.replaceKey("/Metadata", s);
}

// Every annotation printable and nothing else; unreadable pages and annotations are passed over.
void printableAnnotations(QPDF& q) {
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
    try {
      QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
      if (!annots.isArray()) continue;
      for (int i = 0; i < annots.getArrayNItems(); ++i) {
        // The inner try confines a failure to one annotation, so that the rest of the page is
        // still handled.
        try {
          QPDFObjectHandle a = annots.getArrayItem(i);
          // 4 is the Print bit alone; writing the whole value also clears bits such as Hidden (2).
          // The handle refers to the dictionary in the document, so nothing has to be put back
          // into the array.
          if (a.isDictionary()) a.replaceKey("/F", QPDFObjectHandle::newInteger(4));
        } catch (const std::exception&) {
          // a damaged annotation stays as it is
        }
      }
    } catch (const std::exception&) {
      // a damaged page stays as it is
    }
  }
}

// TrueType-based CID fonts without a CIDToGIDMap (cairo writes none) get the /Identity that a
// missing entry stands for, since archival PDF wants the entry written.
void explicitCIDToGIDMaps(QPDF& q) {
  // Going through the document's objects finds the fonts without following the resources of every
  // page.
  for (QPDFObjectHandle o : q.getAllObjects()) {
    if (o.isDictionary() && o.getKey("/Type").isNameAndEquals("/Font") &&
        o.getKey("/Subtype").isNameAndEquals("/CIDFontType2") && !o.hasKey("/CIDToGIDMap")) {
      o.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));
    }
  }
}

// Loads the PDF, embeds the files, sets the archival entries and writes the result to memory. The
// library's exceptions pass through to Make, which turns them into errors.
Result<std::string> build(std::string_view pdf, std::string_view cii, const MakeOptions& opt) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.setAttemptRecovery(true);
  // The library reads from this memory without taking a copy, so pdf must stay valid until the
  // writer is done.
  q.processMemoryFile("invoice.pdf", pdf.data(), pdf.size());
  // Reached by files that open with an empty user password; those that need one already throw in
  // the line above.
  if (q.isEncrypted()) return Fail(ErrEncrypted());

  QPDFObjectHandle root = q.getRoot();
  const stamp date = stampOf(opt.Date);

  QPDFObjectHandle names = root.getKey("/Names");
  // An existing /Names dictionary is kept, because it may hold other trees such as named
  // destinations.
  if (!names.isDictionary()) {
    names = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    root.replaceKey("/Names", names);
  }
  if (!names.getKey("/EmbeddedFiles").isDictionary()) {
    names.replaceKey("/EmbeddedFiles", q.makeIndirectObject(QPDFNameTreeObjectHelper::newEmpty(q).getObjectHandle()));
  }
  QPDFNameTreeObjectHelper tree(names.getKey("/EmbeddedFiles"), q);

  QPDFObjectHandle af = QPDFObjectHandle::newArray();
  // The invoice XML goes first and as Alternative, since it states the same invoice as the pages;
  // the other files follow as Supplement.
  af.appendItem(embed(q, tree, "Alternative", date, "xrechnung.xml", "text/xml",
                      "Rechnungsdaten im Format XRechnung (UN/CEFACT CII)", cii));
  for (const File& f : opt.Files) {
    // Names and descriptions are made valid UTF-8 first, as textString requires; the data goes in
    // unchanged.
    af.appendItem(embed(q, tree, "Supplement", date, ToValidUTF8(f.Name), f.Mime, ToValidUTF8(f.Desc), f.Data));
  }
  root.replaceKey("/AF", af);

  outputIntent(q, root);
  // Cleaned once, before both uses, because info and metadata must carry equal texts.
  const texts t{cleanText(opt.Title), cleanText(opt.Author), cleanText(opt.Subject), cleanText(opt.Creator)};
  info(q, t, date);
  metadata(q, root, t, date);
  root.removeKey("/PieceInfo");
  if (!root.hasKey("/MarkInfo")) {
    QPDFObjectHandle mark = QPDFObjectHandle::newDictionary();
    mark.replaceKey("/Marked", QPDFObjectHandle::newBool(true));
    root.replaceKey("/MarkInfo", mark);
  }
  printableAnnotations(q);
  explicitCIDToGIDMaps(q);

  QPDFWriter w(q);
  w.setOutputMemory();
  // PDF/A wants an end of line before every endstream; the deterministic /ID makes equal input and
  // date give equal bytes.
  w.setNewlineBeforeEndstream(true);
  w.setDeterministicID(true);
  w.write();
  // The caller owns the buffer that getBuffer returns, so the unique_ptr frees it after the copy.
  std::unique_ptr<Buffer> buf(w.getBuffer());
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

}  // namespace

// Keeps exceptions from reaching the caller: whatever build throws as a std::exception becomes an
// error result. The QPDFExc handler has to stand first, as that type derives from std::exception
// and would otherwise lose its error code.
Result<std::string> Make(std::stop_token, std::string_view pdf, std::string_view cii, const MakeOptions& opt) {
  try {
    return build(pdf, cii, opt);
  } catch (const QPDFExc& e) {
    // A file that needs a password fails while it is loaded, before build can ask isEncrypted, so
    // it is given the same error here.
    if (e.getErrorCode() == qpdf_e_password) return Fail(ErrEncrypted());
    return Fail(Error(e.what()));
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
}

}  // namespace blv::zugferd
