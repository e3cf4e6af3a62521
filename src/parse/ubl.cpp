/*
 * Maps a UBL document tree onto the document model. parseUBL reads the shared head, hands the root
 * to the reader for its local name and finishes with the attachments. For invoices and credit
 * notes, ublInvoice runs the section readers in a fixed order, since later ones use the version,
 * due date and currency that earlier ones stored in doc. One mapper goes through all of them and
 * does the reading of texts, dates and amounts. Values without a field of their own in the model
 * become labelled references.
 */
#include "parse/ubl.h"

#include <utility>

#include "codes/codes.h"
#include "parse/terms.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Find;
using xmlx::Node;

namespace {

// Must run before the reader of the root's kind, because readKind derives the standard from the
// Version set here.
void readHead(mapper& m, Node* root, model::Document& doc) {
  doc.Syntax = "UBL";
  std::string ublVersion = m.str(root, "UBLVersionID");
  doc.Version = m.str(root, "CustomizationID");
  // Without a CustomizationID the plain UBL version stands in: "2.1" becomes "UBL 2.1".
  if (doc.Version.empty() && !ublVersion.empty()) doc.Version = "UBL " + ublVersion;

  addRef(doc.References, MsgKey("Geschäftsprozess"), m.str(root, "ProfileID"), "BT-23");
  doc.Number = m.str(root, "ID");
  doc.IssueDate = m.date(root, "IssueDate", "BT-2");
  // Read only so that they never show among the extras.
  m.str(root, "IssueTime");
  m.str(root, "UUID");
  m.str(root, "CopyIndicator");
  // An empty path reads the text of the node itself.
  for (Node* note : All(root, "Note")) addNote(doc, m.str(note, ""));
}

// A CreditNote root is a credit note whatever its type code says. An Invoice root can still become
// one, when its type code counts as a credit type.
void readKind(mapper& m, Node* root, model::Document& doc) {
  if (root->Local() == "CreditNote") {
    doc.Kind = model::Kind::CreditNote;
    doc.TypeCode = m.str(root, "CreditNoteTypeCode");
  } else {
    doc.TypeCode = m.str(root, "InvoiceTypeCode");
    doc.Kind = codes::IsCreditType(doc.TypeCode) ? model::Kind::CreditNote : model::Kind::Invoice;
  }
  // The search minds case and looks at the whole version text, so a fallback such as "UBL 2.1"
  // gets the EN 16931 label.
  doc.Standard = doc.Version.find("xrechnung") != std::string::npos ? MsgKey("XRechnung (UBL)")
                                                                      : MsgKey("EN 16931 (UBL)");
}

// Must run before readPayment and ublTaxAndTotals: the first fills DueDate only if it is still
// unset here, the second compares tax totals with Currency.
void readHeader(mapper& m, Node* root, model::Document& doc) {
  doc.DueDate = m.date(root, "DueDate", "BT-9");
  model::Date taxPoint = m.date(root, "TaxPointDate", "BT-7");
  // The date is passed on as German text, so an unset one is left out before formatting.
  if (taxPoint.IsSet()) addRef(doc.References, MsgKey("Steuerdatum"), taxPoint.FormatDE(), "BT-7");
  doc.Currency = m.str(root, "DocumentCurrencyCode");
  addRef(doc.References, MsgKey("Steuerwährung"), m.str(root, "TaxCurrencyCode"), "BT-6");
  addRef(doc.References, MsgKey("Kontierungshinweis"), m.str(root, "AccountingCost"), "BT-19");
  doc.BuyerReference = m.str(root, "BuyerReference");

  if (Node* period = Child(root, "InvoicePeriod")) {
    doc.Period.Start = m.date(period, "StartDate", "BT-73");
    doc.Period.End = m.date(period, "EndDate", "BT-74");
    addRef(doc.References, MsgKey("Steuerfälligkeit"), vatPointCode(m.str(period, "DescriptionCode")), "BT-8");
  }
  if (Node* order = Child(root, "OrderReference")) {
    doc.OrderRef = m.str(order, "ID");
    addRef(doc.References, MsgKey("Auftragsnummer"), m.str(order, "SalesOrderID"), "BT-14");
  }
  for (Node* billing : All(root, "BillingReference")) {
    Node* ref = Child(billing, "InvoiceDocumentReference");
    // A BillingReference may name another kind of document instead; it is then passed over.
    if (ref == nullptr) continue;
    addRef(doc.References, MsgKey("Vorausgegangene Rechnung"), ublRefWithDate(m, ref, "BT-26"), "BT-25");
  }
  addRef(doc.References, MsgKey("Versandanzeige"), m.str(root, "DespatchDocumentReference/ID"), "BT-16");
  addRef(doc.References, MsgKey("Wareneingang"), m.str(root, "ReceiptDocumentReference/ID"), "BT-15");
  addRef(doc.References, MsgKey("Ausschreibung/Los"), m.str(root, "OriginatorDocumentReference/ID"), "BT-17");
  addRef(doc.References, MsgKey("Vertrag"), m.str(root, "ContractDocumentReference/ID"), "BT-12");
  doc.ProjectRef = m.str(root, "ProjectReference/ID");
}

// Seller and buyer sit in a Party element inside their wrapper, whereas PayeeParty and
// TaxRepresentativeParty are read as parties directly. Payee and TaxRep are assigned only when
// their element exists.
void readParties(mapper& m, Node* root, model::Document& doc) {
  doc.Seller = ublParty(m, Find(root, "AccountingSupplierParty/Party"));
  doc.Buyer = ublParty(m, Find(root, "AccountingCustomerParty/Party"));
  if (Node* payee = Child(root, "PayeeParty")) doc.Payee = ublParty(m, payee);
  if (Node* rep = Child(root, "TaxRepresentativeParty")) doc.TaxRep = ublParty(m, rep);

  Node* del = Child(root, "Delivery");
  // Without a Delivery element the delivery date, address and party name keep their initial state.
  if (del == nullptr) return;
  model::Date date = m.date(del, "ActualDeliveryDate", "BT-72");
  // The model holds the delivery date twice, on the document and in its delivery part; both must
  // be set together.
  doc.DeliveryDate = date;
  doc.Delivery.Date = date;
  addRef(doc.References, MsgKey("Lieferort-Kennung"), m.str(del, "DeliveryLocation/ID"), "BT-71");
  doc.Delivery.Address = ublAddress(m, Find(del, "DeliveryLocation/Address"));
  doc.Delivery.PartyName = m.str(del, "DeliveryParty/PartyName/Name");
}

// Handles one PaymentMeans element and is called for each in turn. Code, account and BIC belong to
// that element and go into means, while remittance, card and mandate go into the one payment all
// elements share.
void readPaymentMeans(mapper& m, Node* pm, model::Document& doc) {
  model::Payment& pay = doc.Payment;
  model::PaymentAlt means;
  Node* code = Child(pm, "PaymentMeansCode");
  means.MeansCode = m.str(code, "");
  means.MeansText = m.attr(code, "name");

  model::Date due = m.date(pm, "PaymentDueDate", "BT-9");
  // The document's own DueDate wins, then the first payment means that has a date. For two means
  // due in 10 and 30 days and no DueDate on the root, the 10-day date is kept.
  if (due.IsSet() && !doc.DueDate.IsSet()) doc.DueDate = due;
  // The value already held comes first in the list, so that a later PaymentID does not displace
  // it.
  pay.Remittance = firstNonEmpty({pay.Remittance, m.str(pm, "PaymentID")});

  Node* account = Child(pm, "PayeeFinancialAccount");
  means.IBAN = m.str(account, "ID");
  means.AccountName = m.str(account, "Name");
  means.BIC = m.str(account, "FinancialInstitutionBranch/ID");

  addPaymentMeans(pay, std::move(means));

  if (Node* card = Child(pm, "CardAccount")) {
    std::string number = m.str(card, "PrimaryAccountNumberID");
    std::string network = m.str(card, "NetworkID");
    std::string holder = m.str(card, "HolderName");
    // There is one card text per payment, so a later CardAccount replaces an earlier one.
    pay.CardInfo = joinNonEmpty(", ", {number, network, holder});
  }
  if (Node* mandate = Child(pm, "PaymentMandate")) {
    pay.MandateRef = m.str(mandate, "ID");
    pay.DebitIBAN = m.str(mandate, "PayerFinancialAccount/ID");
  }
}

void readPayment(mapper& m, Node* root, model::Document& doc) {
  for (Node* pm : All(root, "PaymentMeans")) readPaymentMeans(m, pm, doc);
  ublPaymentTerms(m, root, doc);
  std::string creditor = sepaCreditorID(m, Find(root, "AccountingSupplierParty/Party"));
  // The seller's identifier has priority; the payee is asked only when the seller has none.
  if (creditor.empty()) creditor = sepaCreditorID(m, Child(root, "PayeeParty"));
  if (!creditor.empty()) doc.Payment.CreditorID = std::move(creditor);
}

// Reads one TaxTotal. A total in the document's currency, or one where either currency is unknown,
// supplies TaxTotal and the breakdown rows; a total in another currency becomes a reference.
void readTaxTotal(mapper& m, Node* total, model::Document& doc) {
  Node* t = Child(total, "TaxAmount");
  const std::string currency = m.attr(t, "currencyID");
  model::Dec amount = m.dec(t, "", "BT-110");
  // With the document in EUR, a total marked CHF ends here and cannot overwrite the EUR amount,
  // whichever of the two comes first.
  if (!doc.Currency.empty() && !currency.empty() && currency != doc.Currency) {
    // The VAT in the tax currency; its breakdown is not read.
    addRef(doc.References, MsgKey("Umsatzsteuer in Steuerwährung"),
           joinNonEmpty(" ", {amount.FormatDE(2), currency}), "BT-111");
    return;
  }
  doc.Totals.TaxTotal = amount;
  for (Node* sub : All(total, "TaxSubtotal")) {
    model::TaxBreakdown b;
    b.Taxable = m.dec(sub, "TaxableAmount", "BT-116");
    b.Tax = m.dec(sub, "TaxAmount", "BT-117");
    if (Node* cat = Child(sub, "TaxCategory")) {
      b.Category = m.str(cat, "ID");
      b.Percent = m.dec(cat, "Percent", "BT-119");
      b.ExemptionCode = m.str(cat, "TaxExemptionReasonCode");
      b.ExemptionText = m.str(cat, "TaxExemptionReason");
      // The scheme has no field in the breakdown; marking it as used keeps it from showing among
      // the extras.
      xmlx::MarkUsed(Find(cat, "TaxScheme/ID"));
    }
    doc.Taxes.push_back(std::move(b));
  }
}

}  // namespace

std::string vatPointCode(std::string_view code) {
  if (code == "3") return MsgKey("Rechnungsdatum");
  if (code == "35") return MsgKey("Liefer-/Leistungsdatum");
  if (code == "432") return MsgKey("Zahlungsdatum");
  return std::string(code);
}

std::string ublRefWithDate(mapper& m, Node* ref, std::string_view dateLabel) {
  std::string id = m.str(ref, "ID");
  // An unreadable date comes back without text and so leaves the ID alone.
  std::string date = m.date(ref, "IssueDate", dateLabel).FormatDE();
  // The separator appears only between two parts, so an ID without a date stays as it is.
  return joinNonEmpty(" vom ", {id, date});
}

// Replaces the payment's terms text and cash-discount terms as a whole; without any notes both end
// up empty.
void ublPaymentTerms(mapper& m, Node* root, model::Document& doc) {
  std::vector<std::string> notes;
  for (Node* terms : All(root, "PaymentTerms")) {
    for (Node* note : All(terms, "Note")) notes.push_back(m.str(note, ""));
  }
  std::string joined;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // The line feed puts each note at the start of a line, the only place where parseTerms
    // recognizes the marker. The notes "#SKONTO#TAGE=14#PROZENT=2.00#" and "Zahlbar netto" thus
    // give one 14-day term and the text "Zahlbar netto".
    if (i > 0) joined += '\n';
    joined += notes[i];
  }
  auto [text, skonto] = parseTerms(joined);
  doc.Payment.TermsText = std::move(text);
  doc.Payment.Skonto = std::move(skonto);
}

// Expects doc.Currency to be filled already if the document states it, since readTaxTotal tells
// the tax totals apart by it. The tax totals are read even when the element called totalName is
// absent.
void ublTaxAndTotals(mapper& m, Node* root, model::Document& doc, std::string_view totalName) {
  for (Node* total : All(root, "TaxTotal")) readTaxTotal(m, total, doc);

  Node* sum = Child(root, totalName);
  if (sum == nullptr) return;
  model::Totals& t = doc.Totals;
  t.LineTotal = m.dec(sum, "LineExtensionAmount", "BT-106");
  t.TaxExclusive = m.dec(sum, "TaxExclusiveAmount", "BT-109");
  t.TaxInclusive = m.dec(sum, "TaxInclusiveAmount", "BT-112");
  t.AllowanceTotal = m.dec(sum, "AllowanceTotalAmount", "BT-107");
  t.ChargeTotal = m.dec(sum, "ChargeTotalAmount", "BT-108");
  t.Prepaid = m.dec(sum, "PrepaidAmount", "BT-113");
  t.Rounding = m.dec(sum, "PayableRoundingAmount", "BT-114");
  t.Payable = m.dec(sum, "PayableAmount", "BT-115");
  // This fallback comes after the tax totals, so they were read with no document currency to
  // compare against.
  if (doc.Currency.empty()) doc.Currency = m.attr(Child(sum, "PayableAmount"), "currencyID");
}

// The order matters: kind and header come first, then the payment and totals that build on them.
void ublInvoice(mapper& m, Node* root, model::Document& doc) {
  readKind(m, root, doc);
  readHeader(m, root, doc);
  readParties(m, root, doc);
  readPayment(m, root, doc);
  doc.DocAllowances = ublAllowances(m, root);
  ublTaxAndTotals(m, root, doc, "LegalMonetaryTotal");
  const bool credit = root->Local() == "CreditNote";
  // The line element is named after the root, so lines under the other name are not picked up.
  for (Node* line : All(root, credit ? "CreditNoteLine" : "InvoiceLine")) doc.Lines.push_back(ublInvoiceLine(m, line));
}

// A root of another name gets only the head and the attachments. The attachments come last because
// they are linked to lines, which must be in doc by then.
void parseUBL(Node* root, model::Document& doc) {
  mapper m(doc);
  readHead(m, root, doc);
  std::string_view local = root->Local();
  if (local == "Invoice" || local == "CreditNote") {
    ublInvoice(m, root, doc);
  } else if (local == "Quotation") {
    ublQuotation(m, root, doc);
  } else if (local == "DespatchAdvice") {
    ublDespatch(m, root, doc);
  }
  ublAttachments(m, root, doc);
}

}  // namespace blv::parse::internal
