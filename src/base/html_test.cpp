/*
 * Runs tables of input and exact output through the escapers, then checks two of them over the
 * bytes 1 to 255 for characters that must not survive. For CSS, a small reader turns the escapes
 * back, so that a lost or altered byte shows as well. Script hashes are compared with fixed
 * values.
 */
#include "base/html.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace blv {
namespace {

TEST(EscapeHTMLTest, HostileTextCannotLeaveTextOrQuotedAttribute) {
  struct Case { std::string_view in, out; };
  // The entry with a zero byte gives its length, since a view made from the bare literal would end
  // at the zero.
  const Case cases[] = {
      {"", ""},
      {"Muster GmbH", "Muster GmbH"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"' autofocus onfocus='x", "&#39; autofocus onfocus=&#39;x"},
      {"&amp; stays &", "&amp;amp; stays &amp;"},               // no double meaning of a reference
      {"</td></tr><tr>", "&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;"},
      {"<!-- -->", "&lt;!-- --&gt;"},
      {"Größe 1,5 m² – ✓", "Größe 1,5 m² – ✓"},                 // UTF-8 passes unchanged
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeHTML(c.in), c.out) << c.in;
}

TEST(EscapeHTMLTest, NumericQuoteReferenceChangesOnlyTheDoubleQuote) {
  EXPECT_EQ(EscapeHTML("<a title=\"x\" alt='y'>&", QuoteRef::Numeric),
            "&lt;a title=&#34;x&#34; alt=&#39;y&#39;&gt;&amp;");
  // A lone quote pins the named form, so that the two styles cannot be swapped unnoticed.
  EXPECT_EQ(EscapeHTML("\"", QuoteRef::Named), "&quot;");
}

TEST(EscapeHTMLTest, OutputHoldsNoMarkupCharacters) {
  std::string all;
  // The counter is an int because an unsigned char would wrap to 0 and never reach 256. The zero
  // byte is left to the table above.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string out = EscapeHTML(all);
  EXPECT_EQ(out.find_first_of("<>\"'"), std::string::npos);
  // "&" cannot be banned from the output, since references begin with it. Instead each one found
  // must open one of the five references written in the default quote style, so "&#34;" would fail
  // here.
  for (std::size_t at = out.find('&'); at != std::string::npos; at = out.find('&', at + 1)) {
    std::string_view rest = std::string_view(out).substr(at);
    EXPECT_TRUE(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                rest.starts_with("&quot;") || rest.starts_with("&#39;"))
        << rest.substr(0, 8);
  }
}

TEST(EscapeURLComponentTest, OnlyUnreservedBytesStayAsTheyAre) {
  struct Case { std::string_view in, out; };
  // The percent sign is itself encoded: "%41" becomes "%2541", and decoding that once gives "%41"
  // again, not "A".
  const Case cases[] = {
      {"", ""},
      {"A1", "A1"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"A 1", "A%201"},
      {"javascript:alert(1)", "javascript%3Aalert%281%29"},
      {"\" onclick=\"x", "%22%20onclick%3D%22x"},
      {"'><script>", "%27%3E%3Cscript%3E"},
      {"#att-&amp;", "%23att-%26amp%3B"},
      {"../../x?y=1/", "..%2F..%2Fx%3Fy%3D1%2F"},
      {"%41", "%2541"},                                           // no double meaning of an escape
      {"Ä", "%C3%84"},                                             // UTF-8 bytes one by one
      {std::string_view("a\0\n", 3), "a%00%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeURLComponent(c.in), c.out) << c.in;
}

TEST(EscapePathSegmentTest, SegmentCharactersStayTheRestIsEncoded) {
  struct Case { std::string_view in, out; };
  // "=" and ":" stay, as in "filename=x.exe", but the quotation mark, the semicolon and the line
  // break around them are encoded, so the text cannot end a header value or start a new header
  // line.
  const Case cases[] = {
      {"", ""},
      {"Rechnung 17.pdf", "Rechnung%2017.pdf"},
      {"a-b_c.d~e$f&g+h:i=j@k", "a-b_c.d~e$f&g+h:i=j@k"},
      {"Bestätigung Müller.pdf", "Best%C3%A4tigung%20M%C3%BCller.pdf"},
      {"a/b\\c?d#e", "a%2Fb%5Cc%3Fd%23e"},
      {"\"; filename=x.exe", "%22%3B%20filename=x.exe"},
      {"x\r\nSet-Cookie: a", "x%0D%0ASet-Cookie:%20a"},
      {"%41'<>", "%2541%27%3C%3E"},
      {std::string_view("a\0b", 3), "a%00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.out) << c.in;
}

// Reads CSS string escapes back ("\" hex digits and one optional blank), for the round trip.
std::string unescapeCSS(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    std::size_t j = i + 1;
    unsigned v = 0;
    // j stops at i + 7, which allows the six hex digits a CSS escape may have at most.
    while (j < s.size() && j < i + 7 && std::isxdigit(static_cast<unsigned char>(s[j]))) {
      v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, s[j]), nullptr, 16));
      ++j;
    }
    // One blank belongs to the escape, a second is text: "\2a  x" reads back as "* x".
    if (j < s.size() && s[j] == ' ') ++j;
    // One byte is enough, because the escaper writes escapes only for bytes below 0x80.
    out += static_cast<char>(v);
    // The loop's own ++i then lands on j, the first character after the escape.
    i = j - 1;
  }
  return out;
}

TEST(EscapeCSSStringTest, HostileTextStaysInsideTheString) {
  struct Case { std::string_view in, out; };
  // The blank after each escape matters in "\5c 22": without it a reader would take 5c22 as a
  // single code point.
  const Case cases[] = {
      {"", ""},
      {"ENTWURF", "ENTWURF"},
      {"Draft 2", "Draft 2"},
      {"\"}body{display:none}", "\\22 \\7d body\\7b display\\3a none\\7d "},
      {"</style><script>x()</script>", "\\3c \\2f style\\3e \\3c script\\3e x\\28 \\29 \\3c \\2f script\\3e "},
      {"a'b", "a\\27 b"},
      {"\\22", "\\5c 22"},                                    // a backslash is escaped itself
      {"/* x */", "\\2f \\2a  x \\2a \\2f "},
      {"line\nbreak", "line\\a break"},
      {"ENTWÜRF", "ENTWÜRF"},                                   // UTF-8 passes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeCSSString(c.in), c.out) << c.in;
}

TEST(EscapeCSSStringTest, EveryByteRoundTripsAndNoSyntaxCharacterSurvives) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string out = EscapeCSSString(all);
  for (char ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    // Backslash and blank are allowed because the escapes themselves consist of them. Bytes from
    // 0x80 are accepted first, so isalnum decides on ASCII alone.
    EXPECT_TRUE(c >= 0x80 || c == ' ' || c == '\\' || std::isalnum(c)) << static_cast<int>(c);
  }
  // The ascending bytes include a hard case: 0x1f is written "\1f " and the next byte is a blank,
  // so the reader must drop one blank and keep the other.
  EXPECT_EQ(unescapeCSS(out), all);
}

TEST(ScriptHashSourceTest, IsTheBase64SHA256OfTheExactScriptText) {
  struct Case {
    std::string_view script;
    // The empty script has a hash too, that of zero bytes of input.
    std::string_view want;
  } cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"window.__ovnReady=true;", "'sha256-ql9Ecaq8KhEG9q6Jvt6ZDBqSqFRunRNTRq4FyvJciII='"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptHashSource(c.script), c.want) << c.script;
  EXPECT_NE(ScriptHashSource("window.__ovnReady=true; "), cases[1].want);  // one blank more is another script
}

}  // namespace
}  // namespace blv
