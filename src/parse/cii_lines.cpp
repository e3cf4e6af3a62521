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
    if (!v.empty()) line.Classifications.push_back(joinNonEmpty(" ", {m.attr(code, "listID"), v}));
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
  line.Unit = m.attr(billed, "unitCode");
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

// Arranges the lines read in document order into the tree their parent ids describe. Lines whose
// parent chain never reaches a top-level line, and lines below depth kMaxLineDepth, are dropped.
// Where many lines share an id, a child is built below each of them; the lines built are capped
// at twice the lines read so that such documents stay bounded in time and memory.
class TreeBuilder {
 public:
  TreeBuilder(mapper& m, std::vector<model::Line>& lines, const std::vector<std::string>& parents)
      : m_(m), lines_(lines), parents_(parents), uses_(lines.size(), 0) {}

  // Turns the lines into the top-level lines, in place.
  void Build() {
    std::unordered_set<std::string_view> ids;
    ids.reserve(lines_.size());
    for (const model::Line& l : lines_) ids.insert(l.ID);

    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const std::string& parent = parents_[i];
      if (!parent.empty() && ids.contains(parent) && parent != lines_[i].ID) {
        children_[parent].push_back(i);
        continue;
      }
      top.push_back(i);
      if (!parent.empty()) {
        m_.find(model::Severity::Warning, "BLV-LINE",
                i18n::T("Position %s verweist auf eine nicht vorhandene übergeordnete Position %s.",
                        {lines_[i].ID, parent}),
                nullptr);
      }
    }
    if (top.size() == lines_.size()) return;  // no sub-lines: the lines stay as read

    // The shape first, as line positions; every top-level line is kept and the rest of the budget
    // goes to sub-lines.
    budget_ = 2 * lines_.size() - top.size();
    nodes_.reserve(2 * lines_.size());
    std::vector<std::size_t> roots;
    roots.reserve(top.size());
    for (std::size_t i : top) roots.push_back(plan(i, 0));
    if (capped_) {
      m_.find(model::Severity::Warning, "BLV-LINE-LIMIT",
              i18n::T("Zu viele Unterpositionen unter mehrfach vergebenen Positionsnummern; nach %d Positionen "
                      "werden keine weiteren Unterpositionen aufgenommen.",
                      {2 * lines_.size()}),
              nullptr);
    }

    // A top-level line is no line's child, so it is used once and gets its sub-lines in place.
    for (std::size_t n : roots) fillSub(n, lines_[nodes_[n].line]);
    // Then the top-level lines move to the front in their order; the rest were moved or dropped.
    for (std::size_t k = 0; k < top.size(); ++k) {
      if (top[k] != k) lines_[k] = std::move(lines_[top[k]]);
    }
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(top.size()), lines_.end());
  }

 private:
  // One line of the tree: the line it shows and its sub-lines as node positions.
  struct Node {
    std::size_t line;
    std::vector<std::size_t> sub;
  };

  std::size_t plan(std::size_t i, int depth) {
    std::size_t n = nodes_.size();
    nodes_.push_back({i, {}});
    ++uses_[i];
    const std::string& id = lines_[i].ID;
    if (depth >= kMaxLineDepth || id.empty()) return n;
    auto kids = children_.find(id);
    if (kids == children_.end()) return n;
    for (std::size_t k : kids->second) {
      if (budget_ == 0) {
        capped_ = true;
        break;
      }
      --budget_;
      std::size_t sub = plan(k, depth + 1);
      nodes_[n].sub.push_back(sub);
    }
    return n;
  }

  // Appends the sub-lines of node n to line.Sub; a line read once is moved there, one that shows
  // in several places is copied for all but its last place.
  void fillSub(std::size_t n, model::Line& line) {
    line.Sub.reserve(nodes_[n].sub.size());
    for (std::size_t k : nodes_[n].sub) {
      std::size_t i = nodes_[k].line;
      model::Line& sub = --uses_[i] == 0 ? line.Sub.emplace_back(std::move(lines_[i]))
                                         : line.Sub.emplace_back(lines_[i]);
      fillSub(k, sub);
    }
  }

  mapper& m_;
  std::vector<model::Line>& lines_;
  const std::vector<std::string>& parents_;
  std::vector<std::size_t> uses_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> children_;
  std::vector<Node> nodes_;
  std::size_t budget_ = 0;
  bool capped_ = false;
};

// Appends the id of every line, parents before their sub-lines, to each attachment whose ID equals
// the line's object identifier.
void linkAttachments(model::Document& doc) {
  if (doc.Attachments.empty()) return;
  std::unordered_map<std::string_view, std::vector<std::size_t>> byID;
  for (std::size_t i = 0; i < doc.Attachments.size(); ++i) byID[doc.Attachments[i].ID].push_back(i);
  const std::vector<const model::Line*> lines = std::as_const(doc).AllLines();
  // Many attachments and many lines sharing one identifier would give links by their product; a
  // real document stays far below this bound, and links beyond it are left out.
  std::size_t links = 2 * (lines.size() + doc.Attachments.size());
  for (const model::Line* line : lines) {
    if (line->ObjectID.empty()) continue;
    auto hit = byID.find(line->ObjectID);
    if (hit == byID.end()) continue;
    for (std::size_t i : hit->second) {
      if (links == 0) return;
      --links;
      doc.Attachments[i].LineIDs.push_back(line->ID);
    }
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

void ciiLine(mapper& m, Node* item, model::Line& line, std::string& parent) {
  readLineDocument(m, Child(item, "AssociatedDocumentLineDocument"), line, parent);
  readProduct(m, Child(item, "SpecifiedTradeProduct"), line);
  readLineAgreement(m, Child(item, "SpecifiedLineTradeAgreement"), line);
  readLineDelivery(m, Child(item, "SpecifiedLineTradeDelivery"), line);
  readLineSettlement(m, Child(item, "SpecifiedLineTradeSettlement"), line);
}

void ciiLines(mapper& m, Node* transaction, model::Document& doc) {
  xmlx::ChildRange elements = All(transaction, "IncludedSupplyChainTradeLineItem");
  std::size_t count = 0;
  for ([[maybe_unused]] Node* li : elements) ++count;
  std::vector<model::Line> lines;
  std::vector<std::string> parents;
  lines.reserve(count);
  parents.reserve(count);
  for (Node* li : elements) ciiLine(m, li, lines.emplace_back(), parents.emplace_back());
  TreeBuilder(m, lines, parents).Build();
  doc.Lines = std::move(lines);
  linkAttachments(doc);
}

}  // namespace blv::parse::internal
