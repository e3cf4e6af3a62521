// Payment terms with the "#SKONTO#" cash-discount convention.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"

namespace blv::parse {

// Separates the "#SKONTO#" cash-discount terms from the plain text of payment terms: returns the
// plain lines (trimmed, empty ones dropped) joined by line feeds and the terms in their order.
// A term without days and without a percentage is dropped.
std::pair<std::string, std::vector<model::Skonto>> parseTerms(std::string_view text);

}  // namespace blv::parse
