/*
 * Pins down which input Parse reads, repairs, reports as a finding or refuses, and how the node
 * functions then read the tree. Most documents are short literals; those for the limits are
 * generated. Input that must yield a tree goes through mustParse, even if it brings findings, and
 * input that must be refused goes through parseError, which hands back the message. Text and
 * MarkUsed set marks on nodes that Used and Unused report, so in the tests of these marks the
 * order of the calls is part of what is tested. The Result stays in a local variable for as long
 * as its node pointers are used.
 */
#include "xmlx/xmlx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace blv::xmlx {
namespace {

using model::Severity;

// For input that must give a tree. The checks are non-fatal because gtest's ASSERT macros cannot
// be used in a function that returns a value; after a failed parse the caller goes on with an
// empty Result.
Result mustParse(std::string_view data) {
  auto r = Parse(data);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  if (!r) return {};
  EXPECT_NE(r->Root, nullptr);
  // The dereferenced r is an lvalue, so without the move the whole Result would have to be copied.
  return std::move(*r);
}

// Counterpart of mustParse. If the input is read after all, the empty string returned also fails
// the caller's comparison with the expected message.
std::string parseError(std::string_view data) {
  auto r = Parse(data);
  EXPECT_FALSE(r.has_value());
  return r ? "" : r.error().Message();
}

// Names without prefix, in document order, so that one comparison checks count, names and order of
// a list of children.
std::vector<std::string> locals(std::span<Node* const> nodes) {
  std::vector<std::string> out;
  for (Node* n : nodes) out.emplace_back(n->Local());
  return out;
}

// The outermost element counts as a level: nested(2) gives <e><e></e></e>.
std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<e>";
  for (int i = 0; i < depth; ++i) s += "</e>";
  return s;
}

// The count includes the root, hence the loop from 1: flat(3) gives <r><e/><e/></r>.
std::string flat(int64_t elements) {
  std::string s = "<r>";
  for (int64_t i = 1; i < elements; ++i) s += "<e/>";
  return s + "</r>";
}

// A document of exactly size bytes: one root holding filler text.
std::string sized(std::size_t size) {
  std::string s = "<r>";
  // The two tags take 3 + 4 = 7 bytes, so sized(10) holds three fillers. A size below 7 would wrap
  // around, as the type is unsigned.
  s.append(size - 7, 'x');
  return s + "</r>";
}

// ---- limits ----

TEST(ParseLimits, SizeUpTo64MiBIsReadOneByteMoreIsRefused) {
  auto r = mustParse(sized(MaxBytes));
  // The limit applies to the whole input, tags included, so the text is 7 bytes shorter than the
  // limit.
  EXPECT_EQ(RawText(r.Root).size(), MaxBytes - 7);
  EXPECT_EQ(parseError(sized(MaxBytes + 1)), "Datei ist größer als 64 MB");
}

TEST(ParseLimits, NestingOf256LevelsIsReadOneMoreIsRefused) {
  auto r = mustParse(nested(256));
  int depth = 0;
  // Counts the root as 1 and goes down one level per step; at the innermost element Child returns
  // null and ends the loop.
  for (Node* n = r.Root; n; n = Child(n, "e")) ++depth;
  EXPECT_EQ(depth, 256);
  EXPECT_EQ(parseError(nested(257)), "Verschachtelung zu tief");
}

TEST(ParseLimits, TwoMillionElementsAreReadOneMoreIsRefused) {
  auto r = mustParse(flat(MaxElements));
  // One less than the limit, because the root is itself one of the counted elements.
  EXPECT_EQ(r.Root->Children().size(), static_cast<std::size_t>(MaxElements - 1));
  EXPECT_EQ(parseError(flat(MaxElements + 1)), "zu viele Elemente");
}

// ---- encodings ----

TEST(ParseEncoding, ByteOrderMarks) {
  // The UTF-8 mark is passed over: it brings no finding and leaves the reported encoding at UTF-8.
  auto r = mustParse("\xEF\xBB\xBF<a>x</a>");
  EXPECT_EQ(Text(r.Root), "x");
  EXPECT_EQ(r.Encoding, "UTF-8");
  EXPECT_TRUE(r.Findings.empty());
  EXPECT_EQ(parseError("\xFF\xFE<\0a\0/\0>\0"), "UTF-16-kodierte Dateien werden noch nicht unterstützt");
  EXPECT_EQ(parseError("\xFE\xFF\0<\0a\0/\0>"), "UTF-16-kodierte Dateien werden noch nicht unterstützt");
}

TEST(ParseEncoding, UndeclaredLatinBytesAreRepairedWithAWarning) {
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in ISO-8859-1, so the
  // expected text shows which of the two tables the repair uses.
  auto r = mustParse("<a>M\xE4rz \x80</a>");
  EXPECT_EQ(Text(r.Root), "März €");
  EXPECT_EQ(r.Encoding, "Windows-1252 (als UTF-8 deklariert)");
  ASSERT_EQ(r.Findings.size(), 1u);
  EXPECT_EQ(r.Findings[0].Rule, "BLV-ENC");
  EXPECT_EQ(r.Findings[0].Severity, Severity::Warning);
  EXPECT_EQ(r.Findings[0].Message,
            "Die Datei ist als UTF-8 deklariert, enthält aber Zeichen im Format ISO-8859-1/Windows-1252. "
            "Umlaute wurden automatisch korrigiert.");
  // The warning is about the file as a whole, so it carries neither a line nor a path.
  EXPECT_EQ(r.Findings[0].Line, 0);
  EXPECT_EQ(r.Findings[0].Path, "");
}

// The choice is made on the whole text, also on what lies after the point where reading stopped.
TEST(ParseEncoding, RepairLooksAtTheWholeText) {
  struct Case {
    std::string data;
    std::string rootText;
    std::size_t findings;
  };
  // Each root text is the valid UTF-8 pair C3 A4. The lone E4 elsewhere makes the input as a whole
  // invalid UTF-8, so the pair too is read as Windows-1252 and becomes two characters. The cases
  // with two findings add a second root or a stray end tag to the encoding warning.
  for (const Case& c :
       {Case{"<a>ä</a><!-- \xE4 -->", "Ã¤", 1}, Case{"<a>ä</a>\n<b>\xE4</b>", "Ã¤", 2},
        Case{"<a x='\xE4'>ä</a>", "Ã¤", 1}, Case{"<a>ä</a>\xE4", "Ã¤", 1}, Case{"<a>\xC3\xA4</a></x>\xE4", "Ã¤", 2}}) {
    auto r = mustParse(c.data);
    EXPECT_EQ(RawText(r.Root), c.rootText) << c.data;
    ASSERT_EQ(r.Findings.size(), c.findings) << c.data;
    // The encoding finding comes first, ahead of those about the structure.
    EXPECT_EQ(r.Findings[0].Rule, "BLV-ENC");
    EXPECT_EQ(r.Encoding, "Windows-1252 (als UTF-8 deklariert)");
  }
}

// These five bytes have no character in Windows-1252. Each becomes the code point of the same
// number, so 0x81 gives U+0081, and the text is neither refused nor reported.
TEST(ParseEncoding, UnassignedWindows1252BytesBecomeC1Controls) {
  auto r = mustParse("<?xml version='1.0' encoding='windows-1252'?><a>\x81\x8D\x8F\x90\x9D</a>");
  EXPECT_EQ(Text(r.Root), "\u0081\u008D\u008F\u0090\u009D");
  EXPECT_TRUE(r.Findings.empty());
}

TEST(ParseEncoding, UnknownNameIsWarnedAndReadAsUTF8) {
  auto r = mustParse("<?xml version=\"1.0\" encoding=\"us-ascii\"?><a>ä</a>");
  // The result holds the declared name in upper case, while the message below quotes it as
  // written.
  EXPECT_EQ(r.Encoding, "US-ASCII");
  EXPECT_EQ(Text(r.Root), "ä");
  ASSERT_EQ(r.Findings.size(), 1u);
  EXPECT_EQ(r.Findings[0].Rule, "BLV-ENC");
  EXPECT_EQ(r.Findings[0].Severity, Severity::Warning);
  EXPECT_EQ(r.Findings[0].Message, "Unbekannter Zeichensatz „us-ascii“; die Datei wird als UTF-8 gelesen.");
}

TEST(ParseEncoding, UnknownNameWithInvalidUTF8IsDamage) {
  // An unknown name turns off the repair that undeclared Latin bytes get: the text is read as
  // UTF-8, and the first invalid byte ends the reading. Finding 0 is the warning about the name,
  // finding 1 the damage.
  auto r = mustParse("<?xml version='1.0' encoding='ISO-8859-2'?>\n<a><b>x</b>\n<c>\xB1</c></a>");
  ASSERT_EQ(r.Findings.size(), 2u);
  EXPECT_EQ(r.Findings[1].Message,
            "Die Datei ist ab Zeile 3 beschädigt oder unvollständig: ungültige Zeichenkodierung. "
            "Angezeigt wird der lesbare Teil.");
  EXPECT_EQ(Text(Child(r.Root, "b")), "x");
  // The same bad byte before a root exists is an error, as there is no readable part to show.
  EXPECT_EQ(parseError("<?xml version='1.0' encoding='x'?><\xB1/>"),
            "kein lesbares XML (Zeile 1): ungültige Zeichenkodierung");
}

// Raw input bytes, the encoding name expected in the result, and the root text after decoding.
struct DeclaredCase {
  std::string data;
  std::string encoding;
  std::string text;
};

class DeclaredEncoding : public testing::TestWithParam<DeclaredCase> {};

TEST_P(DeclaredEncoding, DecidesTheDecoding) {
  auto r = mustParse(GetParam().data);
  EXPECT_EQ(r.Encoding, GetParam().encoding);
  EXPECT_EQ(Text(r.Root), GetParam().text);
  // A known name that fits the bytes is followed silently; compare the warnings for unknown names
  // and for repaired text.
  EXPECT_TRUE(r.Findings.empty());
}

// ISO-8859-15 is accepted, yet 0xA4 stays U+00A4 and does not become the euro sign. The e of the
// second case is written as \x65 because a plain e after \xDF would be taken as another hex digit.
// The third case shows that letter case, spaces around the equals sign and unlike quotes do not
// matter. In the last case, obeying the late declaration would turn the two bytes of ä into two
// characters.
INSTANTIATE_TEST_SUITE_P(
    Names, DeclaredEncoding,
    testing::Values(
        DeclaredCase{"<?xml version='1.0' encoding='iso-8859-15'?><a>\xA4</a>", "ISO-8859-15", "\u00A4"},
        DeclaredCase{"<?xml version='1.0' encoding='ISO-8859-1'?><a>Gr\xFC\xDF\x65</a>", "ISO-8859-1", "Grüße"},
        DeclaredCase{"<?XML VERSION='1.0' ENCODING = \"Latin1'?><a>\xE4</a>", "LATIN1", "ä"},
        DeclaredCase{"<?xml version='1.0' encoding='cp1252'?><a>\x93x\x94</a>", "CP1252", "“x”"},
        DeclaredCase{"<?xml version='1.0' encoding='utf8'?><a>ä</a>", "UTF8", "ä"},
        // A declaration beyond the first 300 bytes is not seen.
        DeclaredCase{"<!--" + std::string(300, '-') + "-->" + "<?xml version='1.0' encoding='latin1'?><a>ä</a>",
                     "UTF-8", "ä"}));

// ---- damage ----

TEST(ParseDamage, CutInsideTheRootKeepsTheTreeAndReportsTheEnd) {
  // The root has begun, so the cut is a finding and not an error. Both c, which has no end tag,
  // and its partial text stay in the tree.
  auto r = mustParse("<a>\n  <b>one</b>\n  <c>tw");
  ASSERT_EQ(r.Findings.size(), 1u);
  const auto& f = r.Findings[0];
  EXPECT_EQ(f.Rule, "BLV-XML");
  EXPECT_EQ(f.Severity, Severity::Error);
  EXPECT_EQ(f.Line, 3);
  EXPECT_EQ(f.Message,
            "Die Datei ist ab Zeile 3 beschädigt oder unvollständig: unerwartetes Dateiende. "
            "Angezeigt wird der lesbare Teil.");
  EXPECT_EQ(locals(r.Root->Children()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(Text(Find(r.Root, "c")), "tw");
}

TEST(ParseDamage, SecondRootIsIgnoredWithOneFinding) {
  auto r = mustParse("<a><x/></a>\n<b><y/></b>\n<c/>");
  EXPECT_EQ(r.Root->Local(), "a");
  EXPECT_EQ(locals(r.Root->Children()), (std::vector<std::string>{"x"}));
  // Two elements follow the root, but one finding covers them, with the line of the first.
  ASSERT_EQ(r.Findings.size(), 1u);
  EXPECT_EQ(r.Findings[0].Rule, "BLV-XML");
  EXPECT_EQ(r.Findings[0].Line, 2);
  EXPECT_EQ(r.Findings[0].Message, "Nach dem Ende des Belegs folgen weitere Elemente; sie werden ignoriert.");
}

// An input that is damaged after its ok element, and the finding expected for it.
struct DamageCase {
  // Also the suffix of the gtest test name, so it has to be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::string data;
  int64_t line;
  // Just the part of the message that names the cause; the test builds the sentence around it.
  std::string description;
};

// gtest finds this overload by argument lookup and prints the name instead of the raw, partly
// unprintable members.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damage : public testing::TestWithParam<DamageCase> {};

// After the root began, a tokenizer error is a finding and the tree keeps what was read.
TEST_P(Damage, BecomesAFindingWithLineAndDescription) {
  const auto& c = GetParam();
  auto r = mustParse(c.data);
  // Fatal, because on an empty list the subtraction below would wrap around and back() would be
  // undefined.
  ASSERT_FALSE(r.Findings.empty());
  // All findings but one have to be encoding warnings. InvalidUTF8InName declares an unknown
  // encoding and so has two findings, one of them BLV-ENC: 2 - 1 = 1.
  EXPECT_EQ(r.Findings.size() - 1,
            static_cast<std::size_t>(std::count_if(r.Findings.begin(), r.Findings.end(),
                                                   [](const auto& f) { return f.Rule == "BLV-ENC"; })));
  const auto& f = r.Findings.back();
  EXPECT_EQ(f.Rule, "BLV-XML");
  EXPECT_EQ(f.Line, c.line);
  EXPECT_EQ(f.Message, "Die Datei ist ab Zeile " + std::to_string(c.line) +
                           " beschädigt oder unvollständig: " + c.description + ". Angezeigt wird der lesbare Teil.");
  // Every case places ok ahead of its damage, so finding it shows that the part already read was
  // kept.
  EXPECT_NE(Child(r.Root, "ok"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Damage,
    testing::Values(DamageCase{"EndOfInputInTag", "<r><ok/>\n<x a='1'", 2, "unerwartetes Dateiende"},
                    DamageCase{"EndOfInputInComment", "<r><ok/>\n<!-- a\nb", 3, "unerwartetes Dateiende"},
                    DamageCase{"EndOfInputInCDATA", "<r><ok/><![CDATA[x\n", 2, "unerwartetes Dateiende"},
                    DamageCase{"InvalidUTF8InName", "<?xml version='1.0' encoding='x'?><r><ok/>\n<x\xC3(/>", 2,
                               "ungültige Zeichenkodierung"},
                    DamageCase{"ControlCharacter", "<r><ok/>\n\nbad\x01</r>", 3, "ungültiges Zeichen U+0001"},
                    DamageCase{"NonCharacter", "<r><ok/>\xEF\xBF\xBF</r>", 1, "ungültiges Zeichen U+FFFF"},
                    DamageCase{"NoNameAfterLess", "<r><ok/>a < b</r>", 1, "Elementname nach „<“ erwartet"},
                    DamageCase{"NoNameAfterEndTagStart", "<r><ok/></ r>", 1, "Elementname nach „</“ erwartet"},
                    DamageCase{"JunkInEndTag", "<r><ok/></r x>", 1, "ungültiges End-Tag </r>"},
                    DamageCase{"JunkInTag", "<r><ok/><x \"y\"/>", 1, "unerwartetes Zeichen \"\\\"\" im Tag <x>"},
                    DamageCase{"MissingValue", "<r><ok/><x a= >", 1, "Wert des Attributs a fehlt"},
                    DamageCase{"LessInValue", "<r><ok/><x a=\"<\"/>", 1, "„<“ im Wert des Attributs a"},
                    DamageCase{"UnknownBang", "<r><ok/><!ELEMENT x></r>", 1, "ungültige Markierung nach „<!“"},
                    DamageCase{"EndTagOfNothingOpen", "<r><ok/>\n</x>", 2,
                               "End-Tag </x> ohne offenes Element dieses Namens"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseDamage, EndTagWithoutOpenElementOfThatNameClosesAll) {
  auto r = mustParse("<r><a><ok/></x><b/>");
  // Reading stops at the stray end tag, so b never reaches the tree. An end tag that matches an
  // outer open element is tolerated instead, as the lenient tests show.
  EXPECT_EQ(locals(r.Root->Children()), (std::vector<std::string>{"a"}));
  ASSERT_EQ(r.Findings.size(), 1u);  // no second finding about open elements
}

TEST(ParseErrors, NoElementAtAll) {
  // Plain text outside an element is not a syntax error of its own; it gives the same message as
  // empty input, a lone declaration, a comment or a byte order mark.
  for (std::string data : {"", "   ", "<?xml version='1.0'?>", "<!-- only -->", "just text", "\xEF\xBB\xBF"}) {
    EXPECT_EQ(parseError(data), "die Datei enthält kein XML-Element") << data;
  }
}

TEST(ParseErrors, SyntaxBeforeTheRoot) {
  // The descriptions are those of the damage findings, but with no root to keep, Parse fails and
  // returns them as its error.
  EXPECT_EQ(parseError("<?xml version='1.0'?>\n\n<1a/>"), "kein lesbares XML (Zeile 3): Elementname nach „<“ erwartet");
  // A root counts as begun once its start tag is complete, so a cut inside that tag is still an
  // error.
  EXPECT_EQ(parseError("<a"), "kein lesbares XML (Zeile 1): unerwartetes Dateiende");
  EXPECT_EQ(parseError("</a>"), "kein lesbares XML (Zeile 1): End-Tag </a> ohne offenes Element dieses Namens");
}

// ---- lenient reading ----

TEST(ParseLenient, EntitiesNotPredefinedStayAsWritten) {
  auto r = mustParse(
      "<a t='&lt;&unknown;&#65;'>&nbsp;x&amp;y &lt;&gt;&quot;&apos; &#228;&#xE4;&#x1F600; &#0; &#xD800; &# &x "
      "&amp</a>");
  // Numeric references are decoded in decimal and hex, but 0 and the surrogate D800 are no XML
  // characters and stay as written. So do unknown names and anything without a closing semicolon,
  // even &amp.
  EXPECT_EQ(RawText(r.Root), "&nbsp;x&y <>\"' ää\U0001F600 &#0; &#xD800; &# &x &amp");
  EXPECT_EQ(AttrValue(r.Root, "t"), "<&unknown;A");
}

TEST(ParseLenient, AttributesWithoutQuotesOrValue) {
  auto r = mustParse("<a one=1 two = x/y checked three=\"3\" four='4' five=5/>");
  ASSERT_EQ(r.Root->Attr().size(), 6u);
  EXPECT_EQ(AttrValue(r.Root, "one"), "1");
  EXPECT_EQ(AttrValue(r.Root, "two"), "x/y");
  // An attribute without a value takes its own name as value.
  EXPECT_EQ(AttrValue(r.Root, "checked"), "checked");
  EXPECT_EQ(AttrValue(r.Root, "three"), "3");
  EXPECT_EQ(AttrValue(r.Root, "four"), "4");
  // A slash inside an unquoted value belongs to it, as in x/y, but one directly before the closing
  // bracket ends the tag. So the value is 5 and the element is complete, without a finding.
  EXPECT_EQ(AttrValue(r.Root, "five"), "5");
  EXPECT_TRUE(r.Root->Children().empty());
  EXPECT_TRUE(r.Findings.empty());
}

TEST(ParseLenient, MismatchedEndTagClosesInnerElements) {
  // The end tag of a closes c and b along with it, so d becomes a child of r. None of this counts
  // as damage.
  auto r = mustParse("<r><a><b><c>x</a><d>y</d></r>");
  EXPECT_TRUE(r.Findings.empty());
  EXPECT_EQ(locals(r.Root->Children()), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(Text(Find(r.Root, "a/b/c")), "x");
  // An end tag whose name only begins with the open element's name is no match for it.
  auto longer = mustParse("<r><ab><a>x</ab><c/></r>");
  EXPECT_TRUE(longer.Findings.empty());
  // If the end tag of ab were taken for that of a, only a would be closed and c would land inside
  // ab.
  EXPECT_EQ(locals(longer.Root->Children()), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(Text(Find(longer.Root, "ab/a")), "x");
  // Names are compared without prefix.
  auto p = mustParse("<p:r xmlns:p='u'><q:a>1</p:a></x:r>");
  // The prefixes of start and end tags differ here, and q is not even declared, yet there is no
  // finding.
  EXPECT_TRUE(p.Findings.empty());
  EXPECT_EQ(Text(Child(p.Root, "a")), "1");
}

TEST(ParseLenient, DoctypeWithInternalSubsetIsPassedOverAndNothingResolved) {
  // The subset hides closing brackets inside quotes, a comment and a processing instruction;
  // taking one of them for the end would spill the rest into the document.
  auto r = mustParse(
      "<?xml version='1.0'?>\n"
      "<!DOCTYPE r PUBLIC \"-//x//y\" \"http://example.invalid/r.dtd\" [\n"
      "  <!ENTITY secret SYSTEM \"file:///etc/passwd\">\n"
      "  <!ENTITY % p \"<!ENTITY q 'x]>'>\">\n"
      "  <!-- a ] comment with ' and > -->\n"
      "  <?pi ]> ?>\n"
      "]>\n"
      "<r>&secret;&q;</r>");
  EXPECT_TRUE(r.Findings.empty());
  // Declared entities stay as written: the file is not opened and the replacement text is not
  // inserted.
  EXPECT_EQ(Text(r.Root), "&secret;&q;");
  // Line breaks inside the passed-over declaration count as well, otherwise later findings would
  // point to the wrong line.
  EXPECT_EQ(r.Root->Line(), 8);
}

// ---- tree contents ----

TEST(ParseTree, NamespacesResolvedFromTheDeclarationsInScope) {
  auto r = mustParse(
      "<Invoice xmlns='urn:inv' xmlns:cbc='urn:cbc' xml:lang='de'>"
      "<cbc:ID cbc:scheme='s' plain='p'>1</cbc:ID>"
      "<x:Odd>2</x:Odd>"
      "<Inner xmlns='urn:other'><Deep/></Inner>"
      "<None xmlns=''/>"
      "<cbc:Re xmlns:cbc='urn:re'/>"
      "<After/>"
      "</Invoice>");
  Node* root = r.Root;
  EXPECT_EQ(root->Space(), "urn:inv");
  EXPECT_EQ(root->Local(), "Invoice");
  // Namespace declarations stay in the list as ordinary attributes, next to xml:lang.
  ASSERT_EQ(root->Attr().size(), 3u);
  EXPECT_EQ(root->Attr()[0].Space, "");
  EXPECT_EQ(root->Attr()[0].Local, "xmlns");
  EXPECT_EQ(root->Attr()[1].Space, "xmlns");
  EXPECT_EQ(root->Attr()[1].Local, "cbc");
  EXPECT_EQ(root->Attr()[1].Value, "urn:cbc");
  // The xml prefix is bound by the standard and needs no declaration.
  EXPECT_EQ(root->Attr()[2].Space, "http://www.w3.org/XML/1998/namespace");
  Node* id = Child(root, "ID");
  EXPECT_EQ(id->Space(), "urn:cbc");
  EXPECT_EQ(id->Attr()[0].Space, "urn:cbc");
  // The default namespace applies to elements, not to attributes without a prefix.
  EXPECT_EQ(id->Attr()[1].Space, "");
  // An undeclared prefix is no damage; the prefix itself stands in for the namespace.
  EXPECT_EQ(Child(root, "Odd")->Space(), "x");
  EXPECT_EQ(Find(root, "Inner/Deep")->Space(), "urn:other");
  // An empty declaration switches the default namespace off for this element.
  EXPECT_EQ(Child(root, "None")->Space(), "");
  // A declaration already applies to the name of the element that carries it.
  EXPECT_EQ(Child(root, "Re")->Space(), "urn:re");
  // The declarations of Inner, None and Re ended with those elements, so the root's default is
  // back in force.
  EXPECT_EQ(Child(root, "After")->Space(), "urn:inv");
}

TEST(ParseTree, TextIsAllCharacterDataDirectlyInsideUntrimmed) {
  auto r = mustParse("<a>\r\n one <b>in</b> two<![CDATA[ <raw> &amp; ]]>\rend <c/></a>");
  // The pieces around b join without a separator, which gives the two spaces before "two". CRLF
  // and a lone CR each become one LF, and the entity inside CDATA is not decoded.
  EXPECT_EQ(RawText(r.Root), "\n one  two <raw> &amp; \nend ");
  EXPECT_EQ(RawText(Child(r.Root, "b")), "in");
  EXPECT_EQ(RawText(Child(r.Root, "c")), "");
}

TEST(ParseTree, LineIsWhereTheStartTagEnds) {
  auto r = mustParse("<a>\n<b\n  x='1'\n  >t</b><c/>\r\n<d/>\r<e/></a>");
  EXPECT_EQ(r.Root->Line(), 1);
  EXPECT_EQ(Child(r.Root, "b")->Line(), 4);
  EXPECT_EQ(Child(r.Root, "c")->Line(), 4);
  EXPECT_EQ(Child(r.Root, "d")->Line(), 5);
  EXPECT_EQ(Child(r.Root, "e")->Line(), 6);
}

TEST(ParseTree, ParentsAndMarksAfterParse) {
  auto r = mustParse("<a><b><c/></b></a>");
  Node* c = Find(r.Root, "b/c");
  EXPECT_EQ(c->Parent()->Local(), "b");
  EXPECT_EQ(c->Parent()->Parent(), r.Root);
  EXPECT_EQ(r.Root->Parent(), nullptr);
  EXPECT_FALSE(r.Root->Used());
  // Find returned this node, yet it is unmarked: moving through the tree does not count as
  // reading.
  EXPECT_FALSE(c->Used());
}

TEST(ParseTree, TreeOutlivesTheInputAndMovesOfTheResult) {
  Result kept;
  {
    std::string data = "<a x='v'><b>text</b></a>";
    kept = mustParse(data);
    // Overwrites the input at the same length, so a view still pointing into it would now show #
    // characters. Leaving the block then frees the string.
    data.assign(data.size(), '#');
  }
  // Root is a plain pointer, so the nodes must stay where they are when the Result moves.
  Result moved = std::move(kept);
  EXPECT_EQ(Text(Child(moved.Root, "b")), "text");
  EXPECT_EQ(AttrValue(moved.Root, "x"), "v");
}

// ---- node operations ----

TEST(NodeOps, AbsentNodeIsSafe) {
  // Null is a valid argument throughout, so lookups can be nested, as in Text(Child(n, "x")),
  // without a check at each step.
  EXPECT_EQ(Text(nullptr), "");
  EXPECT_EQ(RawText(nullptr), "");
  MarkUsed(nullptr);
  EXPECT_EQ(AttrValue(nullptr, "x"), "");
  EXPECT_EQ(Child(nullptr, "x"), nullptr);
  EXPECT_EQ(Find(nullptr, ""), nullptr);
  EXPECT_TRUE(All(nullptr, "x").empty());
}

TEST(NodeOps, TextTrimsUnicodeSpaceAndMarksOnlyThisElement) {
  auto r = mustParse("<a><b>\u00A0\u3000 x y \t\n\u2003</b><c>  </c></a>");
  Node* b = Child(r.Root, "b");
  // Trimming covers Unicode spaces such as the no-break and the ideographic space; the space
  // between x and y stays.
  EXPECT_EQ(Text(b), "x y");
  EXPECT_TRUE(b->Used());
  EXPECT_FALSE(r.Root->Used());
  Node* c = Child(r.Root, "c");
  EXPECT_EQ(Text(c), "");
  // Reading marks the element even if nothing is left after trimming.
  EXPECT_TRUE(c->Used());
  EXPECT_EQ(Text(r.Root), "");
  EXPECT_TRUE(r.Root->Used());
}

TEST(NodeOps, AttrValueByLocalNameFirstMatchTrimmed) {
  auto r = mustParse("<a xmlns:p='u' p:id=' 1 ' id='2' other='x'/>");
  // The prefixed p:id comes first and wins, because prefixes are ignored.
  EXPECT_EQ(AttrValue(r.Root, "id"), "1");
  EXPECT_EQ(AttrValue(r.Root, "missing"), "");
  // Reading an attribute does not mark its element, unlike Text.
  EXPECT_FALSE(r.Root->Used());
}

TEST(NodeOps, ChildIsExactAndFirst) {
  auto r = mustParse("<a><b>1</b><B>2</B><b>3</b></a>");
  EXPECT_EQ(Text(Child(r.Root, "b")), "1");
  EXPECT_EQ(Text(Child(r.Root, "B")), "2");
  EXPECT_EQ(Child(r.Root, "c"), nullptr);
}

// A path and what Find should reach with it in the fixed document of the test below.
struct FindCase {
  std::string path;
  std::string found;  // Text of the result; "-" for none
};

class FindPaths : public testing::TestWithParam<FindCase> {};

TEST_P(FindPaths, FollowsFirstChildrenByLocalName) {
  // The root has text of its own, so a path that stays at the starting node shows up as "root".
  auto r = mustParse(
      "<Invoice xmlns:cac='urn:cac' xmlns:cbc='urn:cbc'>root<cac:Party><cbc:Name>first</cbc:Name>"
      "<cbc:Name>second</cbc:Name></cac:Party><cac:Party><cbc:ID>later</cbc:ID></cac:Party></Invoice>");
  Node* n = Find(r.Root, GetParam().path);
  EXPECT_EQ(n ? std::string(Text(n)) : "-", GetParam().found);
}

// Empty steps are skipped, so "", "/" and "//" all stay at the root. Prefixes in a path are
// ignored, even undeclared ones, but letter case counts. Party/ID finds nothing: the first Party
// has no ID, and Find does not go back to try the second.
INSTANTIATE_TEST_SUITE_P(Paths, FindPaths,
                         testing::Values(FindCase{"", "root"}, FindCase{"/", "root"}, FindCase{"//", "root"},
                                         FindCase{"Party/Name", "first"}, FindCase{"cac:Party/cbc:Name", "first"},
                                         FindCase{"/Party//Name/", "first"}, FindCase{"x:Party/y:Name", "first"},
                                         FindCase{"Party/ID", "-"}, FindCase{"Nothing/Name", "-"},
                                         FindCase{"Party/Name/More", "-"}, FindCase{"party/name", "-"}));

TEST(NodeOps, AllWalksMatchingChildrenInOrderAndStopsEarly) {
  auto r = mustParse("<a><l>1</l><x/><l>2</l><l>3</l></a>");
  std::vector<std::string> seen;
  for (Node* n : All(r.Root, "l")) {
    seen.emplace_back(Text(n));
    // Leaves the range before its end; the third l must not be visited.
    if (seen.size() == 2) break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(All(r.Root, "none").empty());
  EXPECT_FALSE(Child(r.Root, "l")->Parent()->Children().empty());
}

TEST(NodeOps, PathFromTheRoot) {
  auto r = mustParse(
      "<Invoice xmlns:cac='c'><cac:AccountingSupplierParty><cac:Party><cac:PartyName><Name/></cac:PartyName>"
      "</cac:Party></cac:AccountingSupplierParty></Invoice>");
  EXPECT_EQ(Path(r.Root), "/Invoice");
  // Path leaves out the prefixes, so its result without the root step can be passed back to Find.
  EXPECT_EQ(Path(Find(r.Root, "AccountingSupplierParty/Party/PartyName/Name")),
            "/Invoice/AccountingSupplierParty/Party/PartyName/Name");
}

TEST(NodeOps, MarkUsedMarksTheSubtree) {
  auto r = mustParse("<a><b><c>1</c><d>2</d></b><e>3</e></a>");
  // Marks b and everything below it, where Text would mark b alone; the sibling e and the parent
  // stay unmarked.
  MarkUsed(Child(r.Root, "b"));
  EXPECT_TRUE(Find(r.Root, "b/c")->Used());
  EXPECT_TRUE(Find(r.Root, "b/d")->Used());
  EXPECT_FALSE(Child(r.Root, "e")->Used());
  EXPECT_FALSE(r.Root->Used());
}

// Collects what Unused reports. The callback returns false to stop, and stopAfter 0 means no
// limit. A path is stored before the check, so stopAfter 1 still yields one.
std::vector<std::string> unusedPaths(Node* n, std::size_t stopAfter = 0) {
  std::vector<std::string> out;
  Unused(n, [&](Node* u) {
    out.push_back(Path(u));
    return stopAfter == 0 || out.size() < stopAfter;
  });
  return out;
}

TEST(NodeOps, UnusedYieldsUnreadLeavesWithTextNeverParents) {
  auto r = mustParse(
      "<a>parent text<b>1</b><c>  \u00A0 </c><d x='attr only'/><e><f>2</f><g>3</g></e>"
      "<h><i>4</i></h>tail</a>");
  EXPECT_EQ(Text(r.Root), "parent texttail");  // the parent alone is read
  // The root is marked, but the walk still goes below it. Not listed are c, whose text is blank,
  // and d, which has just an attribute.
  EXPECT_EQ(unusedPaths(r.Root), (std::vector<std::string>{"/a/b", "/a/e/f", "/a/e/g", "/a/h/i"}));
  Text(Find(r.Root, "e/f"));
  MarkUsed(Child(r.Root, "h"));
  EXPECT_EQ(unusedPaths(r.Root), (std::vector<std::string>{"/a/b", "/a/e/g"}));
  // The walk starts at e, but the paths still begin at the root of the document.
  EXPECT_EQ(unusedPaths(Child(r.Root, "e")), (std::vector<std::string>{"/a/e/g"}));
  EXPECT_EQ(unusedPaths(r.Root, 1), (std::vector<std::string>{"/a/b"}));
  MarkUsed(r.Root);
  EXPECT_TRUE(unusedPaths(r.Root).empty());
}

TEST(NodeOps, UnusedOnALeaf) {
  auto r = mustParse("<a> x </a>");
  // The starting node is itself reported if it is an unread leaf with text.
  EXPECT_EQ(unusedPaths(r.Root), (std::vector<std::string>{"/a"}));
  Text(r.Root);
  EXPECT_TRUE(unusedPaths(r.Root).empty());
}

}  // namespace
}  // namespace blv::xmlx
