// The upload profile and the settings read their records with the shared JSON decoder.
#pragma once

#include "base/json_decode.h"

namespace blv::upload {

using Decoder = JSONDecoder;

}  // namespace blv::upload
