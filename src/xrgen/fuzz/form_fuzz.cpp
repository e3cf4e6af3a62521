// libFuzzer entry for the invoice form: any JSON the form reader takes goes through the checks and
// the CII writer into well-formed UTF-8 XML (strictly parsed by libxml2, no network, no entities).
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "testsupport/fuzz_support.h"
#include "xrgen/invoice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto inv = blv::xrgen::ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!inv) {
    BLV_REQUIRE(!inv.error().Message().empty());
    return 0;
  }
  // Keep single runs short: the writer is linear, very long forms add nothing here.
  if (inv->Lines.size() > 2000) return 0;
  for (const auto& p : inv->Validate()) BLV_REQUIRE(!p.Field.empty() && !p.Msg.empty());
  const std::string xml = inv->CII();
  BLV_REQUIRE(blv::ValidUTF8(xml));
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "form.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  BLV_REQUIRE(doc != nullptr);
  xmlFreeDoc(doc);
  (void)blv::xrgen::JSONText(*inv);
  return 0;
}
