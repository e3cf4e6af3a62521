// libFuzzer entry for parse::Bytes. Besides not crashing, a read document must hold together: its
// line tree keeps to the depth limit of its syntax, every finding has a rule and a message, extras
// are cut and every attachment has its key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "parse/parse.h"
#include "xmlx/xmlx.h"

namespace {

// Stops the run with the failed check named.
#define require(ok)                                                         \
  do {                                                                      \
    if (!(ok)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #ok); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

// The deepest level below lines (0 for lines without sub-lines).
int depth(const std::vector<blv::model::Line>& lines) {
  int d = 0;
  for (const auto& l : lines) {
    if (!l.Sub.empty()) d = std::max(d, 1 + depth(l.Sub));
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto doc = blv::parse::Bytes("fuzz.xml", in);
  if (!doc) {
    require(!doc.error().Message().empty());
    return 0;
  }
  // UBL sub-lines are bounded only by the element tree's depth.
  require(depth(doc->Lines) <= (doc->Syntax == "UBL" ? blv::xmlx::MaxDepth : 32));
  for (const auto& f : doc->Findings) require(!f.Rule.empty() && !f.Message.empty());
  for (const auto& x : doc->Extras) require(!x.Value.empty() && x.Value.size() <= 300 + 4);
  for (const auto& a : doc->Attachments) require(!a.Key.empty());
  return 0;
}
