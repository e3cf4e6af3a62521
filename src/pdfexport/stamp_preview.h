// The settings pane's stamp picture, made exactly as the stamp prints, and the import of a logo
// picture for a stamp.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"
#include "render/job.h"
#include "render/options.h"

namespace blv::pdfexport {

// PNG bytes of the stamp as the built-in layout draws it on an empty document of kind, in the
// document language lang and colour or print mode, rasterised at dpi and cut out 1 mm around its
// frame. A stamp without title and fields previews as an empty frame (not as the factory stamp);
// "{heute}" in field values is today's date. Fails with the layout's, the rasteriser's or the PNG
// encoder's error, and with "Stempel nicht gefunden" (not translated) when no stamp was drawn.
Result<std::string> StampPreview(const render::Stamp& stamp, model::Kind kind, double dpi, std::string_view lang,
                                 bool colorPrint);

// A stamp logo from the bytes of a picture file (PNG, JPEG, GIF, TIFF or WebP): scaled to at most
// 600 x 200 pixels (never enlarged), re-encoded as PNG with its transparency, as a data URL
// "data:image/png;base64,...". Fails with "Das Bild lässt sich nicht lesen (PNG, JPEG oder GIF).",
// "Das Bild ist leer." or "Das Logo ist zu groß." (translated), or the PNG encoder's error.
Result<std::string> LogoFromImage(std::string_view data);

namespace internal {

// The stamp picture of a recorded job: the page holding the first dashed frame rendered at dpi
// (moved to the front of the job first) and cut 1 mm around the frame, as PNG.
Result<std::string> stampPicture(render::Job job, double dpi);

}  // namespace internal

}  // namespace blv::pdfexport
