// The four embedded Source Sans 3 TrueType faces shared by the built-in PDF and the page
// rasteriser, named by font style.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::render {

// The file name of a style's face: "b" SourceSans3-700.ttf, "i" SourceSans3-400i.ttf,
// "sb" SourceSans3-600.ttf, any other style SourceSans3-400.ttf.
std::string_view FontFileName(std::string_view style);

// The embedded bytes of a style's face (see FontFileName); they live as long as the program.
// Fails only when the file is missing from the build.
Result<std::string_view> FontFile(std::string_view style);

}  // namespace blv::render
