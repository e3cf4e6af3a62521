// libFuzzer entry for parse::Bytes. Besides not crashing, a read document must hold together
// (document_checks.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse/fuzz/document_checks.h"
#include "parse/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  blv::parse::fuzzing::checkRead(blv::parse::Bytes("fuzz.xml", in));
  return 0;
}
