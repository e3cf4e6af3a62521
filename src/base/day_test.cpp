#include "base/day.h"

#include <gtest/gtest.h>

namespace blv {
namespace {

TEST(ParseDigitsTest, ReadsOnlyASCIIDigits) {
  EXPECT_EQ(ParseDigits("0042"), 42);
  EXPECT_EQ(ParseDigits(""), 0);
  EXPECT_EQ(ParseDigits("4a"), -1);
  EXPECT_EQ(ParseDigits("-4"), -1);
  EXPECT_EQ(ParseDigits("\xD9\xA4"), -1);  // an Arabic-Indic digit
}

TEST(ParseISODayTest, TakesOnlyExactRealDates) {
  using namespace std::chrono;
  EXPECT_EQ(ParseISODay("2024-02-29"), sys_days{2024y / February / 29});
  EXPECT_EQ(ParseISODay("1999-12-31"), sys_days{1999y / December / 31});
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "2024-1-01", "2024-01-01T",
                          "2024/01/01", " 024-01-01", "+024-01-01", "2024-01-0a", ""}) {
    EXPECT_EQ(ParseISODay(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace blv
