// Reader of UN/CEFACT Cross Industry Invoices (XRechnung CII, ZUGFeRD/Factur-X, EN 16931 CII).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "parse/mapper.h"
#include "xmlx/xmlx.h"

namespace blv::parse::internal {

// Fills doc from the CrossIndustryInvoice root: context, header, parties, delivery, settlement,
// then the lines with their tree and the links from attachments to lines. Never fails; what it
// cannot use stays empty or becomes a finding.
void parseCII(xmlx::Node* root, model::Document& doc);

// One trade party; an absent element gives an empty Party.
model::Party ciiParty(mapper& m, xmlx::Node* party);

// One AdditionalReferencedDocument of the header: a reference (tender or object identifier) or an
// attachment appended to doc.
void ciiAttachment(mapper& m, xmlx::Node* ref, model::Document& doc);

// The suffix that marks the scheme of a party's global identifier: "" for no scheme, "(GLN)" for
// "0088", else the scheme in parentheses.
std::string schemeHint(std::string_view scheme);

// German text of a VAT due-date type code ("5", "29", "72"); any other code unchanged.
std::string vatPointCodeCII(std::string_view code);

// The allowances and charges of each SpecifiedTradeAllowanceCharge child of el, in order; an
// absent element gives none.
std::vector<model::AllowanceCharge> ciiAllowances(mapper& m, xmlx::Node* el);

// Reads one IncludedSupplyChainTradeLineItem, group by group, into line (without sub-lines) and
// its parent id as read into parent.
void ciiLine(mapper& m, xmlx::Node* item, model::Line& line, std::string& parent);

// Reads every line of the trade transaction, builds the line tree into doc.Lines and links the
// attachments that a line names by its object identifier.
void ciiLines(mapper& m, xmlx::Node* transaction, model::Document& doc);

// The deepest level of the line tree below the top level (top-level lines have depth 0).
inline constexpr int kMaxLineDepth = 32;

}  // namespace blv::parse::internal
