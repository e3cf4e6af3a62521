// Make on small inputs: dates in three zones, texts in Info and XMP, embedded files and /AF,
// replaced and kept catalog entries, annotation flags, refused and unreadable inputs.
#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <functional>

#include "base/day.h"
#include "i18n/i18n.h"
#include "platform/process.h"
#include "zugferd/internal.h"
#include "zugferd/test_util.h"
#include "zugferd/zugferd.h"

namespace blv::zugferd {
namespace {

using namespace std::chrono;
using testutil::Open;
using testutil::XMP;
using QOH = QPDFObjectHandle;

// Runs Make on small PDFs built in memory with qpdf, reads the results back and checks them, then
// tests the text helpers and the XMP packet on their own. The main test is a table: each case sets
// a time zone, calls Make and hands the opened output and its XMP to its own checks, and the
// collected outputs go through the PDF/A check together at the end. Most tests share the page from
// Input(), whose old catalog entries are there to be replaced or kept. kCII is just a root
// element, enough to be embedded but no invoice.
const std::string kCII = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsm:CrossIndustryInvoice/>\n";

// The keys are full PDF names with their slash, as replaceKey expects them.
QOH Dict(std::initializer_list<std::pair<const char*, QOH>> items) {
  QOH d = QOH::newDictionary();
  for (const auto& [k, v] : items) d.replaceKey(k, v);
  return d;
}

// One A4 page drawn in DeviceRGB with a hidden link annotation, an output intent of its own, XMP
// metadata, MarkInfo with Marked false and PieceInfo in the catalog.
std::string QPDFMadePage() {
  QPDF q;
  q.emptyPDF();
  QOH contents = QOH::newStream(&q, "0.2 0.4 0.8 rg 72 72 200 100 re f\n");
  // The flags 2 and 32 are Hidden and NoView, 34 together. Both must be gone after Make, where the
  // last table case expects 4, which is Print.
  QOH link = q.makeIndirectObject(Dict({{"/Type", QOH::newName("/Annot")},
                                        {"/Subtype", QOH::newName("/Link")},
                                        {"/Rect", QOH::parse("[72 72 272 172]")},
                                        {"/Border", QOH::parse("[0 0 0]")},
                                        {"/F", QOH::newInteger(2 | 32)},
                                        {"/A", QOH::parse("<< /S /URI /URI (https://example.org/) >>")}}));
  QOH page = q.makeIndirectObject(Dict({{"/Type", QOH::newName("/Page")},
                                        {"/MediaBox", QOH::parse("[0 0 595 842]")},
                                        {"/Contents", contents},
                                        {"/Resources", QOH::newDictionary()},
                                        {"/Annots", QOH::newArray({link})}}));
  QPDFPageDocumentHelper(q).addPage(page, false);
  QOH root = q.getRoot();
  // 128 letters are no ICC profile, so the check for 6922 decoded bytes in the table test can't
  // pass on this stream by mistake.
  QOH oldProfile = QOH::newStream(&q, std::string(128, 'x'));
  root.replaceKey("/OutputIntents",
                  QOH::newArray({Dict({{"/Type", QOH::newName("/OutputIntent")},
                                       {"/S", QOH::newName("/GTS_PDFX")},
                                       {"/OutputConditionIdentifier", QOH::newString("Old condition")},
                                       {"/DestOutputProfile", oldProfile}})}));
  // The old element is a marker: finding it in an output would mean that the earlier packet
  // survived.
  QOH meta = QOH::newStream(&q, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><old/></x:xmpmeta>");
  meta.getDict().replaceKey("/Type", QOH::newName("/Metadata"));
  meta.getDict().replaceKey("/Subtype", QOH::newName("/XML"));
  root.replaceKey("/Metadata", meta);
  // False is the telling value here. Make adds MarkInfo with Marked true when there is none, so a
  // false in the output proves that the existing entry was left alone.
  root.replaceKey("/MarkInfo", Dict({{"/Marked", QOH::newBool(false)}}));
  root.replaceKey("/PieceInfo", Dict({{"/Old", Dict({{"/LastModified", QOH::newString("D:20200101")}})}}));
  // No table case that checks this title sets a new one, so the old one must vanish without a
  // successor.
  q.getTrailer().replaceKey("/Info", q.makeIndirectObject(Dict({{"/Title", QOH::newString("Old title")},
                                                                {"/Keywords", QOH::newString("old")}})));
  // The order is fixed: choose memory output, write, then fetch the buffer. getBuffer hands over
  // ownership, hence the unique_ptr, and the return copies the bytes before it is freed.
  QPDFWriter w(q);
  w.setOutputMemory();
  w.write();
  std::unique_ptr<Buffer> b(w.getBuffer());
  return {reinterpret_cast<const char*>(b->getBuffer()), b->getSize()};
}

// Built on first use and then shared, so repeated calls of Make see identical bytes; the test for
// equal outputs depends on that.
const std::string& Input() {
  static const std::string pdf = QPDFMadePage();
  return pdf;
}

// Gives the raw bytes of the string, so a UTF-16 byte order mark stays visible. A missing key
// gives a marker text, which keeps it apart from an empty string.
std::string InfoString(QPDF& q, const char* key) {
  QOH v = q.getTrailer().getKey("/Info").getKey(key);
  return v.isString() ? v.getStringValue() : std::string("<absent>");
}

// Like InfoString but decoded to UTF-8, for comparing the text whatever its encoding in the file.
std::string Text(QPDF& q, const char* key) {
  QOH v = q.getTrailer().getKey("/Info").getKey(key);
  return v.isString() ? v.getUTF8Value() : std::string("<absent>");
}

// The time is UTC, not local: 10:20:30 on the winter day is 11:20:30 in Berlin.
system_clock::time_point At(sys_days day, int h, int m, int s, int ms = 0) {
  return day + hours{h} + minutes{m} + seconds{s} + milliseconds{ms};
}

// Options with the date and what set adds.
MakeOptions Dated(system_clock::time_point date, const std::function<void(MakeOptions&)>& set = {}) {
  MakeOptions o;
  o.Date = date;
  // An empty function tests false, so a case that needs nothing but the date can leave set out.
  if (set) set(o);
  return o;
}

// One row of the table test. The zone is in force while Make runs and while expect checks, and
// expect gets the output opened with qpdf together with its uncompressed XMP.
struct Case {
  const char* name;
  const char* tz;
  MakeOptions opt;
  std::function<void(QPDF&, const std::string& xmp)> expect;
};

// Rows run in order over the same input page, so differences between the outputs come from the
// options, the zone and, without a date, the clock.
TEST(MakeTest, WritesDatesTextsFilesAndCatalogEntriesAsAsked) {
  // One day on each side of the clock change, so Berlin is at +01:00 on the first and at +02:00 on
  // the second.
  const sys_days winter = 2026y / January / 15, summer = 2026y / July / 15;
  MakeOptions full;
  full.Title = "Rechnung RE-1";
  full.Author = "Muster GmbH";
  full.Subject = "an Kunde AG";
  full.Creator = "Belvaro";
  // The 750 ms must be cut and not rounded: the output has to show second 30, not 31.
  full.Date = At(winter, 10, 20, 30, 750);

  std::vector<Case> cases = {
      {"only the date, zero: now and no texts", "Europe/Berlin", {},
       [](QPDF& q, const std::string& xmp) {
         // getKeys returns a sorted set, so the expected list is in alphabetical order. An exact
         // comparison also catches entries nobody asked for.
         std::vector<std::string> keys;
         for (const auto& k : q.getTrailer().getKey("/Info").getKeys()) keys.push_back(k);
         EXPECT_EQ(keys, (std::vector<std::string>{"/CreationDate", "/ModDate", "/Producer"}));
         // Empty options must leave the elements out altogether rather than write them empty.
         for (const char* absent : {"dc:title", "dc:creator", "dc:description", "xmp:CreatorTool"}) {
           EXPECT_EQ(xmp.find(absent), std::string::npos) << absent;
         }
         // The first 12 characters are "D:", the date and the hour, as in D:2026011511, so the
         // moments between Make and this check don't matter. LocalOffset reads the same zone as
         // Make did, because the Zone of the loop is still alive.
         const std::string now = InfoString(q, "/CreationDate");
         const auto t = floor<seconds>(system_clock::now());
         EXPECT_TRUE(now.starts_with(PDFDate(t, LocalOffset(t)).substr(0, 12))) << now;
       }},
      {"Berlin in winter, fractional seconds cut", "Europe/Berlin", full,
       [](QPDF& q, const std::string& xmp) {
         // 10:20:30 UTC plus one hour. Info, XMP and the embedded file's parameters must all show
         // this one instant, in the PDF form with apostrophes or the XMP form with a colon.
         EXPECT_EQ(InfoString(q, "/CreationDate"), "D:20260115112030+01'00'");
         EXPECT_EQ(InfoString(q, "/ModDate"), "D:20260115112030+01'00'");
         for (const char* tag : {"xmp:CreateDate", "xmp:ModifyDate", "xmp:MetadataDate"}) {
           EXPECT_NE(xmp.find(std::string("<") + tag + ">2026-01-15T11:20:30+01:00</" + tag + ">"), std::string::npos)
               << tag;
         }
         // The path goes from the first associated file over its file specification to the
         // embedded stream, whose dictionary holds the parameters.
         QOH params = q.getRoot().getKey("/AF").getArrayItem(0).getKey("/EF").getKey("/F").getDict().getKey("/Params");
         EXPECT_EQ(params.getKey("/ModDate").getStringValue(), "D:20260115112030+01'00'");
         EXPECT_EQ(params.getKey("/CreationDate").getStringValue(), "D:20260115112030+01'00'");
       }},
      {"Berlin in summer", "Europe/Berlin", Dated(At(summer, 10, 20, 30)),
       [](QPDF& q, const std::string& xmp) {
         // The same UTC time as in winter lands an hour later, at 12:20:30, because summer time
         // adds two hours.
         EXPECT_EQ(InfoString(q, "/CreationDate"), "D:20260715122030+02'00'");
         EXPECT_NE(xmp.find("<xmp:CreateDate>2026-07-15T12:20:30+02:00</xmp:CreateDate>"), std::string::npos);
       }},
      {"UTC", "UTC", Dated(At(summer, 23, 59, 59, 999)),
       [](QPDF& q, const std::string& xmp) {
         // Rounding 23:59:59.999 would move the date to July 16, so this row also guards the day.
         // A zero offset is written as +00'00', not as Z.
         EXPECT_EQ(InfoString(q, "/ModDate"), "D:20260715235959+00'00'");
         EXPECT_NE(xmp.find("<xmp:ModifyDate>2026-07-15T23:59:59+00:00</xmp:ModifyDate>"), std::string::npos);
       }},
      {"texts in Info as UTF-16 and escaped in XMP", "UTC",
       Dated(At(winter, 8, 0, 0),
             [](MakeOptions& o) {
               // Holds the four characters that xmlEsc replaces, and an umlaut that takes two
               // bytes in UTF-8.
               o.Title = "Rechnung <1> & \"Ärger\"";
               o.Author = "Müller & Söhne";
               o.Subject = "an O'Brien";
               o.Creator = "Belvaro";
             }),
       [](QPDF& q, const std::string& xmp) {
         // FE FF is the byte order mark of UTF-16 big-endian, by which a PDF reader tells it from
         // the one-byte encoding.
         EXPECT_TRUE(InfoString(q, "/Title").starts_with("\xFE\xFF"));
         EXPECT_EQ(Text(q, "/Title"), "Rechnung <1> & \"Ärger\"");
         EXPECT_EQ(Text(q, "/Author"), "Müller & Söhne");
         EXPECT_EQ(Text(q, "/Subject"), "an O'Brien");
         EXPECT_EQ(Text(q, "/Creator"), "Belvaro");
         EXPECT_EQ(Text(q, "/Producer"), "Belvaro");
         EXPECT_NE(xmp.find("<rdf:li xml:lang=\"x-default\">Rechnung &lt;1&gt; &amp; &quot;Ärger&quot;</rdf:li>"),
                   std::string::npos);
         EXPECT_NE(xmp.find("<dc:creator><rdf:Seq><rdf:li>Müller &amp; Söhne</rdf:li></rdf:Seq></dc:creator>"),
                   std::string::npos);
         // The apostrophe stays as it is, since these texts stand in element content, where XML
         // allows it.
         EXPECT_NE(xmp.find(">an O'Brien<"), std::string::npos);
         EXPECT_NE(xmp.find("<xmp:CreatorTool>Belvaro</xmp:CreatorTool>"), std::string::npos);
       }},
      {"invalid UTF-8 left out of both, controls gone from both", "UTC",
       Dated(At(winter, 8, 0, 0),
             [](MakeOptions& o) {
               // The control character goes and the tab stays.
               o.Title = "Rechnung\x01 1\t2";
               // FC is ü in Latin-1 but no valid UTF-8. One such byte drops the whole author, so
               // neither a mangled name nor a replacement character gets into the file.
               o.Author = "M\xFCller";
               // EF BF BE is U+FFFE, which decodes as valid UTF-8 but is a noncharacter, so just
               // this code point is removed and the text survives.
               o.Subject = "an\x1F Kunde\xEF\xBF\xBE";
             }),
       [](QPDF& q, const std::string& xmp) {
         EXPECT_EQ(Text(q, "/Author"), "<absent>");
         EXPECT_EQ(xmp.find("dc:creator"), std::string::npos);
         EXPECT_EQ(Text(q, "/Title"), "Rechnung 1\t2");
         EXPECT_NE(xmp.find(">Rechnung 1\t2<"), std::string::npos);
         EXPECT_EQ(Text(q, "/Subject"), "an Kunde");
         EXPECT_NE(xmp.find(">an Kunde<"), std::string::npos);
       }},
      {"controls that steer a terminal gone from both, tab kept", "UTC",
       Dated(At(winter, 8, 0, 0),
             [](MakeOptions& o) {
               // C2 9B is U+009B, which starts a terminal control sequence, and U+202E, U+2066 and
               // U+2069 change the writing direction. The literal is split because "\x9B31" would
               // be read as one longer hex escape. What remains of the sequence, "31m", is
               // ordinary text and stays.
               o.Title = "Rechnung RE\xC2\x9B" "31m\u202Egnp\u2066-1\u2069\x7F";
               o.Author = "Evil\xC2\x9B" "2J\u202ESeller\r\n";
               // C2 85 is U+0085, next line. It goes along with the final carriage return, while
               // the tab stays.
               o.Subject = "an\tKunde\xC2\x85 AG\r";
             }),
       [](QPDF& q, const std::string& xmp) {
         EXPECT_EQ(Text(q, "/Title"), "Rechnung RE31mgnp-1");
         EXPECT_NE(xmp.find(">Rechnung RE31mgnp-1<"), std::string::npos);
         EXPECT_EQ(Text(q, "/Author"), "Evil2JSeller");
         EXPECT_NE(xmp.find("<rdf:li>Evil2JSeller</rdf:li>"), std::string::npos);
         EXPECT_EQ(Text(q, "/Subject"), "an\tKunde AG");
         EXPECT_NE(xmp.find(">an\tKunde AG<"), std::string::npos);
       }},
      {"two further files: /AF of three, the XML first as Alternative", "UTC",
       Dated(At(winter, 8, 0, 0),
             [](MakeOptions& o) {
               // The second file has neither media type nor description, which must give
               // application/octet-stream and no /Desc at all.
               o.Files = {{"Übersicht.pdf", "application/pdf", "Stundenzettel", "%PDF-1.4 timesheet"},
                          {"daten.bin", "", "", std::string(3000, '\x07')}};
             }),
       [](QPDF& q, const std::string&) {
         // Further files follow the XML in the order of the options; readers that take the first
         // associated file thus get the invoice data.
         QOH af = q.getRoot().getKey("/AF");
         ASSERT_EQ(af.getArrayNItems(), 3);
         const struct {
           const char* name;
           const char* rel;
           const char* subtype;
           const char* desc;
           std::size_t size;
         } want[] = {
             {"xrechnung.xml", "/Alternative", "/text/xml", "Rechnungsdaten im Format XRechnung (UN/CEFACT CII)",
              kCII.size()},
             {"Übersicht.pdf", "/Supplement", "/application/pdf", "Stundenzettel", 18},
             {"daten.bin", "/Supplement", "/application/octet-stream", nullptr, 3000},
         };
         for (int i = 0; i < 3; ++i) {
           SCOPED_TRACE(want[i].name);
           QOH spec = af.getArrayItem(i);
           EXPECT_EQ(spec.getKey("/AFRelationship").getName(), want[i].rel);
           // /F and /UF carry the same name, both as UTF-16, so the umlaut in the second name
           // survives whichever key a reader uses.
           for (const char* k : {"/F", "/UF"}) {
             EXPECT_TRUE(spec.getKey(k).getStringValue().starts_with("\xFE\xFF")) << k;
             EXPECT_EQ(spec.getKey(k).getUTF8Value(), want[i].name) << k;
           }
           EXPECT_FALSE(spec.hasKey("/CI"));
           if (want[i].desc) {
             EXPECT_EQ(spec.getKey("/Desc").getUTF8Value(), want[i].desc);
           } else {
             EXPECT_FALSE(spec.hasKey("/Desc"));
           }
           QOH file = spec.getKey("/EF").getKey("/F");
           // Equal object numbers show that both keys point to one stream and the data is stored
           // once.
           EXPECT_EQ(file.getObjGen(), spec.getKey("/EF").getKey("/UF").getObjGen());
           EXPECT_EQ(file.getDict().getKey("/Subtype").getName(), want[i].subtype);
           EXPECT_EQ(file.getDict().getKey("/Filter").getName(), "/FlateDecode");
           // /Size counts the bytes before compression: 18 for the short text and 3000 for the
           // binary file, however small Flate makes them.
           EXPECT_EQ(file.getDict().getKey("/Params").getKey("/Size").getIntValue(), static_cast<long long>(want[i].size));
           EXPECT_EQ(file.getStreamData(qpdf_dl_all)->getSize(), want[i].size);
         }
         QOH tree = q.getRoot().getKey("/Names").getKey("/EmbeddedFiles");
         // A name tree's array alternates names and values, so three files make six items.
         EXPECT_EQ(tree.getKey("/Names").getArrayNItems(), 6);
       }},
      {"earlier intents, XMP, Info and PieceInfo replaced; MarkInfo and annotations", "UTC",
       Dated(At(winter, 8, 0, 0)),
       [](QPDF& q, const std::string& xmp) {
         QOH root = q.getRoot();
         QOH intents = root.getKey("/OutputIntents");
         // Exactly one intent may remain: the old GTS_PDFX entry must be replaced, not joined by a
         // second.
         ASSERT_EQ(intents.getArrayNItems(), 1);
         QOH oi = intents.getArrayItem(0);
         // PDF/A-3 keeps the subtype name introduced with PDF/A-1, so the 1 is no mistake beside
         // part 3 in the XMP.
         EXPECT_EQ(oi.getKey("/S").getName(), "/GTS_PDFA1");
         EXPECT_EQ(oi.getKey("/OutputConditionIdentifier").getStringValue(), "sRGB IEC61966-2.1");
         EXPECT_EQ(oi.getKey("/Info").getStringValue(), "sRGB IEC61966-2.1");
         EXPECT_EQ(oi.getKey("/RegistryName").getStringValue(), "http://www.color.org");
         QOH profile = oi.getKey("/DestOutputProfile");
         // Three components, as an RGB profile needs; the page is drawn in DeviceRGB and relies on
         // this profile.
         EXPECT_EQ(profile.getDict().getKey("/N").getIntValue(), 3);
         EXPECT_EQ(profile.getDict().getKey("/Filter").getName(), "/FlateDecode");
         EXPECT_EQ(profile.getStreamData(qpdf_dl_all)->getSize(), 6922u);
         EXPECT_EQ(xmp.find("<old/>"), std::string::npos);
         EXPECT_NE(xmp.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos);
         // The packet is stored uncompressed, so tools that scan the file for XMP without parsing
         // the PDF can find it.
         EXPECT_FALSE(root.getKey("/Metadata").getDict().hasKey("/Filter"));
         EXPECT_EQ(Text(q, "/Title"), "<absent>");
         EXPECT_FALSE(q.getTrailer().getKey("/Info").hasKey("/Keywords"));
         EXPECT_FALSE(root.hasKey("/PieceInfo"));
         EXPECT_FALSE(root.getKey("/MarkInfo").getKey("/Marked").getBoolValue());  // kept as it was
         QOH annot = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Annots").getArrayItem(0);
         // 34 went in; Hidden and NoView are cleared and Print is set.
         EXPECT_EQ(annot.getKey("/F").getIntValue(), 4);
         EXPECT_TRUE(q.getTrailer().getKey("/ID").isArray());
       }},
  };
  // File name to output bytes and embedded CII. Each name takes the map's size before its
  // insertion, edge-0.pdf for the first, so no output overwrites another.
  std::map<std::string, std::pair<std::string, std::string>> outputs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before Make, which reads the local offset, and live until expect is done; its
    // destructor puts the zone back before the next row.
    testutil::Zone zone(c.tz);
    auto out = Make({}, Input(), kCII, c.opt);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    auto q = Open(*out);
    c.expect(*q, XMP(*q));
    // The stand-in XML is no invoice: the structure only.
    outputs["edge-" + std::to_string(outputs.size()) + ".pdf"] = {*out, ""};
  }
  // Called once after the loop because preflight takes the whole set in one run. A failed Make
  // returns from the test earlier, so this sees a complete set or is not reached.
  testutil::ExpectPDFA3b(outputs);
}

// The counterpart to the last table row: the page built here comes without MarkInfo, so Make has
// to add it with Marked true.
TEST(MakeTest, AddsMarkInfoOnlyWhenMissing) {
  QPDF src;
  src.emptyPDF();
  QPDFPageDocumentHelper(src).addPage(
      src.makeIndirectObject(Dict({{"/Type", QOH::newName("/Page")}, {"/MediaBox", QOH::parse("[0 0 595 842]")}})),
      false);
  QPDFWriter w(src);
  w.setOutputMemory();
  w.write();
  std::unique_ptr<Buffer> b(w.getBuffer());
  auto out = Make({}, std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()), kCII, {});
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_TRUE(Open(*out)->getRoot().getKey("/MarkInfo").getKey("/Marked").getBoolValue());
}

// Without this, a random or clock-based value, for instance in the file's /ID, would go unnoticed:
// the bytes may depend on nothing but the input and the options, the date among them.
TEST(MakeTest, SameInputAndDateGiveTheSameBytes) {
  MakeOptions opt = Dated(At(2026y / March / 1, 9, 0, 0), [](MakeOptions& o) {
    o.Files = {{"a.txt", "text/plain", "", "a"}};
    o.Title = "T";
  });
  auto a = Make({}, Input(), kCII, opt);
  auto b = Make({}, Input(), kCII, opt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // One second is the smallest step the written dates can show, and it must be enough to change
  // the output.
  opt.Date += seconds{1};
  auto c = Make({}, Input(), kCII, opt);
  ASSERT_TRUE(c);
  EXPECT_NE(*a, *c);
}

// A copy of Input() encrypted by the qpdf tool with the user password.
std::string Encrypted(const std::string& user) {
  const std::string in = testutil::WriteTemp("plain.pdf", Input());
  // The password's length keeps the names apart: enc-1.pdf for "u" and enc-0.pdf for the empty
  // one.
  const std::string out = (testutil::TempDir() / ("enc-" + std::to_string(user.size()) + ".pdf")).string();
  auto r = platform::Run({"/usr/bin/qpdf", "--encrypt", user, "owner", "256", "--", in, out}, "",
                         {std::chrono::seconds(30), 0, 1 << 20});
  // A failed run is reported here but doesn't stop the helper; if no file came out, the returned
  // string is empty and the caller's assertion ends the test.
  EXPECT_TRUE(r && r->Ok()) << (r ? r->Describe({}) : r.error().Message());
  std::ifstream f(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(MakeTest, RefusesEncryptedPDFsInGermanWhateverTheLanguage) {
  // With the interface in English, the German message below proves that the text doesn't follow
  // the language setting.
  i18n::SetUI("en");
  // A file with password "u" can't be opened without it, while one with an empty password opens
  // for anyone. The second must be refused too, so being able to read the file is not enough.
  for (const std::string& user : {std::string("u"), std::string()}) {
    SCOPED_TRACE("user password \"" + user + "\"");
    const std::string enc = Encrypted(user);
    ASSERT_FALSE(enc.empty());
    auto out = Make({}, enc, kCII, {});
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().Is(ErrEncrypted()));
    EXPECT_EQ(out.error().Message(), "verschlüsselte PDF-Dateien lassen sich nicht in ZUGFeRD umwandeln");
  }
  i18n::SetUI("de");
}

TEST(MakeTest, UnreadableInputIsAnErrorWithoutOutput) {
  // Nothing at all, text without a PDF header, and the start of a real PDF cut off after 40 bytes,
  // before its objects and trailer. Each must come back as an error value and not as an exception.
  for (const std::string& bad : {std::string(), std::string("no PDF at all"), Input().substr(0, 40)}) {
    auto out = Make({}, bad, kCII, {});
    ASSERT_FALSE(out.has_value()) << bad.size();
    EXPECT_FALSE(out.error().Message().empty());
  }
}

TEST(XmlEscTest, EscapesMarkupDropsControlsAndReplacesBadBytes) {
  // The length 12 for the "nul" row takes in the 11 characters and the literal's own terminating
  // NUL, which is dropped like the one in the middle. In the next row, 80 is a continuation byte
  // without a lead and C3 a lead without its continuation, so each becomes one U+FFFD.
  const struct {
    std::string in, want;
  } cases[] = {
      {"a\"b&c<d>e'f", "a&quot;b&amp;c&lt;d&gt;e'f"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {std::string("nul\0bel\x07us\x1F", 12), "nulbelus"},
      {"\x80x\xC3", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"Grüße €", "Grüße €"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlEsc(c.in), c.want) << c.in;
}

TEST(CleanTextTest, KeepsValidTextWithoutTerminalControlsAndDropsInvalidText) {
  // The line feed goes here although xmlEsc keeps it, since cleanText allows no control but the
  // tab. The invalid row gives an empty string, which callers can't tell from an empty input.
  const struct {
    std::string in, want;
  } cases[] = {
      {"Rechnung 7", "Rechnung 7"},
      {"a\x01" "b\tc\n", "ab\tc"},
      {"RE\xC2\x9B" "31m\x7F\r\u202Egnp\u2066-1\u2069", "RE31mgnp-1"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBF", "xy"},
      {"M\xFCller", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanText(c.in), c.want) << c.in;
}

TEST(TextStringTest, IsUTF16BigEndianWithByteOrderMark) {
  // The explicit length is needed because the 00 byte would end a C string.
  EXPECT_EQ(textString("A").getStringValue(), std::string("\xFE\xFF\x00\x41", 4));
  EXPECT_EQ(textString("ä€").getStringValue(), std::string("\xFE\xFF\x00\xE4\x20\xAC", 6));
  // U+1F600 lies above FFFF and needs a surrogate pair: less 10000 it is F600, whose upper ten
  // bits 3D give D83D and lower ten bits 200 give DE00.
  EXPECT_EQ(textString("\xF0\x9F\x98\x80").getStringValue(), std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));
}

TEST(XmpTest, PacketHasTheFixedLayout) {
  // 04:00 UTC less three and a half hours is 00:30 on the same day. The half hour checks that a
  // negative offset keeps its minutes and has its sign once, at the front.
  const std::string x = xmp("T", "", "", "", {sys_days{2026y / February / 3} + hours{4}, -3 * 3600 - 1800});
  EXPECT_TRUE(x.starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"));
  EXPECT_TRUE(x.ends_with("</x:xmpmeta>\n<?xpacket end=\"w\"?>\n"));
  // The title is followed directly by the closing tag, which shows that the empty author and
  // subject left no element.
  EXPECT_NE(x.find("      <dc:format>application/pdf</dc:format>\n"
                   "      <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>\n"
                   "    </rdf:Description>\n"),
            std::string::npos);
  EXPECT_NE(x.find("<xmp:CreateDate>2026-02-03T00:30:00-03:30</xmp:CreateDate>"), std::string::npos);
  for (const char* fx : {"<fx:DocumentType>INVOICE</fx:DocumentType>", "<fx:DocumentFileName>xrechnung.xml<",
                         "<fx:Version>1.0</fx:Version>", "<fx:ConformanceLevel>XRECHNUNG</fx:ConformanceLevel>",
                         "<pdfaSchema:prefix>fx</pdfaSchema:prefix>", "<pdf:Producer>Belvaro</pdf:Producer>"}) {
    EXPECT_NE(x.find(fx), std::string::npos) << fx;
  }
  // PDF/A forbids the bytes and encoding attributes in the packet header.
  EXPECT_EQ(x.find("bytes="), std::string::npos);
  EXPECT_EQ(x.find("encoding="), std::string::npos);
}

}  // namespace
}  // namespace blv::zugferd
