// Comparison of two documents line by line (quotation, despatch advice, invoice) and its report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace blv::compare {

// One compared document as the report names it; every text is in the current UI language.
struct Side {
  std::string Title;     // kind and number, with the issue date when there is one
  std::string Kind;      // title of the document kind
  std::string Seller;    // seller's name as read
  std::string OrderRef;  // order reference as read
  std::string Net;       // net total as money; empty when the document has none
  std::string Currency;  // currency code as read
  std::string Info;      // seller, order and net total on one line
  std::string Number;    // document number as read
};

// One compared article; texts are empty where a side has no value.
struct Row {
  std::string Key;
  std::string ItemID;
  std::string Name;
  std::string QtyA, QtyB;
  std::string Unit;
  std::string PriceA, PriceB;
  std::string NetA, NetB;
  // "ok", "menge", "preis", "menge-preis", "nur-a" or "nur-b" (fixed words, also class names).
  std::string Status;
  std::string Note;
};

struct Result {
  // "lieferung", "angebot", "allgemein" or "rechnung".
  std::string Mode;
  std::string Heading;
  Side A;  // the document that comes first in the business flow
  Side B;
  std::vector<Row> Rows;
  int64_t Issues = 0;  // rows whose Status is not "ok"
  std::vector<std::string> Notes;
  bool Prices = false;  // prices are compared and shown
};

// Sets a and b side by side in business-flow order (quotation, despatch advice, invoice, credit
// note), matches their lines by article number or else by name and notes differences of sender,
// order number and currency. Never fails; neither document is changed.
Result Compare(const model::Document& a, const model::Document& b);

// The self-contained report page of r in the current UI language (UTF-8 HTML). Fails only when
// the page template cannot be filled.
blv::Result<std::string> HTML(const Result& r);

}  // namespace blv::compare
