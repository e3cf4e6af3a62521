// The invoice in the UBL 2.1 syntax: an Invoice, or a CreditNote for type code 381, on the shared
// output tree and number forms.
#include "base/base64.h"
#include "base/text.h"
#include "xrgen/invoice.h"
#include "xrgen/xml.h"

namespace blv::xrgen {

namespace {

// Turns an invoice and its computed totals into a tree of UBL elements and renders that tree as
// XML. Invoice::UBL() computes the totals once and hands them to the writer, whose document() puts
// the parts in order and calls one method for each larger block. The order of the children is part
// of the format, because the UBL schemas define sequences, so a moved line can make the output
// invalid. Elements left without content and null nodes drop out of the tree, which is why many
// optional fields are passed on without a check. Nothing is validated here; that is the work of
// Invoice::Validate().
struct ublWriter {
  // Held by reference, so the invoice and the totals must outlive the writer, as they do within
  // UBL().
  const Invoice& inv;
  const Totals& tot;
  // Decides the names of the root, line, quantity and type code elements, and also where the due
  // date and the project go.
  const bool credit;

  // An amount element with the document currency.
  NodeP amount(const char* name, const Dec& d) const {
    return attr(tx(name, amountStr(d)), "currencyID", inv.Currency);
  }

  // Serves both sides. The seller flag adds what is written for the seller alone: the SEPA
  // creditor id, the tax number, the register entry and the legal text.
  NodeP party(const char* name, const Party& p, bool seller) const {
    NodeP sepa;
    // The creditor id belongs to direct debit. With another means it stays out even when the field
    // is filled, so a leftover value does no harm.
    if (seller && inv.Payment.Means == "59") {
      sepa = el("cac:PartyIdentification", attr(tx("cbc:ID", inv.Payment.CreditorID), "schemeID", "SEPA"));
    }
    // Taken from vatID() and not from the raw field: it gives nothing when the tax mode is
    // "outside", and a typed "de 123 456 789" comes back with a capital country code.
    const std::string vat = inv.vatID(p);
    NodeP vatScheme, fcScheme;
    if (!vat.empty()) {
      vatScheme = el("cac:PartyTaxScheme", tx("cbc:CompanyID", vat), el("cac:TaxScheme", tx("cbc:ID", "VAT")));
    }
    // Trimmed for the test because a field of blanks is not empty and would otherwise produce a
    // tax scheme around a blank number.
    if (seller && !TrimSpace(p.TaxNumber).empty()) {
      fcScheme = el("cac:PartyTaxScheme", tx("cbc:CompanyID", p.TaxNumber), el("cac:TaxScheme", tx("cbc:ID", "FC")));
    }
    // The endpoint scheme "EM" says that the address is an e-mail address, which is the one kind
    // Validate() accepts for EAddress. The optional blocks were built beforehand so that they can
    // stand as plain children here, null when they do not apply.
    return el(name,
              el("cac:Party",                                                      //
                 attr(tx("cbc:EndpointID", p.EAddress), "schemeID", "EM"),         //
                 el("cac:PartyIdentification", tx("cbc:ID", p.ID)),                //
                 std::move(sepa),                                                  //
                 el("cac:PostalAddress",                                           //
                    tx("cbc:StreetName", p.Street),                                //
                    tx("cbc:AdditionalStreetName", p.Street2),                     //
                    tx("cbc:CityName", p.City),                                    //
                    tx("cbc:PostalZone", p.Zip),                                   //
                    el("cac:Country", tx("cbc:IdentificationCode", p.Country))),  //
                 std::move(vatScheme), std::move(fcScheme),                        //
                 el("cac:PartyLegalEntity",                                        //
                    tx("cbc:RegistrationName", p.Name),                            //
                    seller ? tx("cbc:CompanyID", p.LegalID) : nullptr,             //
                    seller ? tx("cbc:CompanyLegalForm", p.Extra) : nullptr),       //
                 el("cac:Contact",                                                 //
                    tx("cbc:Name", p.ContactName),                                 //
                    tx("cbc:Telephone", p.Phone),                                  //
                    tx("cbc:ElectronicMail", p.Email))));
  }

  // With neither a delivery date nor a location the element has no content and is left out, as for
  // an invoice that states just a service period.
  NodeP delivery() const {
    NodeP location;
    // An intra-community supply has to show where the goods went, and the buyer's address stands
    // for that place. The block is therefore written in this mode even without a delivery date.
    if (inv.TaxMode == "intra") {
      const Party& b = inv.Buyer;
      location = el("cac:DeliveryLocation",
                    el("cac:Address", tx("cbc:StreetName", b.Street), tx("cbc:AdditionalStreetName", b.Street2),
                       tx("cbc:CityName", b.City), tx("cbc:PostalZone", b.Zip),
                       el("cac:Country", tx("cbc:IdentificationCode", b.Country))));
    }
    return el("cac:Delivery", tx("cbc:ActualDeliveryDate", inv.DeliveryDate), std::move(location));
  }

  // At most one of the two account blocks is filled: the payee's account for transfers, the
  // mandate for direct debit. Means 10 gets neither, whatever the account fields hold.
  NodeP paymentMeans() const {
    const Payment& p = inv.Payment;
    NodeP payee, mandate;
    if (p.Means == "30" || p.Means == "58") {
      payee = el("cac:PayeeFinancialAccount", tx("cbc:ID", clean(p.IBAN)), tx("cbc:Name", p.AccountName),
                 el("cac:FinancialInstitutionBranch", tx("cbc:ID", clean(p.BIC))));
    }
    // The seller's own IBAN is not written for a direct debit; the account named here is the one
    // the money is taken from.
    if (p.Means == "59") {
      mandate = el("cac:PaymentMandate", tx("cbc:ID", p.MandateRef),
                   el("cac:PayerFinancialAccount", tx("cbc:ID", clean(p.DebtorIBAN))));
    }
    // A UBL credit note has no due date at the top of the document, so it goes here, while
    // document() writes the invoice's. The payment id falls back to the document number when no
    // reference is given.
    return el("cac:PaymentMeans",                                           //
              tx("cbc:PaymentMeansCode", p.Means),                          //
              credit ? tx("cbc:PaymentDueDate", inv.DueDate) : nullptr,     //
              tx("cbc:PaymentID", firstNonEmpty({p.Reference, inv.Number})),  //
              std::move(payee), std::move(mandate));
  }

  NodeP taxTotal() const {
    std::vector<NodeP> kids;
    // The total has to come before the subtotals. It is taken from the computed totals and not
    // summed again here, so rounding is decided in one place.
    kids.push_back(amount("cbc:TaxAmount", tot.Tax));
    for (const TaxGroup& g : tot.Groups) {
      // The percent is written for each group, also for category O, where it reads 0.00; line()
      // leaves it out for that category.
      kids.push_back(el("cac:TaxSubtotal",                                                   //
                        amount("cbc:TaxableAmount", g.Basis),                                //
                        amount("cbc:TaxAmount", g.Tax),                                      //
                        el("cac:TaxCategory",                                                //
                           tx("cbc:ID", g.Category),                                         //
                           tx("cbc:Percent", rateStr(g.Rate)),                               //
                           tx("cbc:TaxExemptionReason", g.Reason),                           //
                           el("cac:TaxScheme", tx("cbc:ID", "VAT")))));
    }
    return el("cac:TaxTotal", std::move(kids));
  }

  // No allowances or charges are written for the whole document, so the line sum and the total
  // before tax are the same figure. Lines of 31.25 and 240.00 without tax give 271.25 up to the
  // gross total; with 100.00 prepaid, 171.25 is payable. A prepaid amount of zero is left out.
  NodeP monetaryTotal() const {
    return el("cac:LegalMonetaryTotal",                                             //
              amount("cbc:LineExtensionAmount", tot.Lines),                         //
              amount("cbc:TaxExclusiveAmount", tot.Lines),                          //
              amount("cbc:TaxInclusiveAmount", tot.Grand),                          //
              tot.Prepaid.Sign() != 0 ? amount("cbc:PrepaidAmount", tot.Prepaid) : nullptr,  //
              amount("cbc:PayableAmount", tot.Due));
  }

  // LineNets runs parallel to Lines, so the index must be valid for both. The written line id
  // counts from 1.
  NodeP line(std::size_t i) const {
    const Line& l = inv.Lines[i];
    // Category and percent are both derived from this one value and so cannot contradict each
    // other within the line.
    const Dec rate = inv.rateFor(l);
    // The sign of a deduction sits in the quantity, since Validate() refuses a negative price.
    // Quantities lose their trailing zeros: "2,500" is written as 2.5. Under "outside" the tax
    // category carries no percent.
    return el(credit ? "cac:CreditNoteLine" : "cac:InvoiceLine",                                          //
              tx("cbc:ID", std::to_string(i + 1)),                                                        //
              attr(tx(credit ? "cbc:CreditedQuantity" : "cbc:InvoicedQuantity", qtyStr(l.Quantity)),    //
                   "unitCode", l.Unit),                                                                   //
              amount("cbc:LineExtensionAmount", tot.LineNets[i]),                                         //
              el("cac:Item",                                                                              //
                 tx("cbc:Description", l.Description),                                                    //
                 tx("cbc:Name", l.Name),                                                                  //
                 el("cac:SellersItemIdentification", tx("cbc:ID", l.ArticleNo)),                          //
                 el("cac:ClassifiedTaxCategory",                                                          //
                    tx("cbc:ID", Category(inv.TaxMode, rate)),                                            //
                    inv.TaxMode != "outside" ? tx("cbc:Percent", rateStr(rate)) : nullptr,                //
                    el("cac:TaxScheme", tx("cbc:ID", "VAT")))),                                           //
              el("cac:Price", attr(tx("cbc:PriceAmount", priceStr(l.Price)), "currencyID", inv.Currency)));
  }

  // The file name serves twice, as the id of the reference and as the filename of the embedded
  // data.
  NodeP attachment(const Attachment& a) const {
    NodeP bin;
    // Without data just the reference and its description remain; an embedded object with no
    // content would be dropped from the tree anyway.
    if (!a.Data.empty()) {
      bin = el("cac:Attachment", attr(attr(tx("cbc:EmbeddedDocumentBinaryObject", EncodeBase64(a.Data)), "mimeCode",
                                           a.Mime),
                                      "filename", a.Name));
    }
    return el("cac:AdditionalDocumentReference", tx("cbc:ID", a.Name), tx("cbc:DocumentDescription", a.Description),
              std::move(bin));
  }

  NodeP document() const {
    // A blank project or preceding number writes nothing: a reference without its number is invalid.
    const bool project = !TrimSpace(inv.ProjectRef).empty();
    const bool preceding = !TrimSpace(inv.PrecedingNumber).empty();
    std::vector<NodeP> k;
    k.push_back(tx("cbc:CustomizationID", "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0"));
    k.push_back(tx("cbc:ProfileID", "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0"));
    k.push_back(tx("cbc:ID", inv.Number));
    k.push_back(tx("cbc:IssueDate", inv.IssueDate));
    if (!credit) k.push_back(tx("cbc:DueDate", inv.DueDate));
    k.push_back(tx(credit ? "cbc:CreditNoteTypeCode" : "cbc:InvoiceTypeCode", inv.TypeCode));
    // Validate() tests this same note() for a false subject code, so what was checked is what is
    // written.
    k.push_back(tx("cbc:Note", inv.note()));
    k.push_back(tx("cbc:DocumentCurrencyCode", inv.Currency));
    // A blank reference comes out as "n/a", so the element is present in any case.
    k.push_back(tx("cbc:BuyerReference", inv.BuyerRef()));
    if (!inv.PeriodStart.empty()) {
      k.push_back(el("cac:InvoicePeriod", tx("cbc:StartDate", inv.PeriodStart), tx("cbc:EndDate", inv.PeriodEnd)));
    }
    k.push_back(el("cac:OrderReference", tx("cbc:ID", inv.OrderRef)));
    // The date of the preceding invoice hangs on its number: with a blank number it is dropped
    // too.
    if (preceding) {
      k.push_back(el("cac:BillingReference", el("cac:InvoiceDocumentReference", tx("cbc:ID", inv.PrecedingNumber),
                                                tx("cbc:IssueDate", inv.PrecedingDate))));
    }
    k.push_back(el("cac:ContractDocumentReference", tx("cbc:ID", inv.ContractRef)));
    // A UBL credit note has no ProjectReference, so the project travels as an additional document
    // with type code 50. It is written ahead of the attachments, which use the same element.
    if (credit && project) {
      k.push_back(el("cac:AdditionalDocumentReference", tx("cbc:ID", inv.ProjectRef), tx("cbc:DocumentTypeCode", "50")));
    }
    for (const Attachment& a : inv.Attachments) k.push_back(attachment(a));
    // In an invoice the project has its own element, and the schema puts it after the additional
    // documents.
    if (!credit && project) k.push_back(el("cac:ProjectReference", tx("cbc:ID", inv.ProjectRef)));
    k.push_back(party("cac:AccountingSupplierParty", inv.Seller, true));
    k.push_back(party("cac:AccountingCustomerParty", inv.Buyer, false));
    k.push_back(delivery());
    k.push_back(paymentMeans());
    const std::string terms = inv.PaymentTerms();
    // Line breaks carry meaning here: a discount line must be followed by one. Validate() tests
    // this same text, so trimming it on the way out would undo the check.
    k.push_back(el("cac:PaymentTerms", txRaw("cbc:Note", terms)));
    k.push_back(taxTotal());
    k.push_back(monetaryTotal());
    for (std::size_t i = 0; i < inv.Lines.size(); ++i) k.push_back(line(i));

    // Only the namespace of the root depends on the kind of document; those for cac and cbc are
    // common to both.
    NodeP root = el(credit ? "ubl:CreditNote" : "ubl:Invoice", std::move(k));
    root = attr(std::move(root), "xmlns:ubl",
                credit ? "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2"
                       : "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2");
    root = attr(std::move(root), "xmlns:cac", "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2");
    return attr(std::move(root), "xmlns:cbc", "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2");
  }
};

}  // namespace

// Does not validate, so the caller has to run Validate() first if the result is to be sent.
std::string Invoice::UBL() const {
  const Totals tot = Compute();
  const ublWriter w{*this, tot, IsCredit()};
  return render(*w.document());
}

// The comparison is exact: "UBL" or " ubl" gives the CII document. Validate() refuses such values
// before they matter.
std::string Invoice::XML() const { return Syntax == "ubl" ? UBL() : CII(); }

}  // namespace blv::xrgen
