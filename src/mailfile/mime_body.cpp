#include <string.h>

#include <algorithm>
#include <cctype>

#include "base/base64.h"
#include "base/text.h"
#include "mailfile/mime.h"

namespace blv::mailfile::internal {

PartReader::PartReader(std::string_view body, std::string_view boundary)
    : body_(body), delimiter_("--"), done_(boundary.empty()) {
  delimiter_.append(boundary);
}

namespace {

// The first occurrence of needle in hay at or after from. memmem stays linear for any needle,
// where a naive search of a long boundary over a crafted body would not.
std::size_t find(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from > hay.size() || hay.size() - from < needle.size()) return std::string_view::npos;
  const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
}

}  // namespace

std::size_t PartReader::findDelimiter(std::size_t from, bool& close, std::size_t& after) const {
  for (std::size_t p = find(body_, delimiter_, from); p != std::string_view::npos; p = find(body_, delimiter_, p + 1)) {
    if (p != 0 && body_[p - 1] != '\n') continue;
    std::size_t q = p + delimiter_.size();
    close = body_.compare(q, 2, "--") == 0;
    if (close) q += 2;
    while (q < body_.size() && (body_[q] == ' ' || body_[q] == '\t')) ++q;  // transport padding
    if (q == body_.size()) {
      after = q;
      return p;
    }
    if (body_[q] == '\n') {
      after = q + 1;
      return p;
    }
    if (body_[q] == '\r' && q + 1 < body_.size() && body_[q + 1] == '\n') {
      after = q + 2;
      return p;
    }
    // Only a line that starts with the delimiter: not one.
  }
  return std::string_view::npos;
}

std::optional<std::string_view> PartReader::Next() {
  if (done_) return std::nullopt;
  bool close = false;
  std::size_t after = 0;
  if (!started_) {
    started_ = true;
    if (findDelimiter(0, close, after) == std::string_view::npos || close) {
      done_ = true;
      return std::nullopt;
    }
    pos_ = after;
  }
  std::size_t p = findDelimiter(pos_, close, after);
  if (p == std::string_view::npos) {
    // The part runs to the end without a delimiter: it cannot be read.
    done_ = true;
    return std::nullopt;
  }
  // The line break before a delimiter belongs to the delimiter.
  std::size_t end = p;
  if (end > pos_ && body_[end - 1] == '\n') {
    --end;
    if (end > pos_ && body_[end - 1] == '\r') --end;
  }
  std::string_view part = body_.substr(pos_, end - pos_);
  if (close) {
    done_ = true;
  } else {
    pos_ = after;
  }
  return part;
}

namespace {

std::optional<std::string> decodeBase64(std::string_view body, std::size_t maxSize) {
  // Stripped and decoded a slice at a time, so no stripped copy of the whole body is held.
  constexpr std::size_t kSlice = 1 << 16;
  std::string out;
  out.reserve(std::min(body.size() / 4 * 3, maxSize + 3));
  std::string pending;
  bool padded = false;
  for (std::size_t pos = 0; pos < body.size(); pos += kSlice) {
    std::string s = StripSpace(body.substr(pos, kSlice));
    if (s.empty()) continue;
    if (padded) return std::nullopt;  // text after the padding
    pending.append(s);
    std::size_t whole = pending.size() / 4 * 4;
    if (whole == 0) continue;
    auto d = DecodeBase64(std::string_view(pending).substr(0, whole), Base64Mode::AllOrNothing);
    if (!d.ok) return std::nullopt;
    padded = pending[whole - 1] == '=';
    out.append(d.data);
    if (out.size() > maxSize) return std::nullopt;
    pending.erase(0, whole);
    if (padded && !pending.empty()) return std::nullopt;
  }
  if (!pending.empty()) return std::nullopt;  // a last group of fewer than four characters
  return out;
}

std::optional<std::string> decodeQuotedPrintable(std::string_view body, std::size_t maxSize) {
  std::string out;
  out.reserve(std::min(body.size(), maxSize + 1));
  auto lineEndAt = [&](std::size_t i) {
    return i == body.size() || body[i] == '\n' || (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n');
  };
  std::size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '=') {
      if (i + 2 < body.size() && HexValue(body[i + 1]) >= 0 && HexValue(body[i + 2]) >= 0) {
        out.push_back(static_cast<char>(HexValue(body[i + 1]) * 16 + HexValue(body[i + 2])));
        i += 3;
      } else {
        // A soft line break: "=", optional trailing blanks, then the line end (or the end).
        std::size_t j = i + 1;
        while (j < body.size() && (body[j] == ' ' || body[j] == '\t')) ++j;
        if (!lineEndAt(j)) return std::nullopt;
        if (j < body.size()) j += body[j] == '\r' ? 2 : 1;
        i = j;
      }
    } else if (c == ' ' || c == '\t') {
      // Blanks at the end of a line were added in transport and are removed.
      std::size_t j = i;
      while (j < body.size() && (body[j] == ' ' || body[j] == '\t')) ++j;
      if (!lineEndAt(j)) out.append(body.substr(i, j - i));
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
    if (out.size() > maxSize) return std::nullopt;
  }
  return out;
}

std::string normalized(std::string_view cte) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!cte.empty() && space(cte.front())) cte.remove_prefix(1);
  while (!cte.empty() && space(cte.back())) cte.remove_suffix(1);
  return AsciiLower(cte);
}

}  // namespace

std::optional<Decoded> DecodeBody(std::string_view cte, std::string_view body, std::size_t maxSize) {
  std::string enc = normalized(cte);
  if (enc == "base64" || enc == "quoted-printable") {
    auto bytes = enc == "base64" ? decodeBase64(body, maxSize) : decodeQuotedPrintable(body, maxSize);
    if (!bytes) return std::nullopt;
    return Decoded::Own(std::move(*bytes));
  }
  if (body.size() > maxSize) return std::nullopt;
  return Decoded::Of(body);
}

}  // namespace blv::mailfile::internal
