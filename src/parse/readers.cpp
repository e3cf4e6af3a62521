#include "parse/internal.h"

namespace blv::parse::internal {

// The CII, UBL and openTRANS readers plug in here as they are built.
const Readers kReaders{};

}  // namespace blv::parse::internal
