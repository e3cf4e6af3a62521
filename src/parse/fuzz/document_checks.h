// What every read document must satisfy, whatever the input: the checks of the parse fuzz entries.
#pragma once

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "testsupport/fuzz_support.h"
#include "xmlx/xmlx.h"

namespace blv::parse::fuzzing {

// The deepest level below lines (0 for lines without sub-lines).
inline int depth(const std::vector<model::Line>& lines) {
  int d = 0;
  for (const auto& l : lines) {
    if (!l.Sub.empty()) d = std::max(d, 1 + depth(l.Sub));
  }
  return d;
}

// An error has a message; a document's line tree keeps to the depth limit of its syntax, every
// finding has a rule and a message, extras are cut, every attachment has its key and no content
// passes 32 MiB.
inline void checkRead(const Result<model::Document>& doc) {
  if (!doc) {
    BLV_REQUIRE(!doc.error().Message().empty());
    return;
  }
  // UBL sub-lines are bounded only by the element tree's depth.
  BLV_REQUIRE(depth(doc->Lines) <= (doc->Syntax == "UBL" ? xmlx::MaxDepth : 32));
  for (const auto& f : doc->Findings) BLV_REQUIRE(!f.Rule.empty() && !f.Message.empty());
  for (const auto& x : doc->Extras) BLV_REQUIRE(!x.Value.empty() && x.Value.size() <= 300 + 4);
  for (const auto& a : doc->Attachments) {
    BLV_REQUIRE(!a.Key.empty());
    BLV_REQUIRE(!a.Data || a.Data->size() <= (32u << 20));
  }
}

}  // namespace blv::parse::fuzzing
