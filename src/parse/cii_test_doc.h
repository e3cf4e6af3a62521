// Small CII documents for the reader's tests: a root with the usual prefixes around a body.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/model.h"
#include "parse/parse.h"

namespace blv::parse::testing {

inline std::string ciiXML(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\"\n"
         " xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\"\n"
         " xmlns:udt=\"urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100\">\n" +
         std::string(body) + "\n</rsm:CrossIndustryInvoice>\n";
}

// The document read from a CII root around body; a failed read fails the test.
inline model::Document readCII(std::string_view body) {
  auto doc = Bytes("rechnung.xml", ciiXML(body));
  EXPECT_TRUE(doc.has_value()) << doc.error().Message();
  return doc ? std::move(*doc) : model::Document{};
}

// body inside SupplyChainTradeTransaction.
inline std::string transaction(std::string_view inner) {
  return "<rsm:SupplyChainTradeTransaction>" + std::string(inner) + "</rsm:SupplyChainTradeTransaction>";
}

// body inside the header settlement of the trade transaction.
inline std::string settlement(std::string_view inner) {
  return transaction("<ram:ApplicableHeaderTradeSettlement>" + std::string(inner) +
                     "</ram:ApplicableHeaderTradeSettlement>");
}

// body inside the header agreement of the trade transaction.
inline std::string agreement(std::string_view inner) {
  return transaction("<ram:ApplicableHeaderTradeAgreement>" + std::string(inner) +
                     "</ram:ApplicableHeaderTradeAgreement>");
}

// The findings of doc with the given rule.
inline std::vector<model::Finding> findingsOf(const model::Document& doc, std::string_view rule) {
  std::vector<model::Finding> out;
  for (const auto& f : doc.Findings) {
    if (f.Rule == rule) out.push_back(f);
  }
  return out;
}

}  // namespace blv::parse::testing
