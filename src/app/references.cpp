/*
 * Tests the megabyte bound first, then the byte bound; negative counts also take the translated
 * byte text.
 */
#include "app/references.h"

#include <fmt/format.h>

#include "i18n/i18n.h"

namespace blv::app {

std::string humanSize(int64_t n) {
  if (n >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
  if (n < 1024) return i18n::T("%d Byte", {n});
  return fmt::format("{} KB", n / 1024);
}

}  // namespace blv::app
