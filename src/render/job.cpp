/*
 * Collects drawing operations page by page in a recorder; job() then fills in the page count and
 * moves everything into one Job. A layout sets style, size and color first, since text() copies
 * them into the operation it records. Colours travel as "#rrggbb" text, written by hex() and read
 * back by ParseColor.
 */
#include "render/job.h"

#include <fmt/format.h>

#include "base/text.h"

namespace blv::render {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so it ends even when to contains from; from must
  // not be empty.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string rgb::hex() const { return fmt::format("#{:02x}{:02x}{:02x}", r, g, b); }

std::array<uint8_t, 3> ParseColor(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return {0, 0, 0};
  std::array<uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = HexDigit(text[1 + 2 * i]);
    const int lo = HexDigit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return {0, 0, 0};
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

void recorder::newPage() { pages.emplace_back(); }

void recorder::add(Op op) {
  if (pages.empty()) newPage();
  pages.back().push_back(std::move(op));
}

void recorder::text(std::string text, double x, double y) {
  if (TrimSpace(text).empty()) return;
  Op op;
  op.Kind = "text";
  op.X = x;
  op.Y = y;
  op.Text = std::move(text);
  op.Font = style;
  op.Size = size;
  op.Color = color.hex();
  add(std::move(op));
}

Job recorder::job() {
  // Only now is the count final, hence the "{nb}" held in the texts until here.
  const std::string n = std::to_string(pages.size());
  for (auto& page : pages) {
    for (Op& op : page) {
      if (op.Kind == "text") ReplaceAll(op.Text, "{nb}", n);
    }
  }
  Job j{std::move(title), std::move(pages), std::move(images)};
  // Moving leaves an unspecified state; clear() makes the recorder reliably empty.
  title.clear();
  pages.clear();
  images.clear();
  return j;
}

}  // namespace blv::render
