#include "parse/opentrans.h"

#include <charconv>
#include <utility>

#include "base/error.h"
#include "parse/internal.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Node;

namespace {

struct KindRow {
  std::string_view root;
  model::Kind kind;
  const char* standard;
};

constexpr KindRow kKinds[] = {
    {"INVOICE", model::Kind::Invoice, MsgKey("openTRANS Rechnung (INVOICE)")},
    {"QUOTATION", model::Kind::Quotation, MsgKey("openTRANS Angebot (QUOTATION)")},
    {"DISPATCHNOTIFICATION", model::Kind::DespatchAdvice, MsgKey("openTRANS Lieferavis (DISPATCHNOTIFICATION)")},
};

// Party references of the info element that only count as read.
constexpr std::string_view kDiscardedIDRefs[] = {"INVOICE_RECIPIENT_IDREF", "DELIVERY_IDREF", "DELIVERER_IDREF"};

// The party references that name seller and buyer when no role does.
struct PartyRefs {
  std::string issuer;    // INVOICE_ISSUER_IDREF
  std::string supplier;  // SUPPLIER_IDREF
  std::string buyer;     // BUYER_IDREF
};

void readControl(mapper& m, Node* control) {
  m.date(control, "GENERATION_DATE", "");
  m.str(control, "GENERATOR_INFO");
  m.str(control, "STOP_AUTOMATIC_PROCESSING");
}

// Number, dates, language, currency, shipment and the references of the info element.
PartyRefs readInfo(mapper& m, Node* info, const std::string& root, model::Document& doc) {
  auto& refs = doc.References;
  doc.Number = m.str(info, root + "_ID");
  doc.IssueDate = m.date(info, root + "_DATE", "");
  doc.ValidUntil = m.date(info, "VALID_END_DATE", "");
  model::Date validFrom = m.date(info, "VALID_START_DATE", "");
  if (validFrom.IsSet()) addRef(refs, MsgKey("Gültig ab"), validFrom.FormatDE(), "");
  if (Node* when = Child(info, "DELIVERY_DATE")) {
    model::Period p = otDeliveryDate(m, when);
    if (doc.Kind == model::Kind::DespatchAdvice) doc.Delivery.Date = p.Start;
    const char* label = xmlx::AttrValue(when, "type") == "optional" ? MsgKey("Möglicher Liefertermin")
                                                                     : MsgKey("Liefertermin");
    addRef(refs, label, periodText(p.Start, p.End), "");
  }
  doc.Language = m.str(info, "LANGUAGE");
  doc.Currency = m.str(info, "CURRENCY");
  doc.Delivery.ShipmentID = m.str(info, "SHIPMENT_ID");
  std::string coverage = m.str(info, "INVOICE_COVERAGE");
  if (coverage == "single") addRef(refs, MsgKey("Abrechnungsumfang"), MsgKey("Einzelrechnung"), "");
  if (coverage == "multiple") addRef(refs, MsgKey("Abrechnungsumfang"), MsgKey("Sammelrechnung"), "");
  addRef(refs, MsgKey("Sendungsverfolgung"), m.str(info, "TRACKING_TRACING_URL"), "");
  PartyRefs named;
  named.buyer = m.str(info, "BUYER_IDREF");
  named.supplier = m.str(info, "SUPPLIER_IDREF");
  named.issuer = m.str(info, "INVOICE_ISSUER_IDREF");
  for (std::string_view name : kDiscardedIDRefs) m.str(info, name);
  xmlx::MarkUsed(Child(info, "ORDER_PARTIES_REFERENCE"));
  xmlx::MarkUsed(Child(info, "SHIPMENT_PARTIES_REFERENCE"));
  return named;
}

// The trimmed text of the party's first PARTY_ROLE in lower case.
std::string partyRole(mapper& m, Node* party) { return lower(m.str(party, "PARTY_ROLE")); }

// The first party whose first PARTY_ID is id; nullptr for an empty id or when none is.
Node* partyByID(mapper& m, Node* info, const std::string& id) {
  if (id.empty()) return nullptr;
  for (Node* node : All(Child(info, "PARTIES"), "PARTY")) {
    if (m.str(node, "PARTY_ID") == id) return node;
  }
  return nullptr;
}

// Every party is read; its role decides whether it becomes seller, buyer, delivery party or a
// reference. A seller or buyer that no role gives is the party the references name. Returns the
// party that became the seller through a reference, else nullptr.
Node* readParties(mapper& m, Node* info, const PartyRefs& refs, model::Document& doc) {
  for (Node* node : All(Child(info, "PARTIES"), "PARTY")) {
    std::string role = partyRole(m, node);
    model::Party party = otParty(m, node);
    if (role == "supplier") {
      if (!doc.Seller.IsSet()) doc.Seller = std::move(party);
    } else if (role == "invoice_issuer") {
      doc.Seller = std::move(party);
    } else if (role == "buyer" || role == "customer") {
      if (!doc.Buyer.IsSet()) doc.Buyer = std::move(party);
    } else if (role == "invoice_recipient") {
      doc.Buyer = std::move(party);
    } else if (role == "delivery" || role == "final_delivery") {
      doc.Delivery.PartyName = std::move(party.Name);
      doc.Delivery.Address = std::move(party.Address);
    } else if (role == "deliverer") {
      addRef(doc.References, MsgKey("Spediteur"),
             joinNonEmpty(", ", {party.Name, party.Contact.Name, party.Contact.Phone}), "");
    } else {
      // Composed label; the display translates "Beteiligte Partei (…)" as a pattern.
      addRef(doc.References, "Beteiligte Partei (" + role + ")", party.Name, "");
    }
  }
  Node* sellerByRef = nullptr;
  if (!doc.Seller.IsSet()) {
    sellerByRef = partyByID(m, info, refs.issuer);
    if (sellerByRef == nullptr) sellerByRef = partyByID(m, info, refs.supplier);
    if (sellerByRef != nullptr) doc.Seller = otParty(m, sellerByRef);
  }
  if (!doc.Buyer.IsSet()) {
    if (Node* buyer = partyByID(m, info, refs.buyer)) doc.Buyer = otParty(m, buyer);
  }
  return sellerByRef;
}

void readOrderHistory(mapper& m, Node* history, model::Document& doc) {
  doc.OrderRef = m.str(history, "ORDER_ID");
  model::Date ordered = m.date(history, "ORDER_DATE", "");
  if (ordered.IsSet()) addRef(doc.References, MsgKey("Bestelldatum"), ordered.FormatDE(), "");
  addRef(doc.References, MsgKey("Auftragsnummer"), m.str(history, "SUPPLIER_ORDER_ID"), "");
}

// IBAN, BIC, holder and bank of an account element, unless an IBAN is already known.
void readAccount(mapper& m, Node* account, model::Payment& pay) {
  if (!pay.IBAN.empty()) return;
  for (Node* n : All(account, "BANK_ACCOUNT")) {
    std::string number = m.str(n, "");
    // An account marked as IBAN replaces any before it; otherwise the first number stays.
    if (lower(xmlx::AttrValue(n, "type")) == "iban" || pay.IBAN.empty()) pay.IBAN = std::move(number);
  }
  for (Node* n : All(account, "BANK_CODE")) {
    std::string code = m.str(n, "");
    if (lower(xmlx::AttrValue(n, "type")) == "bic") pay.BIC = std::move(code);
  }
  pay.AccountName = m.str(account, "HOLDER");
  pay.BankName = m.str(account, "BANK_NAME");
  m.str(account, "BANK_COUNTRY");
}

// The first child of PAYMENT present among ACCOUNT, DEBIT, CARD, CASH and CHECK decides the
// payment means; the others stay unread.
void readMeans(mapper& m, Node* payment, model::Payment& pay) {
  if (Node* account = Child(payment, "ACCOUNT")) {
    pay.MeansCode = "58";
    readAccount(m, account, pay);
  } else if (Node* debit = Child(payment, "DEBIT")) {
    pay.MeansCode = "59";
    xmlx::MarkUsed(debit);
  } else if (Node* card = Child(payment, "CARD")) {
    pay.MeansCode = "54";
    std::string number = m.str(card, "CARD_NUM");
    std::string holder = m.str(card, "CARD_HOLDER_NAME");
    pay.CardInfo = joinNonEmpty(", ", {number, holder});
    m.str(card, "CARD_EXPIRATION_DATE");
  } else if (Node* cash = Child(payment, "CASH")) {
    pay.MeansCode = "10";
    xmlx::MarkUsed(cash);
  } else if (Node* check = Child(payment, "CHECK")) {
    pay.MeansCode = "20";
    xmlx::MarkUsed(check);
  }
}

// The whole number at the start of s; 0 when s does not begin with a digit or the number is too
// large.
int64_t leadingNumber(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || s.empty() || s.front() < '0' || s.front() > '9') return 0;
  return v;
}

// Term lines, cash discounts and the due date of each PAYMENT_TERMS.
void readTerms(mapper& m, Node* payment, model::Document& doc) {
  std::vector<std::string> lines;
  for (Node* terms : All(payment, "PAYMENT_TERMS")) {
    for (Node* term : All(terms, "PAYMENT_TERM")) lines.push_back(m.str(term, ""));
    for (Node* time : All(terms, "TIME_FOR_PAYMENT")) {
      std::string days = m.str(time, "DAYS");
      model::Date date = m.date(time, "PAYMENT_DATE", "");
      model::Dec factor = m.dec(time, "DISCOUNT_FACTOR", "");
      if (factor.IsSet() && factor.Sign() != 0) {
        model::Skonto k;
        k.Days = leadingNumber(days);
        k.Percent = factor;  // a percentage already, unlike TAX
        doc.Payment.Skonto.push_back(std::move(k));
      } else if (!days.empty()) {
        lines.push_back("Zahlbar innerhalb von " + days + " Tagen netto.");
      } else if (date.IsSet()) {
        lines.push_back("Zahlbar bis " + date.FormatDE() + ".");
        doc.DueDate = date;
      }
    }
    m.date(terms, "VALUE_DATE", "");
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  doc.Payment.TermsText = std::move(text);
}

}  // namespace

std::string versionFromNS(std::string_view ns) {
  std::size_t slash = ns.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(ns.substr(slash + 1));
}

std::string periodText(const model::Date& start, const model::Date& end) {
  std::string a = start.IsSet() ? start.FormatDE() : std::string();
  std::string b = end.IsSet() ? end.FormatDE() : std::string();
  if (start.IsSet() && end.IsSet() && a != b) return a + " – " + b;
  if (start.IsSet()) return a;
  return b;
}

model::Period otDeliveryDate(mapper& m, Node* deliveryDate) {
  model::Period p;
  p.Start = m.date(deliveryDate, "DELIVERY_START_DATE", "");
  p.End = m.date(deliveryDate, "DELIVERY_END_DATE", "");
  return p;
}

model::Party otParty(mapper& m, Node* party) {
  model::Party p;
  if (party == nullptr) return p;
  for (Node* id : All(party, "PARTY_ID")) {
    std::string v = m.str(id, "");
    if (!v.empty()) p.IDs.push_back(std::move(v));
  }
  Node* addr = Child(party, "ADDRESS");
  if (addr == nullptr) return p;
  std::string name = m.str(addr, "NAME"), name2 = m.str(addr, "NAME2"), name3 = m.str(addr, "NAME3");
  p.Name = joinNonEmpty(" ", {name, name2, name3});
  for (auto [element, prefix] : {std::pair<std::string_view, std::string_view>{"DEPARTMENT", ""},
                                 {"STREET", ""},
                                 {"BOXNO", "Postfach "},
                                 {"ADDRESS_REMARKS", ""}}) {
    std::string line = m.str(addr, element);
    if (!line.empty()) p.Address.Lines.push_back(std::string(prefix) + line);
  }
  p.Address.Zip = m.str(addr, "ZIP");
  p.Address.City = m.str(addr, "CITY");
  p.Address.Subdivision = m.str(addr, "STATE");
  std::string coded = m.str(addr, "COUNTRY_CODED"), country = m.str(addr, "COUNTRY");
  p.Address.Country = firstNonEmpty({coded, country});
  p.VATID = m.str(addr, "VAT_ID");
  p.TaxNumber = m.str(addr, "TAX_NUMBER");
  std::string phone = m.str(addr, "PHONE");
  std::string email = m.str(addr, "EMAIL"), emails = m.str(addr, "EMAILS/EMAIL");
  email = firstNonEmpty({email, emails});
  m.str(addr, "FAX");
  m.str(addr, "URL");
  p.Contact.Phone = phone;
  p.Contact.Email = email;
  if (Node* c = Child(addr, "CONTACT_DETAILS")) {
    std::string academic = m.str(c, "ACADEMIC_TITLE"), title = m.str(c, "TITLE");
    std::string first = m.str(c, "FIRST_NAME"), last = m.str(c, "CONTACT_NAME");
    p.Contact.Name = joinNonEmpty(" ", {academic, title, first, last});
    std::string ownPhone = m.str(c, "PHONE");
    p.Contact.Phone = firstNonEmpty({ownPhone, phone});
    std::string ownEmails = m.str(c, "EMAILS/EMAIL"), ownEmail = m.str(c, "EMAIL");
    p.Contact.Email = firstNonEmpty({ownEmails, ownEmail, email});
    m.str(c, "CONTACT_ID");
    m.str(c, "FAX");
  }
  return p;
}

void otPayment(mapper& m, Node* info, Node* sellerByRef, model::Document& doc) {
  model::Payment& pay = doc.Payment;
  if (Node* payment = Child(info, "PAYMENT")) {
    readMeans(m, payment, pay);
    readTerms(m, payment, doc);
  }
  // Bank accounts of the parties: only a supplier's, an invoice issuer's or that of the seller
  // named by reference counts, and only while no IBAN is known; every party's account counts as
  // read.
  for (Node* party : All(Child(info, "PARTIES"), "PARTY")) {
    Node* account = Child(party, "ACCOUNT");
    if (account == nullptr) continue;
    std::string role = partyRole(m, party);
    if (role == "supplier" || role == "invoice_issuer" || party == sellerByRef) readAccount(m, account, pay);
    xmlx::MarkUsed(account);
  }
}

void parseOpenTRANS(Node* root, model::Document& doc) {
  mapper m(doc);
  doc.Syntax = "openTRANS";
  doc.Version = "openTRANS " + firstNonEmpty({m.attr(root, "version"), versionFromNS(root->Space())});
  const std::string name(root->Local());
  for (const KindRow& row : kKinds) {
    if (row.root != name) continue;
    doc.Kind = row.kind;
    doc.Standard = row.standard;
  }

  Node* header = Child(root, name + "_HEADER");
  Node* info = Child(header, name + "_INFO");
  readControl(m, Child(header, "CONTROL_INFO"));
  PartyRefs refs = readInfo(m, info, name, doc);
  Node* sellerByRef = readParties(m, info, refs, doc);
  readOrderHistory(m, Child(header, "ORDER_HISTORY"), doc);
  otPayment(m, info, sellerByRef, doc);
  addRef(doc.References, MsgKey("Geschäftsbedingungen"), m.str(info, "TERMS_AND_CONDITIONS"), "");

  for (Node* remark : All(info, "REMARKS")) addNote(doc, m.str(remark, ""));
  for (model::Attachment& a : otMime(m, Child(info, "MIME_INFO"), "")) doc.Attachments.push_back(std::move(a));
  const std::string itemName = name + "_ITEM";
  for (Node* item : All(Child(root, name + "_ITEM_LIST"), itemName)) {
    model::Line line = otItem(m, item, doc);
    doc.Lines.push_back(std::move(line));
  }
  Node* summary = Child(root, name + "_SUMMARY");
  m.str(summary, "TOTAL_ITEM_NUM");
  // A dispatch notification has no prices: no VAT breakdown, no totals.
  if (doc.Kind != model::Kind::DespatchAdvice) otTotals(m, summary, doc);
}

}  // namespace blv::parse::internal
