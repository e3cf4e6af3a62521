// Canonical JSON of a read Document, the form that golden files and the blv-dump tool share.
#pragma once

#include <string>

#include "model/model.h"

namespace blv::testsupport {

// Every field of doc as JSON with a fixed key order and two-space indentation: a Dec as its
// String (keeping its scale), an unset Dec or Date as null, a set Date as "YYYY-MM-DD" (with the
// time and zone when it has them), byte fields as {"size", "sha256"} and absent bytes as null,
// findings as {"severity" 0..2, "rule", "message", "path", "line"}. Invalid UTF-8 is replaced.
std::string DocumentJSON(const model::Document& doc);

// The lower-case hex SHA-256 of data.
std::string SHA256Hex(std::string_view data);

}  // namespace blv::testsupport
