/*
 * Checks the digit, day, PDF date and zone offset functions against fixed values. The offset test
 * changes the TZ variable of the whole process and puts it back at its end, so that later tests
 * run in the former zone.
 */
#include "base/day.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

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
  // Several entries have the right length and dashes, so they get as far as the digit check ("
  // 024", "+024", "0a") or the calendar check (month 13, April 31).
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "2024-1-01", "2024-01-01T",
                          "2024/01/01", " 024-01-01", "+024-01-01", "2024-01-0a", ""}) {
    EXPECT_EQ(ParseISODay(bad), std::nullopt) << bad;
  }
}

TEST(PDFDateTest, WritesTheClockAtTheOffset) {
  using namespace std::chrono;
  // Late on the last day of a month, so that one hour east changes day and month together.
  const sys_seconds t = sys_days{2026y / January / 31} + hours{23} + minutes{30} + seconds{5};
  struct Case {
    int32_t offset;
    const char* want;
  } cases[] = {
      {0, "D:20260131233005+00'00'"},
      {3600, "D:20260201003005+01'00'"},           // the next day at UTC+1
      {-(5 * 3600 + 30 * 60), "D:20260131180005-05'30'"},
      {5 * 3600 + 45 * 60, "D:20260201051505+05'45'"},
  };
  for (const auto& c : cases) EXPECT_EQ(PDFDate(t, c.offset), c.want) << c.offset;
}

TEST(LocalOffsetTest, FollowsTheZoneRulesOfEachInstant) {
  using namespace std::chrono;
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the text getenv points to.
  std::string saved = old ? old : "";
  // Central European rules written out, so the test needs no time zone database.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // localtime_r need not look at TZ itself, so tzset follows each change.
  tzset();
  struct Case {
    sys_seconds at;
    int32_t offset;
  };
  // Both changes fall at 01:00 UTC: 02:00 at +1 in March, 03:00 at +2 in October.
  const Case cases[] = {
      {sys_days{2025y / January / 15} + 12h, 3600},
      {sys_days{2025y / July / 1} + 12h, 7200},
      {sys_days{2025y / March / 30} + 0h + 59min, 3600},  // one minute before the change
      {sys_days{2025y / March / 30} + 1h, 7200},
      {sys_days{2025y / October / 26} + 1h, 3600},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalOffset(c.at), c.offset) << c.at.time_since_epoch().count();
  // An unset TZ is not the same as an empty one, hence the two ways back.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace blv
