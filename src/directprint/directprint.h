// Direct printing: recorded print jobs rasterised page by page and sent to a printer of the
// printing system (CUPS) as one job; the list of printers and the default printer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"

namespace blv::directprint {

// A printer as the page lists it.
struct Printer {
  std::string Name;
  // The system's default printer.
  bool Default = false;

  friend bool operator==(const Printer&, const Printer&) = default;
};

// {"name": ..., "default": ...}
void to_json(nlohmann::ordered_json& j, const Printer& p);

// The printers in the printing system's order, the default one marked; an empty list when there
// are none. Fails with "Druckerliste: %w" when the printing system cannot be reached.
Result<std::vector<Printer>> Printers();

// The default printer's name; empty when there is none or it cannot be read.
std::string DefaultPrinter();

}  // namespace blv::directprint
