#include "pdfexport/stamp_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/base64.h"
#include "i18n/i18n.h"
#include "imaging/imaging.h"
#include "pdfexport/internal.h"
#include "pdfexport/raster.h"

namespace blv::pdfexport {

namespace {

// Largest logo in pixels.
constexpr double kLogoW = 600;
constexpr double kLogoH = 200;

}  // namespace

namespace internal {

Result<std::string> stampPicture(render::Job job, double dpi) {
  const render::Op* frame = nullptr;
  std::size_t page = 0;
  for (std::size_t p = 0; p < job.Pages.size() && frame == nullptr; ++p) {
    for (const render::Op& op : job.Pages[p]) {
      if (op.Kind == "rrect" && !op.Dash.empty()) {
        frame = &op;
        page = p;
        break;
      }
    }
  }
  if (frame == nullptr) return Fail(Error("Stempel nicht gefunden"));
  const render::Op f = *frame;
  if (page > 0) std::swap(job.Pages[0], job.Pages[page]);

  auto bm = Render(job, 0, dpi);
  if (!bm) return Fail(bm.error());

  const double s = dpi / 25.4;
  const auto px = [s](double mm) { return std::round(mm * s); };
  double x0 = px(f.X - 1), y0 = px(f.Y - 1), x1 = px(f.X + f.W + 1), y1 = px(f.Y + f.H + 1);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  const int cx0 = static_cast<int>(std::clamp(x0, 0.0, double(bm->Width)));
  const int cx1 = static_cast<int>(std::clamp(x1, 0.0, double(bm->Width)));
  const int cy0 = static_cast<int>(std::clamp(y0, 0.0, double(bm->Height)));
  const int cy1 = static_cast<int>(std::clamp(y1, 0.0, double(bm->Height)));

  // Every page pixel is opaque, so the premultiplied page copies unchanged into a straight one.
  imaging::Image cut = imaging::Blank(cx1 - cx0, cy1 - cy0);
  for (int y = cy0; y < cy1; ++y) {
    std::memcpy(cut.At(0, y - cy0), &bm->Pix[(static_cast<std::size_t>(y) * bm->Width + cx0) * 4],
                static_cast<std::size_t>(cx1 - cx0) * 4);
  }
  return imaging::EncodePNG(cut);
}

}  // namespace internal

Result<std::string> StampPreview(const render::Stamp& stamp, model::Kind kind, double dpi, std::string_view lang,
                                 bool colorPrint) {
  const render::ZonedTime now = render::LocalNow();
  render::Stamp s = stamp;
  // A blank title keeps the layout from putting the factory stamp in place of an empty one.
  if (s.Title.empty() && s.Fields.empty()) s.Title = " ";

  model::Document doc;
  doc.Kind = kind;
  render::Options opt;
  opt.Stamp = s.Expand(now);
  opt.ColorPrint = colorPrint;
  opt.Now = now;
  opt.Lang = std::string(lang);
  auto d = layout(doc, opt, true);
  if (!d) return Fail(d.error());
  // Taken without closing the run: the last page has no footer, which leaves the stamp alone.
  return internal::stampPicture((*d)->rec.job(), dpi);
}

Result<std::string> LogoFromImage(std::string_view data) {
  auto img = imaging::Decode(data);
  if (!img) return Fail(i18n::MakeError("Das Bild lässt sich nicht lesen (PNG, JPEG oder GIF)."));
  if (img->W == 0 || img->H == 0) return Fail(i18n::MakeError("Das Bild ist leer."));
  const double s = std::min({1.0, kLogoW / img->W, kLogoH / img->H});
  const int w = std::max(1, static_cast<int>(img->W * s));
  const int h = std::max(1, static_cast<int>(img->H * s));
  // Scaled even at its own size: every logo is re-encoded.
  auto png = imaging::EncodePNG(imaging::Scale(*img, w, h, imaging::Filter::CatmullRom));
  if (!png) return Fail(png.error());
  std::string url = "data:image/png;base64," + EncodeBase64(*png);
  if (!render::ValidLogo(url)) return Fail(i18n::MakeError("Das Logo ist zu groß."));
  return url;
}

}  // namespace blv::pdfexport
