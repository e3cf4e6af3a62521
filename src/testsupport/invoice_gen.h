// Generated CII invoices of any size for benchmarks and tests.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "model/model.h"

namespace blv::testsupport {

struct GenOptions {
  // Line elements in all, sub-lines included.
  int64_t Lines = 1000;
  // Every tenth line element is a group line whose next two line elements are its sub-lines.
  bool SubLines = true;
  // An allowance on every fourth line and one on the document.
  bool Allowances = true;
  // A note on every third line and two on the document.
  bool Notes = true;
};

// A complete XRechnung invoice in the CII syntax, written without indentation, whose totals add
// up: the line total is the sum of the top-level line net amounts. Every element it writes is one
// the CII reader takes, so reading it gives no findings and no extras. Fails when the document
// would reach the XML reader's size or element limit.
Result<std::string> GenerateCII(const GenOptions& opt);

// The invoice of GenerateCII with `lines` line elements (sub-lines as asked, allowances and notes)
// read into a Document; made on first use and kept for the whole process, so that benchmarks read
// it once outside their timing. Aborts when it cannot be made or read.
const model::Document& GeneratedInvoice(int64_t lines, bool subLines = true);

}  // namespace blv::testsupport
