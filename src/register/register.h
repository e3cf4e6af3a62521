// The invoice register: the SQLite database of received documents with their review and payment
// status, bank check and action log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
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
}  // namespace blv::register_

namespace blv::sheet {
struct Sheet;
}  // namespace blv::sheet

namespace blv::register_ {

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

// The filter and order of a register list.
struct Query {
  std::string Text;    // search words
  std::string Kind;    // kind key, "" for all
  std::string Status;  // review status key, "" for all
  std::string From;    // earliest issue date YYYY-MM-DD
  std::string To;      // latest issue date
  bool Issues = false;  // only documents with error findings
  std::string Pay;      // payment status key, "" for all
  bool Unpaid = false;  // only documents still to be paid
  std::string DueTo;    // latest due date
  bool Bank = false;    // only documents with a new, unconfirmed bank account
  std::vector<int64_t> IDs;  // only these rows, empty for all
  std::string Order;  // "date", "amount", "seller", "due"; else last opened
  int64_t Limit = 0;  // 1 to 5000, else 500
};

// The bank check of one document as the page shows it.
struct BankCheck {
  std::string Status;  // "", "neu", "geprueft"
  std::string IBAN;    // grouped
  std::vector<BankUse> Known;
  std::string Confirmed;  // time of the confirmation for "geprueft"
};

// A link of an attachment to an invoice line set by the user.
struct Link {
  std::string AttKey;
  std::string LineID;
};

// One entry of the outgoing book as listed. Times are local, YYYY-MM-DD HH:MM:SS.
struct Outgoing {
  int64_t ID = 0;
  std::string Number;
  std::string TypeCode;
  std::string Syntax;
  std::string IssueDate;
  std::string DueDate;
  std::string Buyer;
  std::string Currency;
  std::string Payable;  // plain decimal text with a point
  std::string Status;   // "entwurf" or "final"
  std::string Created;
  std::string Updated;
  std::string Finalized;
  std::string XMLPath;
  std::string PDFPath;
};

// One attachment of an outgoing invoice.
struct OutAttachment {
  std::string Name;
  std::string Mime;
  std::string Description;
  std::string Data;
};

// One entry of the outgoing book with everything stored.
struct OutgoingFull : Outgoing {
  std::string Form;  // the creation form as JSON text
  std::string XML;   // the written invoice XML
  std::optional<std::string> CII;  // the invoice in CII syntax; absent or empty is stored as none
  std::vector<OutAttachment> Attachments;
};

// The filter of the outgoing book's list.
struct OutQuery {
  std::string Text;
  std::string From;
  std::string To;
  std::string Status;
  int64_t Limit = 0;  // above 0: at most that many
};

// The filters as the page sends them: missing keys and null read as empty, unknown keys are
// ignored, keys match without regard to ASCII case; a value of the wrong type fails with
// "ungültiger Wert für %q".
Result<Query> QueryFromJSON(const nlohmann::ordered_json& j);
Result<OutQuery> OutQueryFromJSON(const nlohmann::ordered_json& j);

// The refusal to change or delete a final outgoing invoice (text "finalisiert", not translated).
const Error& ErrFinalized();
// The refusal to save an outgoing invoice under a number that another entry has (text
// "Nummer vergeben", not translated).
const Error& ErrNumberUsed();

// JSON forms sent to the page.
void to_json(nlohmann::ordered_json& j, const StatusPair& p);
void to_json(nlohmann::ordered_json& j, const Entry& e);
void to_json(nlohmann::ordered_json& j, const BankUse& b);
void to_json(nlohmann::ordered_json& j, const Action& a);
void to_json(nlohmann::ordered_json& j, const BankCheck& b);
void to_json(nlohmann::ordered_json& j, const Outgoing& o);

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

  // The rows that match the query's words and filters, in its order, at most its limit. Every
  // value reaches the database as a parameter.
  Result<std::vector<Entry>> Search(std::stop_token stop, const Query& q);
  // The n rows opened last.
  Result<std::vector<Entry>> Recent(std::stop_token stop, int64_t n);
  // Unpaid invoices due on or before the date (YYYY-MM-DD), earliest first, at most 200.
  Result<std::vector<Entry>> Due(std::stop_token stop, std::string_view latest);
  // Deletes the row and its actions together; a missing id is no error. Links and bank
  // confirmations stay.
  Result<void> Delete(std::stop_token stop, int64_t id);
  // Deletes every document, action, bank confirmation and link in one transaction, then
  // compacts the file. The outgoing book stays.
  Result<void> Clear(std::stop_token stop);
  // The number of document rows.
  Result<int64_t> Count(std::stop_token stop);
  // The list of the query (at most 5000 rows) as a CSV or ODS spreadsheet; the number of rows.
  // Nothing is written when the rows cannot be read.
  Result<int64_t> WriteCSV(std::stop_token stop, std::ostream& out, const Query& q);
  Result<int64_t> WriteODS(std::stop_token stop, std::ostream& out, const Query& q);

  // The bank check of the row; none when it has no IBAN.
  Result<std::optional<BankCheck>> Bank(std::stop_token stop, int64_t id);
  // Confirms the row's account for its partner, marks the pair's "neu" rows "geprueft", logs a
  // "bank" action and returns the row read afresh. Fails with "der Beleg enthält keine
  // Bankverbindung" when the row has no IBAN or partner key.
  Result<Entry> ConfirmBank(std::stop_token stop, int64_t id);
  // Stores the stamp values (JSON text of at most 8192 bytes, else "Stempelwerte zu
  // umfangreich"); an unknown id changes nothing.
  Result<void> SetStamp(std::stop_token stop, int64_t id, std::string_view stampJSON);
  // The manual links of a fingerprint, by attachment key and line id.
  Result<std::vector<Link>> Links(std::stop_token stop, std::string_view fingerprint);
  // Adds (on) or removes a manual link; adding twice and removing a missing link are no errors.
  Result<void> SetLink(std::stop_token stop, std::string_view fingerprint, std::string_view attKey,
                       std::string_view lineID, bool on);
  // Writes today's backup "rechnungsbuch-YYYY-MM-DD.db" into folder unless it exists, then keeps
  // the newest keep backups (keep 0: all). The path written, or "" when none was written.
  Result<std::string> Backup(std::stop_token stop, const std::string& folder, int keep);

  // Saves an outgoing invoice in one transaction: id 0 or less makes a new draft, a draft is
  // rewritten with its attachments replaced. Fails with ErrFinalized for a final entry, with
  // ErrNumberUsed when another entry has the (non-blank) number, with the not-found error for an
  // unknown id. The entry's id.
  Result<int64_t> SaveOutgoing(std::stop_token stop, const OutgoingFull& e, int64_t payableCents);
  // The entry with form, XML, CII and attachments.
  Result<OutgoingFull> GetOutgoing(std::stop_token stop, int64_t id);
  // The id of another entry whose number is the trimmed number, or 0.
  Result<int64_t> OutgoingNumberUsed(std::stop_token stop, std::string_view number, int64_t exceptID);
  // The entries that match, newest issue date first.
  Result<std::vector<Outgoing>> ListOutgoing(std::stop_token stop, const OutQuery& q);
  // Makes the entry final (once; a final entry stays as it is) and returns it.
  Result<Outgoing> FinalizeOutgoing(std::stop_token stop, int64_t id);
  // Records the paths of written files; an empty path leaves its column, final entries too.
  Result<void> SetOutgoingPaths(std::stop_token stop, int64_t id, std::string_view xmlPath, std::string_view pdfPath);
  // Deletes a draft with its attachments; ErrFinalized when nothing was deleted.
  Result<void> DeleteOutgoing(std::stop_token stop, int64_t id);

 private:
  friend Result<std::unique_ptr<Store>> Open(const std::string& path);
  friend sql::Conn& ConnOf(Store& s);
  explicit Store(std::unique_ptr<sql::Conn> c);

  std::string stamp() const;
  Result<Entry> getByID(sql::Lease& l, int64_t id);
  Result<Entry> getByFingerprint(sql::Lease& l, std::string_view fingerprint);
  Result<void> logAction(sql::Lease& l, int64_t id, const Action& a);
  Result<std::vector<Entry>> search(sql::Lease& l, const Query& q);
  Result<sheet::Sheet> table(std::stop_token stop, const Query& q);
  Result<std::optional<BankCheck>> bankCheck(sql::Lease& l, const Entry& e);
  std::string localNow() const;

  std::unique_ptr<sql::Conn> conn_;
  // Whether the file has the trigram index that narrows word searches.
  bool wordIndex_ = false;
};

}  // namespace blv::register_
