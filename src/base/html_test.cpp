#include "base/html.h"

#include <gtest/gtest.h>

namespace blv {
namespace {

TEST(EscapeHTMLTest, HostileTextCannotLeaveTextOrQuotedAttribute) {
  struct Case { std::string_view in, out; };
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

TEST(EscapeHTMLTest, OutputHoldsNoMarkupCharacters) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string out = EscapeHTML(all);
  EXPECT_EQ(out.find_first_of("<>\"'"), std::string::npos);
  for (std::size_t at = out.find('&'); at != std::string::npos; at = out.find('&', at + 1)) {
    std::string_view rest = std::string_view(out).substr(at);
    EXPECT_TRUE(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                rest.starts_with("&quot;") || rest.starts_with("&#39;"))
        << rest.substr(0, 8);
  }
}

}  // namespace
}  // namespace blv
