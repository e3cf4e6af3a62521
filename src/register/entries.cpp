// Recording and reading document rows.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "i18n/i18n.h"
#include "register/internal.h"

namespace blv::register_ {

namespace internal {

// The 35 columns are read by position in scan, so a column added, removed or moved here needs the
// same change there. The text ends in a space after the alias b, so that callers can append a
// WHERE or ORDER BY clause directly. The last two columns count the successful mails and uploads
// and pick the latest of them, with the higher id winning among equal stamps; COALESCE turns
// "none" into an empty text.
const char* const kEntrySelect = R"(SELECT b.id, b.fingerprint, b.doc_key, b.kind, b.kind_title, b.standard,
  b.number, b.issue_date, b.due_date, b.seller, b.seller_vat, b.buyer, b.currency, b.payable,
  b.payable_cents, b.errors, b.warnings, b.path, b.file_name, b.first_seen, b.last_opened,
  b.open_count, b.status, b.note, b.pdf_path, b.exported_at, b.pay_status, b.paid_date,
  b.paid_amount, b.iban, b.partner_key, b.bank_status, b.stamp,
  (SELECT COUNT(*) FROM aktionen a
     WHERE a.beleg_id = b.id AND a.kind IN ('mail', 'upload') AND a.ok = 1),
  COALESCE((SELECT a.kind || '|' || a.target || '|' || a.ts FROM aktionen a
     WHERE a.beleg_id = b.id AND a.kind IN ('mail', 'upload') AND a.ok = 1
     ORDER BY a.ts DESC, a.id DESC LIMIT 1), '')
FROM belege b )";

namespace {

// "kind|target|ts" of the latest sending as display text; "" when it cannot be read.
std::string lastSent(const i18n::Lang& lang, std::string_view s) {
  std::size_t p1 = s.find('|');
  if (p1 == std::string_view::npos) return {};
  std::size_t p2 = s.find('|', p1 + 1);
  if (p2 == std::string_view::npos) return {};
  std::string_view kind = s.substr(0, p1), target = s.substr(p1 + 1, p2 - p1 - 1);
  auto t = parseRFC3339(s.substr(p2 + 1));
  if (!t) return {};
  std::string when = localDateTime(*t);
  // The subquery lets through only 'mail' and 'upload', so everything that is not a mail is an
  // upload.
  if (kind == "mail") return lang.T("Gesendet an %s am %s", {target, when});
  return lang.T("Hochgeladen nach %s am %s", {target, when});
}

// Unreadable text becomes the epoch, which jsonTime and localDateTime treat as "no time".
std::chrono::sys_seconds timeOr0(std::string_view s) { return parseRFC3339(s).value_or(std::chrono::sys_seconds{}); }

}  // namespace

// Accepts only rows produced by kEntrySelect, because each c++ takes the next column in that
// order. Titles, labels and amounts are put into the UI language at this moment, so an Entry keeps
// the language it was read in and has to be read again after a change.
Entry scan(const sql::Stmt& st) {
  const i18n::Lang& lang = i18n::UI();
  Entry e;
  int c = 0;
  e.ID = st.Int(c++);
  e.Fingerprint = st.Text(c++);
  e.DocKey = st.Text(c++);
  e.Kind = st.Text(c++);
  e.KindTitle = lang.S(st.Text(c++));
  e.Standard = st.Text(c++);
  e.Number = st.Text(c++);
  e.IssueDate = st.Text(c++);
  e.DueDate = st.Text(c++);
  e.Seller = st.Text(c++);
  e.SellerVAT = st.Text(c++);
  e.Buyer = st.Text(c++);
  e.Currency = st.Text(c++);
  // The stored text stays available in its German form, while Payable holds the form for display:
  // "1.234,50" becomes "1,234.50" in English.
  e.payableDE = st.Text(c++);
  e.Payable = lang.Num(e.payableDE);
  e.PayableCents = st.Int(c++);
  e.Errors = static_cast<int>(st.Int(c++));
  e.Warnings = static_cast<int>(st.Int(c++));
  e.Path = st.Text(c++);
  e.FileName = st.Text(c++);
  e.FirstSeen = timeOr0(st.Text(c++));
  e.LastOpened = timeOr0(st.Text(c++));
  e.OpenCount = static_cast<int>(st.Int(c++));
  e.Status = st.Text(c++);
  e.Note = st.Text(c++);
  e.PDFPath = st.Text(c++);
  // An empty or unreadable stamp leaves Exported empty, which reads as "not exported".
  if (auto t = parseRFC3339(st.Text(c++))) e.Exported = localDateTime(*t);
  e.PayStatus = st.Text(c++);
  e.PaidDate = st.Text(c++);
  e.PaidAmount = st.Text(c++);
  e.IBAN = st.Text(c++);
  e.PartnerKey = st.Text(c++);
  e.BankStatus = st.Text(c++);
  e.Stamp = st.Text(c++);
  e.SentCount = static_cast<int>(st.Int(c++));
  e.LastSent = lastSent(lang, st.Text(c++));

  // A key that is in neither status table is used as its own label.
  e.PayStatusLabel = lang.S(payStatusDE(e.PayStatus));
  e.StatusLabel = lang.S(statusDE(e.Status));
  std::error_code ec;
  // The overload with an error code returns false instead of throwing when the path cannot be
  // queried. The answer is that of the moment of reading, at the price of one file system query
  // for each row with a path.
  e.FileExists = !e.Path.empty() && std::filesystem::exists(e.Path, ec);
  return e;
}

}  // namespace internal

using internal::scan;

// Works on a lease the caller already holds. A missing id comes back as an error from Row() and
// not as an empty Entry.
Result<Entry> Store::getByID(sql::Lease& l, int64_t id) {
  auto st = l.Prepare(std::string(internal::kEntrySelect) + "WHERE b.id = ?1");
  if (!st) return Fail(st.error());
  if (auto r = st->Bind(id).Row(); !r) return Fail(r.error());
  return scan(*st);
}

// Record uses this on its own lease to read back the row it has just written, so it must not
// acquire another one.
Result<Entry> Store::getByFingerprint(sql::Lease& l, std::string_view fingerprint) {
  auto st = l.Prepare(std::string(internal::kEntrySelect) + "WHERE b.fingerprint = ?1");
  if (!st) return Fail(st.error());
  if (auto r = st->Bind(fingerprint).Row(); !r) return Fail(r.error());
  return scan(*st);
}

Result<Entry> Store::Get(std::stop_token stop, int64_t id) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  return getByID(*l, id);
}

Result<Entry> Store::ByFingerprint(std::stop_token stop, std::string_view fingerprint) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  return getByFingerprint(*l, fingerprint);
}

// Writes or refreshes the row, reads it back, settles its bank status and then collects the other
// rows with the same document key, all on one lease. Only a failure up to the reading back makes
// the call fail; after that the row is stored, and later errors leave the result usable.
Result<Recorded> Store::Record(std::stop_token stop, const Entry& e) {
  // The fingerprint is the conflict key of the insert. Two documents with an empty one would end
  // up in the same row.
  if (e.Fingerprint.empty()) return Fail(i18n::MakeError("Fingerabdruck fehlt"));
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // One stamp serves both first_seen and last_opened, so a new row has them equal.
  std::string now = stamp();
  {
    // On a conflict the columns missing from the SET list keep their values, among them
    // first_seen, status, note, pay_status and bank_status. Document data are overwritten even by
    // empty values; only path and file_name hold on to the old value when the new one is empty. In
    // the SET list, excluded is the incoming row and belege the stored one.
    auto st = l->Prepare(R"(INSERT INTO belege (fingerprint, doc_key, kind, kind_title, standard, number,
    issue_date, due_date, seller, seller_vat, buyer, currency, payable, payable_cents, errors, warnings,
    path, file_name, first_seen, last_opened, open_count, pay_status, iban, partner_key)
  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?19, 1,
    ?20, ?21, ?22)
  ON CONFLICT (fingerprint) DO UPDATE SET
    doc_key = excluded.doc_key, kind = excluded.kind, kind_title = excluded.kind_title,
    standard = excluded.standard, number = excluded.number, issue_date = excluded.issue_date,
    due_date = excluded.due_date, seller = excluded.seller, seller_vat = excluded.seller_vat,
    buyer = excluded.buyer, currency = excluded.currency, payable = excluded.payable,
    payable_cents = excluded.payable_cents, errors = excluded.errors, warnings = excluded.warnings,
    iban = excluded.iban, partner_key = excluded.partner_key,
    path = CASE WHEN excluded.path <> '' THEN excluded.path ELSE belege.path END,
    file_name = CASE WHEN excluded.file_name <> '' THEN excluded.file_name ELSE belege.file_name END,
    last_opened = excluded.last_opened, open_count = belege.open_count + 1)");
    if (!st) return Fail(st.error());
    // The 22 values follow ?1 to ?22, with now as ?19. The IBAN is normalised here because the
    // bank queries compare and group the column as exact text. Payable is stored as passed and
    // later read as the German form.
    st->Bind(e.Fingerprint, e.DocKey, e.Kind, e.KindTitle, e.Standard, e.Number, e.IssueDate, e.DueDate,
             e.Seller, e.SellerVAT, e.Buyer, e.Currency, e.Payable, e.PayableCents, e.Errors, e.Warnings,
             e.Path, e.FileName, now, e.PayStatus, NormIBAN(e.IBAN), e.PartnerKey);
    if (auto r = st->Run(); !r) return Fail(r.error());
  }
  // The id and the original first_seen are known only from the table, and bankStatus needs both to
  // tell which rows are earlier.
  auto row = getByFingerprint(*l, e.Fingerprint);
  if (!row) return Fail(row.error());

  Recorded out;
  out.Row = std::move(*row);
  // The bank status is advisory: when it cannot be computed or stored the row keeps its own.
  if (auto bs = internal::bankStatus(*l, out.Row); bs && *bs != out.Row.BankStatus) {
    auto st = l->Prepare("UPDATE belege SET bank_status = ?1 WHERE id = ?2");
    // The returned row changes only after the update has succeeded, so it agrees with the table.
    if (st && st->Bind(*bs, out.Row.ID).Run()) out.Row.BankStatus = *bs;
  }

  // Rows without a key all hold the same empty text and would otherwise be listed as duplicates of
  // each other.
  if (out.Row.DocKey.empty()) return out;
  auto st = l->Prepare(std::string(internal::kEntrySelect) +
                       "WHERE b.doc_key = ?1 AND b.id <> ?2 ORDER BY b.first_seen, b.id");
  if (!st) {
    // The document is already recorded at this point, so the error travels beside the row instead
    // of replacing it.
    out.DuplicatesError = st.error();
    return out;
  }
  auto r = st->Bind(out.Row.DocKey, out.Row.ID).Each([&](const sql::Stmt& row) {
    out.Duplicates.push_back(scan(row));
  });
  if (!r) out.DuplicatesError = r.error();
  return out;
}

// A second export overwrites path and time of the first. A fingerprint that matches no row changes
// nothing and still counts as success.
Result<void> Store::MarkExported(std::stop_token stop, std::string_view fingerprint, std::string_view pdfPath) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  auto st = l->Prepare("UPDATE belege SET pdf_path = ?1, exported_at = ?2 WHERE fingerprint = ?3");
  if (!st) return Fail(st.error());
  return st->Bind(pdfPath, stamp(), fingerprint).Run();
}

// A thousand rows go out per search: the members are appended in order (their keys are distinct),
// without the initializer list's copies and duplicate-key searches.
void to_json(nlohmann::ordered_json& j, const Entry& e) {
  j = nlohmann::ordered_json::object();
  // 34 is the number of put calls below. The ordered object is a vector underneath, so reserving
  // once avoids moving the members while they are added.
  j.get_ref<nlohmann::ordered_json::object_t&>().reserve(34);
  // Since no search for an existing key takes place, a key put twice would appear twice in the
  // output.
  const auto put = [&j](const char* key, nlohmann::ordered_json value) { AppendNewMember(j, key, std::move(value)); };
  put("id", e.ID);
  put("kind", e.Kind);
  put("kindTitle", e.KindTitle);
  put("standard", e.Standard);
  put("number", e.Number);
  put("issueDate", e.IssueDate);
  put("dueDate", e.DueDate);
  put("seller", e.Seller);
  put("sellerVat", e.SellerVAT);
  put("buyer", e.Buyer);
  put("currency", e.Currency);
  put("payable", e.Payable);
  put("payableCents", e.PayableCents);
  put("errors", e.Errors);
  put("warnings", e.Warnings);
  put("path", e.Path);
  put("fileName", e.FileName);
  // A missing time goes out as the year 0001 and not as 1970.
  put("firstSeen", internal::jsonTime(e.FirstSeen));
  put("lastOpened", internal::jsonTime(e.LastOpened));
  put("openCount", e.OpenCount);
  put("status", e.Status);
  put("statusLabel", e.StatusLabel);
  put("note", e.Note);
  put("pdfPath", e.PDFPath);
  put("exported", e.Exported);
  put("fileExists", e.FileExists);
  put("payStatus", e.PayStatus);
  put("payStatusLabel", e.PayStatusLabel);
  put("paidDate", e.PaidDate);
  put("paidAmount", e.PaidAmount);
  put("sentCount", e.SentCount);
  put("lastSent", e.LastSent);
  put("iban", e.IBAN);
  put("bankStatus", e.BankStatus);
}

void to_json(nlohmann::ordered_json& j, const StatusPair& p) {
  j = nlohmann::ordered_json{{"key", p.Key}, {"label", p.Label}};
}

}  // namespace blv::register_
