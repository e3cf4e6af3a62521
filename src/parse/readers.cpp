#include "parse/cii.h"
#include "parse/internal.h"
#include "parse/opentrans.h"
#include "parse/ubl.h"

namespace blv::parse::internal {

// The CII, UBL and openTRANS readers plug in here as they are built.
const Readers kReaders{.cii = parseCII, .ubl = parseUBL, .openTRANS = parseOpenTRANS};

}  // namespace blv::parse::internal
