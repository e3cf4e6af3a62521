// Cell constructors and the text of a cell by language.
#include <unicode/utf8.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

#include "base/day.h"
#include "sheet/internal.h"

namespace blv::sheet {

namespace {

// The first "from" replaced by "to".
std::string replaceFirst(std::string_view s, char from, char to) {
  std::string out(s);
  if (auto p = out.find(from); p != std::string::npos) out[p] = to;
  return out;
}

// The characters that make a spreadsheet program read a CSV field as a formula.
bool formulaStart(std::string_view s) {
  return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r');
}

}  // namespace

Cell Text(std::string_view s) { return Cell{std::string(s), "", "", 0}; }

Cell Int(int64_t n) { return Cell{std::to_string(n), "float", "", static_cast<double>(n)}; }

Cell Money(std::string_view german, int64_t cents) {
  if (german.empty()) return Cell{};
  return Cell{std::string(german), "money", "", static_cast<double>(cents) / 100};
}

Cell Date(std::string_view s) {
  if (!ParseISODay(s)) return Text(s);
  return Cell{fmt::format("{}.{}.{}", s.substr(8, 2), s.substr(5, 2), s.substr(0, 4)), "date", std::string(s), 0};
}

Cell Num(std::string_view s) {
  if (s.empty()) return Cell{};
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return Text(s);
  return Cell{replaceFirst(s, '.', ','), "float", "", v};
}

std::string ColName(int n) {
  std::string out;
  for (int k = n; k >= 0; k = k / 26 - 1) out.insert(out.begin(), static_cast<char>('A' + k % 26));
  return out;
}

namespace internal {

std::string csvText(const Cell& c, const i18n::Lang& lang) {
  if (c.Kind != "date" && c.Kind != "float" && c.Kind != "money") {
    // A text from a document must not run as a formula where the file is opened.
    return formulaStart(c.Text) ? "'" + c.Text : c.Text;
  }
  if (lang.German()) return c.Text;
  if (c.Kind == "date") return c.ISO;
  if (c.Kind == "float") return replaceFirst(c.Text, ',', '.');
  return fmt::format("{:.2f}", c.Value);
}

std::string odsText(const Cell& c, const i18n::Lang& lang) {
  if (lang.German()) return c.Text;
  if (c.Kind == "date") {
    auto d = ParseISODay(c.ISO);
    return d ? lang.Date(std::chrono::sys_seconds{*d}) : c.Text;
  }
  if (c.Kind == "float" || c.Kind == "money") return lang.Num(c.Text);
  return c.Text;
}

std::string esc(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      // Every byte that is not valid UTF-8 becomes one replacement character.
      out += kReplacement;
      i = start + 1;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '\t': out += "&#x9;"; continue;
      case '\n': out += "&#xA;"; continue;
      case '\r': out += "&#xD;"; continue;
      default: break;
    }
    bool allowed = c >= 0x20 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF;
    if (allowed) {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out += kReplacement;
    }
  }
  return out;
}

std::string number(double v) {
  char buf[512];  // the longest fixed form of a double has 309 integer digits or 17 after leading zeros
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace internal

}  // namespace blv::sheet
