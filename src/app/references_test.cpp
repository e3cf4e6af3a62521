/*
 * Checks size texts around both unit bounds in German and English.
 */
#include "app/references.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace blv::app {
namespace {

TEST(HumanSizeTest, BytesKilobytesAndMegabytes) {
  struct Case {
    int64_t n;
    const char* de;
    const char* en;
  };
  // 52428 / 1048576 is just under 0.05 and rounds down to 20.0; one byte more rounds up to 20.1.
  const Case cases[] = {
      {0, "0 Byte", "0 bytes"},
      {1023, "1023 Byte", "1023 bytes"},
      {1024, "1 KB", "1 KB"},
      {1048575, "1023 KB", "1023 KB"},
      {1048576, "1.0 MB", "1.0 MB"},
      {1572864, "1.5 MB", "1.5 MB"},
      {20 * 1048576 + 52428, "20.0 MB", "20.0 MB"},
      {20 * 1048576 + 52429, "20.1 MB", "20.1 MB"},
  };
  for (const auto& c : cases) {
    i18n::SetUI("de");
    EXPECT_EQ(humanSize(c.n), c.de) << c.n;
    i18n::SetUI("en");
    EXPECT_EQ(humanSize(c.n), c.en) << c.n;
  }
  // The UI language is shared state; later tests get German again.
  i18n::SetUI("de");
}

}  // namespace
}  // namespace blv::app
