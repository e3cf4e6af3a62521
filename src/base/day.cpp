/*
 * Converts between text and calendar values: the digit reader feeds the ISO day parser, which
 * leaves the calendar check to std::chrono, while the PDF writer takes its offset as an argument.
 * Only the offset lookup depends on the zone settings of the process.
 */
#include "base/day.h"

#include <fmt/format.h>

#include <ctime>

namespace blv {

int ParseDigits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<std::chrono::sys_days> ParseISODay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = ParseDigits(s.substr(0, 4)), m = ParseDigits(s.substr(5, 2)), d = ParseDigits(s.substr(8, 2));
  // Tested before the casts to unsigned, which would hide the -1 of a field with a non-digit.
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  // Needed because sys_days would silently carry 2023-02-29 over to March 1.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

int32_t LocalOffset(std::chrono::sys_seconds t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  return localtime_r(&tt, &tm) != nullptr ? static_cast<int32_t>(tm.tm_gmtoff) : 0;
}

std::string PDFDate(std::chrono::sys_seconds t, int32_t offset) {
  using namespace std::chrono;
  const auto local = t + seconds(offset);
  // floor goes to the earlier day before 1970 too, so local - day is never negative.
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  const int32_t off = offset < 0 ? -offset : offset;
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), offset < 0 ? '-' : '+', off / 3600,
                     off % 3600 / 60);
}

}  // namespace blv
