// Small openTRANS documents for the reader's tests: a root of the openTRANS 2.1 namespace with the
// BMEcat prefix "bme" around a body.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "parse/parse.h"

namespace blv::parse::testing {

inline constexpr std::string_view kOpenTRANS21 = "http://www.opentrans.org/XMLSchema/2.1";

// An openTRANS document with the given root element around body.
inline std::string otXML(std::string_view body, std::string_view root = "INVOICE") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(root) + " xmlns=\"" +
         std::string(kOpenTRANS21) + "\" xmlns:bme=\"http://www.bmecat.org/bmecat/2005\" version=\"2.1\">\n" +
         std::string(body) + "\n</" + std::string(root) + ">\n";
}

// The document read from an openTRANS root around body; a failed read fails the test.
inline model::Document readOT(std::string_view body, std::string_view root = "INVOICE") {
  auto doc = Bytes("beleg.xml", otXML(body, root));
  EXPECT_TRUE(doc.has_value()) << doc.error().Message();
  return doc ? std::move(*doc) : model::Document{};
}

// inner inside the header and info element of an invoice (or of the given root).
inline std::string otInfo(std::string_view inner, std::string_view root = "INVOICE") {
  const std::string r(root);
  return "<" + r + "_HEADER><" + r + "_INFO>" + std::string(inner) + "</" + r + "_INFO></" + r + "_HEADER>";
}

// inner inside PAYMENT of the info element.
inline std::string otPaymentOf(std::string_view inner) {
  return otInfo("<PAYMENT>" + std::string(inner) + "</PAYMENT>");
}

// One PARTY with the given role and inner content.
inline std::string otPartyXML(std::string_view role, std::string_view inner) {
  return "<PARTY><PARTY_ROLE>" + std::string(role) + "</PARTY_ROLE>" + std::string(inner) + "</PARTY>";
}

// A PARTY's address holding only a name.
inline std::string otNamed(std::string_view name) {
  return "<ADDRESS><bme:NAME>" + std::string(name) + "</bme:NAME></ADDRESS>";
}

// The item list of an invoice (or of the given root) holding one item per inner text.
inline std::string otItems(const std::vector<std::string>& items, std::string_view root = "INVOICE") {
  const std::string r(root);
  std::string out = "<" + r + "_ITEM_LIST>";
  for (const auto& i : items) out += "<" + r + "_ITEM>" + i + "</" + r + "_ITEM>";
  return out + "</" + r + "_ITEM_LIST>";
}

// The summary of an invoice (or of the given root).
inline std::string otSummary(std::string_view inner, std::string_view root = "INVOICE") {
  const std::string r(root);
  return "<" + r + "_SUMMARY>" + std::string(inner) + "</" + r + "_SUMMARY>";
}

// The findings of doc with the given rule.
inline std::vector<model::Finding> otFindings(const model::Document& doc, std::string_view rule) {
  std::vector<model::Finding> out;
  for (const auto& f : doc.Findings) {
    if (f.Rule == rule) out.push_back(f);
  }
  return out;
}

// The extras of doc as "path=value".
inline std::vector<std::string> otExtras(const model::Document& doc) {
  std::vector<std::string> out;
  for (const auto& x : doc.Extras) out.push_back(x.Path + "=" + x.Value);
  return out;
}

// The references as "label=value".
inline std::vector<std::string> otRefs(const std::vector<model::LabeledValue>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.Label + "=" + r.Value);
  return out;
}

}  // namespace blv::parse::testing
