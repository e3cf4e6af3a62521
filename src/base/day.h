// Calendar days and their digit fields written as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace blv {

// The value of a short field of ASCII digits (a part of a date or time), or -1 when it holds any
// other character; 0 for "".
int ParseDigits(std::string_view s);

// The day of an exact "YYYY-MM-DD" text of ASCII digits that names a real calendar date; nothing
// for any other text.
std::optional<std::chrono::sys_days> ParseISODay(std::string_view s);

// The offset east of UTC, in seconds, of the local time zone at the instant t (daylight saving
// time as it was or will be then); 0 when the system cannot tell.
int32_t LocalOffset(std::chrono::sys_seconds t);

// The PDF date string "D:YYYYMMDDHHmmSS+HH'mm'" of t as a clock reads it at offset seconds east
// of UTC ("+00'00'" for UTC).
std::string PDFDate(std::chrono::sys_seconds t, int32_t offset);

}  // namespace blv
