/*
 * Short constant texts become decimals, dates, parties, lines and allowances through the free
 * functions, and the chained builder steps move these into one document that the builder owns.
 * Totalled then derives the tax groups and totals from the lines and allowances added so far. It
 * therefore belongs after the last Line and DocAllowance step: one added later is in the document
 * but not in its sums.
 */
#include "testsupport/doc_builder.h"

#include <chrono>

namespace blv::testsupport {

namespace {

// Tax of a group: taxable times rate / 100, two decimals, half away from zero.
model::Dec GroupTax(const model::Dec& taxable, const model::Dec& percent) {
  // Multiplying first leaves a single rounding at the end: 33.35 at 19 gives 633.65, then 6.3365,
  // then 6.34.
  return taxable.Mul(percent).DivRound(model::MustDec("100"), 2);
}

}  // namespace

render::ZonedTime FixedNow() {
  using namespace std::chrono;
  // The time point is in UTC and 3600 is the zone offset in seconds, so 08:30 here reads as 09:30
  // local time.
  return render::ZonedTime{sys_days(year(2025) / March / 10) + hours(8) + minutes(30), 3600};
}

// An omitted amount stays distinct from zero: "" gives an unset value, "0" a set one.
model::Dec Num(std::string_view text) { return text.empty() ? model::Dec() : model::MustDec(text); }

model::Date Day(std::string_view text) { return model::ParseDate(text).first; }

model::Party Company(std::string name, std::string street, std::string zip, std::string city, std::string country) {
  model::Party p;
  p.Name = std::move(name);
  // Without a street the list of address lines stays empty instead of holding one blank line.
  if (!street.empty()) p.Address.Lines.push_back(std::move(street));
  p.Address.Zip = std::move(zip);
  p.Address.City = std::move(city);
  p.Address.Country = std::move(country);
  return p;
}

model::Line Item(std::string id, std::string name, std::string_view qty, std::string unit, std::string_view price,
                 std::string_view vatPercent, std::string category) {
  model::Line l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.Quantity = Num(qty);
  l.Unit = std::move(unit);
  l.Price = Num(price);
  // Needs Quantity and Price set above. For example, 3 times 1.333 is 3.999, stored as 4.00.
  l.NetAmount = l.Quantity.Mul(l.Price).Round(2);
  l.TaxCategory = std::move(category);
  l.TaxPercent = Num(vatPercent);
  return l;
}

model::AllowanceCharge Allowance(bool charge, std::string_view amount, std::string reason, std::string_view vatPercent,
                                 std::string category) {
  model::AllowanceCharge a;
  // The flag carries the direction and the amount keeps the sign it was given; Totalled subtracts
  // when the flag is false.
  a.Charge = charge;
  a.Amount = Num(amount);
  a.Reason = std::move(reason);
  a.TaxCategory = std::move(category);
  a.TaxPercent = Num(vatPercent);
  return a;
}

DocBuilder::DocBuilder(model::Kind kind) {
  doc_.Kind = kind;
  doc_.Currency = "EUR";
}

DocBuilder& DocBuilder::Number(std::string number) {
  doc_.Number = std::move(number);
  return *this;
}

DocBuilder& DocBuilder::TypeCode(std::string code) {
  doc_.TypeCode = std::move(code);
  return *this;
}

DocBuilder& DocBuilder::Issued(std::string_view day) {
  doc_.IssueDate = Day(day);
  return *this;
}

DocBuilder& DocBuilder::Due(std::string_view day) {
  doc_.DueDate = Day(day);
  return *this;
}

DocBuilder& DocBuilder::Currency(std::string code) {
  doc_.Currency = std::move(code);
  return *this;
}

DocBuilder& DocBuilder::Seller(model::Party p) {
  doc_.Seller = std::move(p);
  return *this;
}

DocBuilder& DocBuilder::Buyer(model::Party p) {
  doc_.Buyer = std::move(p);
  return *this;
}

DocBuilder& DocBuilder::Line(model::Line l) {
  doc_.Lines.push_back(std::move(l));
  return *this;
}

DocBuilder& DocBuilder::DocAllowance(model::AllowanceCharge a) {
  doc_.DocAllowances.push_back(std::move(a));
  return *this;
}

DocBuilder& DocBuilder::Attachment(model::Attachment a) {
  // The key counts the attachments already present, so it must be made before the push: after two,
  // the next is "A3". A key set by the caller is overwritten.
  a.Key = "A" + std::to_string(doc_.Attachments.size() + 1);
  doc_.Attachments.push_back(std::move(a));
  return *this;
}

DocBuilder& DocBuilder::Finding(model::Severity s, std::string rule, std::string message) {
  doc_.Add(model::Finding{s, std::move(rule), std::move(message), "", 0});
  return *this;
}

DocBuilder& DocBuilder::Extra(std::string path, std::string value) {
  doc_.Extras.push_back(model::Extra{std::move(path), std::move(value), 0});
  return *this;
}

DocBuilder& DocBuilder::FileName(std::string name, std::string standard) {
  doc_.FileName = std::move(name);
  // Set on every call, so leaving out the second argument replaces an earlier standard with the
  // default.
  doc_.Standard = std::move(standard);
  return *this;
}

DocBuilder& DocBuilder::Totalled(std::string_view prepaid) {
  struct Group {
    std::string category;
    model::Dec percent;
    // Starts as a set zero, since a default Dec is unset.
    model::Dec taxable = model::MustDec("0");
  };
  std::vector<Group> groups;
  // Finds the group of a category and rate or appends it. The reference points into the vector and
  // may dangle after the next append, so callers finish with it before asking for another group.
  auto group = [&](const std::string& category, const model::Dec& percent) -> Group& {
    for (auto& g : groups) {
      if (g.category == category && g.percent.Cmp(percent) == 0) return g;
    }
    groups.push_back({category, percent});
    return groups.back();
  };

  model::Totals& t = doc_.Totals;
  // Clearing first makes a repeated call recompute instead of adding up twice. It also drops a
  // Rounding set earlier.
  t = model::Totals{};
  t.LineTotal = model::MustDec("0");
  for (const auto& l : doc_.Lines) {
    t.LineTotal = t.LineTotal.Add(l.NetAmount);
    Group& g = group(l.TaxCategory, l.TaxPercent);
    g.taxable = g.taxable.Add(l.NetAmount);
  }
  for (const auto& a : doc_.DocAllowances) {
    model::Dec& total = a.Charge ? t.ChargeTotal : t.AllowanceTotal;
    total = total.Add(a.Amount);
    Group& g = group(a.TaxCategory, a.TaxPercent);
    // A line of 100.00 with an allowance of 10.00 in the same group leaves 90.00 taxable, and at
    // 19 percent a tax of 17.10.
    g.taxable = a.Charge ? g.taxable.Add(a.Amount) : g.taxable.Sub(a.Amount);
  }
  t.TaxExclusive = t.LineTotal.Sub(t.AllowanceTotal).Add(t.ChargeTotal);
  t.TaxTotal = model::MustDec("0");
  doc_.Taxes.clear();
  for (const auto& g : groups) {
    model::TaxBreakdown b;
    b.Category = g.category;
    b.Percent = g.percent;
    b.Taxable = g.taxable;
    b.Tax = GroupTax(g.taxable, g.percent);
    // Adds the rounded group taxes, so the total matches the breakdown: 0.03 at 19 and 0.10 at 7
    // give 0.01 each and 0.02 together, while rounding only the sum 0.0127 would give 0.01.
    t.TaxTotal = t.TaxTotal.Add(b.Tax);
    doc_.Taxes.push_back(std::move(b));
  }
  t.TaxInclusive = t.TaxExclusive.Add(t.TaxTotal);
  t.Prepaid = Num(prepaid);
  t.Payable = t.TaxInclusive.Sub(t.Prepaid);
  return *this;
}

}  // namespace blv::testsupport
