// The side-panel summary of one document: kind and title, number, dates, parties, amount to pay,
// payment data with the EPC payment code, findings, attachments with their line links and the
// result of the PDF-copy check, every text in the current UI language.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"

namespace blv::render {

struct PaymentInfo {
  std::string Means;
  std::string AccountName;
  // Grouped in fours.
  std::string IBAN;
  // Without blanks, letter case as read.
  std::string IBANRaw;
  std::string BIC;
  // The amount to pay with two decimals in the UI language's form, without currency.
  std::string Amount;
  // Remittance information, else the document number.
  std::string Reference;
  std::string DueDate;
  std::vector<std::string> Skonto;
  bool DirectDebit = false;
  std::string Terms;
  // PNG data URL of the EPC payment code; empty (and left out of the JSON) when there is none.
  std::string GiroCode;
};

struct FindingInfo {
  // "error", "warning" or "info".
  std::string Severity;
  std::string Label;
  std::string Rule;
  std::string Message;
  std::string Path;
  int64_t Line = 0;
};

struct AttInfo {
  std::string Key;
  std::string Name;
  // The description when it differs from Name.
  std::string Desc;
  std::string Mime;
  // Size text; empty without data.
  std::string Size;
  int64_t Bytes = 0;
  std::string URI;
  std::vector<std::string> LineIDs;
  // The position shown for each of LineIDs, else the id itself.
  std::vector<std::string> Positions;
  bool Auto = false;
  std::vector<std::string> Manual;
  // "image", "pdf" or empty.
  std::string Preview;
};

struct PDFCheckItemInfo {
  std::string Label;
  std::string Value;
  bool Found = false;
  std::string Other;
};

struct PDFCheckInfo {
  bool Checked = false;
  std::string Note;
  std::vector<PDFCheckItemInfo> Items;
};

// The side-panel record of one document.
struct Summary {
  // "invoice", "creditnote", "quotation" or "despatch".
  std::string Kind;
  std::string KindTitle;
  std::string Subject;
  std::string Standard;
  std::string Syntax;
  std::string Version;
  std::string Number;
  std::string IssueDate;
  std::string DueDate;
  std::string Seller;
  std::string Buyer;
  std::string Currency;
  std::string Payable;
  int64_t LineCount = 0;
  // Only for invoices and credit notes.
  std::optional<PaymentInfo> Payment;
  std::vector<FindingInfo> Findings;
  int64_t Errors = 0;
  int64_t Warnings = 0;
  int64_t Infos = 0;
  std::vector<AttInfo> Attachments;
  bool FromPDF = false;
  // Only when the document carries a PDF-copy check.
  std::optional<PDFCheckInfo> PDFCheck;
};

// The summary of doc in the current UI language (read once at the start). Builds the document's
// view model afresh for the subject, the cash-discount sentences and the shown line positions.
// Never fails.
Summary Summarize(const model::Document& doc);

// JSON forms with the page's keys in their fixed order; lists are always lists, the optional
// parts ("payment", "pdfCheck", "giroCode") are left out when absent.
void to_json(nlohmann::ordered_json& j, const PaymentInfo& p);
void to_json(nlohmann::ordered_json& j, const FindingInfo& f);
void to_json(nlohmann::ordered_json& j, const AttInfo& a);
void to_json(nlohmann::ordered_json& j, const PDFCheckItemInfo& i);
void to_json(nlohmann::ordered_json& j, const PDFCheckInfo& c);
void to_json(nlohmann::ordered_json& j, const Summary& s);

}  // namespace blv::render
