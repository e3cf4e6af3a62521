// libFuzzer entry for the image front end: any bytes either fail with a message or give a picture
// within the cap whose buffer matches its size; a decoded picture also scales and encodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imaging/imaging.h"
#include "testsupport/fuzz_support.h"

namespace {

// A lower cap than the program's keeps each run fast; the checks are the same.
constexpr uint64_t kCap = 4'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace blv::imaging;
  auto img = Decode(std::string_view(reinterpret_cast<const char*>(data), size), kCap);
  if (!img) {
    BLV_REQUIRE(!img.error().Message().empty());
    return 0;
  }
  BLV_REQUIRE(img->W >= 0 && img->H >= 0);
  BLV_REQUIRE(static_cast<uint64_t>(img->W) * static_cast<uint64_t>(img->H) <= kCap);
  BLV_REQUIRE(img->Pix.size() == static_cast<std::size_t>(img->W) * static_cast<std::size_t>(img->H) * 4);
  if (img->W == 0 || img->H == 0) return 0;
  const Image small = Scale(*img, 1 + img->W / 7, 1 + img->H / 5, Filter::CatmullRom);
  BLV_REQUIRE(small.Pix.size() == static_cast<std::size_t>(small.W) * static_cast<std::size_t>(small.H) * 4);
  const Image near = Scale(*img, 3, 2, Filter::Nearest);
  auto png = EncodePNG(small);
  BLV_REQUIRE(png.has_value());
  auto back = Decode(*png);
  BLV_REQUIRE(back.has_value() && back->W == small.W && back->H == small.H && back->Pix == small.Pix);
  (void)near;
  return 0;
}
