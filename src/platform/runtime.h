// The page runtime module served by every shell at /_shell/runtime.js, and the messages the page
// sends through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace blv::platform {

// Address of the runtime module inside the page's origin.
inline constexpr std::string_view kRuntimePath = "/_shell/runtime.js";

// The runtime module's text (an ES module).
std::string_view RuntimeScript();

// A service call: its qualified name and the JSON text of its argument array.
struct PageCall {
  std::string Name;
  std::string Args;
};
// Text the page puts on the clipboard.
struct ClipboardText {
  std::string Text;
};
// A document frame to print, by its current address (checked with PrintableAddress).
struct PrintFrame {
  std::string Address;
};
using PageMessage = std::variant<PageCall, ClipboardText, PrintFrame>;

// Reads one message of the page: {"name": text, "args": array}, {"clipboard": text} or
// {"printFrame": address}. Any frame can post, so everything else (other keys, wrong types,
// invalid JSON, an address that is not a printable page of the program) fails.
Result<PageMessage> ParsePageMessage(std::string_view json);

// The address without its fragment when it is one of the program's own document or comparison
// pages ("blv://app/doc/<id>" or "blv://app/cmp/<ids>", with a query); nothing otherwise.
std::optional<std::string> PrintableAddress(std::string_view address);

}  // namespace blv::platform
