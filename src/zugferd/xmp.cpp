// The XMP metadata packet of the PDF/A-3 invoice and the cleaning of its texts.
#include <fmt/format.h>
#include <unicode/utf8.h>

#include <chrono>

#include "base/text.h"
#include "zugferd/internal.h"

namespace blv::zugferd {

namespace {

// Calls f with each code point of s, or -1 for a byte that is not valid UTF-8, and the bytes.
template <typename F>
void eachRune(std::string_view s, F f) {
  // ICU's macro works on a signed index and moves it past the sequence it read, so the start is
  // kept to cut out the bytes for f.
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // On an error U8_NEXT may have passed several bytes. For E2 82 followed by x it stops before
    // the x; going back to start + 1 reports E2 and 82 separately and then x.
    if (c < 0) i = start + 1;  // one replacement per bad byte
    f(c, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

// XML 1.0 can't hold these controls even as character references, so they are dropped and not
// escaped. The test for c >= 0 keeps the -1 of a bad byte out of this rule.
bool droppedControl(UChar32 c) { return c >= 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// "YYYY-MM-DDTHH:MM:SS+HH:MM" of the date at its offset.
std::string xmpDate(const stamp& d) {
  using namespace std::chrono;
  // Shifting the instant by the offset lets the calendar types, which know no zone, give local
  // values: 04:00 UTC at -12600 seconds becomes 00:30.
  const auto local = d.time + seconds(d.offset);
  // Floor, unlike a cast, rounds towards the earlier day also before 1970, so the time of day is
  // never negative.
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  // Hours and minutes come from the magnitude and the sign is printed once: 12600 gives 03 and 30
  // after the minus. Dividing the negative value would put a sign into both fields.
  const int32_t off = d.offset < 0 ? -d.offset : d.offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), d.offset < 0 ? '-' : '+', off / 3600,
                     off % 3600 / 60);
}

// Used for the fx prefix and again in the extension schema. The two must be identical, or the
// schema would describe a different namespace.
constexpr std::string_view kFacturX = "urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#";

}  // namespace

// Rejects a text as a whole if one byte is invalid but removes unwanted code points one by one:
// "M\xFCller" gives an empty string, "a\x01" followed by "b" gives "ab". As xmp leaves out empty
// texts, a rejected one has no element there.
std::string cleanText(std::string_view text) {
  std::string out;
  bool valid = true;
  eachRune(text, [&](UChar32 c, std::string_view bytes) {
    if (c < 0) valid = false;
    // The negative value is tested first, since a cast to char32_t would turn -1 into a huge code
    // point.
    if (c < 0 || TerminalControl(static_cast<char32_t>(c)) || c == 0xFFFE || c == 0xFFFF) return;
    out.append(bytes);
  });
  return valid ? out : std::string();
}

// Unlike cleanText, this keeps a text with bad bytes and puts U+FFFD in the place of each, so the
// result is always valid UTF-8.
std::string xmlEsc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  eachRune(text, [&](UChar32 c, std::string_view bytes) {
    // The returns leave the lambda for this code point, so a replaced character isn't appended a
    // second time below.
    switch (c) {
      case '"': out += "&quot;"; return;
      case '&': out += "&amp;"; return;
      case '<': out += "&lt;"; return;
      case '>': out += "&gt;"; return;
      default: break;
    }
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else if (!droppedControl(c)) {
      out.append(bytes);
    }
  });
  return out;
}

// Builds the packet from top to bottom. The texts must come in unescaped, because they are escaped
// here and would otherwise show their entities to the reader.
std::string xmp(std::string_view title, std::string_view author, std::string_view subject, std::string_view creator,
                const stamp& date) {
  const std::string when = xmpDate(date);
  std::string x;
  x.reserve(4096);
  // The begin attribute holds U+FEFF in UTF-8, which tells a scanner the packet's encoding; the id
  // is the fixed value from the XMP specification.
  x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
  x += "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  x += "    <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n";
  x += "      <pdfaid:part>3</pdfaid:part>\n";
  x += "      <pdfaid:conformance>B</pdfaid:conformance>\n";
  x += "    </rdf:Description>\n";
  x += "    <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  x += "      <dc:format>application/pdf</dc:format>\n";
  // Title and description are language alternatives and need a default entry, while the creator is
  // an ordered list; XMP prescribes these containers, and a plain text value would not conform.
  if (!title.empty()) {
    x += "      <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEsc(title) + "</rdf:li></rdf:Alt></dc:title>\n";
  }
  if (!author.empty()) {
    x += "      <dc:creator><rdf:Seq><rdf:li>" + xmlEsc(author) + "</rdf:li></rdf:Seq></dc:creator>\n";
  }
  if (!subject.empty()) {
    x += "      <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEsc(subject) +
         "</rdf:li></rdf:Alt></dc:description>\n";
  }
  x += "    </rdf:Description>\n";
  x += "    <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
  // All three dates share one string, so they can't drift apart.
  x += "      <xmp:CreateDate>" + when + "</xmp:CreateDate>\n";
  x += "      <xmp:ModifyDate>" + when + "</xmp:ModifyDate>\n";
  x += "      <xmp:MetadataDate>" + when + "</xmp:MetadataDate>\n";
  if (!creator.empty()) x += "      <xmp:CreatorTool>" + xmlEsc(creator) + "</xmp:CreatorTool>\n";
  x += "    </rdf:Description>\n";
  x += "    <rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
  x += "      <pdf:Producer>Belvaro</pdf:Producer>\n";
  x += "    </rdf:Description>\n";
  x += fmt::format("    <rdf:Description rdf:about=\"\" xmlns:fx=\"{}\">\n", kFacturX);
  x += "      <fx:DocumentType>INVOICE</fx:DocumentType>\n";
  // This name has to match the embedded file's name in the PDF, by which readers find the invoice.
  x += "      <fx:DocumentFileName>xrechnung.xml</fx:DocumentFileName>\n";
  x += "      <fx:Version>1.0</fx:Version>\n";
  x += "      <fx:ConformanceLevel>XRECHNUNG</fx:ConformanceLevel>\n";
  x += "    </rdf:Description>\n";
  // PDF/A accepts properties outside its predefined schemas only if the packet describes them, so
  // this block declares the fx properties used above.
  x += "    <rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\""
       " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\""
       " xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n";
  x += "      <pdfaExtension:schemas>\n";
  x += "        <rdf:Bag>\n";
  x += "          <rdf:li rdf:parseType=\"Resource\">\n";
  x += "            <pdfaSchema:schema>Factur-X PDFA Extension Schema</pdfaSchema:schema>\n";
  x += fmt::format("            <pdfaSchema:namespaceURI>{}</pdfaSchema:namespaceURI>\n", kFacturX);
  x += "            <pdfaSchema:prefix>fx</pdfaSchema:prefix>\n";
  x += "            <pdfaSchema:property>\n";
  x += "              <rdf:Seq>\n";
  // One entry for each of the four fx properties written above; a further property there needs its
  // entry here.
  static constexpr std::pair<std::string_view, std::string_view> props[] = {
      {"DocumentFileName", "name of the embedded XML invoice file"},
      {"DocumentType", "INVOICE"},
      {"Version", "The actual version of the Factur-X XML schema"},
      {"ConformanceLevel", "The conformance level of the embedded Factur-X data"},
  };
  for (const auto& [name, desc] : props) {
    x += "                <rdf:li rdf:parseType=\"Resource\">\n";
    x += fmt::format("                  <pdfaProperty:name>{}</pdfaProperty:name>\n", name);
    x += "                  <pdfaProperty:valueType>Text</pdfaProperty:valueType>\n";
    x += "                  <pdfaProperty:category>external</pdfaProperty:category>\n";
    x += fmt::format("                  <pdfaProperty:description>{}</pdfaProperty:description>\n", desc);
    x += "                </rdf:li>\n";
  }
  x += "              </rdf:Seq>\n";
  x += "            </pdfaSchema:property>\n";
  x += "          </rdf:li>\n";
  x += "        </rdf:Bag>\n";
  x += "      </pdfaExtension:schemas>\n";
  x += "    </rdf:Description>\n";
  x += "  </rdf:RDF>\n";
  x += "</x:xmpmeta>\n";
  // The w marks the packet as writable in place.
  x += "<?xpacket end=\"w\"?>\n";
  return x;
}

}  // namespace blv::zugferd
