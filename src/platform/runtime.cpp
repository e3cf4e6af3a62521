#include "platform/runtime.h"

#include <nlohmann/json.hpp>

namespace blv::platform {

namespace internal {
std::optional<std::string_view> EmbeddedRuntime(std::string_view name);
}

std::string_view RuntimeScript() { return *internal::EmbeddedRuntime("runtime.js"); }

Result<PageMessage> ParsePageMessage(std::string_view json) {
  auto bad = [] { return Fail(Error("invalid page message")); };
  nlohmann::json m = nlohmann::json::parse(json, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return bad();
  if (m.size() == 2 && m.contains("name") && m.contains("args")) {
    const auto& name = m["name"];
    const auto& args = m["args"];
    if (!name.is_string() || !args.is_array() || name.get_ref<const std::string&>().empty()) return bad();
    return PageCall{name.get<std::string>(), args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  if (m.size() == 1 && m.contains("clipboard") && m["clipboard"].is_string()) {
    return ClipboardText{m["clipboard"].get<std::string>()};
  }
  return bad();
}

}  // namespace blv::platform
