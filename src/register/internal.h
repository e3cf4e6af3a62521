// Helpers shared by the register's own files and tests; not for other packages.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "register/register.h"
#include "register/sqlite.h"

namespace blv::register_ {

// The connection of a store, for the register's own code, tests and benchmarks.
sql::Conn& ConnOf(Store& s);

}  // namespace blv::register_

namespace blv::register_::internal {

// Status tables.
bool validStatus(std::string_view key);
bool validPayStatus(std::string_view key);
// German labels; an unlisted key is returned as it is.
std::string statusDE(std::string_view key);
std::string payStatusDE(std::string_view key);
// "bezahlt", "teilbezahlt" or "verrechnet".
bool hasPayment(std::string_view payStatus);

// Upper-cases each code point, then keeps only Unicode letters and decimal digits.
std::string norm(std::string_view s);

// YYYY-MM-DD -> DD.MM.YYYY; any other text unchanged.
std::string deDate(std::string_view s);
// YYYY-MM-DD -> the UI language's date form; any other text unchanged.
std::string displayDate(std::string_view s);

// The register's time stamp form: UTC, RFC 3339 to the second with "Z".
std::string formatStamp(std::chrono::system_clock::time_point t);
// A time in JSON: the stamp form, the zero time as 0001-01-01T00:00:00Z.
std::string jsonTime(std::chrono::sys_seconds t);
// An RFC 3339 time (zone letter or offset, optional fraction); nothing when unreadable.
std::optional<std::chrono::sys_seconds> parseRFC3339(std::string_view s);
// Date and time of t in the local time zone, in the UI language; "" for the zero time.
std::string localDateTime(std::chrono::sys_seconds t);

// The 35-column select list of a document row over "belege b"; append a WHERE clause.
extern const char* const kEntrySelect;
// Reads the current row of a statement over kEntrySelect, with the derived display fields.
Entry scan(const sql::Stmt& st);

// The bank status of a row: "", "neu" or "geprueft".
Result<std::string> bankStatus(sql::Lease& l, const Entry& row);
// The IBANs on the partner's documents recorded before the row, newest first.
Result<std::vector<BankUse>> known(sql::Lease& l, const Entry& row);
// The confirmation time of the pair as local date and time text, and whether there is one.
std::pair<std::string, bool> confirmed(sql::Lease& l, std::string_view partnerKey, std::string_view iban);

// Display target and detail of a stored action in the UI language.
std::pair<std::string, std::string> actionText(std::string_view kind, std::string_view target,
                                               std::string_view detail);

// The schema steps from the stored version up to the current one.
Result<void> migrate(sql::Lease& l);
// The schema version that migrate reaches.
constexpr int kSchemaVersion = 6;
// Adds the indexes of the list's orders and filters and the word index kept in step by triggers,
// to a file at the current schema version; rows are never rewritten. Returns whether the word
// index is there. A newer file is left as it is.
Result<bool> addSearchIndexes(sql::Lease& l);
// The name of the word index table.
inline constexpr const char* kWordIndex = "belege_suche";

}  // namespace blv::register_::internal
