#include <cctype>
#include <cstring>

#include "mailfile/mime.h"
#include "base/text.h"

namespace blv::mailfile::internal {

namespace {

// RFC 2045 token characters: printable US-ASCII except the tspecials.
bool tokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool End() const { return pos_ == s_.size(); }
  void Skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }
  bool Take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  std::string_view Token() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && tokenChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  // A quoted string with its quoted pairs resolved; nullopt when it is not closed.
  std::optional<std::string> Quoted() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (pos_ == s_.size()) return std::nullopt;
        c = s_[pos_++];
      }
      out.push_back(c);
    }
    return std::nullopt;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// One RFC 2231 section of a parameter ("name*0", "name*1*"), or the whole extended value
// ("name*", index -1).
struct Piece {
  bool Extended = false;
  std::string Value;
};

// The charset of "charset'language'text" (only UTF-8 and US-ASCII are taken); text is set to the
// part after the second apostrophe.
std::optional<Charset> extendedCharset(std::string_view value, std::string_view& text) {
  std::size_t a = value.find('\'');
  if (a == std::string_view::npos) return std::nullopt;
  std::size_t b = value.find('\'', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto cs = KnownCharset(value.substr(0, a));
  if (!cs || *cs == Charset::Latin1) return std::nullopt;
  text = value.substr(b + 1);
  return cs;
}

// The value that a parameter's RFC 2231 pieces give; nullopt when they give none.
std::optional<std::string> joinPieces(const std::map<int, Piece>& pieces) {
  if (auto whole = pieces.find(-1); whole != pieces.end()) {
    std::string_view text;
    if (auto cs = extendedCharset(whole->second.Value, text)) {
      if (auto bytes = UnescapeHex(text, '%')) return ToUTF8(*cs, *bytes);
    }
  }
  auto first = pieces.find(0);
  if (first == pieces.end()) return std::nullopt;
  std::optional<Charset> cs;
  std::string bytes;
  for (int i = 0;; ++i) {
    auto p = pieces.find(i);
    if (p == pieces.end()) break;
    std::string_view text = p->second.Value;
    if (!p->second.Extended) {
      bytes.append(text);
      continue;
    }
    if (i == 0) {
      cs = extendedCharset(text, text);
      if (!cs) return std::nullopt;
    } else if (!cs) {
      cs = Charset::ASCII;
    }
    auto decoded = UnescapeHex(text, '%');
    if (!decoded) return std::nullopt;
    bytes.append(*decoded);
  }
  if (!cs) return bytes;  // plain continuations are taken as written
  return ToUTF8(*cs, bytes);
}

// The section number of "name*N" / "name*N*" (rest = "N" or "N*"); -1 when malformed.
int sectionNumber(std::string_view rest, bool& extended) {
  extended = !rest.empty() && rest.back() == '*';
  if (extended) rest.remove_suffix(1);
  if (rest.empty() || rest.size() > 4 || (rest.size() > 1 && rest[0] == '0')) return -1;
  int n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<MediaType> ParseMediaType(std::string_view value) {
  Cursor c(value);
  c.Skip();
  std::string_view type = c.Token();
  if (type.empty()) return std::nullopt;
  MediaType mt;
  mt.Type = AsciiLower(type);
  if (c.Take('/')) {
    std::string_view sub = c.Token();
    if (sub.empty()) return std::nullopt;
    mt.Type += '/';
    mt.Type += AsciiLower(sub);
  }
  std::map<std::string, std::map<int, Piece>> extended;
  c.Skip();
  while (!c.End()) {
    if (!c.Take(';')) return std::nullopt;
    c.Skip();
    if (c.End()) break;  // a trailing ";"
    std::string name = AsciiLower(c.Token());
    if (name.empty()) return std::nullopt;
    c.Skip();
    if (!c.Take('=')) return std::nullopt;
    c.Skip();
    std::string v;
    if (c.Peek('"')) {
      auto q = c.Quoted();
      if (!q) return std::nullopt;
      v = std::move(*q);
    } else {
      v = c.Token();
      if (v.empty()) return std::nullopt;
    }
    c.Skip();

    std::size_t star = name.find('*');
    if (star == std::string::npos) {
      if (!mt.Params.emplace(name, std::move(v)).second) return std::nullopt;
      continue;
    }
    std::string base = name.substr(0, star);
    std::string_view rest = std::string_view(name).substr(star + 1);
    Piece piece;
    int index = -1;
    if (rest.empty()) {
      piece.Extended = true;
    } else {
      index = sectionNumber(rest, piece.Extended);
      if (index < 0) return std::nullopt;
    }
    if (base.empty()) return std::nullopt;
    piece.Value = std::move(v);
    if (!extended[base].emplace(index, std::move(piece)).second) return std::nullopt;
  }
  // A value from RFC 2231 pieces is preferred to a plain parameter of the same name.
  for (const auto& [base, pieces] : extended) {
    if (auto v = joinPieces(pieces)) mt.Params[base] = std::move(*v);
  }
  return mt;
}

}  // namespace blv::mailfile::internal
