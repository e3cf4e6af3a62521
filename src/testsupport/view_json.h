// JSON of a document's view model, the form of the golden views and of blv-dump --view.
#pragma once

#include <string>

#include "render/view.h"

namespace blv::testsupport {

// Every field of v in the record's order with lower camel case keys and two-space indentation:
// lists as [] (never null), PNG bytes, data URLs and attachment data as {"size", "sha256"} of their
// bytes and left out when empty, the position map sorted by line id. Invalid UTF-8 is replaced.
std::string ViewJSON(const render::view& v);

}  // namespace blv::testsupport
