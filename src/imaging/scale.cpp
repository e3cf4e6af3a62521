#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <vector>

#include "imaging/imaging.h"

namespace blv::imaging {

namespace {

// Catmull-Rom cubic (B = 0, C = 0.5); zero from distance 2 on.
double CatmullRom(double x) {
  x = std::abs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// The source pixels and weights that make one target pixel along one axis.
struct taps {
  int first = 0;
  std::vector<float> w;
};

// Weights for scaling n source pixels to m target pixels. Shrinking widens the kernel by the
// scale, so every source pixel contributes; weights outside the source are dropped and the rest
// normalised to sum 1.
std::vector<taps> Weights(int n, int m) {
  const double scale = static_cast<double>(n) / m;
  const double widen = std::max(1.0, scale);
  const double support = 2 * widen;
  std::vector<taps> out(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(n - 1, static_cast<int>(std::ceil(centre + support)));
    taps& t = out[static_cast<std::size_t>(i)];
    t.first = lo;
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double w = CatmullRom((j + 0.5 - centre) / widen);
      t.w.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum != 0) {
      for (float& w : t.w) w = static_cast<float>(w / sum);
    }
    // Trailing zero weights cost time only.
    while (!t.w.empty() && t.w.back() == 0) t.w.pop_back();
  }
  return out;
}

Image ScaleNearest(const Image& src, int w, int h) {
  Image out = Blank(w, h);
  std::vector<int> xs(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) {
    xs[static_cast<std::size_t>(x)] = std::min(src.W - 1, static_cast<int>((x + 0.5) * src.W / w));
  }
  for (int y = 0; y < h; ++y) {
    const int sy = std::min(src.H - 1, static_cast<int>((y + 0.5) * src.H / h));
    uint8_t* d = out.At(0, y);
    for (int x = 0; x < w; ++x, d += 4) std::copy_n(src.At(xs[static_cast<std::size_t>(x)], sy), 4, d);
  }
  return out;
}

// Four floats, one pixel's channels, added and multiplied lane by lane: each lane computes
// exactly what a scalar loop over the channels computes.
typedef float px4 __attribute__((vector_size(16)));

// alpha / 255 for each alpha.
constexpr auto kAlpha = [] {
  std::array<float, 256> a{};
  for (int i = 0; i < 256; ++i) a[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
  return a;
}();

Image ScaleCatmullRom(const Image& src, int w, int h) {
  const std::vector<taps> tx = Weights(src.W, w);
  const std::vector<taps> ty = Weights(src.H, h);
  // Premultiplied alpha, so transparent pixels lend no colour to their neighbours.
  std::vector<px4> premul(static_cast<std::size_t>(src.W));
  // Source rows scaled horizontally, kept while target rows still need them; rows no longer
  // needed are reused.
  std::deque<std::vector<px4>> rows;
  std::vector<std::vector<px4>> spare;
  int firstRow = 0;
  const auto scaledRow = [&](int sy) -> const std::vector<px4>& {
    while (firstRow + static_cast<int>(rows.size()) <= sy) {
      const int r = firstRow + static_cast<int>(rows.size());
      const uint8_t* p = src.At(0, r);
      for (int x = 0; x < src.W; ++x, p += 4) {
        const float a = kAlpha[p[3]];
        premul[static_cast<std::size_t>(x)] = px4{p[0] * a, p[1] * a, p[2] * a, static_cast<float>(p[3])};
      }
      std::vector<px4> row;
      if (!spare.empty()) {
        row = std::move(spare.back());
        spare.pop_back();
      }
      row.resize(static_cast<std::size_t>(w));
      for (int x = 0; x < w; ++x) {
        const taps& t = tx[static_cast<std::size_t>(x)];
        px4 acc = {0, 0, 0, 0};
        const px4* s = &premul[static_cast<std::size_t>(t.first)];
        for (float k : t.w) acc += k * *s++;
        row[static_cast<std::size_t>(x)] = acc;
      }
      rows.push_back(std::move(row));
    }
    return rows[static_cast<std::size_t>(sy - firstRow)];
  };
  Image out = Blank(w, h);
  std::vector<px4> acc(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    const taps& t = ty[static_cast<std::size_t>(y)];
    // Rows above this target row's window are needed by no later row either.
    while (firstRow < t.first && !rows.empty()) {
      spare.push_back(std::move(rows.front()));
      rows.pop_front();
      ++firstRow;
    }
    if (rows.empty()) firstRow = std::max(firstRow, t.first);
    std::fill(acc.begin(), acc.end(), px4{0, 0, 0, 0});
    for (std::size_t k = 0; k < t.w.size(); ++k) {
      const px4* row = scaledRow(t.first + static_cast<int>(k)).data();
      const float wk = t.w[k];
      px4* a = acc.data();
      for (int x = 0; x < w; ++x) a[x] += wk * row[x];
    }
    uint8_t* d = out.At(0, y);
    for (int x = 0; x < w; ++x, d += 4) {
      const px4& a = acc[static_cast<std::size_t>(x)];
      const float alpha = std::clamp(a[3], 0.0f, 255.0f);
      if (alpha < 0.5f) continue;  // stays fully transparent
      const float f = 255.0f / alpha;
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::clamp(a[c] * f, 0.0f, 255.0f) + 0.5f);
      d[3] = static_cast<uint8_t>(alpha + 0.5f);
    }
  }
  return out;
}

}  // namespace

Image Scale(const Image& src, int w, int h, Filter f) {
  w = std::max(1, w);
  h = std::max(1, h);
  if (src.W <= 0 || src.H <= 0) return Blank(w, h);
  return f == Filter::Nearest ? ScaleNearest(src, w, h) : ScaleCatmullRom(src, w, h);
}

}  // namespace blv::imaging
