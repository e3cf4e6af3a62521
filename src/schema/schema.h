// Declared element names: warns about elements that the standard of their namespace does not
// declare.
#pragma once

#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "model/model.h"
#include "xmlx/xmlx.h"

namespace blv::schema {

using NameSet = std::unordered_set<std::string_view>;

// Namespace name -> the local element names that its standard declares. Built on first use from
// the generated tables and never changed afterwards. No CII namespace is a key.
const std::unordered_map<std::string_view, NameSet>& KnownNames();

// Walks root and everything below it and reports each element undeclared in a known namespace
// (content below any element named "UBLExtensions" excepted) as a "BLV-SCHEMA" warning through
// add: the first 50 in document order, then one summary with the number of the others. Sets no
// read marks.
void CheckNames(const xmlx::Node* root, const std::function<void(model::Finding)>& add);

}  // namespace blv::schema
