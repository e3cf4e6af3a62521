// Print jobs: pages of device-independent drawing operations in millimetres on A4, recorded by the
// built-in PDF layout and replayed onto a PDF surface or a bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace blv::render {

// One recorded drawing operation. Lengths are millimetres from the top-left corner of the A4 page
// (210 x 297), y downwards. Which fields a kind sets:
//   "text"  X, Y (start of the baseline), Text, Font, Size (pt), Color
//   "line"  X, Y, X2, Y2, Width, Color
//   "rect"  X, Y, W, H, Width, Color (outline)
//   "fill"  X, Y, W, H, Color
//   "rrect" X, Y, W, H, Width, Radius, Dash, Color (the receipt stamp's dashed frame)
//   "image" X, Y, W, H, Image
struct Op {
  std::string Kind;
  double X = 0;
  double Y = 0;
  double X2 = 0;
  double Y2 = 0;
  double W = 0;
  double H = 0;
  double Width = 0;
  double Radius = 0;
  // Length drawn, then length left out.
  std::vector<double> Dash;
  // "#rrggbb" in lower-case hexadecimal; empty for "image".
  std::string Color;
  std::string Text;
  // Font style: "r" regular, "b" bold, "i" italic, "sb" semibold.
  std::string Font;
  double Size = 0;
  // Name of the image in Job::Images.
  std::string Image;

  friend bool operator==(const Op&, const Op&) = default;
};

// A device-independent print job; read-only once made.
struct Job {
  // The document's title (also the PDF's title).
  std::string Title;
  // One list of operations per page, in drawing order (later ones paint over earlier ones).
  std::vector<std::vector<Op>> Pages;
  // Every registered image by name ("giro", "stamplogo", "att1", ...): PNG bytes.
  std::map<std::string, std::string> Images;
};

// A colour of three channels 0 to 255.
struct rgb {
  int r = 0;
  int g = 0;
  int b = 0;

  // "#%02x%02x%02x" of the three channels: (31, 78, 140) gives "#1f4e8c".
  std::string hex() const;
  friend bool operator==(const rgb&, const rgb&) = default;
};

// Red, green and blue of a text of exactly 7 bytes "#" + six hexadecimal digits (either case);
// black for any other text, also when a digit is not hexadecimal.
std::array<uint8_t, 3> ParseColor(std::string_view text);

// Collects the operations of one layout run; used by the one task that runs the layout.
struct recorder {
  std::string title;
  std::vector<std::vector<Op>> pages;
  std::map<std::string, std::string> images;
  // Font style, size (pt) and text colour last set by the layout's font routine.
  std::string style;
  double size = 0;
  rgb color;

  // Appends an empty page.
  void newPage();
  // Appends op to the last page, opening the first page when there is none yet.
  void add(Op op);
  // Records a "text" operation at (x, y) in the current style, size and colour; nothing for an
  // empty or white-space-only text.
  void text(std::string text, double x, double y);
  // Hands title, pages and images to a new Job (moved, not copied), with every "{nb}" in the
  // texts replaced by the page count. The recorder is empty afterwards.
  Job job();
};

}  // namespace blv::render
