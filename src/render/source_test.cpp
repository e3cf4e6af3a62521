// The XML source page: its lexer, its rows read back from the page, findings on rows, limits and
// escaping; the lexer and the rows over real documents, truncated files and random bytes.
#include "render/source.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/html.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "platform/process.h"
#include "testsupport/corpus.h"
#include "testsupport/golden.h"

namespace blv::render {
namespace {

using internal::lexXML;
using internal::tok;

// One row of the page's table as read back from the markup.
struct Row {
  // "L" and the one-based line number, which is also the fragment that targets the row ("#L2").
  std::string id;
  // "e" on a row with an error, "w" with a warning, empty otherwise.
  std::string cls;
  // Absent title attribute: empty and hasTitle false.
  std::string title;
  bool hasTitle = false;
  std::string number;
  // The raw markup of the text cell.
  std::string cell;
  // The cell's text without markup and with references decoded, the hidden-characters span left out.
  std::string text;
  // The decoded text of the hidden-characters span, empty when there is none.
  std::string cut;
};

// Decodes in a single pass, so text that came out of a reference is not decoded again: "&amp;lt;"
// gives "&lt;", not "<". Only the five spellings in the table are known; one such as "&quot;"
// stays as it is and shows up as a difference in the comparing test.
std::string unescape(std::string_view s) {
  static const std::pair<std::string_view, char> refs[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      // Copies the whole run up to the next ampersand. As s[i] is none, amp lies beyond i and the
      // loop moves on.
      std::size_t amp = s.find('&', i);
      if (amp == std::string_view::npos) amp = s.size();
      out.append(s, i, amp - i);
      i = amp;
      continue;
    }
    bool done = false;
    for (const auto& [ref, c] : refs) {
      if (s.substr(i).starts_with(ref)) {
        out += c;
        i += ref.size();
        done = true;
        break;
      }
    }
    // An ampersand that starts no listed reference is kept as text; stepping over that one byte
    // keeps the loop moving.
    if (!done) out += s[i++];
  }
  return out;
}

// The value of attribute name (name="...") in tag, and whether it is there.
std::pair<std::string, bool> attr(std::string_view tag, std::string_view name) {
  // The leading blank makes the key match a whole attribute name and not the end of a longer one.
  // The value then ends at the next double quote, which works because the page writes quotes
  // inside values as "&#34;".
  std::string key = " " + std::string(name) + "=\"";
  std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return {"", false};
  at += key.size();
  return {std::string(tag.substr(at, tag.find('"', at) - at)), true};
}

// The rows of a page. Every text of the page is escaped, so "<" only ever starts our own markup.
std::vector<Row> rowsOf(const std::string& html) {
  std::vector<Row> rows;
  std::size_t at = html.find("<table>");
  std::size_t end = html.find("</table>");
  EXPECT_NE(at, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  // The expectations above record a failure but do not return, so this keeps npos out of the
  // arithmetic below.
  if (at == std::string::npos || end == std::string::npos) return rows;
  // 7 is the length of "<table>", leaving just the rows between the two table tags.
  std::string_view body = std::string_view(html).substr(at + 7, end - at - 7);
  while (!body.empty()) {
    EXPECT_TRUE(body.starts_with("<tr ")) << body.substr(0, 80);
    // Leaves the loop at markup that is no row, since nothing below could take it off the body.
    if (!body.starts_with("<tr ")) break;
    std::string_view tag = body.substr(0, body.find('>') + 1);
    Row r;
    r.id = attr(tag, "id").first;
    r.cls = attr(tag, "class").first;
    std::tie(r.title, r.hasTitle) = attr(tag, "title");
    // attr returns the raw value, so the references in the title are decoded here; id and class
    // are compared as written.
    r.title = unescape(r.title);
    body.remove_prefix(tag.size());
    constexpr std::string_view numOpen = "<td class=\"n\">";
    EXPECT_TRUE(body.starts_with(numOpen));
    body.remove_prefix(numOpen.size());
    r.number = std::string(body.substr(0, body.find('<')));
    body.remove_prefix(r.number.size());
    EXPECT_TRUE(body.starts_with("</td><td>"));
    body.remove_prefix(9);
    std::size_t close = body.find("</td></tr>");
    r.cell = std::string(body.substr(0, close));
    body.remove_prefix(close + 10);

    std::string_view cell = r.cell;
    while (!cell.empty()) {
      if (cell.starts_with("<span class=\"")) {
        std::size_t gt = cell.find('>');
        // The opening up to the quote has 13 characters and the closing quote stands just before
        // gt, hence gt - 14. For class "tag" gt is 17, which gives a length of 3.
        std::string cls(cell.substr(13, gt - 14));
        std::size_t stop = cell.find("</span>");
        std::string inner = unescape(cell.substr(gt + 1, stop - gt - 1));
        (cls == "cut" ? r.cut : r.text) += inner;
        cell.remove_prefix(stop + 7);
      } else {
        std::size_t lt = cell.find('<');
        // Text outside a span is what the lexer gave no class; it runs to the next tag or, with lt
        // at npos, to the end of the cell.
        r.text += unescape(cell.substr(0, lt));
        cell.remove_prefix(lt == std::string_view::npos ? cell.size() : lt);
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// Puts the token texts together again; the result must equal the lexer's input byte for byte.
std::string joined(const std::vector<tok>& toks) {
  std::string out;
  for (const auto& t : toks) out += t.text;
  return out;
}

// Runs with German as UI language and restores it afterwards.
class SourcePage : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
  void TearDown() override { i18n::SetUI("de"); }
};

// The path is the same for each finding, as these tests look only at severity, line, rule and
// message. Lines count from 1.
model::Finding finding(model::Severity s, int64_t line, std::string rule, std::string message) {
  return {s, std::move(rule), std::move(message), "/Invoice", line};
}

TEST(SourceLexer, ClassesThePiecesOfMarkup) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n<inv:Invoice xmlns:inv='urn:x' a=\"1\">"
      "<!-- note -->Tom &amp; Jerry &lt;<![CDATA[<raw>]]><b/></inv:Invoice>";
  // An empty class is plain text. The name token includes the opening bracket and prefix, while
  // the closing ">" or "/>" is a tag token of its own. The quotes belong to the value, the equals
  // sign has no class, a DOCTYPE shares class "pi" with the XML declaration, and markup inside
  // CDATA is not taken apart.
  const std::vector<tok> want = {
      {"pi", "<?xml version=\"1.0\"?>"}, {"", "\n"}, {"pi", "<!DOCTYPE x>"}, {"", "\n"},
      {"tag", "<inv:Invoice"}, {"", " "}, {"attr", "xmlns:inv"}, {"", "="}, {"val", "'urn:x'"},
      {"", " "}, {"attr", "a"}, {"", "="}, {"val", "\"1\""}, {"tag", ">"},
      {"com", "<!-- note -->"}, {"", "Tom "}, {"ent", "&amp;"}, {"", " Jerry "}, {"ent", "&lt;"},
      {"cdata", "<![CDATA[<raw>]]>"}, {"tag", "<b"}, {"tag", "/>"}, {"tag", "</inv:Invoice"}, {"tag", ">"},
  };
  EXPECT_EQ(lexXML(xml), want);
}

struct LexCase {
  const char* label;
  std::string in;
  std::vector<tok> want;
};

// GoogleTest finds this overload through the namespace of LexCase and prints the label in place of
// the object's bytes.
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.label; }

class LexEdges : public ::testing::TestWithParam<LexCase> {};

// Checks the exact tokens and, separately, that their texts add up to the input. The second check
// also catches a wrong expectation in the table that drops a byte.
TEST_P(LexEdges, MalformedInputStaysWhole) {
  const auto& c = GetParam();
  auto got = lexXML(c.in);
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(joined(got), c.in);
}

// Input that ends too early keeps the class of the piece it began, up to the end of the text. An
// ampersand without a semicolon in reach becomes a plain token of its own and lexing goes on right
// behind it. The broken tag in "<a b<c>" gets no ">" token, because the next "<" begins a new tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, LexEdges,
    ::testing::Values(
        LexCase{"entity", "a&amp;b", {{"", "a"}, {"ent", "&amp;"}, {"", "b"}}},
        LexCase{"semicolon 12 bytes after the ampersand", "&12345678901;", {{"ent", "&12345678901;"}}},
        LexCase{"semicolon 13 bytes after the ampersand", "&123456789012;", {{"", "&"}, {"", "123456789012;"}}},
        LexCase{"ampersand without semicolon", "a & b", {{"", "a "}, {"", "&"}, {"", " b"}}},
        LexCase{"unclosed value runs to the end",
                "<a b=\"x>\n<c>d</c>",
                {{"tag", "<a"}, {"", " "}, {"attr", "b"}, {"", "="}, {"val", "\"x>\n<c>d</c>"}}},
        LexCase{"unclosed tag ends at the next tag", "<a b<c>", {{"tag", "<a"}, {"", " "}, {"attr", "b"}, {"tag", "<c"}, {"tag", ">"}}},
        LexCase{"unclosed comment", "<!-- x\ny", {{"com", "<!-- x\ny"}}},
        LexCase{"unclosed CDATA", "<![CDATA[x", {{"cdata", "<![CDATA[x"}}},
        LexCase{"short CDATA opening is a declaration", "<![CDATA", {{"pi", "<![CDATA"}}},
        LexCase{"unclosed declaration", "<?xml", {{"pi", "<?xml"}}},
        LexCase{"lone angle bracket", "<", {{"tag", "<"}}},
        LexCase{"end tag alone", "</", {{"tag", "</"}}},
        LexCase{"non-ASCII names", "<größe wert='ä'>", {{"tag", "<größe"}, {"", " "}, {"attr", "wert"}, {"", "="}, {"val", "'ä'"}, {"tag", ">"}}},
        LexCase{"empty", "", {}}));

TEST(SourceLexer, NameBytes) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
  for (int c = 0; c < 256; ++c) {
    // isalnum depends on the C locale and may accept bytes from 0x80 up, so its answer counts for
    // ASCII only.
    bool want = std::isalnum(c) != 0 && c < 0x80;
    // Each byte from 0x80 up is a name byte, which keeps UTF-8 names such as "größe" in one piece
    // without decoding them.
    want = want || c == ':' || c == '_' || c == '-' || c == '.' || c >= 0x80;
    EXPECT_EQ(internal::isNameByte(static_cast<unsigned char>(c)), want) << c;
  }
}

TEST_F(SourcePage, HeadPolicyAndReadyScript) {
  // Empty data still gives a whole page, with a table that has no rows.
  std::string page = SourceHTML("", {}, "Rechnung <1>");
  // Only the page's own ready script may run: the policy names its hash.
  const std::string ready = "window.__ovnReady=true;parent.postMessage({ovn:'ready'},'*');";
  // A browser hashes the exact text between the script tags. The string hashed here and the one
  // expected at the end of the page are therefore the same constant; one differing byte would stop
  // the script from running.
  EXPECT_TRUE(page.starts_with(
      "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src " + ScriptHashSource(ready) + "\">\n"
      "<title>Rechnung &lt;1&gt;</title><style>\n:root{"))
      << page.substr(0, 300);
  EXPECT_TRUE(page.ends_with("</style></head><body><table></table><script>" + ready + "</script></body></html>"));
  EXPECT_TRUE(rowsOf(page).empty());
  EXPECT_NE(page.find(":root[data-ui=\"dark\"]{--bg:#161b22;"), std::string::npos);
}

TEST_F(SourcePage, RowsNumberTheLinesAndColourThePieces) {
  // The line break at the end closes the third line and does not open a fourth, so three rows are
  // expected.
  std::string page = SourceHTML("<a x=\"1\">\n  Tom &amp; Jerry\n</a>\n", {}, "t");
  auto rows = rowsOf(page);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cell,
            "<span class=\"tag\">&lt;a</span> <span class=\"attr\">x</span>=<span class=\"val\">&#34;1&#34;</span>"
            "<span class=\"tag\">&gt;</span>");
  // The source's own "&amp;" is escaped once more, so a reader sees the reference as it stands in
  // the file and not the character it means.
  EXPECT_EQ(rows[1].cell, "  Tom <span class=\"ent\">&amp;amp;</span> Jerry");
  EXPECT_EQ(rows[2].cell, "<span class=\"tag\">&lt;/a</span><span class=\"tag\">&gt;</span>");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, "L" + std::to_string(i + 1));
    EXPECT_EQ(rows[i].number, std::to_string(i + 1));
    EXPECT_EQ(rows[i].cls, "");
    EXPECT_FALSE(rows[i].hasTitle);
  }
  // Compares raw markup, because attr gives an empty string both for an empty class and for a
  // missing one. This pins that the attribute is written even when empty.
  EXPECT_NE(page.find("<tr id=\"L2\" class=\"\"><td class=\"n\">2</td><td>  Tom "), std::string::npos);
}

TEST_F(SourcePage, ByteOrderMarkAndWindowsLineEndsLeaveNoTrace) {
  // The byte order mark must go before lexing, or the first row would begin with it; each "\r\n"
  // counts as one line end.
  auto rows = rowsOf(SourceHTML("\xEF\xBB\xBF<a>\r\nx\r\n</a>\r\n", {}, "t"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, "<a>");
  EXPECT_EQ(rows[1].text, "x");
  EXPECT_EQ(rows[2].text, "</a>");
  // A lone carriage return stays; a mark not at the start stays too.
  rows = rowsOf(SourceHTML("a\rb\xEF\xBB\xBF", {}, "t"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "a\rb\xEF\xBB\xBF");
  // Nothing but the mark.
  EXPECT_TRUE(rowsOf(SourceHTML("\xEF\xBB\xBF", {}, "t")).empty());
}

TEST_F(SourcePage, EachRunOfInvalidBytesShowsAsOneReplacementCharacter) {
  // FF FE are two bad bytes in a row and give one U+FFFD. C3 opens a two-byte character that never
  // comes; it is replaced alone, and the "<" behind it must survive.
  auto rows = rowsOf(SourceHTML("<a>\xFF\xFE x \xC3</a>", {}, "t"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "<a>\xEF\xBF\xBD x \xEF\xBF\xBD</a>");
}

TEST_F(SourcePage, LongLineShowsItsFirst4000CharactersAndCountsTheRest) {
  // 3 + 9993 + 4 = 10000 characters, of which 4000 are shown and 6000 counted as hidden.
  std::string line = "<a>" + std::string(9993, 'x') + "</a>";
  ASSERT_EQ(line.size(), 10000u);
  auto rows = rowsOf(SourceHTML(line + "\n<b/>", {}, "t"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, line.substr(0, 4000));
  EXPECT_EQ(rows[0].cut, " … 6000 Zeichen ausgeblendet");
  // The count is the last thing in the cell, after the spans of the shown text are closed.
  EXPECT_TRUE(rows[0].cell.ends_with("<span class=\"cut\"> … 6000 Zeichen ausgeblendet</span>"));
  EXPECT_EQ(rows[1].text, "<b/>");
  EXPECT_EQ(rows[1].cut, "");

  // Characters, not bytes: 5000 umlauts are 10,000 bytes.
  std::string umlauts;
  for (int i = 0; i < 5000; ++i) umlauts += "ä";
  rows = rowsOf(SourceHTML(umlauts, {}, "t"));
  ASSERT_EQ(rows.size(), 1u);
  // 4000 umlauts of two bytes each are 8000 bytes. A limit that counted bytes would show only 2000
  // of them.
  EXPECT_EQ(rows[0].text, umlauts.substr(0, 8000));
  EXPECT_EQ(rows[0].cut, " … 1000 Zeichen ausgeblendet");

  // A last line whose whole text is hidden still ends its row.
  i18n::SetUI("en");
  // The tag begins exactly at the limit, so its 3 characters are all hidden. No line break
  // follows, so the row has to be closed at the end of the text.
  rows = rowsOf(SourceHTML(std::string(4000, 'y') + "<z>", {}, "t"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, std::string(4000, 'y'));
  EXPECT_EQ(rows[0].cut, " … 3 characters hidden");
}

struct MarkCase {
  const char* label;
  std::vector<model::Finding> findings;
  // Class and title of row 7, then whether any other row is marked.
  std::string cls;
  std::string title;
  bool hasTitle;
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.label; }

class Marks : public ::testing::TestWithParam<MarkCase> {};

// Title and class come from one finding: the most severe on the line and, among equals, the one
// listed first. The title is the rule, ": " and the message.
TEST_P(Marks, WorstFindingOfALineWinsAndTheFirstAmongEquals) {
  const auto& c = GetParam();
  std::string xml;
  for (int i = 1; i <= 9; ++i) xml += "<l" + std::to_string(i) + "/>\n";
  auto rows = rowsOf(SourceHTML(xml, c.findings, "t"));
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[6].cls, c.cls);
  EXPECT_EQ(rows[6].title, c.title);
  EXPECT_EQ(rows[6].hasTitle, c.hasTitle);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 6) continue;
    EXPECT_EQ(rows[i].cls, "") << i;
    EXPECT_FALSE(rows[i].hasTitle) << i;
  }
}

using model::Severity;

INSTANTIATE_TEST_SUITE_P(
    Cases, Marks,
    ::testing::Values(
        MarkCase{"warning then error", {finding(Severity::Warning, 7, "W1", "warn"), finding(Severity::Error, 7, "E1", "err")},
                 "e", "E1: err", true},
        MarkCase{"error then warning", {finding(Severity::Error, 7, "E1", "err"), finding(Severity::Warning, 7, "W1", "warn")},
                 "e", "E1: err", true},
        MarkCase{"two warnings", {finding(Severity::Warning, 7, "W1", "first"), finding(Severity::Warning, 7, "W2", "second")},
                 "w", "W1: first", true},
        MarkCase{"note", {finding(Severity::Note, 7, "", "hint")}, "", ": hint", true},
        MarkCase{"line 0 marks nothing", {finding(Severity::Error, 0, "E", "x")}, "", "", false},
        MarkCase{"line beyond the text", {finding(Severity::Error, 40, "E", "x")}, "", "", false}));

TEST_F(SourcePage, OtherLinesOfAFindingsListAreMarkedToo) {
  auto rows = rowsOf(SourceHTML("<a>\n<b>\n<c>", {finding(Severity::Error, 1, "E", "x"), finding(Severity::Warning, 3, "W", "y")}, "t"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cls, "e");
  EXPECT_EQ(rows[1].cls, "");
  EXPECT_EQ(rows[2].cls, "w");
}

TEST_F(SourcePage, CommentOverThreeLinesGivesThreeRowsWithTheirOwnSpan) {
  // A span cannot reach across table cells, so a token with line breaks is closed at the end of
  // each row and opened again with the same class in the next.
  auto rows = rowsOf(SourceHTML("<!-- a\nb\nc -->", {}, "t"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cell, "<span class=\"com\">&lt;!-- a</span>");
  EXPECT_EQ(rows[1].cell, "<span class=\"com\">b</span>");
  EXPECT_EQ(rows[2].cell, "<span class=\"com\">c --&gt;</span>");
}

TEST_F(SourcePage, UnclosedValueColoursTheRestOfTheFile) {
  // The value never closes, so the lexer yields one token for everything from the quote on, the
  // last line break included. That break still must not add a third row.
  auto rows = rowsOf(SourceHTML("<a b=\"x>\n<c>d</c>\n", {}, "t"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].cell.ends_with("<span class=\"val\">&#34;x&gt;</span>"));
  EXPECT_EQ(rows[1].cell, "<span class=\"val\">&lt;c&gt;d&lt;/c&gt;</span>");
}

TEST_F(SourcePage, EveryTextIsEscapedWithNumericQuotes) {
  // Holds both kinds of quotes, tag brackets, a script element and an ampersand, so it could break
  // out of an attribute, a title element or a cell if one of them were written unescaped.
  const std::string hostile = "\"'><script>window.__pwned=1</script>&";
  std::vector<model::Finding> f = {finding(Severity::Error, 1, hostile, hostile)};
  // The text goes in at each entrance: attribute value, element text, rule and message of the
  // finding, and page title.
  std::string page = SourceHTML("<a t='" + hostile + "'>" + hostile + "</a>", f, hostile);
  EXPECT_EQ(page.find("__pwned=1</script>"), std::string::npos);
  EXPECT_EQ(page.find("&quot;"), std::string::npos);
  const std::string esc = "&#34;&#39;&gt;&lt;script&gt;window.__pwned=1&lt;/script&gt;&amp;";
  EXPECT_NE(page.find("<title>" + esc + "</title>"), std::string::npos);
  EXPECT_NE(page.find(" title=\"" + esc + ": " + esc + "\""), std::string::npos);
  auto rows = rowsOf(page);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, hostile + ": " + hostile);
  // The single quote inside the text ends the attribute value early, so the colouring is irregular
  // here, but the characters must all come back in order.
  EXPECT_EQ(rows[0].text, "<a t='" + hostile + "'>" + hostile + "</a>");
  // Exactly one script element: the ready script.
  EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
}

TEST_F(SourcePage, SizeNoteFromOneByteOver8MiB) {
  std::string data;
  const std::string chunk = "<a>" + std::string(1000, 'x') + "</a>\n";
  while (data.size() < (8u << 20)) data += chunk;
  // Exactly 8,388,608 bytes: the limit itself still counts as fitting, and no note is expected.
  data.resize(8u << 20);
  const std::string note = "<div class=\"note\">Die Datei ist sehr groß; angezeigt werden die ersten 8 MB.</div>";
  std::string page = SourceHTML(data, {}, "t");
  EXPECT_EQ(page.find("class=\"note\""), std::string::npos);
  // A chunk is 1008 bytes, so the data hold 8322 whole lines and 32 bytes of another, 8323 rows in
  // all.
  std::size_t rows = rowsOf(page).size();

  data += "Z";
  page = SourceHTML(data, {}, "t");
  // The note stands before the table and not in a row, so the row numbers stay those of the file.
  EXPECT_NE(page.find("</style></head><body>" + note + "<table>"), std::string::npos);
  // The byte over the limit is not shown.
  EXPECT_EQ(rowsOf(page).size(), rows);
  EXPECT_EQ(page.find(">Z<"), std::string::npos);

  i18n::SetUI("en");
  page = SourceHTML(data, {}, "t");
  EXPECT_NE(page.find("<div class=\"note\">The file is very large; only the first 8 MB are shown.</div>"),
            std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
}

TEST_F(SourcePage, SingleLineOfManyMegabytesGivesOneRowAndACount) {
  // 5,242,887 bytes in one line, below the size limit, so only the limit per line applies: 4000
  // characters shown and 5,238,887 counted.
  std::string data = "<x>" + std::string(5u << 20, 'a') + "</x>";
  auto rows = rowsOf(SourceHTML(data, {}, "t"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text.size(), 4000u);
  EXPECT_EQ(rows[0].cut, " … " + std::to_string(data.size() - 4000) + " Zeichen ausgeblendet");
}

// The page's rows give back the shown text: every line (as the page reads it) is one row with its
// first 4000 characters and the count of the rest.
void expectRowsGiveBack(std::string_view data, const std::string& label) {
  // The order of these steps matters. The size limit applies to the raw bytes with the mark
  // included, and the repair to valid UTF-8 comes after the cut, so a character split by the limit
  // becomes a replacement character.
  std::string_view shown = data.substr(0, 8u << 20);
  if (shown.size() > 2 && shown.starts_with("\xEF\xBB\xBF")) shown.remove_prefix(3);
  std::string text = ToValidUTF8(shown);
  // Only the carriage return is erased, so at then points to the line feed and the search goes on
  // from there. "\r\r\n" thus keeps its first carriage return.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  // Text without a final line break is a line too, but nothing is added after a final break or for
  // empty data.
  if (from < text.size()) lines.push_back(text.substr(from));

  auto rows = rowsOf(SourceHTML(data, {}, "t"));
  ASSERT_EQ(rows.size(), lines.size()) << label;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // cutAt starts at the end of the line, so a line of up to 4000 characters is compared whole.
    std::size_t chars = 0, cutAt = lines[i].size();
    for (std::size_t b = 0; b < lines[i].size(); ++b) {
      // Skips UTF-8 continuation bytes (binary 10xxxxxx). Only first bytes are counted, and cutAt
      // falls on the start of the 4001st character, never inside one.
      if ((static_cast<unsigned char>(lines[i][b]) & 0xC0) == 0x80) continue;
      if (chars == 4000) cutAt = b;
      ++chars;
    }
    ASSERT_EQ(rows[i].text, lines[i].substr(0, cutAt)) << label << " line " << i + 1;
    if (chars > 4000) {
      // The expected wording is German, so a caller needs "de" as UI language; the SourcePage
      // fixture sets it.
      ASSERT_EQ(rows[i].cut, " … " + std::to_string(chars - 4000) + " Zeichen ausgeblendet") << label;
    } else {
      ASSERT_EQ(rows[i].cut, "") << label;
    }
  }
}

// Feeds the lexer raw bytes, without the UTF-8 repair or the limits of the page, so nothing may be
// lost or changed even in invalid text.
void expectLexRoundTrip(std::string_view data, const std::string& label) {
  static const std::set<std::string_view> classes = {"", "tag", "attr", "val", "com", "pi", "cdata", "ent"};
  auto toks = lexXML(data);
  std::string back;
  for (const auto& t : toks) {
    // An empty token adds nothing to the joined text, so the comparison at the end would not
    // notice it.
    ASSERT_FALSE(t.text.empty()) << label;
    ASSERT_TRUE(classes.contains(t.cls)) << label << " " << t.cls;
    back += t.text;
  }
  ASSERT_EQ(back, data) << label;
}

TEST_F(SourcePage, RandomBytesLexAndShowWhole) {
  // The fixed seed gives the same inputs on each run, so the round named in a failure can be
  // repeated.
  std::mt19937 rng(20250310);
  // Mostly markup characters, so that random strings often form tags, comments, CDATA and
  // references. The last bytes are the parts of an "ä", an invalid byte and the parts of a byte
  // order mark.
  const std::string alphabet = "<>/?!-[]&;=\"' \n\rabcCDATA:.\xC3\xA4\xFF\xEF\xBB\xBF";
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 200, ' ');
    // Each third round draws from all 256 byte values, the others from the alphabet. Lengths run
    // from 0 to 199.
    for (char& c : s) c = round % 3 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    std::string label = "random " + std::to_string(round);
    expectLexRoundTrip(s, label);
    expectRowsGiveBack(s, label);
  }
}

TEST_F(SourcePage, CorpusFilesAndTheirTruncationsLexAndShowWhole) {
  auto root = testsupport::CorpusRoot();
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "corpus not found at " << root << " (set BLV_CORPUS)";
  int files = 0;
  std::mt19937 rng(7);
  for (const auto& path : testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml"}))) {
    std::string data = testsupport::ReadFile(path);
    std::string label = path.string();
    expectLexRoundTrip(data, label);
    expectRowsGiveBack(data, label);
    // The test for empty data avoids a remainder by zero. Otherwise the cut lies below the size,
    // so at least one byte is dropped, possibly in the middle of a tag or character.
    std::size_t cut = data.empty() ? 0 : rng() % data.size();
    expectLexRoundTrip(data.substr(0, cut), label + " cut at " + std::to_string(cut));
    expectRowsGiveBack(data.substr(0, cut), label + " cut at " + std::to_string(cut));
    ++files;
  }
  // Keeps the test from passing on a corpus directory that is there but holds few or no XML files.
  EXPECT_GT(files, 100);
}

// Pixels of a headless Chromium screenshot of a page, counted by colour (0xRRGGBB).
std::map<uint32_t, std::size_t> screenshotColours(const std::string& html, const std::string& fragment,
                                                  std::string& skip) {
  const std::filesystem::path chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) {
    // The reason goes out through the parameter because the skip has to happen in the test body;
    // the empty map alone would look like a failed screenshot.
    skip = "no chromium at /usr/bin/chromium";
    return {};
  }
  std::string dir = (std::filesystem::temp_directory_path() / "blv-source-shot-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so from here on dir holds the real
  // name.
  EXPECT_NE(::mkdtemp(dir.data()), nullptr);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Chromium opens it.
  std::ofstream(dir + "/source.html", std::ios::binary) << html;
  std::vector<std::string> argv = {chromium.string()};
  // Chromium refuses to run as root inside its sandbox; only this test launcher turns it off.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  for (const char* a : {"--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                        "--disable-sync", "--no-first-run", "--hide-scrollbars", "--window-size=900,300"}) {
    argv.push_back(a);
  }
  // A profile inside the temporary directory keeps the run apart from the user's own and is
  // removed with the rest.
  argv.push_back("--user-data-dir=" + dir + "/profile");
  argv.push_back("--screenshot=" + dir + "/shot.png");
  argv.push_back("file://" + dir + "/source.html" + fragment);
  auto run = platform::Run(argv, "", {std::chrono::seconds(60), 0, 0});
  EXPECT_TRUE(run.has_value());
  // The picture has to be in memory before the directory is deleted.
  std::string png = testsupport::ReadFile(dir + "/shot.png");
  std::filesystem::remove_all(dir);
  std::map<uint32_t, std::size_t> colours;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    ADD_FAILURE() << "no screenshot";
    return colours;
  }
  // Set after the header is read and before the size is computed: PNG_IMAGE_SIZE depends on it,
  // and the final read converts the pixels to three bytes each.
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
  // Packs red, green and blue into one number, so the bytes fd, e3, e1 are counted under 0xfde3e1.
  for (std::size_t i = 0; i + 2 < px.size(); i += 3) ++colours[(px[i] << 16) | (px[i + 1] << 8) | px[i + 2]];
  return colours;
}

TEST_F(SourcePage, ChromiumShowsMarkedAndTargetedRowsInTheirColours) {
  const std::string xml = "<?xml version=\"1.0\"?>\n<a x=\"1\">\n  <b>Tom &amp; Jerry</b>\n  <c/>\n</a>\n";
  const std::vector<model::Finding> f = {finding(Severity::Error, 3, "BR-1", "x"),
                                         finding(Severity::Warning, 4, "BR-2", "y")};
  std::string skip;
  auto light = screenshotColours(SourceHTML(xml, f, "t"), "#L2", skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  // 6000 pixels, about a third of a row of 900 by 19, which leaves room for the text drawn on top.
  const std::size_t rowPixels = 600 * 10;  // a row spans the width and is about 19 px high
  EXPECT_GT(light[0xfbfcfd], rowPixels) << "page background";
  EXPECT_GT(light[0xfde3e1], rowPixels) << "error row";
  EXPECT_GT(light[0xfff3cd], rowPixels) << "warning row";
  EXPECT_GT(light[0xdbe8fb], rowPixels) << "targeted row";
  // Smoothed glyph edges take mixed colours, so few pixels have the exact one and the bound is
  // low.
  EXPECT_GT(light[0x1f4e8c], 20u) << "tag colour (text and outline)";

  auto plain = screenshotColours(SourceHTML(xml, {}, "t"), "", skip);
  // Neither findings nor a fragment: no row may be coloured. Indexing a colour that does not occur
  // yields 0.
  EXPECT_EQ(plain[0xfde3e1] + plain[0xfff3cd] + plain[0xdbe8fb], 0u);

  std::string dark = SourceHTML(xml, f, "t");
  dark.replace(dark.find("<html lang=\"de\">"), 17, "<html lang=\"de\" data-ui=\"dark\">");
  auto night = screenshotColours(dark, "#L2", skip);
  EXPECT_GT(night[0x161b22], rowPixels) << "dark background";
  EXPECT_GT(night[0x4a2323], rowPixels) << "dark error row";
  EXPECT_GT(night[0x463b16], rowPixels) << "dark warning row";
  EXPECT_GT(night[0x22385a], rowPixels) << "dark targeted row";
  // Not one pixel of the light background may be left once the dark colours apply.
  EXPECT_EQ(night[0xfbfcfd], 0u);
}

}  // namespace
}  // namespace blv::render
