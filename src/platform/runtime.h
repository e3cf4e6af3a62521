// The page runtime module served by every shell at /_shell/runtime.js, and the messages the page
// sends through it.
#pragma once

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
using PageMessage = std::variant<PageCall, ClipboardText>;

// Reads one message of the page: {"name": text, "args": array} or {"clipboard": text}. Any frame
// can post, so everything else (other keys, wrong types, invalid JSON) fails.
Result<PageMessage> ParsePageMessage(std::string_view json);

}  // namespace blv::platform
