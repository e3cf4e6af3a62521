// Small UBL documents for the reader's tests: a root of the given kind with the usual prefixes
// around a body.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "parse/cii_test_doc.h"  // findingsOf
#include "parse/parse.h"

namespace blv::parse::testing {

// The document with root (Invoice, CreditNote, Quotation, DespatchAdvice) in its own namespace;
// the body starts on line 4.
inline std::string ublXML(std::string_view body, std::string_view root = "Invoice") {
  const std::string r(root);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<" + r + " xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:" + r + "-2\"\n"
         " xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\""
         " xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n" +
         std::string(body) + "\n</" + r + ">\n";
}

// The document read from a root of that kind around body; a failed read fails the test.
inline model::Document readUBL(std::string_view body, std::string_view root = "Invoice") {
  auto doc = Bytes("rechnung.xml", ublXML(body, root));
  EXPECT_TRUE(doc.has_value()) << doc.error().Message();
  return doc ? std::move(*doc) : model::Document{};
}

// "path = value" of each extra, for comparing in one line.
inline std::vector<std::string> extrasOf(const model::Document& doc) {
  std::vector<std::string> out;
  for (const auto& x : doc.Extras) out.push_back(x.Path + " = " + x.Value);
  return out;
}

// "label = value (bt)" of each reference, "(bt)" left out when empty.
inline std::vector<std::string> refsOf(const std::vector<model::LabeledValue>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.Label + " = " + r.Value + (r.BT.empty() ? "" : " (" + r.BT + ")"));
  return out;
}

}  // namespace blv::parse::testing
