// Small UBL documents for the reader's tests: a root of the given kind with the usual prefixes
// around a body.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"
#include "model/model.h"
#include "parse/cii_test_doc.h"  // findingsOf
#include "parse/parse.h"

namespace blv::parse::testing {

using Strings = std::vector<std::string>;

// Base of the reader tests: messages in German.
class UBLTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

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

// The messages of doc's findings with the given rule.
inline Strings messagesOf(const model::Document& doc, std::string_view rule) {
  Strings out;
  for (const auto& f : findingsOf(doc, rule)) out.push_back(f.Message);
  return out;
}

// "path = value" of each extra, for comparing in one line.
inline Strings extrasOf(const model::Document& doc) {
  Strings out;
  for (const auto& x : doc.Extras) out.push_back(x.Path + " = " + x.Value);
  return out;
}

// "label = value (bt)" of each reference, "(bt)" left out when empty.
inline Strings refsOf(const std::vector<model::LabeledValue>& refs) {
  Strings out;
  for (const auto& r : refs) out.push_back(r.Label + " = " + r.Value + (r.BT.empty() ? "" : " (" + r.BT + ")"));
  return out;
}

}  // namespace blv::parse::testing
