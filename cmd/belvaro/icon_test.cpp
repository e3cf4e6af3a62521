// The window's icon: a 256 × 256 RGBA PNG carried in the program.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "imaging/imaging.h"

namespace blv::belvaro::internal {
// Declared here by hand, so namespace and signature must match the definition or the test does not
// link.
std::optional<std::string_view> EmbeddedIcon(std::string_view name);
}

namespace blv::belvaro {
namespace {

TEST(WindowIcon, IsA256By256PngWithTransparency) {
  auto png = internal::EmbeddedIcon("icon.png");
  ASSERT_TRUE(png);
  ASSERT_EQ(imaging::Sniff(*png), imaging::Format::PNG);
  auto img = imaging::Decode(*png);
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(img->W, 256);
  EXPECT_EQ(img->H, 256);
  // Index 3 is the alpha value, 0 for transparent and 255 for opaque; the second point lies near
  // the top, centred, inside the shape.
  EXPECT_EQ(img->At(0, 0)[3], 0) << "the corner outside the rounded square is transparent";
  EXPECT_EQ(img->At(128, 30)[3], 255);
}

}  // namespace
}  // namespace blv::belvaro
