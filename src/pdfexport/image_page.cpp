#include "pdfexport/image_page.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.h"
#include "i18n/i18n.h"
#include "imaging/imaging.h"
#include "pdfexport/blocks.h"
#include "pdfexport/internal.h"
#include "render/labels.h"
#include "render/view.h"

namespace blv::pdfexport {

namespace {

// Longest sides of the thumbnails and of the image pages in pixels.
constexpr int kThumbLimit = 1200;
constexpr int kPageLimit = 2400;

}  // namespace

struct PictureCache::Impl {
  // One attachment picture: its bytes, its size in pixels once decoded (0 × 0: it does not decode)
  // and, when it fits the thumbnail's limit and so serves every use unscaled, its surface. Larger
  // pictures are kept in no form: each use is another size.
  struct entry {
    std::string source;
    std::optional<std::pair<int, int>> size;
    surfacePtr surface;
  };
  std::vector<entry> entries;

  entry& of(std::string_view data) {
    for (entry& e : entries) {
      if (e.source == data) return e;
    }
    entry& e = entries.emplace_back();
    e.source = std::string(data);
    return e;
  }
};

namespace {

thread_local PictureCache::Impl* currentCache = nullptr;

// The size of a w × h picture whose longer side is at most limit: the longer side becomes limit,
// the other its share, truncated (exact in integers).
std::pair<int, int> fitted(int w, int h, int limit) {
  if (w <= limit && h <= limit) return {w, h};
  const int64_t longer = std::max(w, h);
  return {static_cast<int>(std::max<int64_t>(1, int64_t{w} * limit / longer)),
          static_cast<int>(std::max<int64_t>(1, int64_t{h} * limit / longer))};
}

// Registers the attachment picture in data, fitted to limit, under name: its size in pixels;
// nothing when it does not decode, or when a print job's PNG of it cannot be made.
std::optional<std::pair<int, int>> registerAttachment(pdfDoc& d, const std::string& name, std::string_view data,
                                                      int limit) {
  // A print job needs the pixels for its PNG; the cache keeps surfaces only.
  PictureCache::Impl::entry* cached = currentCache != nullptr && !d.forJob ? &currentCache->of(data) : nullptr;
  if (cached && cached->size) {
    const auto [w, h] = *cached->size;
    if (w <= 0 || h <= 0) return std::nullopt;
    if (cached->surface && fitted(w, h, limit) == std::pair(w, h)) {
      d.registerSurface(name, cached->surface.get());
      return std::pair(w, h);
    }
  }
  auto fit = fitImage(data, limit);
  if (cached) cached->size = fit ? std::pair(fit->sourceW, fit->sourceH) : std::pair(0, 0);
  if (!fit) return std::nullopt;
  const imaging::Image& img = fit->pixels;
  std::string png;
  if (d.forJob) {
    auto encoded = imaging::EncodePNG(img);
    if (!encoded) return std::nullopt;
    png = std::move(*encoded);
  }
  d.registerPicture(name, img, std::move(png));
  if (cached && !d.err && img.W <= kThumbLimit && img.H <= kThumbLimit && img.W == fit->sourceW &&
      img.H == fit->sourceH) {
    cached->surface = surfacePtr(cairo_surface_reference(d.pictures.at(name).get()));
  }
  return std::pair(img.W, img.H);
}

}  // namespace

PictureCache::PictureCache() {
  if (currentCache == nullptr) {
    impl_ = std::make_unique<Impl>();
    currentCache = impl_.get();
  }
}

PictureCache::~PictureCache() {
  if (impl_) currentCache = nullptr;
}

std::optional<fittedImage> fitImage(std::string_view data, int limit) {
  auto img = imaging::Decode(data);
  if (!img || img->W <= 0 || img->H <= 0) return std::nullopt;
  fittedImage out;
  out.sourceW = img->W;
  out.sourceH = img->H;
  const auto [w, h] = fitted(img->W, img->H, limit);
  out.pixels = w != img->W || h != img->H ? imaging::Scale(*img, w, h, imaging::Filter::CatmullRom) : std::move(*img);
  return out;
}

std::pair<double, double> fitBox(double ratio, double maxW, double maxH) {
  if (maxW / ratio > maxH) return {ratio * maxH, maxH};
  return {maxW, maxW / ratio};
}

thumb prepareImage(pdfDoc& d, const render::attView& a) {
  if (!a.Image || a.Data.empty()) return {};
  const std::string name = "att" + std::to_string(d.imgSeq + 1);
  const auto size = registerAttachment(d, name, a.Data, kThumbLimit);
  if (!size) return {};
  d.imgSeq += 1;
  thumb t;
  t.name = name;
  std::tie(t.w, t.h) = fitBox(static_cast<double>(size->first) / size->second, 60, 40);
  if (d.err) return {};
  return t;
}

namespace {

// The part of a path after its last "/" or "\".
std::string_view BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

Result<std::unique_ptr<pdfDoc>> imagePageLayout(const model::Document& doc, std::string_view key,
                                                const render::Options& opt) {
  render::Options o = opt;
  o.Now = render::OrNow(opt.Now);
  render::view v = render::newView(doc, o);
  // When keys repeat, the last match counts.
  const auto view = std::find_if(v.Attach.rbegin(), v.Attach.rend(), [&](const auto& a) { return a.Key == key; });
  const auto att = std::find_if(doc.Attachments.rbegin(), doc.Attachments.rend(),
                                [&](const auto& a) { return a.Key == key; });
  if (view == v.Attach.rend() || att == doc.Attachments.rend() || !att->Data || att->Data->empty()) {
    return nullptr;
  }
  auto page = std::make_unique<pdfDoc>();
  pdfDoc& d = *page;
  const auto size = registerAttachment(d, "img", *att->Data, kPageLimit);
  if (!size) return nullptr;
  const auto [pw, ph] = *size;

  const auto& fonts = Fonts();
  if (!fonts) return Fail(fonts.error());
  d.fonts = *fonts;
  d.cur = &d.fonts->r;
  d.v = std::move(v);
  d.color = d.v.ColorPrint;
  // Creator and language only: the page carries no title, author, subject or producer.
  d.info = {"", "", "", "Belvaro", "", render::locale(d.L()), o.Now};
  d.page = 1;
  d.rec.newPage();
  const render::attView& a = *view;

  std::string head = d.v.Lbl.Attachment + " " + a.Key + " · " + a.Name;
  if (!a.Lines.empty()) head += " · " + d.L().T("zu %s", {a.Lines});
  double y = 12 + d.para(head, "b", d.ink(), true, 25, 12, 165, 11, 1.3, "L");
  if (!a.Desc.empty()) y += d.para(a.Desc, "r", d.ink(), true, 25, y + 0.5, 165, 9, 1.35, "L") + 0.5;
  // The title is the subject and the seller's name.
  const double e = y + 0.5 + d.para(d.v.Title, "r", d.muted(), true, 25, y + 0.5, 165, 8.5, 1.35, "L");
  d.line(d.rule(), 25, e + 1.5, 190, e + 1.5, 0.25);

  // One pixel a point at most: never enlarged, at most 165 mm wide, ending 15 mm above the edge.
  const double naturalW = 25.4 * pw / 72;
  const double naturalH = 25.4 * ph / 72;
  const auto [bw, bh] = fitBox(static_cast<double>(pw) / ph, std::min(165.0, naturalW),
                               std::min(297 - (e + 5) - 15, naturalH));
  d.image("img", 25 + (165 - bw) / 2, e + 5, bw, bh);

  d.font("r", d.muted(), 7);
  d.cell(d.L().T("Anhang aus der elektronischen Originaldatei %s", {StripBidiControls(BaseName(doc.FileName))}), "L", 25, 288, 165,
         lh(7, 1.3));
  if (d.err) return Fail(*d.err);
  return page;
}

Result<std::optional<std::string>> ImagePage(const model::Document& doc, std::string_view key,
                                             const render::Options& opt) {
  auto page = imagePageLayout(doc, key, opt);
  if (!page) return Fail(page.error());
  if (!*page) return std::nullopt;
  auto pdf = writePDF((*page)->rec.job(), **page);
  if (!pdf) return Fail(pdf.error());
  return std::optional<std::string>(std::move(*pdf));
}

}  // namespace blv::pdfexport
