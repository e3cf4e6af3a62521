// The invoice register: the SQLite database of received documents with their review and payment
// status, bank check and action log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

// "register" is a keyword, hence the trailing underscore.
namespace blv::register_ {

namespace sql {
class Conn;
class Lease;
}  // namespace sql

// A status key with its German label.
struct StatusPair {
  std::string Key;
  std::string Label;
};

// The review statuses in display order ("neu", "pruefung", "freigegeben", "abgelegt", "abgelehnt").
const std::vector<StatusPair>& ReviewStatuses();
// The payment statuses in display order, starting with the empty key "nicht erfasst".
const std::vector<StatusPair>& PaymentStatuses();
// The label of a review status (or the key when unlisted) in the current UI language.
std::string StatusLabel(std::string_view key);
// The label of a payment status (or the key when unlisted) in the current UI language.
std::string PayStatusLabel(std::string_view key);

// The IBAN as stored and compared: Unicode white space removed, upper-cased.
std::string NormIBAN(std::string_view s);
// The IBAN as shown: normalised, a blank before every fourth byte.
std::string GroupIBAN(std::string_view s);

// The partner key: norm of the VAT identifier, else norm of the name.
std::string PartnerKey(std::string_view vatID, std::string_view name);
// The duplicate key "kind|partner|number", or "" when partner key or number is empty.
std::string DocKey(std::string_view kind, std::string_view vatID, std::string_view name, std::string_view number);

// One document of the register.
struct Entry {
  int64_t ID = 0;
  std::string Fingerprint;
  std::string DocKey;
  std::string Kind;  // "invoice", "creditnote", "quotation", "despatch"
  std::string KindTitle;
  std::string Standard;
  std::string Number;
  std::string IssueDate;  // YYYY-MM-DD or ""
  std::string DueDate;
  std::string Seller;
  std::string SellerVAT;
  std::string Buyer;
  std::string Currency;
  std::string Payable;  // German text when recording; UI number form when read
  int64_t PayableCents = 0;
  int Errors = 0;
  int Warnings = 0;
  std::string Path;
  std::string FileName;
  std::chrono::sys_seconds FirstSeen{};  // zero when unreadable
  std::chrono::sys_seconds LastOpened{};
  int OpenCount = 0;
  std::string Status;
  std::string StatusLabel;
  std::string Note;
  std::string PDFPath;
  std::string Exported;  // local date and time of the last PDF, "" when none
  bool FileExists = false;
  std::string PayStatus;
  std::string PayStatusLabel;
  std::string PaidDate;
  std::string PaidAmount;
  int SentCount = 0;
  std::string LastSent;
  std::string IBAN;
  std::string PartnerKey;
  std::string BankStatus;  // "", "neu", "geprueft"
  std::string Stamp;
  std::string payableDE;  // the stored German amount text (not sent to the page)
};

// An IBAN used on earlier documents of the same partner.
struct BankUse {
  std::string IBAN;  // grouped
  int Count = 0;
  std::string LastDate;  // UI date form
  std::string Numbers;   // joined with ", ", cut to 80 characters plus " …"
};

// One entry of a document's action log.
struct Action {
  int64_t ID = 0;
  std::chrono::sys_seconds Time{};  // zero when unreadable
  std::string When;  // local date and time in the UI language
  std::string Kind;
  std::string Target;
  std::string Detail;
  bool OK = true;
  std::string Error;
};

// What Record returns: the stored row and the other rows with its duplicate key. When the
// duplicates could not be read, DuplicatesError holds why and Duplicates what was read.
struct Recorded {
  Entry Row;
  std::vector<Entry> Duplicates;
  std::optional<blv::Error> DuplicatesError;
};

// JSON forms sent to the page.
void to_json(nlohmann::ordered_json& j, const StatusPair& p);
void to_json(nlohmann::ordered_json& j, const Entry& e);
void to_json(nlohmann::ordered_json& j, const BankUse& b);
void to_json(nlohmann::ordered_json& j, const Action& a);

// The error of an operation whose stop token asked to stop.
const Error& ErrCanceled();

class Store;

// The register file in the data folder: "rechnungsbuch.db".
std::string DefaultPath();

// Opens or creates the register at path (":memory:" for a private in-memory one) and brings its
// schema to the current version. Fails with the file system's or database's error, or with
// "Rechnungsbuch kann nicht angelegt werden: %w" / "Rechnungsbuch kann nicht aktualisiert werden: %w".
Result<std::unique_ptr<Store>> Open(const std::string& path);

// The register handle. Every operation takes the caller's stop token; the one connection is
// leased to one operation at a time.
class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The clock of every time stamp written; the system clock after Open.
  std::function<std::chrono::system_clock::time_point()> Now;

  // Closes the database; later operations fail.
  Result<void> Close();

  // Records a document by fingerprint (insert, or update of the file's row) and returns the row
  // and its duplicates. Fails with "Fingerabdruck fehlt" or the database's error.
  Result<Recorded> Record(std::stop_token stop, const Entry& e);
  // The row with that id or fingerprint; the shared not-found error when there is none.
  Result<Entry> Get(std::stop_token stop, int64_t id);
  Result<Entry> ByFingerprint(std::stop_token stop, std::string_view fingerprint);
  // Notes the PDF written from the document; an unknown fingerprint changes nothing.
  Result<void> MarkExported(std::stop_token stop, std::string_view fingerprint, std::string_view pdfPath);

  // Sets review status and note (the payment status follows for invoices and credit notes).
  Result<Entry> SetStatus(std::stop_token stop, int64_t id, std::string_view status, std::string_view note);
  // Sets payment status, date and amount (the review status follows).
  Result<Entry> SetPayment(std::stop_token stop, int64_t id, std::string_view payStatus,
                           std::string_view paidDate, std::string_view paidAmount);
  // Appends an action to the row's log (Time zero means now).
  Result<void> LogAction(std::stop_token stop, int64_t id, const Action& a);
  // The row's newest 200 actions, newest first, in display form.
  Result<std::vector<Action>> Actions(std::stop_token stop, int64_t id);

 private:
  friend Result<std::unique_ptr<Store>> Open(const std::string& path);
  friend sql::Conn& ConnOf(Store& s);
  explicit Store(std::unique_ptr<sql::Conn> c);

  std::string stamp() const;
  Result<Entry> getByID(sql::Lease& l, int64_t id);
  Result<Entry> getByFingerprint(sql::Lease& l, std::string_view fingerprint);
  Result<void> logAction(sql::Lease& l, int64_t id, const Action& a);

  std::unique_ptr<sql::Conn> conn_;
};

}  // namespace blv::register_
