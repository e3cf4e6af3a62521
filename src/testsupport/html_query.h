// A page of HTML parsed by libxml2's HTML parser and queried with XPath, for tests that read
// generated pages back. Header-only: include it in a test that links libxml2 and GoogleTest.
#pragma once

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <vector>

namespace blv::testsupport {

class HTMLQuery {
 public:
  explicit HTMLQuery(const std::string& html)
      : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), "page.html", "UTF-8",
                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
             xmlFreeDoc) {}

  bool ok() const { return doc_ != nullptr; }

  // The string value of every node the expression selects (text content of elements, value of
  // attributes), in document order.
  std::vector<std::string> all(const std::string& xpath) const {
    std::vector<std::string> out;
    if (!doc_) return out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_.get()),
                                                                         xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> res(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()), xmlXPathFreeObject);
    EXPECT_TRUE(res) << "bad XPath " << xpath;
    if (!res || res->type != XPATH_NODESET || res->nodesetval == nullptr) return out;
    for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
      xmlChar* s = xmlNodeGetContent(res->nodesetval->nodeTab[i]);
      out.emplace_back(s ? reinterpret_cast<const char*>(s) : "");
      xmlFree(s);
    }
    return out;
  }

  // The one value the expression selects; empty when it selects none.
  std::string one(const std::string& xpath) const {
    std::vector<std::string> v = all(xpath);
    EXPECT_LE(v.size(), 1u) << xpath;
    return v.empty() ? std::string() : v[0];
  }

  std::size_t count(const std::string& xpath) const { return all(xpath).size(); }

 private:
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

}  // namespace blv::testsupport
