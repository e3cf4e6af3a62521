#include "base/day.h"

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
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

int32_t LocalOffset(std::chrono::sys_seconds t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  return localtime_r(&tt, &tm) != nullptr ? static_cast<int32_t>(tm.tm_gmtoff) : 0;
}

}  // namespace blv
