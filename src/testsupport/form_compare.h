// Compares an invoice form with the document read back from the XML written for it: every value
// the writer puts into the XML must come back as the writer wrote it. Shared by every written syntax.
#pragma once

#include <string>
#include <vector>

#include "model/model.h"
#include "xrgen/invoice.h"

namespace blv::testsupport {

// The form's Syntax names the syntax it was written in. One line per value that differs ("seller.name: want \"A\", got \"B\""); empty when all agree.
std::vector<std::string> CompareWrittenForm(const xrgen::Invoice& form, const model::Document& doc);

}  // namespace blv::testsupport
