// The sRGB profile compiled into the program.
#include <optional>

#include "zugferd/internal.h"

namespace blv::zugferd {

std::optional<std::string_view> embeddedProfile(std::string_view name);

std::string_view srgbProfile() { return *embeddedProfile("sRGB.icc"); }

}  // namespace blv::zugferd
