#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "parse/cii.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Node;

namespace {

bool equalsTrueIgnoringCase(std::string_view s) {
  static constexpr std::string_view kTrue = "true";
  if (s.size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

void readLineDocument(mapper& m, Node* g, model::Line& line, std::string& parent) {
  line.ID = m.str(g, "LineID");
  parent = m.str(g, "ParentLineID");
  m.str(g, "LineStatusReasonCode");
  for (Node* note : All(g, "IncludedNote")) {
    m.str(note, "SubjectCode");
    // Taken unchanged: a subject code written between two "#" stays in the note.
    std::string text = m.str(note, "Content");
    if (!text.empty()) line.Notes.push_back(std::move(text));
  }
}

void readProduct(mapper& m, Node* g, model::Line& line) {
  line.StandardItemID = m.str(g, "GlobalID");
  line.SellerItemID = m.str(g, "SellerAssignedID");
  line.BuyerItemID = m.str(g, "BuyerAssignedID");
  line.Name = m.str(g, "Name");
  line.Description = m.str(g, "Description");
  for (Node* c : All(g, "ApplicableProductCharacteristic")) {
    std::string label = m.str(c, "Description");
    std::string value = m.str(c, "Value");
    if (!value.empty()) line.Attributes.push_back({std::move(label), std::move(value), "BG-32"});
  }
  for (Node* c : All(g, "DesignatedProductClassification")) {
    Node* code = Child(c, "ClassCode");
    std::string v = m.str(code, "");
    if (!v.empty()) line.Classifications.push_back(joinNonEmpty(" ", {xmlx::AttrValue(code, "listID"), v}));
    m.str(c, "ClassName");
  }
  line.OriginCountry = m.str(g, "OriginTradeCountry/ID");
}

void readLineAgreement(mapper& m, Node* g, model::Line& line) {
  line.OrderLineRef = m.str(g, "BuyerOrderReferencedDocument/LineID");
  if (Node* gross = Child(g, "GrossPriceProductTradePrice")) {
    line.GrossPrice = m.dec(gross, "ChargeAmount", "BT-148");
    // Read so that they count as read and bad numbers are reported; they reach no field.
    m.dec(gross, "BasisQuantity", "BT-149");
    for (Node* ac : All(gross, "AppliedTradeAllowanceCharge")) {
      m.str(ac, "ChargeIndicator/Indicator");
      m.dec(ac, "ActualAmount", "BT-147");
    }
  }
  if (Node* net = Child(g, "NetPriceProductTradePrice")) {
    line.Price = m.dec(net, "ChargeAmount", "BT-146");
    line.PriceBaseQty = m.dec(net, "BasisQuantity", "BT-149");
  }
}

void readLineDelivery(mapper& m, Node* g, model::Line& line) {
  Node* billed = Child(g, "BilledQuantity");
  line.Quantity = m.dec(billed, "", "BT-129");
  line.Unit = std::string(xmlx::AttrValue(billed, "unitCode"));
}

void readLineSettlement(mapper& m, Node* g, model::Line& line) {
  if (Node* tax = Child(g, "ApplicableTradeTax")) {
    m.str(tax, "TypeCode");
    line.TaxCategory = m.str(tax, "CategoryCode");
    line.TaxPercent = m.dec(tax, "RateApplicablePercent", "BT-152");
    std::string code = m.str(tax, "ExemptionReasonCode");
    std::string reason = m.str(tax, "ExemptionReason");
    addRef(line.References, MsgKey("Steuerbefreiung"), joinNonEmpty(" ", {code, reason}), "");
  }
  if (Node* period = Child(g, "BillingSpecifiedPeriod")) {
    line.Period.Start = m.date(period, "StartDateTime/DateTimeString", "BT-134");
    line.Period.End = m.date(period, "EndDateTime/DateTimeString", "BT-135");
  }
  line.Allowances = ciiAllowances(m, g);
  line.NetAmount = m.dec(g, "SpecifiedTradeSettlementLineMonetarySummation/LineTotalAmount", "BT-131");
  for (Node* ref : All(g, "AdditionalReferencedDocument")) {
    std::string id = m.str(ref, "IssuerAssignedID");
    if (line.ObjectID.empty()) line.ObjectID = std::move(id);
    m.str(ref, "TypeCode");
    m.str(ref, "ReferenceTypeCode");
  }
  line.AccountingRef = m.str(g, "ReceivableSpecifiedTradeAccountingAccount/ID");
}

struct Item {
  model::Line line;
  std::string parent;
};

// Builds the line tree from the items in document order. Lines whose parent chain never reaches
// a top-level line, and lines below depth kMaxLineDepth, are dropped. Where many lines share an
// id, a child is built below each of them; the lines built are capped at twice the lines read so
// that such documents stay bounded in time and memory.
class TreeBuilder {
 public:
  TreeBuilder(mapper& m, std::vector<Item>& items) : m_(m), items_(items) {}

  std::vector<model::Line> Build() {
    std::unordered_set<std::string_view> ids;
    ids.reserve(items_.size());
    for (const Item& it : items_) ids.insert(it.line.ID);

    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const Item& it = items_[i];
      if (!it.parent.empty() && ids.contains(it.parent) && it.parent != it.line.ID) {
        children_[it.parent].push_back(i);
        continue;
      }
      top.push_back(i);
      if (!it.parent.empty()) {
        m_.find(model::Severity::Warning, "BLV-LINE",
                i18n::T("Position %s verweist auf eine nicht vorhandene übergeordnete Position %s.",
                        {it.line.ID, it.parent}),
                nullptr);
      }
    }

    // Every top-level line is kept; the rest of the budget goes to sub-lines.
    budget_ = 2 * items_.size() - top.size();
    std::vector<model::Line> lines;
    lines.reserve(top.size());
    for (std::size_t i : top) lines.push_back(build(i, 0));
    if (capped_) {
      m_.find(model::Severity::Warning, "BLV-LINE-LIMIT",
              i18n::T("Zu viele Unterpositionen unter mehrfach vergebenen Positionsnummern; nach %d Positionen "
                      "werden keine weiteren Unterpositionen aufgenommen.",
                      {2 * items_.size()}),
              nullptr);
    }
    return lines;
  }

 private:
  model::Line build(std::size_t i, int depth) {
    model::Line line = items_[i].line;
    if (depth >= kMaxLineDepth || line.ID.empty()) return line;
    auto kids = children_.find(line.ID);
    if (kids == children_.end()) return line;
    line.Sub.reserve(kids->second.size());
    for (std::size_t k : kids->second) {
      if (budget_ == 0) {
        capped_ = true;
        break;
      }
      --budget_;
      line.Sub.push_back(build(k, depth + 1));
    }
    return line;
  }

  mapper& m_;
  std::vector<Item>& items_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> children_;
  std::size_t budget_ = 0;
  bool capped_ = false;
};

// Appends the id of every line, parents before their sub-lines, to each attachment whose ID equals
// the line's object identifier.
void linkAttachments(model::Document& doc) {
  if (doc.Attachments.empty()) return;
  std::unordered_map<std::string_view, std::vector<std::size_t>> byID;
  for (std::size_t i = 0; i < doc.Attachments.size(); ++i) byID[doc.Attachments[i].ID].push_back(i);
  for (const model::Line* line : std::as_const(doc).AllLines()) {
    if (line->ObjectID.empty()) continue;
    auto hit = byID.find(line->ObjectID);
    if (hit == byID.end()) continue;
    for (std::size_t i : hit->second) doc.Attachments[i].LineIDs.push_back(line->ID);
  }
}

}  // namespace

std::vector<model::AllowanceCharge> ciiAllowances(mapper& m, Node* el) {
  std::vector<model::AllowanceCharge> out;
  for (Node* ac : All(el, "SpecifiedTradeAllowanceCharge")) {
    model::AllowanceCharge a;
    a.Charge = equalsTrueIgnoringCase(m.str(ac, "ChargeIndicator/Indicator"));
    a.Percent = m.dec(ac, "CalculationPercent", "BT-94");
    a.BaseAmount = m.dec(ac, "BasisAmount", "BT-93");
    a.Amount = m.dec(ac, "ActualAmount", "BT-92");
    a.ReasonCode = m.str(ac, "ReasonCode");
    a.Reason = m.str(ac, "Reason");
    if (Node* tax = Child(ac, "CategoryTradeTax")) {
      m.str(tax, "TypeCode");
      a.TaxCategory = m.str(tax, "CategoryCode");
      a.TaxPercent = m.dec(tax, "RateApplicablePercent", "BT-96");
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::pair<model::Line, std::string> ciiLine(mapper& m, Node* item) {
  model::Line line;
  std::string parent;
  readLineDocument(m, Child(item, "AssociatedDocumentLineDocument"), line, parent);
  readProduct(m, Child(item, "SpecifiedTradeProduct"), line);
  readLineAgreement(m, Child(item, "SpecifiedLineTradeAgreement"), line);
  readLineDelivery(m, Child(item, "SpecifiedLineTradeDelivery"), line);
  readLineSettlement(m, Child(item, "SpecifiedLineTradeSettlement"), line);
  return {std::move(line), std::move(parent)};
}

void ciiLines(mapper& m, Node* transaction, model::Document& doc) {
  std::vector<Item> items;
  for (Node* li : All(transaction, "IncludedSupplyChainTradeLineItem")) {
    auto [line, parent] = ciiLine(m, li);
    items.push_back({std::move(line), std::move(parent)});
  }
  doc.Lines = TreeBuilder(m, items).Build();
  linkAttachments(doc);
}

}  // namespace blv::parse::internal
