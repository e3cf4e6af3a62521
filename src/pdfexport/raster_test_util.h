// Drawing operations for the rasteriser's and the stamp preview's tests, in millimetres, black
// unless a colour is given.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "render/job.h"

namespace blv::pdfexport::testutil {

inline render::Op BoxOp(std::string kind, double x, double y, double w, double h, std::string color = "#000000") {
  render::Op o;
  o.Kind = std::move(kind);
  o.X = x;
  o.Y = y;
  o.W = w;
  o.H = h;
  o.Color = std::move(color);
  return o;
}

inline render::Op FillOp(double x, double y, double w, double h, std::string color = "#000000") {
  return BoxOp("fill", x, y, w, h, std::move(color));
}

inline render::Op LineOp(double x, double y, double x2, double y2, double width) {
  render::Op o = BoxOp("line", x, y, 0, 0);
  o.X2 = x2;
  o.Y2 = y2;
  o.Width = width;
  return o;
}

// The receipt stamp's frame: 0.4 mm wide, corners of 1.5 mm, dashed 1.4 / 0.9 unless told.
inline render::Op FrameOp(double x, double y, double w, double h, std::vector<double> dash = {1.4, 0.9}) {
  render::Op o = BoxOp("rrect", x, y, w, h);
  o.Width = 0.4;
  o.Radius = 1.5;
  o.Dash = std::move(dash);
  return o;
}

inline render::Op TextOp(std::string text, std::string font, double size, double x = 20, double y = 50) {
  render::Op o = BoxOp("text", x, y, 0, 0);
  o.Text = std::move(text);
  o.Font = std::move(font);
  o.Size = size;
  return o;
}

inline render::Op ImageOp(std::string name, double x, double y, double w, double h) {
  render::Op o = BoxOp("image", x, y, w, h, "");
  o.Image = std::move(name);
  return o;
}

}  // namespace blv::pdfexport::testutil
