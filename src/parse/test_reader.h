// A stand-in reader for the container and attachment tests: documents written in a small XML of
// their own, so that the tests can give any number, standard, line tree and attachment.
//   <Invoice><Number>R-1</Number><Standard>EN 16931</Standard>
//     <Line id="1" item="ART-1"><Line id="1.1"/></Line>
//     <Attachment id="a" filename="x.pdf" description="d" uri="u" data="..." empty="1" lines="1,2"/>
//   </Invoice>
// data sets the content, empty="1" content of zero bytes; without either there is none.
#pragma once

#include <string>

#include "parse/internal.h"

namespace blv::parse::testing {

inline void readLines(xmlx::Node* parent, std::vector<model::Line>& out) {
  for (xmlx::Node* n : xmlx::All(parent, "Line")) {
    model::Line l;
    l.ID = std::string(xmlx::AttrValue(n, "id"));
    l.SellerItemID = std::string(xmlx::AttrValue(n, "item"));
    readLines(n, l.Sub);
    out.push_back(std::move(l));
  }
}

inline void testReader(xmlx::Node* root, model::Document& doc) {
  doc.Number = std::string(xmlx::Text(xmlx::Child(root, "Number")));
  doc.Standard = std::string(xmlx::Text(xmlx::Child(root, "Standard")));
  readLines(root, doc.Lines);
  for (xmlx::Node* n : xmlx::All(root, "Attachment")) {
    model::Attachment a;
    a.ID = std::string(xmlx::AttrValue(n, "id"));
    a.Filename = std::string(xmlx::AttrValue(n, "filename"));
    a.Description = std::string(xmlx::AttrValue(n, "description"));
    a.URI = std::string(xmlx::AttrValue(n, "uri"));
    std::string_view data = xmlx::AttrValue(n, "data");
    if (!data.empty()) a.Data = std::string(data);
    if (xmlx::AttrValue(n, "empty") == "1") a.Data = "";
    std::string_view lines = xmlx::AttrValue(n, "lines");
    while (!lines.empty()) {
      std::size_t comma = lines.find(',');
      a.LineIDs.emplace_back(lines.substr(0, comma));
      lines = comma == std::string_view::npos ? std::string_view() : lines.substr(comma + 1);
    }
    doc.Attachments.push_back(std::move(a));
  }
}

inline const internal::Readers kTestReaders{testReader, testReader, testReader};

// A document of the stand-in reader with this number and the given inner XML.
inline std::string testInvoice(const std::string& number, const std::string& inner = "",
                               const std::string& standard = "EN 16931") {
  return "<Invoice><Number>" + number + "</Number><Standard>" + standard + "</Standard>" + inner + "</Invoice>";
}

}  // namespace blv::parse::testing
