// The outgoing book: created invoices as drafts and final entries with their attachments.
#include <nlohmann/json.hpp>

#include <ctime>
#include <fmt/format.h>

#include "base/day.h"
#include "base/text.h"
#include "register/internal.h"
#include "register/like.h"

namespace blv::register_ {

namespace {

// The 15 list columns of an entry, in the order of Outgoing.
constexpr std::string_view kOutColumns =
    "id, number, type_code, syntax, issue_date, due_date, buyer, currency, payable, status, created, updated, "
    "finalized, xml_path, pdf_path";

// The rest goes into the statement as it is, so callers put placeholders there and bind the
// values.
std::string outSelect(std::string_view rest) { return fmt::format("SELECT {} FROM ausgang {}", kOutColumns, rest); }

// The entry's list columns from a row over kOutColumns.
Outgoing scanOut(const sql::Stmt& st) {
  Outgoing o;
  int c = 0;
  o.ID = st.Int(c++);
  // The fields are read by position: id is column 0 and these texts are columns 1 to 14. A new
  // column must take the same place here and in kOutColumns, and it shifts the columns 15 to 17
  // that GetOutgoing reads after them.
  for (std::string* f : {&o.Number, &o.TypeCode, &o.Syntax, &o.IssueDate, &o.DueDate, &o.Buyer, &o.Currency,
                         &o.Payable, &o.Status, &o.Created, &o.Updated, &o.Finalized, &o.XMLPath, &o.PDFPath}) {
    *f = st.Text(c++);
  }
  return o;
}

// The id of another entry whose number is the trimmed number, or 0.
Result<int64_t> numberUsed(sql::Lease& l, std::string_view number, int64_t exceptID) {
  // The entry being saved is left out by its id, so it may keep its own number. An exceptID of 0
  // leaves out none.
  auto st = l.Prepare("SELECT id FROM ausgang WHERE number = ?1 AND id <> ?2 LIMIT 1");
  if (!st) return Fail(st.error());
  auto r = st->Bind(TrimSpace(number), exceptID).Step();
  if (!r) return Fail(r.error());
  return *r ? st->Int(0) : 0;
}

// An absent and an empty CII are both stored as NULL, so GetOutgoing gives back nullopt for
// either.
void bindCII(sql::Stmt& st, int i, const std::optional<std::string>& cii) {
  if (cii && !cii->empty()) {
    st.BindAt(i, sql::Blob{*cii});
  } else {
    st.BindAt(i, nullptr);
  }
}

}  // namespace

// One shared object, so callers recognise the error with Is and not by its text. DeleteOutgoing
// also returns it for an id that does not exist.
const Error& ErrFinalized() {
  static const Error e = Error::Sentinel([] { return std::string("finalisiert"); });
  return e;
}

const Error& ErrNumberUsed() {
  static const Error e = Error::Sentinel([] { return std::string("Nummer vergeben"); });
  return e;
}

// Adds the zone's offset at this very instant to the UTC seconds and splits the sum into calendar
// fields. With an offset of 3600, 09:15:00 UTC gives "10:15:00"; the day is taken after the shift,
// so it is the local one too.
std::string Store::localNow() const {
  using namespace std::chrono;
  sys_seconds t = floor<seconds>(Now());
  sys_seconds local = t + seconds(LocalOffset(t));
  sys_days day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss<seconds> hms(local - day);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// An id above 0 updates that entry, any other id creates one; the result is the entry's id. The
// commit comes after the last attachment, so other connections see the entry and its attachments
// change together.
Result<int64_t> Store::SaveOutgoing(std::stop_token stop, const OutgoingFull& e, int64_t payableCents) {
  std::string now = localNow();
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // A write transaction from the start, so that the number check and the save see the same book.
  auto tx = l->Begin(true);
  if (!tx) return Fail(tx.error());

  int64_t id = e.ID;
  if (id > 0) {
    auto st = l->Prepare("SELECT status FROM ausgang WHERE id = ?1");
    if (!st) return Fail(st.error());
    // Row fails when there is no such entry, so a save with an unknown id ends here and never
    // creates one.
    if (auto r = st->Bind(id).Row(); !r) return Fail(r.error());
    // The UPDATE below has no status condition of its own. This check protects final entries, and
    // it holds because the write transaction keeps other connections from finalising in between.
    if (st->Text(0) == "final") return Fail(ErrFinalized());
  }
  // Blank numbers are not compared, so several drafts may still be without one.
  if (!TrimSpace(e.Number).empty()) {
    auto used = numberUsed(*l, e.Number, id > 0 ? id : 0);
    if (!used) return Fail(used.error());
    if (*used != 0) return Fail(ErrNumberUsed());
  }

  if (id <= 0) {
    // ?10 appears twice, giving created and updated the same time. The 12 bound values therefore
    // fill ?1 to ?12, and the CII follows as 13. The status is fixed here; e.Status is not used.
    auto st = l->Prepare(
        "INSERT INTO ausgang (number, type_code, syntax, issue_date, due_date, buyer, currency, payable, "
        "payable_cents, status, created, updated, form, xml, cii) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'entwurf', ?10, ?10, ?11, ?12, ?13) RETURNING id");
    if (!st) return Fail(st.error());
    st->Bind(e.Number, e.TypeCode, e.Syntax, e.IssueDate, e.DueDate, e.Buyer, e.Currency, e.Payable, payableCents,
             now, e.Form, sql::Blob{e.XML});
    bindCII(*st, 13, e.CII);
    if (auto r = st->Row(); !r) return Fail(r.error());
    id = st->Int(0);
  } else {
    // Status, created, finalized and the two paths are not in the list and keep their stored
    // values, whatever e holds.
    auto st = l->Prepare(
        "UPDATE ausgang SET number = ?1, type_code = ?2, syntax = ?3, issue_date = ?4, due_date = ?5, buyer = ?6, "
        "currency = ?7, payable = ?8, payable_cents = ?9, updated = ?10, form = ?11, xml = ?12, cii = ?13 "
        "WHERE id = ?14");
    if (!st) return Fail(st.error());
    st->Bind(e.Number, e.TypeCode, e.Syntax, e.IssueDate, e.DueDate, e.Buyer, e.Currency, e.Payable, payableCents,
             now, e.Form, sql::Blob{e.XML});
    bindCII(*st, 13, e.CII);
    st->BindAt(14, id);
    if (auto r = st->Run(); !r) return Fail(r.error());
    // The attachments are replaced as a whole, so e must carry the full list: saving an entry with
    // an empty list removes all it had.
    auto del = l->Prepare("DELETE FROM ausgang_anhaenge WHERE ausgang_id = ?1");
    if (!del) return Fail(del.error());
    if (auto r = del->Bind(id).Run(); !r) return Fail(r.error());
  }

  for (std::size_t pos = 0; pos < e.Attachments.size(); ++pos) {
    const OutAttachment& a = e.Attachments[pos];
    auto st = l->Prepare(
        "INSERT INTO ausgang_anhaenge (ausgang_id, pos, name, mime, description, data) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!st) return Fail(st.error());
    st->Bind(id, static_cast<int64_t>(pos), a.Name, a.Mime, a.Description, sql::Blob{a.Data});
    if (auto r = st->Run(); !r) return Fail(r.error());
  }
  if (auto r = tx->Commit(); !r) return Fail(r.error());
  return id;
}

Result<OutgoingFull> Store::GetOutgoing(std::stop_token stop, int64_t id) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  OutgoingFull out;
  {
    auto st = l->Prepare(fmt::format("SELECT {}, form, xml, cii FROM ausgang WHERE id = ?1", kOutColumns));
    if (!st) return Fail(st.error());
    if (auto r = st->Bind(id).Row(); !r) return Fail(r.error());
    // Fills only the Outgoing part of the result. It takes columns 0 to 14, so form, xml and cii
    // follow at 15, 16 and 17.
    static_cast<Outgoing&>(out) = scanOut(*st);
    out.Form = st->Text(15);
    out.XML = st->Bytes(16);
    if (std::string cii = st->Bytes(17); !cii.empty()) out.CII = std::move(cii);
  }
  auto st = l->Prepare(
      "SELECT name, mime, description, data FROM ausgang_anhaenge WHERE ausgang_id = ?1 ORDER BY pos");
  if (!st) return Fail(st.error());
  st->Bind(id);
  auto r = st->Each([&](const sql::Stmt& row) {
    out.Attachments.push_back(OutAttachment{row.Text(0), row.Text(1), row.Text(2), row.Bytes(3)});
  });
  if (!r) return Fail(r.error());
  return out;
}

// The answer can be out of date by the next save; SaveOutgoing repeats the check inside its own
// transaction.
Result<int64_t> Store::OutgoingNumberUsed(std::stop_token stop, std::string_view number, int64_t exceptID) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  return numberUsed(*l, number, exceptID);
}

// Builds the WHERE clause from the filled filters and collects their values in the same order,
// because the plain "?" placeholders are matched by position. Each search word must occur in the
// number or the buyer.
Result<std::vector<Outgoing>> Store::ListOutgoing(std::stop_token stop, const OutQuery& q) {
  std::string where;
  std::vector<std::string> args;
  auto add = [&](std::string_view cond) { where += where.empty() ? fmt::format("WHERE {}", cond) : fmt::format(" AND {}", cond); };
  for (const std::string& w : internal::words(q.Text)) {
    add("(number LIKE ? ESCAPE '\\' OR buyer LIKE ? ESCAPE '\\')");
    std::string p = internal::containsPattern(w);
    // The condition has two placeholders, so the pattern is added twice.
    args.push_back(p);
    args.push_back(p);
  }
  if (!q.Status.empty()) {
    add("status = ?");
    args.push_back(q.Status);
  }
  // Dates are compared as text, which works for YYYY-MM-DD. An empty date sorts before every
  // other: a From bound drops such entries, a To bound alone keeps them.
  if (!q.From.empty()) {
    add("issue_date >= ?");
    args.push_back(q.From);
  }
  if (!q.To.empty()) {
    add("issue_date <= ?");
    args.push_back(q.To);
  }
  // The id decides between entries of the same day, newest first, so the order is fixed and a
  // limit cuts at a definite place.
  std::string text = outSelect(where + " ORDER BY issue_date DESC, id DESC");
  if (q.Limit > 0) text += " LIMIT ?";

  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  auto st = l->PrepareOnce(text);
  if (!st) return Fail(st.error());
  int i = 0;
  // Parameters count from 1, hence the increment before use. The limit is the last placeholder and
  // is bound as a number.
  for (const std::string& a : args) st->BindAt(++i, a);
  if (q.Limit > 0) st->BindAt(++i, q.Limit);
  std::vector<Outgoing> out;
  auto r = st->Each([&](const sql::Stmt& row) { out.push_back(scanOut(row)); });
  if (!r) return Fail(r.error());
  return out;
}

Result<Outgoing> Store::FinalizeOutgoing(std::stop_token stop, int64_t id) {
  std::string now = localNow();
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  {
    // The status condition makes a repeated call change nothing, so the first finalising time
    // stays. The read below then returns the entry in both cases and fails only if the id is
    // unknown.
    auto st = l->Prepare(
        "UPDATE ausgang SET status = 'final', finalized = ?1, updated = ?1 WHERE id = ?2 AND status <> 'final'");
    if (!st) return Fail(st.error());
    if (auto r = st->Bind(now, id).Run(); !r) return Fail(r.error());
  }
  auto st = l->Prepare(outSelect("WHERE id = ?1"));
  if (!st) return Fail(st.error());
  if (auto r = st->Bind(id).Row(); !r) return Fail(r.error());
  return scanOut(*st);
}

// An empty path means "leave as it is", so a path cannot be cleared here. The status is not
// checked, as files may be written after finalising, and updated stays unchanged. An unknown id
// changes no row and still succeeds.
Result<void> Store::SetOutgoingPaths(std::stop_token stop, int64_t id, std::string_view xmlPath,
                                     std::string_view pdfPath) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  const std::pair<const char*, std::string_view> updates[] = {
      {"UPDATE ausgang SET xml_path = ?1 WHERE id = ?2", xmlPath},
      {"UPDATE ausgang SET pdf_path = ?1 WHERE id = ?2", pdfPath},
  };
  for (const auto& [sql, path] : updates) {
    if (path.empty()) continue;
    auto st = l->Prepare(sql);
    if (!st) return Fail(st.error());
    if (auto r = st->Bind(path, id).Run(); !r) return Fail(r.error());
  }
  return {};
}

Result<void> Store::DeleteOutgoing(std::stop_token stop, int64_t id) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // Check and deletion are one statement, so the entry cannot become final in between. RETURNING
  // tells whether a row went; none means that the entry is final or does not exist, and both give
  // the same error.
  auto st = l->Prepare("DELETE FROM ausgang WHERE id = ?1 AND status <> 'final' RETURNING id");
  if (!st) return Fail(st.error());
  auto deleted = st->Bind(id).Step();
  if (!deleted) return Fail(deleted.error());
  if (!*deleted) return Fail(ErrFinalized());
  return {};
}

// Carries the list columns only; form, XML, CII and attachments are left out.
void to_json(nlohmann::ordered_json& j, const Outgoing& o) {
  j = nlohmann::ordered_json{
      {"id", o.ID},
      {"number", o.Number},
      {"typeCode", o.TypeCode},
      {"syntax", o.Syntax},
      {"issueDate", o.IssueDate},
      {"dueDate", o.DueDate},
      {"buyer", o.Buyer},
      {"currency", o.Currency},
      {"payable", o.Payable},
      {"status", o.Status},
      {"created", o.Created},
      {"updated", o.Updated},
      {"finalized", o.Finalized},
      {"xmlPath", o.XMLPath},
      {"pdfPath", o.PDFPath},
  };
}

}  // namespace blv::register_
