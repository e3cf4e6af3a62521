/*
 * Checks the output tree, its text layout and the value formatters against literal expected
 * strings. The tree cases build small elements with the same helpers the writers use, then look at
 * which nodes survive and what render makes of them. The value cases run input and expected pairs
 * through one formatter each and print the failing input. A change in spacing, escaping or
 * rounding therefore shows up here as a changed literal.
 */
#include "xrgen/xml.h"

#include <gtest/gtest.h>

namespace blv::xrgen {
namespace {

TEST(OutputTree, EmptyElementsAreDroppedAttributesAloneKeepNothing) {
  EXPECT_TRUE(empty(nullptr));
  EXPECT_EQ(tx("a", "  \t"), nullptr);
  EXPECT_EQ(txRaw("a", " \n "), nullptr);
  EXPECT_EQ(tx("a", " x ")->text, "x");
  EXPECT_EQ(txRaw("a", " x\n")->text, " x\n");
  // The child b is absent because its text is empty, so a has an attribute but no content and
  // still counts as empty.
  EXPECT_TRUE(empty(attr(el("a", tx("b", "")), "k", "v").get()));
  EXPECT_FALSE(empty(kept(el("a")).get()));
  EXPECT_EQ(attr(nullptr, "k", "v"), nullptr);
}

TEST(OutputTree, RenderIndentsKeepsLineFeedsInTextAndClosesKeptEmptyNodes) {
  // Element b goes because its only child is absent; d has the same shape but survives through its
  // keep flag and closes as a single tag.
  NodeP root = el("r", tx("a", "x"), el("b", tx("c", "")), kept(el("d", tx("e", ""))),
                  attr(txRaw("f", "eins\nzwei\n"), "k", "1\n2"), el("g", el("h", tx("i", "tief"))));
  root->attrs = {"xmlns:x", "u&v"};
  EXPECT_EQ(render(*root),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<r xmlns:x=\"u&amp;v\">\n"
            "  <a>x</a>\n"
            "  <d/>\n"
            "  <f k=\"1&#xA;2\">eins\nzwei\n</f>\n"
            "  <g>\n"
            "    <h>\n"
            "      <i>tief</i>\n"
            "    </h>\n"
            "  </g>\n"
            "</r>\n");
}

TEST(OutputTree, EscapingOfTextAndAttributes) {
  // The two expected columns differ in the line feed alone, which stays as it is in text and
  // becomes a reference in an attribute.
  struct Case {
    const char* in;
    const char* text;
    const char* attr;
  };
  // 0x01 and 0x0B lie outside the XML range and turn into U+FFFD, while 0x7F lies inside it and
  // stays. The overlong pair C0 AF gives two replacements, the encoded surrogate ED A0 80 three.
  const Case cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&#34;e&#39;f", "a&amp;b&lt;c&gt;d&#34;e&#39;f"},
      {"t\tr\rn\n", "t&#x9;r&#xD;n\n", "t&#x9;r&#xD;n&#xA;"},
      {"x\x01y\x0Bz\x7F", "x\xEF\xBF\xBDy\xEF\xBF\xBDz\x7F", "x\xEF\xBF\xBDy\xEF\xBF\xBDz\x7F"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Each byte that is not valid UTF-8 on its own: a cut sequence gives one U+FFFD per byte.
      {"a\xE2\x82z", "a\xEF\xBF\xBD\xEF\xBF\xBDz", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ä中😀", "ä中😀", "ä中😀"},
  };
  for (const Case& c : cases) {
    std::string t, a;
    escapeText(t, c.in);
    escapeAttr(a, c.in);
    EXPECT_EQ(t, c.text) << c.in;
    EXPECT_EQ(a, c.attr) << c.in;
  }
}

TEST(NumberForms, QuantitiesPricesRatesDatesAndIdentifiers) {
  // Comma and point both read as the decimal separator, so "1.000" is one and not a thousand.
  const std::pair<const char*, const char*> qty[] = {
      {"1", "1"}, {"1,50", "1.5"}, {"-2,000", "-2"}, {"2,500", "2.5"}, {"1.000", "1"}, {"x", ""}, {"", ""}};
  for (const auto& [in, want] : qty) EXPECT_EQ(qtyStr(in), want) << in;
  // "0,1250" loses its zero and keeps three decimals, whereas "12,5" is padded to two.
  const std::pair<const char*, const char*> price[] = {{"0,125", "0.125"}, {"12,5", "12.50"}, {"19,9", "19.90"},
                                                       {"10", "10.00"},    {"0,1250", "0.125"}, {"7,777", "7.777"},
                                                       {"x", ""}};
  for (const auto& [in, want] : price) EXPECT_EQ(priceStr(in), want) << in;
  // 7.125 is an exact tie and goes up to 7.13.
  const std::pair<const char*, const char*> rate[] = {{"19", "19.00"}, {"7", "7.00"}, {"0", "0.00"}, {"5.5", "5.50"},
                                                      {"7.125", "7.13"}};
  for (const auto& [in, want] : rate) EXPECT_EQ(rateStr(model::MustDec(in)), want) << in;
  EXPECT_EQ(compact(" 2026-03-02 "), "20260302");
  EXPECT_EQ(clean(" de 123 456 789\t"), "DE123456789");
  EXPECT_EQ(firstNonEmpty({" ", "\tRE-1 "}), "RE-1");
  EXPECT_EQ(firstNonEmpty({"", ""}), "");
}

}  // namespace
}  // namespace blv::xrgen
