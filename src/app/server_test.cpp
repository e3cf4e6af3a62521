/*
 * Checks the two pure helpers of the server by table, without a core or open documents: how a
 * request target becomes segments and how a file name becomes a content type.
 */
#include "app/server.h"

#include <map>

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace blv::app {
namespace {

using internal::Segments;

TEST(ServerSegmentsTest, SplitThenDecodeEachSegment) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view target;
    std::optional<V> want;
  };
  // V{} for "/" and nullopt for "" are different results: the first is the root folder, the second
  // no valid path. The bytes E4 F6 are not valid UTF-8 and must pass through unchanged, since
  // decoding does not check the encoding.
  const Case cases[] = {
      {"/", V{}},
      {"/doc/d1", V{"doc", "d1"}},
      {"/doc/d1?rev=2&t=17", V{"doc", "d1"}},
      {"/att/d1/A%31", V{"att", "d1", "A1"}},
      {"/att/d1/a%2Fb", V{"att", "d1", "a/b"}},
      {"/doc/", V{"doc", ""}},
      {"/%2e%2e/x", V{"..", "x"}},
      {"/att/d1/%E4%F6", V{"att", "d1", "\xE4\xF6"}},
      {"/att/d1/%", std::nullopt},
      {"/att/d1/%4", std::nullopt},
      {"/doc/%zz", std::nullopt},
      {"doc/d1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Segments(c.target), c.want) << c.target;
}

TEST(ServerContentTypeTest, ByExtensionTextAsUTF8) {
  struct Case { std::string_view name, type; };
  // "app.CSS" checks that case is ignored; "README" and "x.exe" reach the same fallback, one
  // without an extension and one with an unknown one.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"css/app.CSS", "text/css; charset=utf-8"},
      {"js/app.js", "text/javascript; charset=utf-8"},
      {"icon.svg", "image/svg+xml"},
      {"logo.png", "image/png"},
      {"i18n/en.json", "application/json"},
      {"fonts/a.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {"x.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::ContentType(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace blv::app
