// libFuzzer entries for the PDF path and the ZIP path of parse::Bytes: the input goes straight to
// the container that BLV_FUZZ_CONTAINER names (pdf or zip). Besides the checks of every read
// document, a document from a PDF keeps the PDF, and one from an archive names its entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse/fuzz/document_checks.h"
#include "parse/internal.h"

#define BLV_STRINGIFY2(x) #x
#define BLV_STRINGIFY(x) BLV_STRINGIFY2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace blv::parse;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kContainer = BLV_STRINGIFY(BLV_FUZZ_CONTAINER);
  static_assert(kContainer == "pdf" || kContainer == "zip", "BLV_FUZZ_CONTAINER is pdf or zip");
  if constexpr (kContainer == "pdf") {
    auto doc = internal::fromPDF("fuzz.pdf", in);
    fuzzing::checkRead(doc);
    if (doc) BLV_REQUIRE(doc->SourcePDF == in && doc->FileName == "fuzz.pdf");
  } else {
    auto doc = internal::fromZIP("fuzz.zip", in);
    fuzzing::checkRead(doc);
    if (doc) BLV_REQUIRE(doc->FileName.starts_with("fuzz.zip \u203A "));
  }
  return 0;
}
