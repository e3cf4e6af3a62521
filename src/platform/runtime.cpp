/*
 * Hands out the embedded runtime module and turns the JSON text a page posts into one of three
 * typed messages. ParsePageMessage picks the type by the exact set of keys and answers every
 * mismatch with the same error. A print request also passes through PrintableAddress, so the
 * message carries the address without its fragment.
 */
#include "platform/runtime.h"

#include <nlohmann/json.hpp>

#include "base/json_decode.h"

namespace blv::platform {

namespace internal {
std::optional<std::string_view> EmbeddedRuntime(std::string_view name);
}

std::string_view RuntimeScript() { return *internal::EmbeddedRuntime("runtime.js"); }

Result<PageMessage> ParsePageMessage(std::string_view json) {
  auto bad = [] { return Fail(Error("invalid page message")); };
  auto parsed = ParseJSON<nlohmann::json>(json);
  if (!parsed || !parsed->is_object()) return bad();
  const nlohmann::json& m = *parsed;
  if (m.size() == 2 && m.contains("name") && m.contains("args")) {
    const auto& name = m["name"];
    const auto& args = m["args"];
    if (!name.is_string() || !args.is_array() || name.get_ref<const std::string&>().empty()) return bad();
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw here.
    return PageCall{name.get<std::string>(), args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  if (m.size() == 1 && m.contains("clipboard") && m["clipboard"].is_string()) {
    return ClipboardText{m["clipboard"].get<std::string>()};
  }
  if (m.size() == 1 && m.contains("printFrame") && m["printFrame"].is_string()) {
    auto address = PrintableAddress(m["printFrame"].get_ref<const std::string&>());
    if (!address) return bad();
    return PrintFrame{std::move(*address)};
  }
  return bad();
}

namespace {

// "." or ".." however its dots are written ("%2e").
bool dotSegment(std::string_view seg) {
  size_t dots = 0;
  for (size_t i = 0; i < seg.size();) {
    if (seg[i] == '.') {
      ++i;
    } else if (seg.substr(i, 3) == "%2e" || seg.substr(i, 3) == "%2E") {
      i += 3;
    } else {
      return false;
    }
    ++dots;
  }
  // No dots means an empty segment, which counts as a match too; three or more, as in "...", are
  // an ordinary name.
  return dots <= 2;
}

}  // namespace

std::optional<std::string> PrintableAddress(std::string_view address) {
  address = address.substr(0, address.find('#'));
  std::string_view rest;
  bool compare = false;
  if (address.starts_with("blv://app/doc/")) {
    rest = address.substr(14);
  } else if (address.starts_with("blv://app/cmp/")) {
    rest = address.substr(14);
    compare = true;
  } else {
    return std::nullopt;
  }
  // The unsigned type keeps bytes from 0x80 up out of the control range, where a signed char would
  // be negative.
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  std::string_view path = rest.substr(0, rest.find('?'));
  // Counts separators, since the break skips the increment: "a" gives 0 and "a/b" gives 1.
  size_t segments = 0;
  for (size_t start = 0;; ++segments) {
    size_t end = path.find('/', start);
    std::string_view seg = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (dotSegment(seg)) return std::nullopt;  // also refuses empty segments
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!compare && segments > 0) return std::nullopt;  // one document id
  return std::string(address);
}

}  // namespace blv::platform
