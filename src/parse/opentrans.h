// Reader of openTRANS 2.1 invoices, quotations and dispatch notifications.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "parse/mapper.h"
#include "xmlx/xmlx.h"

namespace blv::parse::internal {

// Fills doc from an INVOICE, QUOTATION or DISPATCHNOTIFICATION root: kind and version, header,
// parties, order history, payment, notes, attachments, items and (except for a dispatch
// notification) the VAT breakdown and totals. Never fails; what it cannot use stays empty or
// becomes a finding.
void parseOpenTRANS(xmlx::Node* root, model::Document& doc);

// One PARTY element: identifiers, address, tax ids and contact; an absent element gives an empty
// Party.
model::Party otParty(mapper& m, xmlx::Node* party);

// Payment means, bank account and payment terms of the document info element, with the bank
// accounts of supplier and invoice-issuer parties, and of sellerByRef (the PARTY that became the
// seller through a reference, or nullptr), as fallback.
void otPayment(mapper& m, xmlx::Node* info, xmlx::Node* sellerByRef, model::Document& doc);

// "DD.MM.YYYY – DD.MM.YYYY" for two different read dates, else the start date, else the end
// date; unread dates count as empty.
std::string periodText(const model::Date& start, const model::Date& end);

// The DELIVERY_START_DATE and DELIVERY_END_DATE of a DELIVERY_DATE element (unset when absent).
model::Period otDeliveryDate(mapper& m, xmlx::Node* deliveryDate);

// The namespace after its last "/" ("2.1" of the openTRANS 2.1 namespace); "" without "/".
std::string versionFromNS(std::string_view ns);

// One item element as a line; the item's attachments are appended to doc.Attachments, the caller
// appends the line.
model::Line otItem(mapper& m, xmlx::Node* item, model::Document& doc);

// One attachment per MIME child of a MIME_INFO element (none for nullptr), linked to lineID when
// it is not empty. Embedded content that is no strict Base64 gives a "BLV-ATT" warning and no
// data at all.
std::vector<model::Attachment> otMime(mapper& m, xmlx::Node* mimeInfo, std::string_view lineID);

// The VAT groups of the lines (by rate, in order of first appearance) and the totals, with the
// summary's stated values where it has them; summary may be nullptr.
void otTotals(mapper& m, xmlx::Node* summary, model::Document& doc);

// An openTRANS tax category (any case) as UNCL 5305 code; any other text unchanged.
std::string taxCategoryOT(std::string_view category);

// "(GTIN)" for the product id types "gtin" and "ean" (any case), "(" type ")" for any other, ""
// for none.
std::string typeHint(std::string_view type);

// German reason text of an allowance or charge type ("freight" → "Fracht"); others unchanged.
std::string aocType(std::string_view type);

}  // namespace blv::parse::internal
