/*
 * Inspects a written PDF from several sides and gathers what is wrong as lines of text.
 * PDFA3bProblems drives the checks: it reads the raw bytes once, opens the same file with qpdf,
 * passes both to the check functions and then runs command-line tools on the path. The functions
 * share one checker, into which they append, so a problem found early does not hide later ones.
 * Preflight is a separate route that has PDFBox judge a group of files and turns its XML report
 * into findings per file name.
 */
#include "testsupport/pdfa.h"

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "model/model.h"
#include "parse/parse.h"
#include "platform/process.h"
#include "testsupport/document_json.h"
#include "xmlx/xmlx.h"

namespace blv::testsupport {

namespace {

using QOH = QPDFObjectHandle;

// Collects problems in the order the checks find them. An empty list at the end is the only sign
// of success, so a check that cannot do its work has to add a line too.
struct checker {
  std::vector<std::string> problems;
  template <typename... A>
  void add(fmt::format_string<A...> f, A&&... a) {
    problems.push_back(fmt::format(f, std::forward<A>(a)...));
  }
};

// Binary mode keeps the bytes and offsets exact, which checkStreamFraming relies on. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A tool's standard output; nullopt with a problem when it cannot run or fails.
std::optional<std::string> tool(checker& c, const std::vector<std::string>& argv, std::string_view input = {},
                                bool anyCode = false) {
  auto r = platform::Run(argv, input, {std::chrono::seconds(120), 0, 256 << 20});
  if (!r) {
    c.add("{} cannot run: {}", argv[0], r.error().Message());
    return std::nullopt;
  }
  // With anyCode a failing exit still yields the output, so that the caller can judge and quote
  // it; `qpdf --check` is run this way.
  if (!anyCode && !r->Ok()) {
    c.add("{} failed: {}", argv[0], r->Describe({}));
    return std::nullopt;
  }
  return r->Out;
}

// Gives "" for anything that is not a name, including the null that qpdf returns for an absent
// key, so callers can compare without asking hasKey first. Names keep their leading slash.
std::string nameOf(QOH o) { return o.isName() ? o.getName() : std::string(); }

// "%PDF-1.n" with n at most 7, then a comment line of at least four bytes above 127; after the
// last %%EOF at most one end of line.
void checkFrame(checker& c, std::string_view b) {
  // The minimum of 16 bytes also covers the indexing below: p is at most 10 after the line end, so
  // b[p] exists.
  if (b.size() < 16 || !b.starts_with("%PDF-1.") || b[7] < '0' || b[7] > '7') {
    c.add("header: no %PDF-1.n with n <= 7 at byte 0");
    return;
  }
  // Index 8 is just behind the version digit. CR, LF or CRLF may follow, and p still at 8 means
  // there was no line end. In "%PDF-1.7\n%" plus four high bytes, p becomes 9 and the bytes at 10
  // to 13 are tested.
  std::size_t p = 8;
  if (b[p] == '\r') ++p;
  if (b[p] == '\n') ++p;
  if (p == 8 || b[p] != '%' || p + 5 > b.size() ||
      !std::all_of(b.begin() + static_cast<long>(p) + 1, b.begin() + static_cast<long>(p) + 5,
                   [](char ch) { return static_cast<unsigned char>(ch) > 127; })) {
    c.add("header: second line is not % and four bytes above 127");
  }
  // The search runs backwards because a file with incremental updates holds several %%EOF marks
  // and only the last one ends it.
  const std::size_t eof = b.rfind("%%EOF");
  if (eof == std::string_view::npos) {
    c.add("no %%EOF");
    return;
  }
  std::string_view tail = b.substr(eof + 5);
  if (!(tail.empty() || tail == "\n" || tail == "\r\n" || tail == "\r")) c.add("bytes after %%EOF besides one EOL");
}

// Each stream's data: "stream" + CRLF or LF, exactly /Length bytes, an end of line, "endstream".
void checkStreamFraming(checker& c, QPDF& q, std::string_view b) {
  for (const auto& [og, entry] : q.getXRefTable()) {
    // Type 1 entries are objects that stand in the file at a byte offset. Objects inside object
    // streams have no such offset and cannot be streams themselves.
    if (entry.getType() != 1) continue;
    QOH o = q.getObjectByObjGen(og);
    if (!o.isStream()) continue;
    const auto off = static_cast<std::size_t>(entry.getOffset());
    // The word "stream" may also occur in a name or string of the dictionary, so a hit counts only
    // when ">>" stands before it, white space aside. The search moves on by one byte after each
    // miss.
    std::size_t s = b.find("stream", off);
    // the keyword follows the dictionary's ">>" and white space
    while (s != std::string_view::npos) {
      std::size_t k = s;
      while (k > off && (b[k - 1] == ' ' || b[k - 1] == '\n' || b[k - 1] == '\r')) --k;
      if (k >= off + 2 && b.substr(k - 2, 2) == ">>") break;
      s = b.find("stream", s + 1);
    }
    if (s == std::string_view::npos) {
      c.add("object {}: stream keyword not found", og.unparse(' '));
      continue;
    }
    std::size_t data = s + 6;
    // CRLF is tested before LF, and a lone CR is refused, since a reader could not tell whether a
    // following LF belongs to the data.
    if (b.substr(data, 2) == "\r\n") {
      data += 2;
    } else if (b.substr(data, 1) == "\n") {
      data += 1;
    } else {
      c.add("object {}: stream keyword not followed by CRLF or LF", og.unparse(' '));
      continue;
    }
    QOH len = o.getDict().getKey("/Length");
    if (!len.isInteger()) {
      c.add("object {}: /Length is no integer", og.unparse(' '));
      continue;
    }
    // For "stream\nhello\nendstream" with /Length 5, data points at the "h" and end at the LF
    // after the "o", where the line end and the keyword must begin. A /Length of 4 would leave
    // "o\nendstream" there and be reported.
    std::size_t end = data + static_cast<std::size_t>(len.getIntValue());
    // Eleven bytes hold the longest accepted form, CRLF plus "endstream". An end beyond the file
    // gives an empty view, which matches none of the forms and is reported instead of making
    // substr throw.
    std::string_view after = end <= b.size() ? b.substr(end, 11) : std::string_view{};
    if (!(after.starts_with("\nendstream") || after.starts_with("\r\nendstream") || after.starts_with("\rendstream"))) {
      c.add("object {}: /Length not exact or no EOL before endstream", og.unparse(' '));
    }
  }
}

const std::set<std::string> kBlendModes = {"/Normal",     "/Compatible", "/Multiply",  "/Screen",     "/Overlay",
                                           "/Darken",     "/Lighten",    "/ColorDodge", "/ColorBurn",  "/HardLight",
                                           "/SoftLight",  "/Difference", "/Exclusion",  "/Hue",        "/Saturation",
                                           "/Color",      "/Luminosity"};
const std::set<std::string> kForbiddenActions = {"/Launch",     "/Sound",       "/Movie",   "/ResetForm",
                                                 "/ImportData", "/JavaScript", "/Hide",    "/SetOCGState",
                                                 "/Rendition",  "/Trans",      "/GoTo3DView"};
const std::set<std::string> kAnnotations = {
    "/Text",      "/Link",      "/FreeText", "/Line",   "/Square", "/Circle",         "/Polygon",
    "/PolyLine",  "/Highlight", "/Underline", "/Squiggly", "/StrikeOut", "/Stamp",    "/Caret",
    "/Ink",       "/Popup",     "/FileAttachment", "/Widget", "/PrinterMark", "/TrapNet", "/Watermark", "/Redact"};

// Every direct value of every object: sizes, filters, graphics states, XObjects, actions, colour.
void checkObjects(checker& c, QPDF& q) {
  // Calls itself only for direct values. An indirect one is visited on its own through
  // getAllObjects, which avoids double reports and endless rounds through reference cycles such as
  // a page and its /Parent. The name in where stays that of the enclosing indirect object.
  std::function<void(QOH, const std::string&, int)> walk = [&](QOH o, const std::string& where, int depth) {
    // Bounds the recursion; values nested deeper than 64 levels are left unvisited.
    if (depth > 64) return;
    if (o.isString() && o.getStringValue().size() > 32767) c.add("{}: string over 32767 bytes", where);
    if (o.isName()) {
      // getName includes the slash, so 128 characters here are a name of 127 bytes.
      if (o.getName().size() > 128) c.add("{}: name over 127 bytes", where);
      if (o.getName() == "/DeviceCMYK") c.add("{}: DeviceCMYK", where);
    }
    if (o.isInteger() && (o.getIntValue() > 2147483647LL || o.getIntValue() < -2147483648LL)) {
      c.add("{}: integer beyond 32 bits", where);
    }
    if (o.isArray()) {
      for (int i = 0; i < o.getArrayNItems(); ++i) {
        QOH item = o.getArrayItem(i);
        if (!item.isIndirect()) walk(item, where, depth + 1);
      }
    }
    // A stream is judged by its dictionary, so the tests below serve both kinds. Other values have
    // been dealt with by now and leave here.
    QOH d = o.isStream() ? o.getDict() : o;
    if (!d.isDictionary()) return;
    if (d.hasKey("/TR")) c.add("{}: /TR", where);
    if (d.hasKey("/HTP")) c.add("{}: /HTP", where);
    // The hasKey test matters: without it an absent /TR2 would give "" and count as something
    // other than /Default.
    if (d.hasKey("/TR2") && nameOf(d.getKey("/TR2")) != "/Default") c.add("{}: /TR2 other than /Default", where);
    if (d.hasKey("/BM") && d.getKey("/BM").isName() && !kBlendModes.contains(nameOf(d.getKey("/BM")))) {
      c.add("{}: blend mode {}", where, nameOf(d.getKey("/BM")));
    }
    // /S is not used by actions alone. A transparency group has /S /Transparency, for example,
    // which passes because only the names in the list are reported.
    if (d.hasKey("/S") && kForbiddenActions.contains(nameOf(d.getKey("/S")))) {
      c.add("{}: action {}", where, nameOf(d.getKey("/S")));
    }
    const std::string subtype = nameOf(d.getKey("/Subtype"));
    if (o.isStream()) {
      for (const char* k : {"/F", "/FFilter", "/FDecodeParms"}) {
        // In a stream dictionary /F names an external file that holds the data, whereas in an
        // annotation the same key holds the flags tested further down. Hence the limit to streams
        // here.
        if (d.hasKey(k)) c.add("{}: stream with {}", where, k);
      }
      QOH f = d.getKey("/Filter");
      // /Filter may be a single name, an array or absent. An absent one becomes a vector with one
      // null, for which nameOf gives "", so it passes.
      std::vector<QOH> filters = f.isArray() ? f.getArrayAsVector() : std::vector<QOH>{f};
      for (QOH x : filters) {
        if (nameOf(x) == "/LZWDecode" || nameOf(x) == "/Crypt") c.add("{}: filter {}", where, nameOf(x));
      }
      if (subtype == "/Image") {
        if (d.hasKey("/Alternates")) c.add("{}: image with /Alternates", where);
        if (d.hasKey("/OPI")) c.add("{}: image with /OPI", where);
        if (d.getKey("/Interpolate").isBool() && d.getKey("/Interpolate").getBoolValue()) {
          c.add("{}: /Interpolate true", where);
        }
      }
      if (subtype == "/Form") {
        if (d.hasKey("/OPI") || d.hasKey("/Ref") || d.hasKey("/PS") || nameOf(d.getKey("/Subtype2")) == "/PS") {
          c.add("{}: form XObject with /OPI, /Ref or PostScript", where);
        }
      }
      if (subtype == "/PS") c.add("{}: PostScript XObject", where);
    }
    if (nameOf(d.getKey("/Type")) == "/Font") {
      // Only simple fonts are asked for /Widths; composite fonts keep their widths in the
      // descendant font under /W.
      if ((subtype == "/Type1" || subtype == "/TrueType" || subtype == "/MMType1" || subtype == "/Type3") &&
          !d.getKey("/Widths").isArray()) {
        c.add("{}: font without /Widths", where);
      }
      if (subtype == "/CIDFontType2" && !d.hasKey("/CIDToGIDMap")) c.add("{}: CIDFontType2 without /CIDToGIDMap", where);
    }
    // /Type is optional in an annotation, so a dictionary with both /Rect and /Subtype is taken
    // for one as well. Streams are excluded because a form XObject may carry the same /Subtype
    // key.
    if (nameOf(d.getKey("/Type")) == "/Annot" || (d.hasKey("/Rect") && d.hasKey("/Subtype") && !o.isStream())) {
      if (!kAnnotations.contains(subtype)) c.add("{}: annotation type {}", where, subtype);
      QOH flags = d.getKey("/F");
      const long long fl = flags.isInteger() ? flags.getIntValue() : 0;
      // Print (4) must be set, and Invisible (1), Hidden (2), NoView (32) and ToggleNoView (256)
      // must be clear. So 4 passes, 6 fails for Hidden, and a missing /F counts as 0 and fails for
      // want of Print.
      if ((fl & 4) == 0 || (fl & (1 | 2 | 32 | 256)) != 0) c.add("{}: annotation flags {}", where, fl);
    }
    for (const std::string& k : d.getKeys()) {
      QOH v = d.getKey(k);
      if (!v.isIndirect()) walk(v, where, depth + 1);
    }
  };
  for (QOH o : q.getAllObjects()) walk(o, "object " + o.getObjGen().unparse(' '), 0);
  // The trailer is not among the objects of getAllObjects, so its direct values are walked here.
  for (const std::string& k : q.getTrailer().getKeys()) {
    QOH v = q.getTrailer().getKey(k);
    if (!v.isIndirect()) walk(v, "trailer", 1);
  }
}

// Content streams of pages and form XObjects: no CMYK colour operators or colour spaces.
class colourOps : public QOH::ParserCallbacks {
 public:
  colourOps(checker& c, std::string where) : c_(c), where_(std::move(where)) {}
  void handleObject(QOH o) override {
    // k sets the fill colour and K the stroke colour in CMYK. An operator is reported at each
    // occurrence, so one stream can add several lines.
    if (o.isOperator() && (o.getOperatorValue() == "k" || o.getOperatorValue() == "K")) {
      c_.add("{}: CMYK colour operator", where_);
    }
    // /CMYK is the short form of /DeviceCMYK that inline images may use.
    if (o.isName() && (o.getName() == "/DeviceCMYK" || o.getName() == "/CMYK")) c_.add("{}: CMYK in content", where_);
  }
  void handleEOF() override {}

 private:
  checker& c_;
  std::string where_;
};

void checkContents(checker& c, QPDF& q) {
  int n = 0;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
    ++n;
    colourOps ops(c, fmt::format("page {}", n));
    page.parseContents(&ops);
    if (page.getObjectHandle().hasKey("/AA")) c.add("page {}: /AA", n);
  }
  // Parsing a page does not follow the Do operator into the forms it draws, so the form XObjects
  // are taken from the object list and parsed on their own.
  for (QOH o : q.getAllObjects()) {
    if (o.isStream() && nameOf(o.getDict().getKey("/Subtype")) == "/Form") {
      colourOps ops(c, "form " + o.getObjGen().unparse(' '));
      QOH::parseContentStream(o, &ops);
    }
  }
}

void checkOutputIntent(checker& c, QOH root) {
  QOH intents = root.getKey("/OutputIntents");
  if (!intents.isArray() || intents.getArrayNItems() != 1) {
    c.add("not exactly one output intent");
    return;
  }
  QOH oi = intents.getArrayItem(0);
  if (nameOf(oi.getKey("/S")) != "/GTS_PDFA1") c.add("output intent /S is not /GTS_PDFA1");
  if (!oi.getKey("/OutputConditionIdentifier").isString()) c.add("output intent without condition identifier");
  QOH prof = oi.getKey("/DestOutputProfile");
  if (!prof.isStream()) {
    c.add("output intent without profile stream");
    return;
  }
  if (!prof.getDict().getKey("/N").isInteger() || prof.getDict().getKey("/N").getIntValue() != 3) {
    c.add("profile /N is not 3");
  }
  // The size is compared after decoding, so the compression of the profile stream does not matter.
  auto data = prof.getStreamData(qpdf_dl_all);
  std::string_view p(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  // In an ICC header byte 8 is the major version, bytes 12 to 15 the device class and 16 to 19 the
  // colour space. The size test must stay first: it guards the indexing, as substr throws when it
  // starts beyond the end.
  if (p.size() != 6922 || p.substr(12, 4) != "mntr" || p.substr(16, 4) != "RGB " || p[8] != 2) {
    c.add("profile is not the 6922-byte RGB display profile of version 2 ({} bytes)", p.size());
  }
}

// The element text of the first node with this namespace and local name below n, or nullopt.
xmlx::Node* findNS(xmlx::Node* n, std::string_view space, std::string_view local) {
  // Yields the node itself, looking at n before its children, so the match is the first in
  // document order. A null n gives nullptr, which lets checkMetadata pass one search's result
  // straight into the next.
  if (!n) return nullptr;
  if (n->Space() == space && n->Local() == local) return n;
  for (xmlx::Node* k : n->Children()) {
    if (auto* f = findNS(k, space, local)) return f;
  }
  return nullptr;
}

// Visits n before its children, in document order; a null n is an empty tree, so the result of
// findNS can be passed in directly.
void eachNode(xmlx::Node* n, const std::function<void(xmlx::Node*)>& f) {
  if (!n) return;
  f(n);
  for (xmlx::Node* k : n->Children()) eachNode(k, f);
}

constexpr std::string_view kRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kSchema = "http://www.aiim.org/pdfa/ns/schema#";
constexpr std::string_view kProperty = "http://www.aiim.org/pdfa/ns/property#";

// "D:YYYYMMDDHHmmSS+HH'mm'" as "YYYY-MM-DDTHH:mm:SS+HH:mm"; empty when it is not of that form.
std::string isoOfPDFDate(std::string_view d) {
  // D:20240131120000+01'00' has 23 characters with apostrophes at 19 and 22 and becomes
  // 2024-01-31T12:00:00+01:00. Only the length, the prefix and the apostrophes are tested, not the
  // digits.
  if (d.size() != 23 || !d.starts_with("D:") || d[19] != '\'' || d[22] != '\'') return {};
  return fmt::format("{}-{}-{}T{}:{}:{}{}:{}", d.substr(2, 4), d.substr(6, 2), d.substr(8, 2), d.substr(10, 2),
                     d.substr(12, 2), d.substr(14, 2), d.substr(16, 3), d.substr(20, 2));
}

void checkMetadata(checker& c, QPDF& q, QOH root, const std::string& path) {
  QOH md = root.getKey("/Metadata");
  if (!md.isStream()) {
    c.add("catalog without /Metadata stream");
    return;
  }
  if (md.getDict().hasKey("/Filter")) c.add("/Metadata is filtered");
  // The raw bytes are the XMP text itself only while no filter is set. A filtered stream has
  // already been reported above and will fail the XML checks below as well.
  auto raw = md.getRawStreamData();
  std::string xmp(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  if (auto lint = tool(c, {"/usr/bin/xmllint", "--noout", "-"}, xmp); !lint) c.add("XMP is not well-formed");
  // The first 200 bytes are enough to show that pdfinfo found this very stream. When the tool does
  // not run, it has reported that itself and meta is empty.
  if (auto meta = tool(c, {"/usr/bin/pdfinfo", "-meta", path}); meta && meta->find(xmp.substr(0, 200)) == std::string::npos) {
    c.add("pdfinfo -meta does not show the metadata stream");
  }
  auto tree = xmlx::Parse(xmp);
  if (!tree || !tree->Findings.empty()) {
    c.add("XMP cannot be read as XML");
    return;
  }
  xmlx::Node* top = tree->Root;
  constexpr std::string_view aid = "http://www.aiim.org/pdfa/ns/id/";
  if (xmlx::Text(findNS(top, aid, "part")) != "3") c.add("pdfaid:part is not 3");
  if (xmlx::Text(findNS(top, aid, "conformance")) != "B") c.add("pdfaid:conformance is not B");

  // Every property of a schema outside the predefined ones needs its extension schema entry.
  constexpr std::string_view fx = "urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#";
  // used holds the fx elements that occur in the metadata, described the names that the extension
  // schema declares. As sets they report a repeated property once, and a declared but unused name
  // is no problem.
  std::set<std::string> used, described;
  eachNode(top, [&](xmlx::Node* n) {
    if (n->Space() == fx) used.emplace(n->Local());
  });
  eachNode(top, [&](xmlx::Node* n) {
    if (n->Space() != kSchema || n->Local() != "namespaceURI" || xmlx::Text(n) != fx) return;
    // namespaceURI identifies the entry, while the schema name, the prefix and the property list
    // are its siblings, hence the step up to the parent.
    xmlx::Node* schema = n->Parent();
    if (xmlx::Text(findNS(schema, kSchema, "schema")).empty() || xmlx::Text(findNS(schema, kSchema, "prefix")).empty()) {
      c.add("extension schema entry without schema name or prefix");
    }
    // Each rdf:li below the property list describes one property, whose fields are looked up only
    // within that li.
    eachNode(findNS(schema, kSchema, "property"), [&](xmlx::Node* li) {
      if (li->Space() != kRDF || li->Local() != "li") return;
      std::string name(xmlx::Text(findNS(li, kProperty, "name")));
      for (const char* field : {"valueType", "category", "description"}) {
        if (xmlx::Text(findNS(li, kProperty, field)).empty()) c.add("extension property {} without {}", name, field);
      }
      described.insert(name);
    });
  });
  for (const std::string& u : used) {
    if (!described.contains(u)) c.add("fx:{} not in the extension schema", u);
  }

  // The document information equals the XMP.
  QOH info = q.getTrailer().getKey("/Info");
  auto infoText = [&](const char* key) {
    QOH v = info.isDictionary() ? info.getKey(key) : QOH::newNull();
    return v.isString() ? v.getUTF8Value() : std::string();
  };
  auto xmpText = [&](std::string_view space, std::string_view local) {
    xmlx::Node* n = findNS(top, space, local);
    // Title, creator and description are wrapped in an rdf container whose first li has the text.
    // Plain values such as CreatorTool have no li and are read from the element itself.
    xmlx::Node* li = findNS(n, kRDF, "li");
    return std::string(xmlx::RawText(li ? li : n));
  };
  constexpr std::string_view dc = "http://purl.org/dc/elements/1.1/";
  constexpr std::string_view xmpNS = "http://ns.adobe.com/xap/1.0/";
  const struct {
    const char* key;
    std::string xmp;
  } pairs[] = {
      {"/Title", xmpText(dc, "title")},
      {"/Author", xmpText(dc, "creator")},
      {"/Subject", xmpText(dc, "description")},
      {"/Creator", xmpText(xmpNS, "CreatorTool")},
      {"/Producer", xmpText("http://ns.adobe.com/pdf/1.3/", "Producer")},
      {"/CreationDate", xmpText(xmpNS, "CreateDate")},
      {"/ModDate", xmpText(xmpNS, "ModifyDate")},
  };
  for (const auto& p : pairs) {
    std::string i = infoText(p.key);
    // The two sides write dates differently, so the PDF form is converted first. A date of another
    // form becomes "" and then differs from a filled XMP value.
    if (std::string_view(p.key).ends_with("Date")) i = isoOfPDFDate(i);
    if (i != p.xmp) c.add("Info {} \"{}\" differs from the XMP's \"{}\"", p.key, i, p.xmp);
  }
}

void checkFonts(checker& c, const std::string& path) {
  auto out = tool(c, {"/usr/bin/pdffonts", path});
  if (!out) return;
  std::istringstream lines(*out);
  std::string line, dashes;
  // Two lines precede the fonts: the column titles and a row of dashes, which shows where each
  // column begins and how wide it is.
  std::getline(lines, line);
  std::getline(lines, dashes);
  // The column "emb" is the fourth run of dashes.
  std::vector<std::pair<std::size_t, std::size_t>> cols;
  // Columns are cut by position because a font type such as "CID TrueType" contains a space.
  // Dashes of "---- --- -- ---" give (0,4), (5,3), (9,2) and (12,3), and the last of these is the
  // fourth column.
  for (std::size_t i = 0; i < dashes.size();) {
    if (dashes[i] != '-') {
      ++i;
      continue;
    }
    std::size_t j = dashes.find_first_not_of('-', i);
    if (j == std::string::npos) j = dashes.size();
    cols.emplace_back(i, j - i);
    i = j;
  }
  if (cols.size() < 4) {
    c.add("pdffonts: unexpected output");
    return;
  }
  while (std::getline(lines, line)) {
    // A line too short to reach the column gives "" and is reported as not embedded.
    std::string emb = line.size() > cols[3].first ? line.substr(cols[3].first, cols[3].second) : "";
    if (emb.find("yes") == std::string::npos) c.add("font not embedded: {}", line);
  }
}

void checkEmbeddedFiles(checker& c, QPDF& q, QOH root, const std::string& path) {
  QPDFEmbeddedFileDocumentHelper files(q);
  QOH af = root.getKey("/AF");
  if (!af.isArray()) c.add("catalog without /AF");
  // A missing /AF goes on as an empty list, so the files are still examined, and each is then also
  // reported as not in /AF.
  std::vector<QOH> afs = af.isArray() ? af.getArrayAsVector() : std::vector<QOH>{};
  std::size_t n = 0;
  for (auto& [key, fs] : files.getEmbeddedFiles()) {
    ++n;
    QOH spec = fs->getObjectHandle();
    for (const char* k : {"/F", "/UF"}) {
      if (!spec.getKey(k).isString()) c.add("file {}: no {}", key, k);
    }
    if (!spec.getKey("/AFRelationship").isName()) c.add("file {}: no /AFRelationship", key);
    // Compares object numbers, not contents: /AF has to refer to the same file specification
    // object as the name tree, and an equal copy does not count.
    if (std::none_of(afs.begin(), afs.end(), [&](QOH a) { return a.getObjGen() == spec.getObjGen(); })) {
      c.add("file {}: not in /AF", key);
    }
    QOH stream = fs->getEmbeddedFileStream();
    if (!stream.isStream()) {
      c.add("file {}: no embedded file stream", key);
      continue;
    }
    QOH d = stream.getDict();
    if (!d.getKey("/Subtype").isName()) c.add("file {}: no /Subtype", key);
    QOH params = d.getKey("/Params");
    if (!params.isDictionary() || !params.getKey("/ModDate").isString() || !params.getKey("/Size").isInteger()) {
      // /Size has to be the length of the file as extracted, so it is compared with the decoded
      // data and not with /Length.
      c.add("file {}: /Params without /ModDate and /Size", key);
    } else if (static_cast<std::size_t>(params.getKey("/Size").getIntValue()) !=
               stream.getStreamData(qpdf_dl_all)->getSize()) {
      c.add("file {}: /Size is not the file's size", key);
    }
  }
  // The loop finds embedded files that /AF lacks; comparing the counts also finds extra entries in
  // /AF.
  if (afs.size() != n) c.add("/AF has {} entries for {} embedded files", afs.size(), n);
  if (!afs.empty() && (afs[0].getKey("/UF").getUTF8Value() != "xrechnung.xml" ||
                       nameOf(afs[0].getKey("/AFRelationship")) != "/Alternative")) {
    c.add("/AF does not start with xrechnung.xml as /Alternative");
  }
  // Order matters in /AF: entry 0 is the invoice, tested above, and the entries from 1 on have to
  // be supplements.
  for (std::size_t i = 1; i < afs.size(); ++i) {
    if (nameOf(afs[i].getKey("/AFRelationship")) != "/Supplement") c.add("/AF entry {} is not /Supplement", i);
  }
  if (auto list = tool(c, {"/usr/bin/pdfdetach", "-list", path})) {
    if (list->find(fmt::format("{} embedded files", n)) == std::string::npos || list->find(": xrechnung.xml\n") == std::string::npos) {
      c.add("pdfdetach -list does not list the {} files with xrechnung.xml", n);
    }
  }
}

// The invoice read from the PDF equals the one read from cii but for the container's traces.
void checkInvoice(checker& c, std::string_view pdf, std::string_view cii) {
  // Both inputs are read under the same file name, so that the name cannot cause a difference.
  auto fromPDF = parse::Bytes("rechnung.pdf", pdf);
  auto fromXML = parse::Bytes("rechnung.pdf", cii);
  if (!fromPDF || !fromXML) {
    c.add("document reader: {}", !fromPDF ? fromPDF.error().Message() : fromXML.error().Message());
    return;
  }
  model::Document& a = *fromPDF;
  // Evens out what reading from a PDF adds: the source PDF, the standard and the attachments taken
  // from the container. Only the PDF's side is changed, and the rest has to agree in the JSON
  // form, which covers the fields DocumentJSON writes.
  a.SourcePDF.clear();
  a.Standard = fromXML->Standard;
  std::erase_if(a.Attachments, [](const model::Attachment& x) { return x.Source == "PDF-Anhang"; });
  if (DocumentJSON(a) != DocumentJSON(*fromXML)) c.add("the invoice read from the PDF differs from the CII's");
}

}  // namespace

std::vector<std::string> PDFA3bProblems(const std::string& path, std::string_view cii) {
  checker c;
  const std::string bytes = readFile(path);
  // Works on the bytes alone and so comes before qpdf, which may fail to open the file at all.
  checkFrame(c, bytes);
  try {
    QPDF q;
    // Set before processFile so that warnings are not printed; qpdf still records them, and
    // anyWarnings asks for them afterwards.
    q.setSuppressWarnings(true);
    q.processFile(path.c_str());
    if (q.anyWarnings()) c.add("qpdf warns while reading");
    if (q.isEncrypted() || q.getTrailer().hasKey("/Encrypt")) c.add("encrypted");
    QOH id = q.getTrailer().getKey("/ID");
    if (!id.isArray() || id.getArrayNItems() != 2) c.add("trailer without /ID");
    QOH root = q.getRoot();
    if (root.hasKey("/AA")) c.add("catalog has /AA");
    if (root.getKey("/Names").isDictionary() && root.getKey("/Names").hasKey("/JavaScript")) c.add("JavaScript names");
    checkStreamFraming(c, q, bytes);
    checkObjects(c, q);
    checkContents(c, q);
    checkOutputIntent(c, root);
    checkMetadata(c, q, root, path);
    checkEmbeddedFiles(c, q, root, path);
  } catch (const std::exception& e) {
    // An exception ends the remaining qpdf checks but is itself a problem in the list. The tools
    // below still run, as they open the file on their own.
    c.add("qpdf: {}", e.what());
  }
  // Success is read from the sentence in the output and not from the exit code, hence anyCode. If
  // the program cannot start, tool has already added a line and check is empty.
  if (auto check = tool(c, {"/usr/bin/qpdf", "--check", path}, {}, true);
      check && check->find("No syntax or stream encoding errors found") == std::string::npos) {
    c.add("qpdf --check: {}", *check);
  }
  checkFonts(c, path);
  // Without cii there is nothing to compare with, and the comparison is left out without a
  // problem.
  if (!cii.empty()) checkInvoice(c, bytes, cii);
  return c.problems;
}

std::string PreflightClassPath() {
  const std::filesystem::path dir = "/usr/share/java";
  // Only preflight.jar decides whether the path is given. The other jars are added without a look,
  // so one that is missing shows up only when java runs.
  if (!std::filesystem::exists(dir / "preflight.jar")) return {};
  std::string cp;
  for (const char* jar : {"preflight.jar", "pdfbox2.jar", "xmpbox.jar", "fontbox2.jar", "commons-logging.jar",
                          "javax.activation.jar", "jaxb-api.jar"}) {
    if (!cp.empty()) cp += ':';
    cp += (dir / jar).string();
  }
  return cp;
}

Result<std::map<std::string, std::vector<PreflightFinding>>> Preflight(const std::vector<std::string>& paths) {
  const std::string cp = PreflightClassPath();
  if (cp.empty()) return Fail(Error("preflight.jar not found (libpdfbox2-java)"));
  if (paths.empty()) return std::map<std::string, std::vector<PreflightFinding>>{};
  // The list and the report lie beside the first file, so that directory must be writable, and two
  // runs for the same directory must not overlap because they would use the same names.
  const std::filesystem::path list = std::filesystem::path(paths[0]).parent_path() / "preflight-list.txt";
  {
    // The block closes the stream, so the list is completely written before java reads it.
    std::ofstream out(list);
    for (const std::string& p : paths) out << p << "\n";
  }
  const std::string report = list.string() + ".preflight.xml";
  // Removes the report of an earlier run, which would otherwise be read as the result of this one
  // if java wrote none.
  std::filesystem::remove(report);
  auto r = platform::Run({"/usr/bin/java", "-cp", cp, "org.apache.pdfbox.preflight.Validator_A1b", "xml", "group",
                          list.string()},
                         "", {std::chrono::minutes(5), 0, 64 << 20});
  if (!r) return Fail(Error("java: " + r.error().Message()));
  const std::string xml = readFile(report);
  auto tree = xmlx::Parse(xml);
  // The exit code is not tested; what counts is a report that can be parsed. The run's description
  // goes into the error to show why there is none.
  if (!tree) return Fail(Error("preflight gave no readable report: " + r->Describe({})));
  std::map<std::string, std::vector<PreflightFinding>> out;
  for (xmlx::Node* p : xmlx::All(tree->Root, "preflight")) {
    // operator[] makes the entry even when no code follows, so a file without findings appears
    // with an empty list. The key is the name as the report spells it.
    std::vector<PreflightFinding>& found = out[std::string(xmlx::AttrValue(p, "name"))];
    eachNode(p, [&](xmlx::Node* n) {
      if (n->Local() != "code") return;
      // The details stand beside the code under the same parent element, so the pair is joined
      // through Parent.
      found.push_back({std::string(xmlx::Text(n)), std::string(xmlx::Text(xmlx::Child(n->Parent(), "details")))});
    });
  }
  return out;
}

bool PreflightCodeAllowed(std::string_view code) {
  // The closing dot in "2.2." keeps the prefix exact: "2.2.1" is allowed, while "2.2" and "2.20"
  // are not. The other codes have to match in full.
  return code == "1.4.7" || code == "1.2.9" || code == "7.11.2" || code == "3.1.11" || code.starts_with("2.2.");
}

}  // namespace blv::testsupport
