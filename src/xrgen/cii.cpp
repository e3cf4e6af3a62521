// The XRechnung document in the UN/CEFACT Cross Industry Invoice syntax (D16B).
#include <string>

#include "base/base64.h"
#include "base/text.h"
#include "xrgen/invoice.h"
#include "xrgen/xml.h"

namespace blv::xrgen {

namespace {

// A named parent holding udt:DateTimeString in form 102; absent for an empty date text.
NodeP dateEl(const char* name, std::string_view date) {
  // Callers pass the null result on as a child that is absent. Form 102 is a date as CCYYMMDD, for
  // example 20240305, so the text goes through compact first.
  if (date.empty()) return nullptr;
  return el(name, attr(tx("udt:DateTimeString", compact(date)), "format", "102"));
}

// Used for both parties and for the ship-to address. The schema fixes the order of the children,
// here and in the other builders, so reordering them makes the document invalid.
NodeP address(const Party& p) {
  return el("ram:PostalTradeAddress", tx("ram:PostcodeCode", p.Zip), tx("ram:LineOne", p.Street),
            tx("ram:LineTwo", p.Street2), tx("ram:CityName", p.City), tx("ram:CountryID", p.Country));
}

// Builds seller and buyer from the same fields. The seller flag adds the description, the legal
// registration and the tax number; inv supplies the tax mode and the VAT ID.
NodeP party(const char* name, const Invoice& inv, const Party& p, bool seller) {
  std::vector<NodeP> k;
  k.push_back(tx("ram:ID", p.ID));
  k.push_back(tx("ram:Name", p.Name));
  if (seller) {
    k.push_back(tx("ram:Description", p.Extra));
    k.push_back(el("ram:SpecifiedLegalOrganization", tx("ram:ID", p.LegalID)));
  }
  k.push_back(el("ram:DefinedTradeContact", tx("ram:PersonName", p.ContactName),
                 el("ram:TelephoneUniversalCommunication", tx("ram:CompleteNumber", p.Phone)),
                 el("ram:EmailURIUniversalCommunication", tx("ram:URIID", p.Email))));
  k.push_back(address(p));
  // The scheme is fixed to EM, the code for electronic mail.
  k.push_back(el("ram:URIUniversalCommunication", attr(tx("ram:URIID", p.EAddress), "schemeID", "EM")));
  // In mode "outside" neither party gets a VAT ID.
  if (inv.TaxMode != "outside") {
    k.push_back(el("ram:SpecifiedTaxRegistration", attr(tx("ram:ID", inv.vatID(p)), "schemeID", "VA")));
  }
  // Independent of the tax mode, so the seller's tax number is passed on even where the VAT ID is
  // left out.
  if (seller) {
    k.push_back(el("ram:SpecifiedTaxRegistration", attr(tx("ram:ID", p.TaxNumber), "schemeID", "FC")));
  }
  return el(name, std::move(k));
}

// Index i counts from 0 and the line ID from 1, so the first line gets "1". The net amount is
// handed in from Compute rather than calculated here, so it comes from the same calculation as the
// totals.
NodeP lineItem(const Invoice& inv, const Line& l, std::size_t i, const Dec& net) {
  // Fetched once, so that category and percentage of the line rest on the same rate.
  const Dec rate = inv.rateFor(l);
  return el("ram:IncludedSupplyChainTradeLineItem",
            el("ram:AssociatedDocumentLineDocument", tx("ram:LineID", std::to_string(i + 1))),
            el("ram:SpecifiedTradeProduct", tx("ram:SellerAssignedID", l.ArticleNo), tx("ram:Name", l.Name),
               tx("ram:Description", l.Description)),
            el("ram:SpecifiedLineTradeAgreement",
               el("ram:NetPriceProductTradePrice", tx("ram:ChargeAmount", priceStr(l.Price)))),
            el("ram:SpecifiedLineTradeDelivery", attr(tx("ram:BilledQuantity", qtyStr(l.Quantity)), "unitCode", l.Unit)),
            el("ram:SpecifiedLineTradeSettlement",
               el("ram:ApplicableTradeTax", tx("ram:TypeCode", "VAT"), tx("ram:CategoryCode", Category(inv.TaxMode, rate)),
                  inv.TaxMode == "outside" ? nullptr : tx("ram:RateApplicablePercent", rateStr(rate))),
               el("ram:SpecifiedTradeSettlementLineMonetarySummation", tx("ram:LineTotalAmount", amountStr(net)))));
}

NodeP agreement(const Invoice& inv) {
  std::vector<NodeP> k;
  k.push_back(tx("ram:BuyerReference", inv.BuyerRef()));
  k.push_back(party("ram:SellerTradeParty", inv, inv.Seller, true));
  k.push_back(party("ram:BuyerTradeParty", inv, inv.Buyer, false));
  k.push_back(el("ram:BuyerOrderReferencedDocument", tx("ram:IssuerAssignedID", inv.OrderRef)));
  k.push_back(el("ram:ContractReferencedDocument", tx("ram:IssuerAssignedID", inv.ContractRef)));
  for (const Attachment& a : inv.Attachments) {
    // Stays null for an attachment without data, which is then listed by name and description with
    // no embedded object.
    NodeP bin;
    if (!a.Data.empty()) {
      bin = std::make_unique<Node>();
      bin->name = "ram:AttachmentBinaryObject";
      // The content is binary, so it has to be Base64 to stand as XML text.
      bin->text = EncodeBase64(a.Data);
      bin = attr(attr(std::move(bin), "mimeCode", a.Mime), "filename", a.Name);
    }
    k.push_back(el("ram:AdditionalReferencedDocument", tx("ram:IssuerAssignedID", a.Name), tx("ram:TypeCode", "916"),
                   tx("ram:Name", a.Description), std::move(bin)));
  }
  // A blank project number would leave a project without its mandatory identifier.
  if (!TrimSpace(inv.ProjectRef).empty()) {
    k.push_back(el("ram:SpecifiedProcuringProject", tx("ram:ID", inv.ProjectRef), tx("ram:Name", "Projekt")));
  }
  return el("ram:ApplicableHeaderTradeAgreement", std::move(k));
}

NodeP delivery(const Invoice& inv) {
  NodeP shipTo;
  // EN 16931 asks for a deliver-to country on intra-community supplies; the buyer's name and
  // address serve as the place of delivery.
  if (inv.TaxMode == "intra") {
    shipTo = el("ram:ShipToTradeParty", tx("ram:Name", inv.Buyer.Name), address(inv.Buyer));
  }
  // The schema requires this element even if there is neither a ship-to party nor a delivery date,
  // so it is wrapped in kept.
  return kept(el("ram:ApplicableHeaderTradeDelivery", std::move(shipTo),
                 el("ram:ActualDeliverySupplyChainEvent", dateEl("ram:OccurrenceDateTime", inv.DeliveryDate))));
}

// Builds the payment, tax and totals part. The amounts come from t and are just formatted here.
NodeP settlement(const Invoice& inv, const Totals& t) {
  const xrgen::Payment& p = inv.Payment;
  // Codes 30 and 58 bring the payee's account and bank, 59 the payer's account, the creditor ID
  // and the mandate. With another code both flags are false and the payment means consist of the
  // code alone.
  const bool transfer = p.Means == "30" || p.Means == "58";
  const bool debit = p.Means == "59";
  std::vector<NodeP> k;
  // The schema puts the creditor ID ahead of the payment reference, so it cannot move down to the
  // other direct debit fields.
  if (debit) k.push_back(tx("ram:CreditorReferenceID", p.CreditorID));
  // The invoice number stands in when no payment reference is given.
  k.push_back(tx("ram:PaymentReference", firstNonEmpty({p.Reference, inv.Number})));
  k.push_back(tx("ram:InvoiceCurrencyCode", inv.Currency));
  k.push_back(el("ram:SpecifiedTradeSettlementPaymentMeans", tx("ram:TypeCode", p.Means),
                 transfer ? el("ram:PayeePartyCreditorFinancialAccount", tx("ram:IBANID", clean(p.IBAN)),
                               tx("ram:AccountName", p.AccountName))
                          : nullptr,
                 transfer ? el("ram:PayeeSpecifiedCreditorFinancialInstitution", tx("ram:BICID", clean(p.BIC))) : nullptr,
                 debit ? el("ram:PayerPartyDebtorFinancialAccount", tx("ram:IBANID", clean(p.DebtorIBAN))) : nullptr));
  // One tax entry for each group in the totals, in the order of the groups.
  for (const TaxGroup& g : t.Groups) {
    k.push_back(el("ram:ApplicableTradeTax", tx("ram:CalculatedAmount", amountStr(g.Tax)), tx("ram:TypeCode", "VAT"),
                   tx("ram:ExemptionReason", g.Reason), tx("ram:BasisAmount", amountStr(g.Basis)),
                   tx("ram:CategoryCode", g.Category), tx("ram:RateApplicablePercent", rateStr(g.Rate))));
  }
  // The start decides: an end date without a start is not written, while a start without an end
  // gives a period with just the start.
  if (!inv.PeriodStart.empty()) {
    k.push_back(el("ram:BillingSpecifiedPeriod", dateEl("ram:StartDateTime", inv.PeriodStart),
                   dateEl("ram:EndDateTime", inv.PeriodEnd)));
  }
  k.push_back(el("ram:SpecifiedTradePaymentTerms", txRaw("ram:Description", inv.PaymentTerms()),
                 dateEl("ram:DueDateDateTime", inv.DueDate),
                 debit ? tx("ram:DirectDebitMandateID", p.MandateRef) : nullptr));
  // Line total and tax basis are the same amount, as no allowances or charges at document level
  // are written between them. A prepaid amount of zero is left out, but a negative one is written.
  k.push_back(el("ram:SpecifiedTradeSettlementHeaderMonetarySummation", tx("ram:LineTotalAmount", amountStr(t.Lines)),
                 tx("ram:TaxBasisTotalAmount", amountStr(t.Lines)),
                 attr(tx("ram:TaxTotalAmount", amountStr(t.Tax)), "currencyID", inv.Currency),
                 tx("ram:GrandTotalAmount", amountStr(t.Grand)),
                 t.Prepaid.Sign() != 0 ? tx("ram:TotalPrepaidAmount", amountStr(t.Prepaid)) : nullptr,
                 tx("ram:DuePayableAmount", amountStr(t.Due))));
  // A blank preceding number would leave a reference without its mandatory number.
  if (!TrimSpace(inv.PrecedingNumber).empty()) {
    NodeP date;
    if (!inv.PrecedingDate.empty()) {
      // This date needs the qdt prefix where dateEl writes udt, so it is built by hand.
      date = el("ram:FormattedIssueDateTime",
                attr(tx("qdt:DateTimeString", compact(inv.PrecedingDate)), "format", "102"));
    }
    k.push_back(el("ram:InvoiceReferencedDocument", tx("ram:IssuerAssignedID", inv.PrecedingNumber), std::move(date)));
  }
  return el("ram:ApplicableHeaderTradeSettlement", std::move(k));
}

}  // namespace

// Compute runs once, and its result feeds both the lines and the settlement.
std::string Invoice::CII() const {
  const Totals t = Compute();
  std::vector<NodeP> trade;
  // Room for the lines plus agreement, delivery and settlement.
  trade.reserve(Lines.size() + 3);
  // LineNets runs parallel to Lines, so the same index picks a line and its net amount. The schema
  // wants the lines ahead of the three header parts.
  for (std::size_t i = 0; i < Lines.size(); ++i) trade.push_back(lineItem(*this, Lines[i], i, t.LineNets[i]));
  trade.push_back(agreement(*this));
  trade.push_back(delivery(*this));
  trade.push_back(settlement(*this, t));

  NodeP root = el(
      "rsm:CrossIndustryInvoice",
      el("rsm:ExchangedDocumentContext",
         el("ram:BusinessProcessSpecifiedDocumentContextParameter",
            tx("ram:ID", "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0")),
         el("ram:GuidelineSpecifiedDocumentContextParameter",
            tx("ram:ID", "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0"))),
      el("rsm:ExchangedDocument", tx("ram:ID", Number), tx("ram:TypeCode", TypeCode),
         dateEl("ram:IssueDateTime", IssueDate), el("ram:IncludedNote", tx("ram:Content", note()))),
      el("rsm:SupplyChainTradeTransaction", std::move(trade)));
  // A flat list that alternates name and value. Declaring the prefixes on the root covers every
  // element below; qdt is needed just for the date of a preceding invoice.
  root->attrs = {"xmlns:rsm", "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100",
                 "xmlns:ram", "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100",
                 "xmlns:qdt", "urn:un:unece:uncefact:data:standard:QualifiedDataType:100",
                 "xmlns:udt", "urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100"};
  return render(*root);
}

}  // namespace blv::xrgen
