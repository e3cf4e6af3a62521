// The blocks after the line table (receipt stamp and totals, taxes, payment, delivery, attachments,
// extras, origin note) and the pictures of image attachments.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "imaging/imaging.h"
#include "model/model.h"
#include "pdfexport/internal.h"
#include "render/options.h"
#include "render/view.h"

namespace blv::pdfexport {

// A decoded picture fitted to a size limit, and the size it had before.
struct fittedImage {
  imaging::Image pixels;
  int sourceW = 0;
  int sourceH = 0;
};

// Any picture the image module decodes, as pixels; shrunk with Catmull-Rom so that its longer side
// is limit pixels when it is longer, never enlarged. Nothing for undecodable data or an empty
// picture.
std::optional<fittedImage> fitImage(std::string_view data, int limit);

// The largest box of the ratio width ÷ height within maxW × maxH: (width, height).
std::pair<double, double> fitBox(double ratio, double maxW, double maxH);

// A registered attachment thumbnail: its image name ("att1", "att2", … per document) and its box in
// mm; an empty name when there is none.
struct thumb {
  std::string name;
  double w = 0;
  double h = 0;
};

// Registers the thumbnail of an image attachment (at most 1200 pixels a side, shown at most
// 60 × 40 mm); nothing for an attachment that is no image, has no data or does not decode.
thumb prepareImage(pdfDoc& d, const render::attView& a);

// The laid-out image page of ImagePage, its picture registered as "img"; null when ImagePage gives
// nothing.
Result<std::unique_ptr<pdfDoc>> imagePageLayout(const model::Document& doc, std::string_view key,
                                                const render::Options& opt);

// The blocks in the order of the layout run; each draws nothing when its data is empty.
void bottomBlock(pdfDoc& d);
void taxes(pdfDoc& d);
void payment(pdfDoc& d);
void delivery(pdfDoc& d);
void attachments(pdfDoc& d);
void extras(pdfDoc& d);
void source(pdfDoc& d);
// All of the above in order.
void closingBlocks(pdfDoc& d);

// Parts of the blocks.

// The stamp logo's box in mm: at most 24 wide and 8 high, aspect kept; (0, 0) without a logo whose
// PNG header gives a size.
std::pair<double, double> stampLogoSize(const pdfDoc& d);
// 92 with two columns, else 70.
double stampWidth(const render::Stamp& s);
double stampHeight(const pdfDoc& d, const render::Stamp& s);
// Draws the stamp with its top-left corner at (x, y); returns its height.
double drawStamp(pdfDoc& d, const render::Stamp& s, double x, double y);
// One field whose writing line lies at base + 0.4.
void drawStampField(pdfDoc& d, render::rgb c, double x, double base, double width, const render::StampField& f);
// Height the totals take: 6.70094 a strong row, 5.52466 any other.
double totalsHeight(const pdfDoc& d);
// The totals at the right edge from y.
void drawTotals(pdfDoc& d, double y);
// A section heading kept with the first need mm of its content.
void heading(pdfDoc& d, std::string_view text, double need);
// Label–value pairs two per row within width.
void gridW(pdfDoc& d, const std::vector<render::kv>& rows, double size, double width);
// One paragraph moved to the next page only when not even its first two lines fit; lines below the
// body's end continue on the next page.
void textBlock(pdfDoc& d, std::string_view text, std::string_view style, render::rgb c, double size);

}  // namespace blv::pdfexport
