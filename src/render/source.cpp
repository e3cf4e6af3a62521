/*
 * Turns XML bytes into a table of numbered, coloured source lines in one pass. SourceHTML limits
 * and normalises the input, then lexXML cuts it into classed pieces and hands each to a rowWriter,
 * which splits them at line feeds and appends finished rows to the output. The lexer keeps every
 * byte and does not judge the XML, so malformed input is still displayed. Normalising has to come
 * first, because the character counts rely on valid UTF-8 and the row breaks on line feeds.
 * Findings are matched to rows by line number alone.
 */
#include "render/source.h"

#include <fmt/format.h>

#include <cstdint>
#include <unordered_map>

#include "base/html.h"
#include "base/text.h"
#include "i18n/i18n.h"

namespace blv::render {

namespace internal {

// Accepting all bytes from 0x80 up keeps names with multi-byte characters in one piece, without
// decoding them.
bool isNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         c == '-' || c == '.' || c >= 0x80;
}

namespace {

// Drops empty pieces in one place, so the lexers can pass a prefix without checking whether it has
// any length.
void put(const emitFn& emit, std::string_view cls, std::string_view text) {
  if (!text.empty()) emit(cls, text);
}

// The prefix of s up to and including the first end; all of s when there is none.
std::size_t through(std::string_view s, std::string_view end, std::size_t from) {
  // Searching begins at from, past the opening mark, so the opening cannot double as the end: the
  // dashes that start a comment do not count towards closing it.
  std::size_t at = s.find(end, from);
  return at == std::string_view::npos ? s.size() : at + end.size();
}

}  // namespace

std::string_view lexText(std::string_view s, const emitFn& emit) {
  constexpr std::size_t kEntityReach = 12;
  while (!s.empty()) {
    std::size_t amp = s.find('&');
    if (amp == std::string_view::npos) {
      put(emit, "", s);
      return {};
    }
    put(emit, "", s.substr(0, amp));
    s.remove_prefix(amp);
    // Looks at 13 bytes, the ampersand and 12 more. For "&amp;" the semicolon is at index 4,
    // giving a piece of 5 bytes. What lies between is not checked, so "& b;" counts as an entity
    // too.
    std::size_t semi = s.substr(0, kEntityReach + 1).find(';');
    if (semi != std::string_view::npos) {
      put(emit, "ent", s.substr(0, semi + 1));
      s.remove_prefix(semi + 1);
    } else {
      put(emit, "", s.substr(0, 1));
      s.remove_prefix(1);
    }
  }
  return s;
}

// Expects s to start with "<". At least that byte is consumed, and lexXML depends on this: its
// loop would not end if a tag could return its input unchanged.
std::string_view lexTag(std::string_view s, const emitFn& emit) {
  std::size_t open = s.size() > 1 && s[1] == '/' ? 2 : 1;
  while (open < s.size() && isNameByte(static_cast<unsigned char>(s[open]))) ++open;
  put(emit, "tag", s.substr(0, open));
  s.remove_prefix(open);
  while (!s.empty()) {
    char c = s[0];
    if (c == '>') {
      put(emit, "tag", s.substr(0, 1));
      return s.substr(1);
    }
    if (c == '/' && s.size() > 1 && s[1] == '>') {
      put(emit, "tag", s.substr(0, 2));
      return s.substr(2);
    }
    if (c == '"' || c == '\'') {
      // Starting at 1 skips the opening quote. Angle brackets inside a quoted value therefore do
      // not end the tag.
      std::size_t n = through(s, std::string_view(&c, 1), 1);
      put(emit, "val", s.substr(0, n));
      s.remove_prefix(n);
      continue;
    }
    if (isNameByte(static_cast<unsigned char>(c))) {
      std::size_t n = 1;
      while (n < s.size() && isNameByte(static_cast<unsigned char>(s[n]))) ++n;
      put(emit, "attr", s.substr(0, n));
      s.remove_prefix(n);
      continue;
    }
    // Returned unconsumed, so an unclosed tag does not swallow the markup after it.
    if (c == '<') return s;
    // Spaces, equals signs and a slash not followed by ">" pass through as plain single bytes.
    put(emit, "", s.substr(0, 1));
    s.remove_prefix(1);
  }
  return s;
}

void lexXML(std::string_view s, const emitFn& emit) {
  while (!s.empty()) {
    if (s[0] != '<') {
      std::size_t lt = s.find('<');
      std::size_t n = lt == std::string_view::npos ? s.size() : lt;
      lexText(s.substr(0, n), emit);
      s.remove_prefix(n);
      continue;
    }
    std::size_t n = 0;
    std::string_view cls;
    // Comments and CDATA sections also begin with "<!", so they must be tested before the general
    // declaration case, which would end them at the first ">".
    if (s.starts_with("<!--")) {
      cls = "com";
      n = through(s, "-->", 4);
    } else if (s.size() > 8 && s.starts_with("<![CDATA[")) {
      cls = "cdata";
      n = through(s, "]]>", 9);
    } else if (s.starts_with("<?") || s.starts_with("<!")) {
      cls = "pi";
      n = through(s, ">", 2);
    } else {
      s = lexTag(s, emit);
      continue;
    }
    put(emit, cls, s.substr(0, n));
    s.remove_prefix(n);
  }
}

// The pieces are views into s, so the text behind s must outlive the returned vector.
std::vector<tok> lexXML(std::string_view s) {
  std::vector<tok> out;
  lexXML(s, [&](std::string_view cls, std::string_view text) { out.push_back({cls, text}); });
  return out;
}

}  // namespace internal

namespace {

constexpr std::size_t kMaxBytes = 8 << 20;
// Counted in characters, not bytes, and before escaping.
constexpr std::size_t kLineChars = 4000;

std::string esc(std::string_view s) { return EscapeHTML(s, QuoteRef::Numeric); }

// In UTF-8 the continuation bytes have the top bits 10; every other byte starts a character.
bool isLead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += isLead(c) ? 1 : 0;
  return n;
}

// Byte length of the first n characters of s (s is valid UTF-8).
std::size_t bytesOf(std::string_view s, std::size_t n) {
  // Stops at the start of character n + 1, so the trailing bytes of character n are included. For
  // "aüb" and n = 2 the result is 3.
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (isLead(s[i])) {
      if (n == 0) break;
      --n;
    }
  }
  return i;
}

std::string crlfToLF(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays and does not start a new row.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// The rows of the table, written as the lexer's pieces arrive.
class rowWriter {
 public:
  // Keeps references to lang and out and pointers into findings, so all three must outlive the
  // writer.
  rowWriter(const i18n::Lang& lang, const std::vector<model::Finding>& findings, std::string& out)
      : lang_(lang), out_(out) {
    for (const auto& f : findings) {
      if (f.Line <= 0) continue;
      auto [at, fresh] = marks_.try_emplace(f.Line, &f);
      // The strict comparison keeps the earlier finding when severities are equal.
      if (!fresh && static_cast<int>(f.Severity) > static_cast<int>(at->second->Severity)) at->second = &f;
    }
  }

  // A piece may span several lines. Each part goes to add separately and gets its own span, so no
  // element crosses a table row: a comment "a\nb" becomes one span in each of two rows.
  void piece(std::string_view cls, std::string_view text) {
    for (std::size_t k = 0;; ++k) {
      std::size_t nl = text.find('\n');
      std::string_view part = text.substr(0, nl);
      if (k > 0) endRow();
      add(cls, part);
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }

  // Must follow the last piece. It writes a last line that lacks a line feed, while text ending in
  // one gets no extra empty row.
  void finish() {
    if (!row_.empty() || hidden_ > 0) endRow();
  }

 private:
  void add(std::string_view cls, std::string_view part) {
    if (part.empty()) return;
    std::size_t n = chars(part);
    if (shown_ >= kLineChars) {
      hidden_ += n;
      return;
    }
    std::size_t room = kLineChars - shown_;
    // With 3998 characters shown and a piece of 5, room is 2: two characters are added and three
    // counted as hidden. Cutting before escaping keeps character references whole.
    if (n > room) {
      hidden_ += n - room;
      part = part.substr(0, bytesOf(part, room));
      n = room;
    }
    shown_ += n;
    if (cls.empty()) {
      row_ += esc(part);
      return;
    }
    row_ += "<span class=\"";
    // Not escaped, because the class names are fixed words from the lexer.
    row_ += cls;
    row_ += "\">";
    row_ += esc(part);
    row_ += "</span>";
  }

  void endRow() {
    std::string_view cls;
    std::string title;
    if (auto it = marks_.find(line_); it != marks_.end()) {
      const model::Finding& f = *it->second;
      // A finding below warning level leaves the class empty but still supplies the title.
      cls = f.Severity == model::Severity::Error ? "e" : f.Severity == model::Severity::Warning ? "w" : "";
      title = fmt::format(" title=\"{}: {}\"", esc(f.Rule), esc(f.Message));
    }
    if (hidden_ > 0) {
      row_ += "<span class=\"cut\"> … " + esc(lang_.T("%d Zeichen ausgeblendet", {hidden_})) + "</span>";
    }
    // <tr id="L%d" class="%s"%s><td class="n">%d</td><td>%s</td></tr>
    const fmt::format_int number(line_);
    out_ += "<tr id=\"L";
    out_.append(number.data(), number.size());
    out_ += "\" class=\"";
    out_ += cls;
    out_ += '"';
    out_ += title;
    out_ += "><td class=\"n\">";
    out_.append(number.data(), number.size());
    out_ += "</td><td>";
    out_ += row_;
    out_ += "</td></tr>";
    row_.clear();
    shown_ = 0;
    hidden_ = 0;
    ++line_;
  }

  const i18n::Lang& lang_;
  std::string& out_;
  std::unordered_map<int64_t, const model::Finding*> marks_;
  std::string row_;
  // Starts at 1 to match the line numbers of the findings.
  int64_t line_ = 1;
  std::size_t shown_ = 0;
  std::size_t hidden_ = 0;
};

std::string_view styleSheet() {
  // Looked up once, on the first call. A missing asset gives an empty sheet, so the page appears
  // unstyled.
  static const std::string_view css = internal::EmbeddedSourceFile("assets/source.css").value_or("");
  return css;
}

}  // namespace

namespace {

// The page's one script, and the policy source that lets it alone run (Base64 and quotes only,
// so it stands in the attribute as it is).
constexpr std::string_view kReadyScript = "window.__ovnReady=true;parent.postMessage({ovn:'ready'},'*');";
const std::string& kReadyScriptSrc() {
  // The hash covers the exact bytes of the script. Hash and script element use the same constant,
  // and not even a space may be added around it in the element, or browsers refuse to run it.
  static const std::string src = ScriptHashSource(kReadyScript);
  return src;
}

}  // namespace

std::string SourceHTML(std::string_view data, const std::vector<model::Finding>& findings, std::string_view title) {
  const i18n::Lang& lang = i18n::UI();
  const bool cut = data.size() > kMaxBytes;
  // The cut can fall inside a multi-byte character; the UTF-8 repair below, done after the cut,
  // takes care of the broken tail.
  std::string_view shown = data.substr(0, kMaxBytes);
  if (shown.size() > 2 && shown.starts_with("\xEF\xBB\xBF")) shown.remove_prefix(3);
  const std::string text = crlfToLF(ToValidUTF8(shown));

  std::string out;
  out.reserve(text.size() * 2 + 4096);
  out += "<!doctype html><html lang=\"" + esc(lang.Code()) + "\"><head><meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "script-src " + kReadyScriptSrc() + "\">\n";
  out += "<title>" + esc(title) + "</title><style>\n";
  out += styleSheet();
  out += "</style></head><body>";
  if (cut) out += "<div class=\"note\">" + esc(lang.S("Die Datei ist sehr groß; angezeigt werden die ersten 8 MB.")) + "</div>";
  out += "<table>";
  // Writes straight into out, so nothing else may be appended until finish has run.
  rowWriter rows(lang, findings, out);
  internal::lexXML(text, [&](std::string_view cls, std::string_view piece) { rows.piece(cls, piece); });
  rows.finish();
  out += "</table><script>";
  out += kReadyScript;
  out += "</script></body></html>";
  return out;
}

}  // namespace blv::render
