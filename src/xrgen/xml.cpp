/*
 * Builds a tree of XML elements, writes it as indented UTF-8 text, and formats amounts, dates and
 * codes as strings. The builders hand node ownership on and use null for an absent element, so
 * optional parts can be nested without checks. render reserves space by way of measure, then write
 * walks the tree and leaves out each node that empty reports.
 */
#include "xrgen/xml.h"

#include <cstdint>

#include "base/text.h"
#include "xrgen/invoice.h"

namespace blv::xrgen {

// Attributes do not count: an element that has nothing else is dropped. One kept or filled
// descendant is enough to hold all its ancestors in the output.
bool empty(const Node* n) {
  if (n == nullptr) return true;
  if (!n->text.empty() || n->keep) return false;
  for (const NodeP& k : n->kids) {
    if (!empty(k.get())) return false;
  }
  return true;
}

// Null kids are allowed here; empty, measure and write skip them.
NodeP el(const char* name, std::vector<NodeP> kids) {
  auto n = std::make_unique<Node>();
  n->name = name;
  n->kids = std::move(kids);
  return n;
}

// Blank text gives no node at all. Other text is stored with its outer blanks, which tx removes.
NodeP txRaw(const char* name, std::string_view text) {
  if (TrimSpace(text).empty()) return nullptr;
  auto n = std::make_unique<Node>();
  n->name = name;
  n->text = std::string(text);
  return n;
}

NodeP tx(const char* name, std::string_view text) { return txRaw(name, TrimSpace(text)); }

// Names and values alternate in one flat list that write reads in pairs, so both must be added
// together.
NodeP attr(NodeP n, std::string name, std::string value) {
  if (n) {
    n->attrs.push_back(std::move(name));
    n->attrs.push_back(std::move(value));
  }
  return n;
}

// For elements that must appear even without content; write then gives a self-closing tag.
NodeP kept(NodeP n) {
  if (n) n->keep = true;
  return n;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of s (1 to 4) and its code point; 0 when
// the first byte starts none (overlong forms and surrogates are not valid).
int sequence(std::string_view s, uint32_t& cp) {
  // char may be signed, and bytes from 0x80 up would then compare as negative. s must hold at
  // least one byte.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  int n;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < static_cast<std::size_t>(n)) return 0;
  // Each further byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
  for (int i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // min catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool xmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Printable ASCII that is written as it is.
bool plain(char c) { return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\''; }

void escape(std::string& out, std::string_view s, bool inAttr) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && plain(s[run])) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    const char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&#34;"; ++i; continue;
      case '\'': out += "&#39;"; ++i; continue;
      case '\t': out += "&#x9;"; ++i; continue;
      case '\r': out += "&#xD;"; ++i; continue;
      case '\n':
        // A parser turns a bare line feed in an attribute into a space, so it is written as a
        // reference there.
        out += inAttr ? "&#xA;" : "\n";
        ++i;
        continue;
      default: break;
    }
    uint32_t cp = 0;
    const int n = sequence(s.substr(i), cp);
    if (n == 0) {
      // Skips just one byte, so a valid sequence right after a broken one is still read.
      out += kReplacement;
      ++i;
    } else {
      if (xmlChar(cp)) out.append(s.data() + i, n); else out += kReplacement;
      i += n;
    }
  }
}

void write(std::string& out, const Node& n, int depth) {
  if (empty(&n)) return;
  out.append(2 * depth, ' ');
  out += '<';
  out += n.name;
  for (std::size_t i = 0; i + 1 < n.attrs.size(); i += 2) {
    out += ' ';
    out += n.attrs[i];
    out += "=\"";
    escapeAttr(out, n.attrs[i + 1]);
    out += '"';
  }
  bool hasKids = false;
  for (const NodeP& k : n.kids) {
    if (!empty(k.get())) {
      hasKids = true;
      break;
    }
  }
  // Kids take precedence: the text of a node with non-empty kids is not written.
  if (hasKids) {
    out += ">\n";
    for (const NodeP& k : n.kids) {
      if (k) write(out, *k, depth + 1);
    }
    out.append(2 * depth, ' ');
    out += "</";
    out += n.name;
    out += ">\n";
  } else if (!n.text.empty()) {
    out += '>';
    escapeKeepNL(out, n.text);
    out += "</";
    out += n.name;
    out += ">\n";
  } else {
    out += "/>\n";
  }
}

// About the size write gives the tree (escaping aside), so the output grows once.
std::size_t measure(const Node& n, int depth) {
  std::size_t size = 2 * depth + 2 * n.name.size() + n.text.size() + 8;
  for (const std::string& a : n.attrs) size += a.size() + 2;
  for (const NodeP& k : n.kids) {
    if (k) size += measure(*k, depth + 1);
  }
  return size + 2 * depth;
}

}  // namespace

void escapeKeepNL(std::string& out, std::string_view s) { escape(out, s, false); }
void escapeAttr(std::string& out, std::string_view s) { escape(out, s, true); }

std::string render(const Node& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out.reserve(out.size() + measure(root, 0) + 1024);
  write(out, root, 0);
  return out;
}

std::string amountStr(const model::Dec& d) { return amt(d).String(); }

std::string rateStr(const model::Dec& d) { return amt(d).String(); }

// Unreadable text gives an empty string, which tx would turn into no element.
std::string qtyStr(std::string_view text) {
  auto d = dec(text);
  return d ? d->Trimmed().String() : std::string();
}

std::string priceStr(std::string_view text) {
  auto d = dec(text);
  if (!d) return {};
  const model::Dec trimmed = d->Trimmed();
  const model::Dec money = amt(*d);
  // Uses the money form unless that would change the value; then the extra decimals are kept.
  return trimmed.Cmp(money) != 0 ? trimmed.String() : money.String();
}

// Turns "2026-03-02" into "20260302" without checking that it is a date.
std::string compact(std::string_view date) {
  std::string s;
  s.reserve(date.size());
  for (char c : date) {
    if (c != '-') s.push_back(c);
  }
  return std::string(TrimSpace(s));
}

// Removes spaces only; tabs inside the text stay.
std::string withoutBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// "de89 3704" becomes "DE893704".
std::string clean(std::string_view s) { return withoutBlanks(UpperEach(TrimSpace(s))); }

// Returns the first text that is not blank, trimmed, or an empty string if there is none.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    std::string_view s = TrimSpace(t);
    if (!s.empty()) return std::string(s);
  }
  return {};
}

}  // namespace blv::xrgen
