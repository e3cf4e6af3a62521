// The one in-memory form of every document read or shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/decimal.h"

namespace blv::model {

// Kind of document.
enum class Kind : int { Other = 0, Invoice = 1, CreditNote = 2, Quotation = 3, DespatchAdvice = 4 };

// German title (a catalogue key): "Beleg", "Rechnung", "Gutschrift", "Angebot", "Lieferschein".
std::string Title(Kind k);
// False only for a despatch advice.
bool HasPrices(Kind k);

// Severity of a finding; higher is worse.
enum class Severity : int { Note = 0, Warning = 1, Error = 2 };

// "Hinweis", "Warnung", "Fehler"; "Hinweis" for any other value.
std::string String(Severity s);

struct Finding {
  model::Severity Severity = model::Severity::Note;
  // Ids of the findings made while reading: "BLV-ENC" (encoding), "BLV-XML" (damaged XML),
  // "BLV-NS" (namespace), "BLV-NUM" (number), "BLV-DATE" (date), "BLV-ATT" (attachment),
  // "BLV-LINE" (line tree), "BLV-SCHEMA" (undeclared element), "BLV-CUT" (text cut to its limit).
  std::string Rule;
  std::string Message;
  std::string Path;
  int64_t Line = 0;
};

struct LabeledValue {
  std::string Label;
  std::string Value;
  std::string BT;
};

// A calendar date as read: the point in time with its zone offset, a set flag and the text.
class Date {
 public:
  using TimePoint = std::chrono::sys_seconds;

  Date() = default;

  bool IsSet() const { return set_; }
  // The parsed point in time in UTC (the zero time point when unset).
  TimePoint Time() const { return t_; }
  // Offset of the zone written in the text, in seconds east of UTC.
  int32_t Offset() const { return offset_; }
  // The local (zone-adjusted) calendar day.
  std::chrono::year_month_day Day() const;
  // DD.MM.YYYY when set, else the text as read.
  std::string FormatDE() const;
  // n calendar days later in the date's own zone; raw emptied. Unset returns unchanged.
  Date AddDays(int64_t n) const;
  const std::string& Raw() const { return raw_; }

  // A set date at local midnight in the given zone offset, with the given raw text; unset (keeping
  // raw) when ymd is no valid date.
  static Date FromYMD(std::chrono::year_month_day ymd, int32_t offsetSeconds = 0, std::string raw = {});

  friend std::pair<Date, bool> ParseDate(std::string_view text);

 private:
  TimePoint t_{};
  int32_t offset_ = 0;
  bool set_ = false;
  std::string raw_;
};

// Reads a date text; the bool tells whether it was a date. A failed text keeps its raw text.
std::pair<Date, bool> ParseDate(std::string_view text);

struct Period {
  Date Start;
  Date End;
  bool IsSet() const { return Start.IsSet() || End.IsSet(); }
};

struct Header {
  std::string Number;
  std::string TypeCode;
  Date IssueDate;
  Date DueDate;
  Date ValidUntil;
  Date DeliveryDate;
  model::Period Period;
  std::string Currency;
  std::string BuyerReference;
  std::string OrderRef;
  std::string ProjectRef;
  std::vector<LabeledValue> References;
  std::vector<std::string> Notes;
  std::string Language;
};

struct Address {
  std::vector<std::string> Lines;
  std::string Zip;
  std::string City;
  std::string Subdivision;
  std::string Country;
  bool IsSet() const;
};

struct Contact {
  std::string Name;
  std::string Phone;
  std::string Email;
  bool IsSet() const;
};

struct Party {
  std::string Name;
  std::string TradingName;
  std::vector<std::string> IDs;
  model::Address Address;
  std::string VATID;
  std::string TaxNumber;
  std::string LegalID;
  std::string LegalInfo;
  std::string ElectronicAddr;
  model::Contact Contact;
  bool IsSet() const;
};

struct Delivery {
  std::string PartyName;
  model::Address Address;
  model::Date Date;
  std::string ShipmentID;
  std::string GrossWeight;
  std::string PackageCount;
  std::string Terms;
  bool IsSet() const;
};

struct AllowanceCharge {
  bool Charge = false;
  Dec Amount;
  Dec BaseAmount;
  Dec Percent;
  std::string Reason;
  std::string ReasonCode;
  std::string TaxCategory;
  Dec TaxPercent;
};

struct Line {
  std::string ID;
  std::string Name;
  std::string Description;
  std::vector<std::string> Notes;
  std::string SellerItemID;
  std::string BuyerItemID;
  std::string StandardItemID;
  std::vector<std::string> Classifications;
  std::string OriginCountry;
  std::vector<LabeledValue> Attributes;
  Dec Quantity;
  std::string Unit;
  Dec Price;
  Dec GrossPrice;
  Dec PriceBaseQty;
  Dec NetAmount;
  std::string TaxCategory;
  Dec TaxPercent;
  model::Period Period;
  std::string OrderLineRef;
  std::string AccountingRef;
  std::string ObjectID;
  std::vector<AllowanceCharge> Allowances;
  std::vector<LabeledValue> References;
  Dec OrderedQuantity;
  Dec BackorderQty;
  std::string BackorderReason;
  std::vector<std::string> Lots;
  std::vector<std::string> Serials;
  bool Optional = false;
  std::vector<std::string> AttachmentKeys;
  std::vector<Line> Sub;
};

struct TaxBreakdown {
  std::string Category;
  Dec Percent;
  Dec Taxable;
  Dec Tax;
  std::string ExemptionText;
  std::string ExemptionCode;
};

struct Totals {
  Dec LineTotal;
  Dec AllowanceTotal;
  Dec ChargeTotal;
  Dec TaxExclusive;
  Dec TaxTotal;
  Dec TaxInclusive;
  Dec Prepaid;
  Dec Rounding;
  Dec Payable;
};

struct Skonto {
  int64_t Days = 0;
  Dec Percent;
  Dec Base;
};

struct PaymentAlt {
  std::string MeansCode;
  std::string MeansText;
  std::string IBAN;
  std::string AccountName;
  std::string BIC;
};

struct Payment {
  std::string MeansCode;
  std::string MeansText;
  std::string Remittance;
  std::string IBAN;
  std::string AccountName;
  std::string BIC;
  std::string BankName;
  std::string MandateRef;
  std::string DebitIBAN;
  std::string CreditorID;
  std::string CardInfo;
  std::string TermsText;
  std::vector<model::Skonto> Skonto;
  std::vector<PaymentAlt> Alternatives;
};

struct Attachment {
  std::string Key;
  std::string ID;
  std::string Description;
  std::string Filename;
  std::string MimeType;
  // Absent content differs from content of zero bytes.
  std::optional<std::string> Data;
  std::string URI;
  std::vector<std::string> LineIDs;
  bool AutoLinked = false;
  std::vector<std::string> Manual;
  std::string Source;
};

struct Extra {
  std::string Path;
  std::string Value;
  int64_t Line = 0;
};

struct PDFCheckItem {
  std::string Label;
  std::string Value;
  bool Found = false;
  std::string Other;
};

struct PDFCheck {
  bool Checked = false;
  std::string Note;
  std::vector<PDFCheckItem> Items;
  // The PDF's text could not be read (Note says so), as opposed to a PDF with too little text.
  bool Unreadable = false;
};

struct Document : Header {
  model::Kind Kind = model::Kind::Other;
  std::string Standard;
  std::string Syntax;
  std::string Version;
  Party Seller;
  Party Buyer;
  Party Payee;
  Party TaxRep;
  model::Delivery Delivery;
  std::vector<Line> Lines;
  std::vector<AllowanceCharge> DocAllowances;
  std::vector<TaxBreakdown> Taxes;
  model::Totals Totals;
  model::Payment Payment;
  std::vector<Attachment> Attachments;
  std::vector<Extra> Extras;
  std::vector<Finding> Findings;
  std::string FileName;
  std::string SourcePDF;
  std::string SourceXML;
  std::optional<model::PDFCheck> PDFCheck;

  // Appends the finding at the end of Findings.
  void Add(Finding f);
  // The highest severity among the findings and true; (Note, false) when there are none.
  std::pair<Severity, bool> Worst() const;
  // Every line of the tree, depth-first, each line before its sub-lines.
  std::vector<Line*> AllLines();
  std::vector<const Line*> AllLines() const;
};

}  // namespace blv::model
