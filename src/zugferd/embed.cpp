// Embedded files: the file stream, its file specification and the name-tree entry.
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <unicode/utf8.h>

#include <memory>

#include "base/day.h"
#include "zugferd/internal.h"

namespace blv::zugferd {

namespace {

// Compresses in memory into a zlib stream, the form /FlateDecode expects. Pl_Buffer gives out its
// data only after finish, and the buffer it returns belongs to the caller, hence the unique_ptr.
std::string deflate(std::string_view data) {
  Pl_Buffer buf("deflated");
  Pl_Flate flate("deflate", &buf, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  std::unique_ptr<Buffer> out(buf.getBuffer());
  return {reinterpret_cast<const char*>(out->getBuffer()), out->getSize()};
}

QPDFObjectHandle dict(std::initializer_list<std::pair<const char*, QPDFObjectHandle>> items) {
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  for (const auto& [k, v] : items) d.replaceKey(k, v);
  return d;
}

}  // namespace

// Starts with the byte-order mark, so an empty text gives just those two bytes. Characters from
// U+10000 on need two units: U+1F600 less 0x10000 is 0xF600, whose upper part 0x3D gives D83D and
// whose lower ten bits 0x200 give DE00.
QPDFObjectHandle textString(std::string_view text) {
  std::string out = "\xFE\xFF";
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  const auto put = [&out](uint16_t u) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  };
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT reports a malformed sequence as a negative value and still moves i on, so the loop
    // ends on bad input too.
    if (c < 0) c = 0xFFFD;
    if (c >= 0x10000) {
      put(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<uint16_t>(c));
    }
  }
  return QPDFObjectHandle::newString(out);
}

QPDFObjectHandle mimeName(std::string_view mime) {
  return QPDFObjectHandle::newName("/" + std::string(mime.empty() ? "application/octet-stream" : mime));
}

QPDFObjectHandle flateStream(QPDF& q, std::string_view data, QPDFObjectHandle extra) {
  QPDFObjectHandle s = QPDFObjectHandle::newStream(&q);
  // Naming the filter tells qpdf that the data is already compressed.
  s.replaceStreamData(deflate(data), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  QPDFObjectHandle d = s.getDict();
  // Copied last, so a /Filter key in extra would replace the one just set.
  for (const auto& k : extra.getKeys()) d.replaceKey(k, extra.getKey(k));
  return s;
}

QPDFObjectHandle embed(QPDF& q, QPDFNameTreeObjectHelper& tree, std::string_view relationship, const stamp& date,
                       std::string_view name, std::string_view mime, std::string_view desc, std::string_view data) {
  const std::string when = PDFDate(date.time, date.offset);
  // /Size is the length before compression, so it is taken from data and not from the stream.
  QPDFObjectHandle params = dict({{"/Size", QPDFObjectHandle::newInteger(static_cast<long long>(data.size()))},
                                  {"/ModDate", QPDFObjectHandle::newString(when)},
                                  {"/CreationDate", QPDFObjectHandle::newString(when)}});
  QPDFObjectHandle file = flateStream(
      q, data, dict({{"/Type", QPDFObjectHandle::newName("/EmbeddedFile")}, {"/Subtype", mimeName(mime)}, {"/Params", params}}));

  QPDFObjectHandle spec = dict({{"/Type", QPDFObjectHandle::newName("/Filespec")},
                                {"/F", textString(name)},
                                {"/UF", textString(name)},
                                {"/EF", dict({{"/F", file}, {"/UF", file}})},
                                {"/AFRelationship", QPDFObjectHandle::newName("/" + std::string(relationship))}});
  // Without a description the key is left out rather than written as an empty string.
  if (!desc.empty()) spec.replaceKey("/Desc", textString(desc));
  // Made indirect so that the name tree and the caller's /AF array refer to the same object
  // instead of each holding a copy.
  spec = q.makeIndirectObject(spec);
  tree.insert(std::string(name), spec);
  return spec;
}

}  // namespace blv::zugferd
