// Business-rule checks of a read document: required fields, totals, line nets, payment data and
// the XRechnung version.
#pragma once

#include <string_view>

#include "model/model.h"

namespace blv::check {

// Appends a finding to doc for every rule the document breaks, in a fixed order; changes nothing
// else. Never fails: an absent value is either reported as missing or silences the rules that
// need it. A second call appends every finding again.
void Run(model::Document& doc);

// The ISO 13616 check-digit test: true for an IBAN of 15 to 34 characters (blanks removed, any
// letter case) whose check digits are right. False for anything else, including other white space
// and letters outside A to Z.
bool ValidIBAN(std::string_view iban);

}  // namespace blv::check
