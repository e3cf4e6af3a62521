// libFuzzer entry for the image front end: any bytes either fail with a message or give a picture
// within the cap whose buffer matches its size; a decoded picture also scales and encodes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "imaging/imaging.h"

namespace {

#define require(ok)                                                         \
  do {                                                                      \
    if (!(ok)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #ok); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

// A lower cap than the program's keeps each run fast; the checks are the same.
constexpr uint64_t kCap = 4'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace blv::imaging;
  auto img = Decode(std::string_view(reinterpret_cast<const char*>(data), size), kCap);
  if (!img) {
    require(!img.error().Message().empty());
    return 0;
  }
  require(img->W >= 0 && img->H >= 0);
  require(static_cast<uint64_t>(img->W) * static_cast<uint64_t>(img->H) <= kCap);
  require(img->Pix.size() == static_cast<std::size_t>(img->W) * static_cast<std::size_t>(img->H) * 4);
  if (img->W == 0 || img->H == 0) return 0;
  const Image small = Scale(*img, 1 + img->W / 7, 1 + img->H / 5, Filter::CatmullRom);
  require(small.Pix.size() == static_cast<std::size_t>(small.W) * static_cast<std::size_t>(small.H) * 4);
  const Image near = Scale(*img, 3, 2, Filter::Nearest);
  auto png = EncodePNG(small);
  require(png.has_value());
  auto back = Decode(*png);
  require(back.has_value() && back->W == small.W && back->H == small.H && back->Pix == small.Pix);
  (void)near;
  return 0;
}
