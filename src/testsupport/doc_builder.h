// Documents built in code for tests, without XML and without the readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "render/options.h"

namespace blv::testsupport {

// The fixed moment of rendering tests: 10 March 2025, 09:30 at UTC+1.
render::ZonedTime FixedNow();

// A decimal from a constant text; the empty text gives the unset value.
model::Dec Num(std::string_view text);
// A date from "YYYY-MM-DD"; the empty text gives the unset date, any other text an unset date
// that keeps the text as read.
model::Date Day(std::string_view text);

// A party with a name and a postal address.
model::Party Company(std::string name, std::string street, std::string zip, std::string city,
                     std::string country = "DE");

// A priced line: the net amount is quantity times price rounded to two decimals.
model::Line Item(std::string id, std::string name, std::string_view qty, std::string unit, std::string_view price,
                 std::string_view vatPercent, std::string category = "S");

// A document-level allowance (charge false) or charge in a VAT group.
model::AllowanceCharge Allowance(bool charge, std::string_view amount, std::string reason,
                                 std::string_view vatPercent = "19", std::string category = "S");

// Builds a Document step by step; the document itself stays open for every field without a step.
class DocBuilder {
 public:
  explicit DocBuilder(model::Kind kind = model::Kind::Invoice);

  DocBuilder& Number(std::string number);
  DocBuilder& TypeCode(std::string code);
  DocBuilder& Issued(std::string_view day);
  DocBuilder& Due(std::string_view day);
  DocBuilder& Currency(std::string code);
  DocBuilder& Seller(model::Party p);
  DocBuilder& Buyer(model::Party p);
  DocBuilder& Line(model::Line l);
  DocBuilder& DocAllowance(model::AllowanceCharge a);
  // Appends the attachment under the next key ("A1", "A2", ...).
  DocBuilder& Attachment(model::Attachment a);
  DocBuilder& Finding(model::Severity s, std::string rule, std::string message);
  DocBuilder& Extra(std::string path, std::string value);
  DocBuilder& FileName(std::string name, std::string standard = "XRechnung (CII)");
  // Fills Taxes and Totals from the top-level lines and the document allowances: one VAT group
  // per category and rate in order of appearance, tax per group rounded half away from zero;
  // the allowance and charge totals only when there are any; payable = inclusive - prepaid.
  DocBuilder& Totalled(std::string_view prepaid = "");

  model::Document& Doc() { return doc_; }
  model::Document Build() const { return doc_; }

 private:
  model::Document doc_;
};

}  // namespace blv::testsupport
