/*
 * Reads a finished spreadsheet package back so that tests can compare it with what was meant to be
 * written. ReadZip walks the archive twice in step, through libzip for names and content and
 * through the raw bytes for header fields, and Entry picks one part's content out of its result.
 * That text goes into Xml, whose queries each run through eval and come back as plain strings,
 * counts or tables. Problems are reported as non-fatal GoogleTest failures, so callers go on with
 * empty or shorter results.
 */
#include "sheet/readback.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include "i18n/i18n.h"

namespace blv::sheet::testing {

namespace {

// Little-endian: the bytes 50 4b give 0x4b50. The cast to uint8_t keeps a byte of 0x80 or more
// from being sign-extended. Nothing checks the range here, so at + 1 must lie inside b.
uint16_t get16(std::string_view b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t get32(std::string_view b, std::size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}

// The order matters: kTable, kOffice and kText below take their URIs by position.
constexpr std::pair<const char*, const char*> kNamespaces[] = {
    {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"},
    {"meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"},
    {"config", "urn:oasis:names:tc:opendocument:xmlns:config:1.0"},
    {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {"fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {"number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"},
};

using XPathObj = std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)>;

// A null document gives a null result without a second failure, as the constructor has reported it
// already. A result's nodes still belong to the document, so it must not outlive doc.
XPathObj eval(void* doc, const std::string& xpath) {
  if (doc == nullptr) return XPathObj(nullptr, xmlXPathFreeObject);
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(
      xmlXPathNewContext(static_cast<xmlDocPtr>(doc)), xmlXPathFreeContext);
  for (const auto& [prefix, uri] : kNamespaces) {
    xmlXPathRegisterNs(ctx.get(), reinterpret_cast<const xmlChar*>(prefix), reinterpret_cast<const xmlChar*>(uri));
  }
  XPathObj r(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()), xmlXPathFreeObject);
  EXPECT_TRUE(r) << "bad XPath " << xpath;
  return r;
}

std::string toString(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// xmlNodeGetContent joins the text of all descendants into a new buffer, which has to be freed
// here after copying.
std::string nodeString(xmlNodePtr n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string out = toString(c);
  xmlFree(c);
  return out;
}

// A missing attribute and an empty one both read as "".
std::string attr(xmlNodePtr n, const char* ns, const char* name) {
  xmlChar* v = xmlGetNsProp(n, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns));
  std::string out = toString(v);
  xmlFree(v);
  return out;
}

// Compares the namespace URI, not the prefix, so a document may bind any prefix. Elements without
// a namespace never match.
bool is(xmlNodePtr n, const char* ns, const char* name) {
  return n->type == XML_ELEMENT_NODE && n->ns != nullptr && toString(n->ns->href) == ns &&
         toString(n->name) == name;
}

const char* const kTable = kNamespaces[6].second;
const char* const kOffice = kNamespaces[0].second;
const char* const kText = kNamespaces[5].second;

}  // namespace

UILang::UILang(const char* code) { i18n::SetUI(code); }
// Sets German whatever was active before, so an inner object that ends also resets the language of
// an outer one.
UILang::~UILang() { i18n::SetUI("de"); }

std::vector<ZipEntry> ReadZip(std::string_view bytes) {
  std::vector<ZipEntry> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves ownership of the buffer with the caller; bytes must stay alive until zip_close.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &err) : nullptr;
  if (z == nullptr) {
    ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&err);
    // Only a successful open hands the source over to the archive, so after a failed one it is
    // released here.
    if (src) zip_source_free(src);
    zip_error_fini(&err);
    return out;
  }
  zip_int64_t n = zip_get_num_entries(z, 0);
  // Central directory, read from the raw bytes for the fields libzip does not show.
  std::size_t eocd = bytes.rfind(std::string_view("PK\x05\x06", 4));
  // The end record holds the directory's offset at byte 16. Without a record cd becomes the size
  // of bytes, which makes the check on the first entry fail instead of reading at a wrong place.
  std::size_t cd = eocd == std::string_view::npos ? bytes.size() : get32(bytes, eocd + 16);
  // cd advances through the directory in step with i, since libzip numbers entries in directory
  // order.
  for (zip_int64_t i = 0; i < n; ++i) {
    ZipEntry e;
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    e.Name = st.name;
    if (cd + 46 > bytes.size() || get32(bytes, cd) != 0x02014b50) {
      ADD_FAILURE() << "central directory entry " << i << " missing";
      // The next entry's position depends on this one's lengths, so the walk cannot go on.
      break;
    }
    e.CentralExtra = get16(bytes, cd + 30);
    std::size_t local = get32(bytes, cd + 42);
    // CRC and sizes come from the directory because an entry with a data descriptor may have zeros
    // in its local header, as ZipWriter writes them.
    uint32_t crc = get32(bytes, cd + 16), csize = get32(bytes, cd + 20), usize = get32(bytes, cd + 24);
    // Steps over the 46 fixed bytes, name, extra field and comment: an 11-byte name with neither
    // of the others moves cd by 57. This happens before the local header check so that its
    // continue finds the next entry.
    cd += 46 + get16(bytes, cd + 28) + e.CentralExtra + get16(bytes, cd + 32);
    if (local + 30 > bytes.size() || get32(bytes, local) != 0x04034b50) {
      ADD_FAILURE() << "local header of " << e.Name << " missing";
      continue;
    }
    e.Flags = get16(bytes, local + 6);
    e.Method = get16(bytes, local + 8);
    e.Time = get16(bytes, local + 10);
    e.Date = get16(bytes, local + 12);
    e.LocalExtra = get16(bytes, local + 28);
    // Uses the local header's own name and extra lengths, which may differ from the directory's.
    // With local 0, an 11-byte name, no extra field and 100 compressed bytes, desc is 141.
    std::size_t desc = local + 30 + get16(bytes, local + 26) + e.LocalExtra + csize;
    e.Descriptor = desc + 16 <= bytes.size() && get32(bytes, desc) == 0x08074b50 && get32(bytes, desc + 4) == crc &&
                   get32(bytes, desc + 8) == csize && get32(bytes, desc + 12) == usize;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr) {
      ADD_FAILURE() << "cannot open " << e.Name;
      continue;
    }
    e.Data.resize(st.size);
    zip_int64_t got = zip_fread(f, e.Data.data(), st.size);
    // libzip checks the CRC when the whole entry has been read.
    char extra;
    // Reading one byte past the stated size must give 0: 1 would mean more data than stated, -1 a
    // read or checksum error.
    EXPECT_EQ(zip_fread(f, &extra, 1), 0) << e.Name;
    zip_fclose(f);
    EXPECT_EQ(got, static_cast<zip_int64_t>(st.size)) << e.Name;
    out.push_back(std::move(e));
  }
  zip_close(z);
  zip_error_fini(&err);
  return out;
}

// The first entry of that name wins if there are duplicates.
std::string Entry(const std::vector<ZipEntry>& entries, std::string_view name) {
  for (const auto& e : entries) {
    if (e.Name == name) return e.Data;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

Xml::Xml(std::string_view text) {
  // XML_PARSE_NONET keeps the parser off the network; "part.xml" only names the document in
  // messages. On malformed text doc_ stays null and every query yields an empty result.
  doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "part.xml", nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc_, nullptr) << "not well-formed XML";
}

Xml::~Xml() {
  if (doc_) xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
}

// string() takes the first node in document order, so "//table:table/@table:name" gives the first
// table's name, and "" if there is none. Numbers work too: count(...) comes back as text.
std::string Xml::Str(const std::string& xpath) const {
  auto r = eval(doc_, "string(" + xpath + ")");
  return r && r->type == XPATH_STRING ? toString(r->stringval) : "";
}

std::vector<std::string> Xml::All(const std::string& xpath) const {
  std::vector<std::string> out;
  auto r = eval(doc_, xpath);
  if (!r || r->type != XPATH_NODESET || r->nodesetval == nullptr) return out;
  for (int i = 0; i < r->nodesetval->nodeNr; ++i) out.push_back(nodeString(r->nodesetval->nodeTab[i]));
  return out;
}

// Only node sets are counted; an expression that is itself a number, such as
// "count(//table:table)", gives 0.
int Xml::Count(const std::string& xpath) const {
  auto r = eval(doc_, xpath);
  if (!r || r->type != XPATH_NODESET || r->nodesetval == nullptr) return 0;
  return r->nodesetval->nodeNr;
}

std::vector<ReadTable> Xml::Tables() const {
  std::vector<ReadTable> out;
  auto r = eval(doc_, "//table:table");
  if (!r || r->type != XPATH_NODESET || r->nodesetval == nullptr) return out;
  auto readRow = [](xmlNodePtr row) {
    std::vector<ReadCell> cells;
    for (xmlNodePtr c = row->children; c; c = c->next) {
      // Other children, such as whitespace or covered cells, are skipped, and a repeated cell
      // counts once because repeat attributes are not expanded.
      if (!is(c, kTable, "table-cell")) continue;
      ReadCell cell{attr(c, kOffice, "value-type"), attr(c, kOffice, "value"), attr(c, kOffice, "date-value"),
                    attr(c, kTable, "style-name"), ""};
      for (xmlNodePtr p = c->children; p; p = p->next) {
        // Paragraphs are joined without a separator: "a" and "b" give "ab".
        if (is(p, kText, "p")) cell.Text += nodeString(p);
      }
      cells.push_back(std::move(cell));
    }
    return cells;
  };
  for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
    xmlNodePtr t = r->nodesetval->nodeTab[i];
    ReadTable table{attr(t, kTable, "name"), {}};
    for (xmlNodePtr c = t->children; c; c = c->next) {
      // Header rows sit one level deeper, inside a wrapper; they are unpacked into the same list,
      // in document order.
      if (is(c, kTable, "table-header-rows")) {
        for (xmlNodePtr h = c->children; h; h = h->next) {
          if (is(h, kTable, "table-row")) table.Rows.push_back(readRow(h));
        }
      } else if (is(c, kTable, "table-row")) {
        table.Rows.push_back(readRow(c));
      }
    }
    out.push_back(std::move(table));
  }
  return out;
}

}  // namespace blv::sheet::testing
