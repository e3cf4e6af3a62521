// Helpers of the checks, visible to their tests.
#pragma once

#include <string>
#include <string_view>

#include "model/decimal.h"

namespace blv::check::internal {

// True when the VAT ID, blanks removed and in upper case, has the form of one: "DE" and nine
// digits for a German one, else two letters and 2 to 13 digits, capital letters, '+', '*', '.'.
bool looksLikeVATID(std::string_view id);

// An amount for a message: two decimals in the UI language's number form; "0,00" (in that form)
// for an unset value.
std::string money(const model::Dec& d);

}  // namespace blv::check::internal
