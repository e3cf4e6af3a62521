// Reader of UBL 2 documents: invoices and credit notes (XRechnung UBL, Peppol BIS, EN 16931 UBL),
// quotations and despatch advices.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "parse/mapper.h"
#include "xmlx/xmlx.h"

namespace blv::parse::internal {

// Fills doc from an Invoice, CreditNote, Quotation or DespatchAdvice root: the head every UBL
// document shares, the reader of the root's kind, then the additional document references.
// Never fails; what it cannot use stays empty or becomes a finding.
void parseUBL(xmlx::Node* root, model::Document& doc);

// Kind, header, parties, delivery, payment, allowances, taxes, totals and lines of an Invoice or
// CreditNote root.
void ublInvoice(mapper& m, xmlx::Node* root, model::Document& doc);

// The tax totals with their breakdown and the monetary total named totalName ("LegalMonetaryTotal",
// "QuotedMonetaryTotal"); a tax total in another currency than the document's becomes a reference.
void ublTaxAndTotals(mapper& m, xmlx::Node* root, model::Document& doc, std::string_view totalName);

// German text of an invoice-period description code ("3", "35", "432"); any other code unchanged.
std::string vatPointCode(std::string_view code);

// The ID of a document reference and its IssueDate (DD.MM.YYYY) joined by " vom ", leaving out an
// empty part; dateLabel names the date in the mapper's findings.
std::string ublRefWithDate(mapper& m, xmlx::Node* ref, std::string_view dateLabel);

// The notes of every PaymentTerms child of root, joined by line feeds and split into the plain
// terms text and the cash-discount terms of doc's payment.
void ublPaymentTerms(mapper& m, xmlx::Node* root, model::Document& doc);

// One InvoiceLine or CreditNoteLine with its sub-lines.
model::Line ublInvoiceLine(mapper& m, xmlx::Node* el);

// The item fields of line from an Item element; nothing without one.
void ublItem(mapper& m, xmlx::Node* item, model::Line& line);

// The price fields of line from a Price element; nothing without one.
void ublPrice(mapper& m, xmlx::Node* price, model::Line& line);

// The AllowanceCharge children of parent in document order; none for an absent parent.
std::vector<model::AllowanceCharge> ublAllowances(mapper& m, xmlx::Node* parent);

// One Party element; an absent element gives an empty Party.
model::Party ublParty(mapper& m, xmlx::Node* party);

// One address element (PostalAddress, DeliveryAddress, Address); an absent one gives an empty
// Address.
model::Address ublAddress(mapper& m, xmlx::Node* addr);

// The text of the party's first identification whose schemeID is "SEPA", marked as read; "" when
// there is none or no party.
std::string sepaCreditorID(mapper& m, xmlx::Node* party);

// True when text, blanks removed, has at least four bytes and begins with two capitals A to Z.
bool looksLikeVATID(std::string_view text);

// The element's number in German form without fixed places ("1.234,5"); "" when it is absent or
// no number.
std::string decText(mapper& m, xmlx::Node* el);

// The root's AdditionalDocumentReference children as references or attachments, then the links
// from attachments to the lines whose references name them.
void ublAttachments(mapper& m, xmlx::Node* root, model::Document& doc);

// Kind, header, parties, delivery, payment terms, allowances, taxes, totals and lines of a
// Quotation root.
void ublQuotation(mapper& m, xmlx::Node* root, model::Document& doc);

// Kind, header, parties, shipment and lines of a DespatchAdvice root.
void ublDespatch(mapper& m, xmlx::Node* root, model::Document& doc);

}  // namespace blv::parse::internal
