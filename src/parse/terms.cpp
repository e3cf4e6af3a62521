/*
 * Splits payment terms text into plain lines and cash-discount terms. parseTerms walks the text
 * line by line; a trimmed line that begins with the marker is cut into terms, each filled by
 * readTerm, while other lines go to the plain text. The scanning works on views into the caller's
 * text, and plain lines are copied when they are kept.
 */
#include "parse/terms.h"

#include <charconv>

#include "base/text.h"

namespace blv::parse {

namespace {

constexpr std::string_view kMarker = "#SKONTO#";

// Bytes outside a to z must match exactly, so the result does not depend on the locale.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool startsWithMarker(std::string_view line) {
  return line.size() >= kMarker.size() && equalFoldASCII(line.substr(0, kMarker.size()), kMarker);
}

// A decimal integer with an optional sign; 0 when the text is none or out of range.
int64_t parseDays(std::string_view s) {
  // from_chars accepts a minus but no plus, so one plus is removed by hand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the text: "14 Tage" stops at the blank and gives 0.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// Fills one term from its "#"-separated KEY=VALUE parts; later keys replace earlier ones.
model::Skonto readTerm(std::string_view term) {
  model::Skonto k;
  while (true) {
    std::size_t hash = term.find('#');
    std::string_view part = term.substr(0, hash);
    std::size_t eq = part.find('=');
    // Parts without "=" are skipped, such as the empty one after a closing "#".
    if (eq != std::string_view::npos) {
      std::string_view key = TrimSpace(part.substr(0, eq));
      std::string_view value = part.substr(eq + 1);
      if (equalFoldASCII(key, "TAGE")) {
        k.Days = parseDays(TrimSpace(value));
      } else if (equalFoldASCII(key, "PROZENT")) {
        auto d = model::ParseDec(value);
        // An unreadable value clears what an earlier PROZENT in the same term gave.
        k.Percent = d ? *d : model::Dec();
      } else if (equalFoldASCII(key, "BASISBETRAG")) {
        auto d = model::ParseDec(value);
        k.Base = d ? *d : model::Dec();
      }
    }
    if (hash == std::string_view::npos) break;
    term.remove_prefix(hash + 1);
  }
  return k;
}

}  // namespace

std::pair<std::string, std::vector<model::Skonto>> parseTerms(std::string_view text) {
  std::string plain;
  std::vector<model::Skonto> terms;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;

    while (startsWithMarker(line)) {
      std::string_view rest = line.substr(kMarker.size());
      // Unlike startsWithMarker this search minds case, so "#skonto#" further on does not end the
      // term and the keys after it overwrite those before.
      std::size_t next = rest.find(kMarker);
      std::string_view term = rest.substr(0, next);
      line = next == std::string_view::npos ? std::string_view() : rest.substr(next);
      model::Skonto k = readTerm(term);
      if (k.Days >= 1 || k.Percent.IsSet()) terms.push_back(std::move(k));
    }
    // Text remains here only when the line did not begin with the marker, because each remainder
    // in the loop above is empty or starts at the next marker.
    if (line.empty()) continue;
    if (!plain.empty()) plain += '\n';
    plain += line;
  }
  return {std::move(plain), std::move(terms)};
}

}  // namespace blv::parse
