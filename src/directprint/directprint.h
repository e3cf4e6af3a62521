// Direct printing: recorded print jobs rasterised page by page and sent to a printer of the
// printing system (CUPS) as one job; the list of printers and the default printer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "render/job.h"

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

// Prints the jobs on printer (empty: the default printer) as one print job named docName
// ("Belvaro" when empty): copies clamped to 1..20, collated (every page of every job in order, then
// again), each page rendered at 300 dpi right before it is sent. Fails with a translated message
// naming the step; a job already started is withdrawn then.
Result<void> Print(const std::vector<render::Job>& jobs, std::string_view printer, int copies,
                   std::string_view docName);

// The printers in the printing system's order, the default one marked; an empty list when there
// are none. Fails with "Druckerliste: %w" when the printing system cannot be reached.
Result<std::vector<Printer>> Printers();

// The default printer's name; empty when there is none or it cannot be read.
std::string DefaultPrinter();

}  // namespace blv::directprint
