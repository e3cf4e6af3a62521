// Forms the official rules reject although the form's own rules once let them through, each with
// the field and message the form now gives and the official rule that rejects its XML; and near
// misses that both accept. Shared by the validation tests and the tests against the rule oracle.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "xrgen/invoice.h"

namespace blv::xrgen::proof {

// Holds a table in which each entry is one small edit to an invoice together with the outcome the
// form and the official rules give for it. A caller takes the list from Rows(), applies an entry's
// change to an invoice that is otherwise in order, and compares what comes out with the field,
// message and rule. The edits assume that the invoice already has at least one line, since several
// write to Lines[0]. The message constants repeat the texts of Invoice::Validate() word for word,
// so a wording changed there has to be changed here too.
struct Row {
  const char* name;
  // Edits the invoice in place, so each row needs a fresh one; on a shared invoice the edits would
  // pile up and a later row would fail for an earlier row's reason.
  std::function<void(Invoice&)> change;
  // The official rule that rejects the XML; "" for a near miss that passes both.
  const char* rule;
  // The problem the form gives; empty for a near miss.
  const char* field;
  // The German text. Validate() passes its messages through the translation, so a comparison holds
  // only while the UI language is German.
  const char* msg;
  // The syntax whose writer the rule rejects ("ubl"); empty for both. Written in the other syntax
  // the row is a near miss.
  const char* syntax = "";
};

// The message counts positions from 1 while the field path counts from 0: a bad price in Lines[0]
// is "Position 1" at "lines.0.price".
inline const char* kNegativePrice =
    "Position 1: Der Einzelpreis darf nicht negativ sein – für Abzüge bitte die Menge negativ angeben.";
// Validate() uses this one text for intra, reverse and export alike.
inline const char* kSellerVATForCase = "Für diesen Steuerfall ist die USt-IdNr. des Rechnungsstellers nötig.";
inline const char* kTaxNumberAlone =
    "Bitte zusätzlich zur Steuernummer die USt-IdNr. oder den Handelsregistereintrag des Rechnungsstellers angeben.";
inline const char* kOutsideRegister =
    "Bei nicht im Inland steuerbaren Leistungen bitte den Handelsregistereintrag des Rechnungsstellers angeben.";
inline const char* kSellerPrefix =
    "Die USt-IdNr. des Rechnungsstellers muss mit dem Ländercode beginnen (z. B. DE123456789).";
inline const char* kBuyerPrefix = "Die USt-IdNr. des Empfängers muss mit dem Ländercode beginnen (z. B. DE123456789).";
inline const char* kSellerCountry = "Das Land des Rechnungsstellers fehlt (z. B. DE).";
inline const char* kBuyerCountry = "Das Land des Empfängers fehlt (z. B. DE).";
inline const char* kCurrency = "Die Währung ist ungültig (dreistelliger Code, z. B. EUR).";
inline const char* kRate = "Position 1: Der Steuersatz ist ungültig.";
inline const char* kUnit = "Position 1: Die Einheit ist kein gültiger Code (z. B. C62 für Stück).";
inline const char* kHashLine =
    "Eine mit „#“ beginnende Zeile der Zahlungsbedingungen ist keine gültige Skonto-Angabe – Skonto bitte in den "
    "Skonto-Feldern angeben.";

inline const char* kNoteCode =
    "In der Bemerkung dürfen zwischen zwei „#“ nicht genau drei Zeichen stehen (wie in „#123#“).";

// The syntax has to be set along with the note, because Validate() looks for a false subject code
// only when Syntax is "ubl".
inline void inUBL(Invoice& i, std::string note) {
  i.Syntax = "ubl";
  i.Note = std::move(note);
}

// Leaves ID and LegalID as they are. A row that expects the tax number to be refused needs both
// blank, as either of them identifies the seller.
inline void taxNumberOnly(Invoice& i) {
  i.Seller.VATID = "";
  i.Seller.TaxNumber = "12/345/67890";
}

// Builds the list anew on each call, so a caller may change or keep its copy.
inline std::vector<Row> Rows() {
  return {
      {"negative price", [](Invoice& i) { i.Lines[0].Price = "-5"; }, "BR-27", "lines.0.price", kNegativePrice},
      {"export without the seller's VAT id",
       [](Invoice& i) {
         taxNumberOnly(i);
         // With a register entry the seller is identified, which leaves the VAT id that an export
         // needs as the one thing missing.
         i.Seller.LegalID = "HRB 12345";
         i.TaxMode = "export";
         i.Buyer.Country = "US";
       },
       "BR-G-02", "seller.vatId", kSellerVATForCase},
      {"tax number alone", taxNumberOnly, "BR-CO-26", "seller.vatId", kTaxNumberAlone},
      {"outside writes no VAT id",
       [](Invoice& i) {
         // The VAT id stays filled in but is not written for this tax mode, so the problem lands
         // on the register entry and not on seller.vatId.
         i.TaxMode = "outside";
         i.Buyer.Country = "US";
       },
       "BR-CO-26", "seller.legalId", kOutsideRegister},
      {"seller VAT id without country", [](Invoice& i) { i.Seller.VATID = "123456789"; }, "BR-CO-09", "seller.vatId",
       kSellerPrefix},
      {"buyer VAT id without country", [](Invoice& i) { i.Buyer.VATID = "U12345678"; }, "BR-CO-09", "buyer.vatId",
       kBuyerPrefix},
      {"seller country UK", [](Invoice& i) { i.Seller.Country = "UK"; }, "BR-CL-14", "seller.country", kSellerCountry},
      {"buyer country EU", [](Invoice& i) { i.Buyer.Country = "EU"; }, "BR-CL-14", "buyer.country", kBuyerCountry},
      {"seller country XK", [](Invoice& i) { i.Seller.Country = "XK"; }, "BR-CL-14", "seller.country", kSellerCountry},
      {"currency EUO", [](Invoice& i) { i.Currency = "EUO"; }, "BR-CL-04", "currency", kCurrency},
      {"withdrawn currency DEM", [](Invoice& i) { i.Currency = "DEM"; }, "BR-CL-04", "currency", kCurrency},
      {"withdrawn currency HRK", [](Invoice& i) { i.Currency = "HRK"; }, "BR-CL-04", "currency", kCurrency},
      {"unit c62 in lower case", [](Invoice& i) { i.Lines[0].Unit = "c62"; }, "BR-CL-23", "lines.0.unit", kUnit},
      {"rate 7,124 on a basis near 25.000,00",
       [](Invoice& i) {
         // The basis has to be large for the lost decimal to show: on 25.000,00 the tax is
         // 1.781,00 at 7,124 but 1.780,00 at the written 7,12, a whole unit apart.
         i.Lines[0].Price = "25000";
         i.Lines[0].VATRate = "7,124";
       },
       "BR-S-09", "lines.0.vatRate", kRate},
      {"rate 7,124 beside a 7,12 line",
       [](Invoice& i) {
         i.Lines[0].VATRate = "7,124";
         // Both lines are written with the rate 7.12, so their amounts can no longer be told apart
         // by rate. This second line is valid by itself, and the problem stays on position 1.
         i.Lines.push_back(Line{"Zweite", "", "", "1", "C62", "10", "7,12"});
       },
       "BR-S-08", "lines.0.vatRate", kRate},
      {"a # line that is no discount line", [](Invoice& i) { i.Payment.Terms = "Zahlbar sofort.\n#3 der AGB"; },
       "BR-DE-18", "payment.terms", kHashLine},
      {"a typed discount line at the end",
       [](Invoice& i) { i.Payment.Terms = "Zahlbar sofort.\n#SKONTO#TAGE=7#PROZENT=3.00#"; }, "BR-DE-18",
       "payment.terms", kHashLine},
      {"three digits between two # of a note in UBL", [](Invoice& i) { inUBL(i, "Bestellung #123# vom 2.5."); },
       "BR-CL-08", "note", kNoteCode, "ubl"},
      // Near misses: both accept them.
      {"a subject code in a UBL note", [](Invoice& i) { inUBL(i, "#AAI#Hinweis"); }, "", "", ""},
      {"four digits between two # of a UBL note", [](Invoice& i) { inUBL(i, "Nr. #1234#"); }, "", "", ""},
      {"price 0", [](Invoice& i) { i.Lines[0].Price = "0"; }, "", "", ""},
      {"currency EUR", [](Invoice& i) { i.Currency = "EUR"; }, "", "", ""},
      {"unit C62", [](Invoice& i) { i.Lines[0].Unit = "C62"; }, "", "", ""},
      {"package unit XBX of the second list", [](Invoice& i) { i.Lines[0].Unit = "XBX"; }, "", "", ""},
      {"tax number plus register entry",
       [](Invoice& i) {
         // The same edit as in the row "tax number alone"; the register entry added next is what
         // turns the refusal into a pass.
         taxNumberOnly(i);
         i.Seller.LegalID = "HRB 12345";
       },
       "", "", ""},
      {"export with VAT id",
       [](Invoice& i) {
         i.TaxMode = "export";
         i.Buyer.Country = "US";
       },
       "", "", ""},
      {"Greek VAT id EL",
       [](Invoice& i) {
         // The country code and the VAT prefix differ for Greece: the address takes "GR", the
         // identifier "EL", which vatPrefixOK() lets through by name.
         i.Seller.Country = "GR";
         i.Seller.VATID = "EL123456789";
       },
       "", "", ""},
      {"buyer in GB", [](Invoice& i) { i.Buyer.Country = "GB"; }, "", "", ""},
      {"buyer in XI", [](Invoice& i) { i.Buyer.Country = "XI"; }, "", "", ""},
      {"currency CHF", [](Invoice& i) { i.Currency = "CHF"; }, "", "", ""},
      {"currency XCG", [](Invoice& i) { i.Currency = "XCG"; }, "", "", ""},
      {"rate 7,5", [](Invoice& i) { i.Lines[0].VATRate = "7,5"; }, "", "", ""},
      {"rate 19,000", [](Invoice& i) { i.Lines[0].VATRate = "19,000"; }, "", "", ""},
      {"a # inside a line", [](Invoice& i) { i.Payment.Terms = "Zahlbar sofort. #3 der AGB"; }, "", "", ""},
      {"a typed discount line beside the discount fields",
       [](Invoice& i) {
         // The same discount line fails in the row above that has it at the end of the terms, with
         // no line break after it. With the discount fields filled, PaymentTerms() gives a text in
         // which the last discount line is closed by a line break.
         i.Payment.Terms = "#SKONTO#TAGE=7#PROZENT=3.00#";
         i.Payment.SkontoDays = 14;
         i.Payment.SkontoPercent = "2";
       },
       "", "", ""},
  };
}

}  // namespace blv::xrgen::proof
