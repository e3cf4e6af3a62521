/*
 * Turns the element tree of a CII invoice into a model::Document. parseCII walks the groups in a
 * fixed order and passes each to a reader, which takes values through the shared mapper and writes
 * them to the document. The order matters: the guideline id decides the standard, the invoice
 * currency decides how VAT totals are sorted, and the header attachments must be in place before
 * ciiLines links lines to them. Values that have no field of their own in the model are mostly
 * added to doc.References with their BT number. Some elements are read and their result dropped,
 * so that they still count as read.
 */
#include "parse/cii.h"

#include "base/base64.h"
#include "base/text.h"
#include "codes/codes.h"
#include "i18n/i18n.h"
#include "parse/terms.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Node;

namespace {

// Standard named by the guideline id (substring tests that respect case).
std::string standardOf(std::string_view version) {
  // The order decides ids that contain several names: one with both "xrechnung" and "factur-x" is
  // reported as XRechnung. An id with none of them, an empty one included, falls through to plain
  // EN 16931.
  if (version.find("xrechnung") != std::string_view::npos) return MsgKey("XRechnung (CII)");
  if (version.find("factur-x") != std::string_view::npos || version.find("zugferd") != std::string_view::npos) {
    return MsgKey("ZUGFeRD / Factur-X");
  }
  return MsgKey("EN 16931 (CII)");
}

void readContext(mapper& m, Node* ctx, model::Document& doc) {
  addRef(doc.References, MsgKey("Geschäftsprozess"), m.str(ctx, "BusinessProcessSpecifiedDocumentContextParameter/ID"),
         "BT-23");
  doc.Version = m.str(ctx, "GuidelineSpecifiedDocumentContextParameter/ID");
  m.str(ctx, "TestIndicator/Indicator");
}

void readHeader(mapper& m, Node* ex, model::Document& doc) {
  doc.Number = m.str(ex, "ID");
  m.str(ex, "Name");
  doc.TypeCode = m.str(ex, "TypeCode");
  // Every code that IsCreditType does not accept makes the document an invoice.
  doc.Kind = codes::IsCreditType(doc.TypeCode) ? model::Kind::CreditNote : model::Kind::Invoice;
  doc.IssueDate = m.date(ex, "IssueDateTime/DateTimeString", "BT-2");
  for (Node* note : All(ex, "IncludedNote")) {
    m.str(note, "SubjectCode");
    addNote(doc, m.str(note, "Content"));
  }
}

void readAgreement(mapper& m, Node* agr, model::Document& doc) {
  doc.BuyerReference = m.str(agr, "BuyerReference");
  doc.Seller = ciiParty(m, Child(agr, "SellerTradeParty"));
  doc.Buyer = ciiParty(m, Child(agr, "BuyerTradeParty"));
  // TaxRep is assigned only if the element exists, so an absent representative can be told from an
  // empty one. Seller and Buyer are assigned in either case.
  if (Node* rep = Child(agr, "SellerTaxRepresentativeTradeParty")) doc.TaxRep = ciiParty(m, rep);
  addRef(doc.References, MsgKey("Auftragsnummer"), m.str(agr, "SellerOrderReferencedDocument/IssuerAssignedID"),
         "BT-14");
  doc.OrderRef = m.str(agr, "BuyerOrderReferencedDocument/IssuerAssignedID");
  addRef(doc.References, MsgKey("Vertrag"), m.str(agr, "ContractReferencedDocument/IssuerAssignedID"), "BT-12");
  if (Node* project = Child(agr, "SpecifiedProcuringProject")) {
    std::string id = m.str(project, "ID");
    std::string name = m.str(project, "Name");
    doc.ProjectRef = joinNonEmpty(" – ", {id, name});
  }
  // Type codes split these elements into references and attachments. The attachments gathered here
  // are the ones that the lines can point to later.
  for (Node* ref : All(agr, "AdditionalReferencedDocument")) ciiAttachment(m, ref, doc);
}

void readDelivery(mapper& m, Node* del, model::Document& doc) {
  // The whole party is read, but just its name, address and first identifier are kept.
  model::Party shipTo = ciiParty(m, Child(del, "ShipToTradeParty"));
  doc.Delivery.PartyName = shipTo.Name;
  doc.Delivery.Address = shipTo.Address;
  // ciiParty puts plain ids before global ones, so a GlobalID is used here only when there is no
  // usable ID.
  if (!shipTo.IDs.empty()) addRef(doc.References, MsgKey("Lieferort-Kennung"), shipTo.IDs.front(), "BT-71");
  // One date fills both DeliveryDate and Delivery.Date; whoever changes one must keep the other in
  // step.
  model::Date date = m.date(del, "ActualDeliverySupplyChainEvent/OccurrenceDateTime/DateTimeString", "BT-72");
  doc.DeliveryDate = date;
  doc.Delivery.Date = date;
  addRef(doc.References, MsgKey("Versandanzeige"), m.str(del, "DespatchAdviceReferencedDocument/IssuerAssignedID"),
         "BT-16");
  addRef(doc.References, MsgKey("Wareneingang"), m.str(del, "ReceivingAdviceReferencedDocument/IssuerAssignedID"),
         "BT-15");
}

// Runs once for each payment means element, with the same Payment. The account data goes into a
// new PaymentAlt each time, while card and debit account are single fields, where a later element
// replaces an earlier one.
void readPaymentMeans(mapper& m, Node* pm, model::Payment& pay) {
  model::PaymentAlt means;
  means.MeansCode = m.str(pm, "TypeCode");
  means.MeansText = m.str(pm, "Information");
  if (Node* card = Child(pm, "ApplicableTradeSettlementFinancialCard")) {
    std::string id = m.str(card, "ID");
    std::string holder = m.str(card, "CardholderName");
    pay.CardInfo = joinNonEmpty(", ", {id, holder});
  }
  std::string debit = m.str(pm, "PayerPartyDebtorFinancialAccount/IBANID");
  // The check keeps a debit account from an earlier payment means when this one states none.
  if (!debit.empty()) pay.DebitIBAN = debit;
  Node* account = Child(pm, "PayeePartyCreditorFinancialAccount");
  std::string iban = m.str(account, "IBANID");
  std::string proprietary = m.str(account, "ProprietaryID");
  // The IBAN wins over the proprietary account number. Without an IBAN the field carries that
  // other number, so it must not be taken for a valid IBAN.
  means.IBAN = firstNonEmpty({iban, proprietary});
  means.AccountName = m.str(account, "AccountName");
  means.BIC = m.str(pm, "PayeeSpecifiedCreditorFinancialInstitution/BICID");

  addPaymentMeans(pay, std::move(means));
}

void readTax(mapper& m, Node* tax, model::Document& doc) {
  model::TaxBreakdown t;
  t.Tax = m.dec(tax, "CalculatedAmount", "BT-117");
  t.Taxable = m.dec(tax, "BasisAmount", "BT-116");
  t.Category = m.str(tax, "CategoryCode");
  t.Percent = m.dec(tax, "RateApplicablePercent", "BT-119");
  t.ExemptionText = m.str(tax, "ExemptionReason");
  t.ExemptionCode = m.str(tax, "ExemptionReasonCode");
  m.str(tax, "TypeCode");
  // These two references belong to the whole document but are stated per tax breakdown, so addRef
  // is called again for each breakdown.
  addRef(doc.References, MsgKey("Steuerfälligkeit"), vatPointCodeCII(m.str(tax, "DueDateTypeCode")), "BT-8");
  model::Date point = m.date(tax, "TaxPointDate/DateString", "BT-7");
  if (point.IsSet()) addRef(doc.References, MsgKey("Steuerdatum"), point.FormatDE(), "BT-7");
  doc.Taxes.push_back(std::move(t));
}

void readTerms(mapper& m, Node* settlement, model::Document& doc) {
  std::vector<std::string> descriptions;
  for (Node* terms : All(settlement, "SpecifiedTradePaymentTerms")) {
    std::string text = m.str(terms, "Description");
    if (!text.empty()) descriptions.push_back(std::move(text));
    model::Date due = m.date(terms, "DueDateDateTime/DateTimeString", "BT-9");
    // With several payment terms the last date that is set wins; terms without a date do not clear
    // an earlier one. The mandate below follows the same rule.
    if (due.IsSet()) doc.DueDate = due;
    std::string mandate = m.str(terms, "DirectDebitMandateID");
    if (!mandate.empty()) doc.Payment.MandateRef = std::move(mandate);
  }
  std::string joined;
  for (const auto& d : descriptions) {
    if (!joined.empty()) joined += '\n';
    joined += d;
  }
  // The descriptions are joined with line breaks first, so parseTerms sees the terms of all
  // elements as one text and the results are assigned once. Calling it per element would overwrite
  // the earlier results.
  auto [text, skonto] = parseTerms(joined);
  doc.Payment.TermsText = std::move(text);
  doc.Payment.Skonto = std::move(skonto);
}

void readTotals(mapper& m, Node* sum, model::Document& doc) {
  // Without the summation element all totals stay unset, which differs from a stated zero.
  if (sum == nullptr) return;
  model::Totals& t = doc.Totals;
  t.LineTotal = m.dec(sum, "LineTotalAmount", "BT-106");
  t.ChargeTotal = m.dec(sum, "ChargeTotalAmount", "BT-108");
  t.AllowanceTotal = m.dec(sum, "AllowanceTotalAmount", "BT-107");
  t.TaxExclusive = m.dec(sum, "TaxBasisTotalAmount", "BT-109");
  // The VAT total may be stated twice, once in the invoice currency and once in the tax currency.
  // With doc.Currency "EUR", an amount marked "EUR" becomes TaxTotal and one marked "SEK" becomes
  // a reference.
  for (Node* tax : All(sum, "TaxTotalAmount")) {
    model::Dec amount = m.dec(tax, "", "BT-110");
    const std::string currency = m.attr(tax, "currencyID");
    // An amount without a currency, or a document without one, is taken as the invoice currency.
    if (!currency.empty() && !doc.Currency.empty() && currency != doc.Currency) {
      // The VAT in the tax currency.
      std::string value = amount.IsSet() ? amount.FormatDE(2) + " " + currency : currency;
      addRef(doc.References, MsgKey("Umsatzsteuer in Steuerwährung"), value, "BT-111");
    } else {
      t.TaxTotal = amount;
    }
  }
  t.Rounding = m.dec(sum, "RoundingAmount", "BT-114");
  t.TaxInclusive = m.dec(sum, "GrandTotalAmount", "BT-112");
  t.Prepaid = m.dec(sum, "TotalPrepaidAmount", "BT-113");
  t.Payable = m.dec(sum, "DuePayableAmount", "BT-115");
}

void readPrecedingInvoice(mapper& m, Node* ref, model::Document& doc) {
  std::string number = m.str(ref, "IssuerAssignedID");
  model::Date date = m.date(ref, "FormattedIssueDateTime/DateTimeString", "BT-26");
  // An unset date becomes an empty string, so that the reference shows the number alone without "
  // vom ".
  std::string day = date.IsSet() ? date.FormatDE() : std::string();
  addRef(doc.References, MsgKey("Vorausgegangene Rechnung"), joinNonEmpty(" vom ", {number, day}), "BT-25");
}

void readSettlement(mapper& m, Node* set, model::Document& doc) {
  doc.Payment.CreditorID = m.str(set, "CreditorReferenceID");
  doc.Payment.Remittance = m.str(set, "PaymentReference");
  addRef(doc.References, MsgKey("Steuerwährung"), m.str(set, "TaxCurrencyCode"), "BT-6");
  // Must be read before readTotals, which compares the currency of each VAT total with it.
  doc.Currency = m.str(set, "InvoiceCurrencyCode");
  if (Node* payee = Child(set, "PayeeTradeParty")) doc.Payee = ciiParty(m, payee);
  for (Node* pm : All(set, "SpecifiedTradeSettlementPaymentMeans")) readPaymentMeans(m, pm, doc.Payment);
  for (Node* tax : All(set, "ApplicableTradeTax")) readTax(m, tax, doc);
  if (Node* period = Child(set, "BillingSpecifiedPeriod")) {
    doc.Period.Start = m.date(period, "StartDateTime/DateTimeString", "BT-73");
    doc.Period.End = m.date(period, "EndDateTime/DateTimeString", "BT-74");
  }
  // Takes the allowances that are direct children of the settlement; those of the lines are read
  // with each line.
  doc.DocAllowances = ciiAllowances(m, set);
  readTerms(m, set, doc);
  readTotals(m, Child(set, "SpecifiedTradeSettlementHeaderMonetarySummation"), doc);
  for (Node* ref : All(set, "InvoiceReferencedDocument")) readPrecedingInvoice(m, ref, doc);
  addRef(doc.References, MsgKey("Kontierungshinweis"), m.str(set, "ReceivableSpecifiedTradeAccountingAccount/ID"),
         "BT-19");
}

}  // namespace

std::string schemeHint(std::string_view scheme) {
  if (scheme.empty()) return {};
  if (scheme == "0088") return "(GLN)";
  return "(" + std::string(scheme) + ")";
}

std::string vatPointCodeCII(std::string_view code) {
  if (code == "5") return MsgKey("Rechnungsdatum");
  if (code == "29") return MsgKey("Liefer-/Leistungsdatum");
  if (code == "72") return MsgKey("Zahlungsdatum");
  return std::string(code);
}

model::Party ciiParty(mapper& m, Node* party) {
  model::Party p;
  // Callers pass the result of Child unchecked, so an absent party ends here as an empty one.
  if (party == nullptr) return p;
  for (Node* id : All(party, "ID")) {
    std::string v = m.str(id, "");
    if (!v.empty()) p.IDs.push_back(std::move(v));
  }
  for (Node* gid : All(party, "GlobalID")) {
    std::string v = m.str(gid, "");
    // A global id "4012345000009" with scheme "0088" is stored as "4012345000009 (GLN)".
    if (!v.empty()) p.IDs.push_back(joinNonEmpty(" ", {v, schemeHint(m.attr(gid, "schemeID"))}));
  }
  p.Name = m.str(party, "Name");
  p.LegalInfo = m.str(party, "Description");
  if (Node* legal = Child(party, "SpecifiedLegalOrganization")) {
    p.LegalID = m.str(legal, "ID");
    std::string trading = m.str(legal, "TradingBusinessName");
    // Needs p.Name from above: a trading name equal to the name is dropped so that it does not
    // appear twice.
    if (!trading.empty() && trading != p.Name) p.TradingName = std::move(trading);
  }
  if (Node* contact = Child(party, "DefinedTradeContact")) {
    std::string person = m.str(contact, "PersonName");
    std::string department = m.str(contact, "DepartmentName");
    p.Contact.Name = joinNonEmpty(", ", {person, department});
    p.Contact.Phone = m.str(contact, "TelephoneUniversalCommunication/CompleteNumber");
    p.Contact.Email = m.str(contact, "EmailURIUniversalCommunication/URIID");
  }
  if (Node* addr = Child(party, "PostalTradeAddress")) {
    for (std::string_view name : {"LineOne", "LineTwo", "LineThree"}) {
      std::string line = m.str(addr, name);
      // Empty lines are left out, so an entry's position does not tell which element it came from.
      if (!line.empty()) p.Address.Lines.push_back(std::move(line));
    }
    p.Address.Zip = m.str(addr, "PostcodeCode");
    p.Address.City = m.str(addr, "CityName");
    p.Address.Country = m.str(addr, "CountryID");
    p.Address.Subdivision = m.str(addr, "CountrySubDivisionName");
  }
  p.ElectronicAddr = electronicAddr(m, xmlx::Find(party, "URIUniversalCommunication/URIID"));
  for (Node* reg : All(party, "SpecifiedTaxRegistration")) {
    Node* id = Child(reg, "ID");
    std::string v = m.str(id, "");
    // "FC" marks the tax number. Any other scheme, a missing one included, counts as the VAT id,
    // and of several registrations of one kind the last one stays.
    if (xmlx::AttrValue(id, "schemeID") == "FC") {
      p.TaxNumber = std::move(v);
    } else {
      p.VATID = std::move(v);
    }
  }
  return p;
}

void ciiAttachment(mapper& m, Node* ref, model::Document& doc) {
  std::string id = m.str(ref, "IssuerAssignedID");
  std::string type = m.str(ref, "TypeCode");
  // Codes 50 and 130 mark references and return early. Every other code, an empty one included,
  // gives an attachment.
  if (type == "50") {
    addRef(doc.References, MsgKey("Ausschreibung/Los"), id, "BT-17");
    return;
  }
  if (type == "130") {
    addRef(doc.References, MsgKey("Objektkennung"), id, "BT-18");
    m.str(ref, "ReferenceTypeCode");
    return;
  }
  model::Attachment a;
  a.ID = id;
  a.Description = m.str(ref, "Name");
  a.URI = m.str(ref, "URIID");
  a.Source = "AdditionalReferencedDocument";
  if (Node* bin = Child(ref, "AttachmentBinaryObject")) {
    a.MimeType = m.attr(bin, "mimeCode");
    a.Filename = m.attr(bin, "filename");
    // Base64 text in XML is often wrapped, so white space is removed before decoding.
    Base64Decoded d = DecodeBase64(stripSpace(xmlx::RawText(bin)), Base64Mode::KeepDecoded);
    if (!d.ok) {
      m.find(model::Severity::Warning, "BLV-ATT",
             i18n::T("Anhang „%s“ ist nicht korrekt Base64-kodiert und kann nicht geöffnet werden.", {id}), bin);
    }
    // Data is set even after a decoding warning or when the element is empty. It stays without a
    // value only if there is no binary element, which keeps "empty content" apart from "no
    // content".
    a.Data = std::move(d.data);
  }
  doc.Attachments.push_back(std::move(a));
}

void parseCII(Node* root, model::Document& doc) {
  mapper m(doc);
  doc.Syntax = "CII";
  readContext(m, Child(root, "ExchangedDocumentContext"), doc);
  // Uses doc.Version, which readContext has just set.
  doc.Standard = standardOf(doc.Version);
  readHeader(m, Child(root, "ExchangedDocument"), doc);

  Node* tx = Child(root, "SupplyChainTradeTransaction");
  readAgreement(m, Child(tx, "ApplicableHeaderTradeAgreement"), doc);
  readDelivery(m, Child(tx, "ApplicableHeaderTradeDelivery"), doc);
  readSettlement(m, Child(tx, "ApplicableHeaderTradeSettlement"), doc);
  // Comes last because it links lines to the attachments that readAgreement appended.
  ciiLines(m, tx, doc);
}

}  // namespace blv::parse::internal
