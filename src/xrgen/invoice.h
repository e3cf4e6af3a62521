// The outgoing invoice as the creation form edits it: every typed value kept as text, read as a
// number only for totals, checks and the written XML; its JSON form, totals and payment terms.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/decimal.h"

namespace blv::xrgen {

using model::Dec;

struct Party {
  std::string Name;
  std::string Street;
  std::string Street2;
  std::string Zip;
  std::string City;
  // ISO 3166-1 alpha-2.
  std::string Country;
  std::string VATID;
  // National tax number (seller).
  std::string TaxNumber;
  // Commercial-register entry (seller).
  std::string LegalID;
  // Party identifier; for the buyer the customer number.
  std::string ID;
  // Electronic invoice address (an e-mail address).
  std::string EAddress;
  std::string ContactName;
  std::string Phone;
  std::string Email;
  // Further legal information (seller).
  std::string Extra;

  friend bool operator==(const Party&, const Party&) = default;
};

struct Line {
  std::string Name;
  std::string Description;
  std::string ArticleNo;
  // Decimal texts as typed.
  std::string Quantity;
  // Unit code as written into the XML (UN/ECE Recommendation 20, "C62").
  std::string Unit;
  std::string Price;
  // Percent, one trailing "%" allowed.
  std::string VATRate;

  friend bool operator==(const Line&, const Line&) = default;
};

struct Payment {
  // "58" SEPA credit transfer, "30" credit transfer, "59" SEPA direct debit, "10" cash.
  std::string Means;
  std::string IBAN;
  std::string BIC;
  std::string AccountName;
  std::string MandateRef;
  std::string CreditorID;
  std::string DebtorIBAN;
  std::string Terms;
  int64_t SkontoDays = 0;
  std::string SkontoPercent;
  // Remittance information; empty means the invoice number.
  std::string Reference;

  friend bool operator==(const Payment&, const Payment&) = default;
};

struct Attachment {
  // Id in the core's attachment pool.
  std::string ID;
  std::string Name;
  std::string Mime;
  std::string Description;
  int64_t Size = 0;
  // The file's bytes; never part of the JSON form.
  std::string Data;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// One problem found by Validate: the form path of the field and the translated message.
struct Problem {
  std::string Field;
  std::string Msg;

  friend bool operator==(const Problem&, const Problem&) = default;
};

struct TaxGroup {
  // VAT category code (UNCL 5305).
  std::string Category;
  // The rate as read from the group's first line.
  Dec Rate;
  Dec Basis;
  Dec Tax;
  // Exemption text; empty for "S" and "Z".
  std::string Reason;
};

// Every amount has exactly two fraction digits.
struct Totals {
  std::vector<Dec> LineNets;
  Dec Lines;
  Dec Tax;
  Dec Grand;
  Dec Prepaid;
  Dec Due;
  // In order of first appearance.
  std::vector<TaxGroup> Groups;
};

struct Invoice {
  // "cii" or "ubl".
  std::string Syntax;
  std::string TypeCode;
  std::string Number;
  // Dates as YYYY-MM-DD.
  std::string IssueDate;
  std::string DueDate;
  std::string DeliveryDate;
  std::string PeriodStart;
  std::string PeriodEnd;
  std::string BuyerReference;
  std::string OrderRef;
  std::string ContractRef;
  std::string ProjectRef;
  std::string PrecedingNumber;
  std::string PrecedingDate;
  std::string Currency;
  std::string Note;
  Party Seller;
  Party Buyer;
  std::vector<Line> Lines;
  // "standard", "intra", "exempt", "export", "outside", "reverse" or "smallcompany".
  std::string TaxMode;
  std::string ExemptReason;
  xrgen::Payment Payment;
  // Decimal text: the amount already paid.
  std::string Prepaid;
  std::vector<Attachment> Attachments;
  // Outgoing-book row this form edits; 0 for a new invoice.
  int64_t BookID = 0;

  // The totals; never fails (unreadable numbers count as absent, see Compute in invoice.cpp).
  Totals Compute() const;
  // The payment-terms text as the XML carries it, with the cash-discount line when there is one.
  std::string PaymentTerms() const;
  // The trimmed buyer reference, or "n/a" when it is empty.
  std::string BuyerRef() const;
  // True exactly when TypeCode is "381".
  bool IsCredit() const;
  // The trimmed note.
  std::string note() const;
  // The VAT identifier written for a party: clean of its VATID, or "" under "outside".
  std::string vatID(const Party& p) const;
  // The rate of a line under this invoice's tax mode.
  Dec rateFor(const Line& l) const;
  // Every problem of the form in rule order, translated into the current UI language; empty when
  // the form may be written.
  std::vector<Problem> Validate() const;
  // The XRechnung document in the CII syntax; relies on a validated form, never fails.
  std::string CII() const;
  // The XRechnung document in the UBL syntax (a credit note for type code 381); relies on a
  // validated form, never fails.
  std::string UBL() const;
  // UBL when Syntax is exactly "ubl", else CII.
  std::string XML() const;

  friend bool operator==(const Invoice&, const Invoice&) = default;
};

// The German decimal input: blanks removed, trimmed; with a comma every "." is a thousands point and
// the first "," the decimal point. Nothing for an empty or unreadable text.
std::optional<Dec> dec(std::string_view text);
// The money form: absent gives 0.00; else rounded half away from zero to two decimals when it has
// more, then exactly two decimals.
Dec amt(const std::optional<Dec>& d);
Dec amt(const Dec& d);
// The rate of a line: under "standard" or the empty mode the trimmed text less one trailing "%"
// (unreadable gives 0); 0 under every other mode.
Dec lineRate(std::string_view mode, std::string_view rate);
// The VAT category of a tax mode and rate; "Z" for unknown modes.
std::string Category(std::string_view mode, const Dec& rate);
// The German default exemption text of a tax mode; "" for "standard" and unknown modes.
std::string DefaultReason(std::string_view mode);

struct InvoiceType {
  const char* Code;
  // German label (catalogue key).
  const char* Label;
};
// "380", "381", "384", "326", "875", "876", "877" with their labels, in this order.
const std::vector<InvoiceType>& InvoiceTypes();
// Lower-case extension with its point -> media type.
const std::map<std::string, std::string>& AttachmentTypes();
// The seven tax modes in the form's order.
const std::vector<std::string>& TaxModes();

// JSON form: keys in the record's order, empty optional members left out, the attachment bytes
// never written.
nlohmann::ordered_json ToJSON(const Invoice& inv);
nlohmann::ordered_json ToJSON(const Party& p);
nlohmann::ordered_json ToJSON(const Payment& p);
nlohmann::ordered_json ToJSON(const Attachment& a);
// ToJSON as text; bytes that are not valid UTF-8 are written as U+FFFD.
std::string JSONText(const Invoice& inv);

// Reads the members of j over what out already holds (a missing or null member keeps it). A
// member of the wrong type is skipped and named in the returned error ("ungültiger Wert für
// %q" with its path, such as "payment.skontoDays"); every other member is still read.
std::optional<Error> ReadJSON(const nlohmann::ordered_json& j, Invoice& out);
std::optional<Error> ReadJSON(const nlohmann::ordered_json& j, Party& out, const std::string& path = "");
std::optional<Error> ReadJSON(const nlohmann::ordered_json& j, Payment& out, const std::string& path = "");
// The invoice of a JSON text: fails on text that is not JSON or on a member of the wrong type.
Result<Invoice> ParseJSON(std::string_view text);

}  // namespace blv::xrgen
