// Searching and listing the register, the due list, deleting rows and the list as a spreadsheet.
#include <fmt/format.h>

#include <functional>
#include <variant>

#include "base/text.h"
#include "i18n/i18n.h"
#include "register/internal.h"
#include "register/like.h"
#include "sheet/sheet.h"

namespace blv::register_ {

namespace internal {

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view w : Words(text)) out.emplace_back(w);
  return out;
}

std::string containsPattern(std::string_view word) {
  std::string out = "%";
  for (char c : word) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace internal

namespace {

constexpr int64_t kDefaultLimit = 500;
constexpr int64_t kMaxLimit = 5000;
constexpr int64_t kDueLimit = 200;

// Conditions joined with AND and the values of their parameters in order.
struct Where {
  std::string sql;
  std::vector<std::variant<std::string, int64_t>> args;

  void add(std::string_view cond) { sql += sql.empty() ? fmt::format("WHERE {}", cond) : fmt::format(" AND {}", cond); }
  void add(std::string_view cond, std::string value) {
    add(cond);
    args.emplace_back(std::move(value));
  }
  void bind(sql::Stmt& st) const {
    int i = 0;
    for (const auto& a : args) std::visit([&](const auto& v) { st.BindAt(++i, v); }, a);
  }
};

std::string_view orderBy(std::string_view order) {
  if (order == "date") return "b.issue_date DESC, b.id DESC";
  if (order == "amount") return "b.payable_cents DESC";
  if (order == "seller") return "b.seller COLLATE NOCASE ASC, b.issue_date DESC";
  if (order == "due") return "b.due_date = '' ASC, b.due_date ASC";
  return "b.last_opened DESC, b.id DESC";
}

// Whether the trigram index can narrow a word: whole characters and at least three of them.
bool indexable(std::string_view word) {
  if (!ValidUTF8(word)) return false;
  std::size_t chars = 0;
  for (unsigned char c : word) chars += (c & 0xC0) != 0x80;
  return chars >= 3;
}

// The word as one FTS5 phrase: in double quotes, a double quote doubled.
std::string phrase(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Words found in more rows than this are left to the walk along the order's index, which meets
// enough of them early; rarer words are narrowed by the trigram index.
constexpr int64_t kNarrowBelow = 5000;

// Whether the trigram index should narrow the word: it has one and finds the word in few rows.
bool narrows(sql::Lease& l, std::string_view word) {
  if (!indexable(word)) return false;
  auto st = l.Prepare(fmt::format("SELECT count(*) FROM (SELECT 1 FROM {0} WHERE {0} MATCH ?1 LIMIT {1})",
                                  internal::kWordIndex, kNarrowBelow));
  // Without a usable index the LIKE conditions alone give the same rows.
  if (!st || !st->Bind(phrase(word)).Row()) return false;
  return st->Int(0) < kNarrowBelow;
}

Where whereOf(const Query& q, const std::function<bool(std::string_view)>& narrow) {
  Where w;
  for (const std::string& word : internal::words(q.Text)) {
    // The index folds more than LIKE's ASCII case, so it only narrows: the LIKE conditions decide.
    // The unary plus keeps the planner walking the order's index and testing membership.
    if (narrow(word)) {
      w.add(fmt::format("+b.id IN (SELECT rowid FROM {0} WHERE {0} MATCH ?)", internal::kWordIndex), phrase(word));
    }
    w.add(
        "(b.number LIKE ? ESCAPE '\\' OR b.seller LIKE ? ESCAPE '\\' OR b.buyer LIKE ? ESCAPE '\\' OR "
        "b.file_name LIKE ? ESCAPE '\\' OR b.note LIKE ? ESCAPE '\\' OR b.seller_vat LIKE ? ESCAPE '\\')");
    std::string p = internal::containsPattern(word);
    for (int k = 0; k < 6; ++k) w.args.emplace_back(p);
  }
  if (!q.Kind.empty()) w.add("b.kind = ?", q.Kind);
  if (!q.Status.empty()) w.add("b.status = ?", q.Status);
  if (!q.From.empty()) w.add("b.issue_date >= ?", q.From);
  if (!q.To.empty()) w.add("b.issue_date <> '' AND b.issue_date <= ?", q.To);
  if (q.Issues) w.add("b.errors > 0");
  if (!q.Pay.empty()) w.add("b.pay_status = ?", q.Pay);
  if (q.Unpaid) {
    w.add("b.pay_status NOT IN ('bezahlt', 'lastschrift', 'verrechnet', 'entfaellt') AND b.status <> 'abgelehnt'");
  }
  if (q.Bank) w.add("b.bank_status = 'neu'");
  if (!q.DueTo.empty()) w.add("b.due_date <> '' AND b.due_date <= ?", q.DueTo);
  if (!q.IDs.empty()) {
    std::string in = "b.id IN (?";
    for (std::size_t k = 1; k < q.IDs.size(); ++k) in += ", ?";
    w.add(in + ")");
    for (int64_t id : q.IDs) w.args.emplace_back(id);
  }
  return w;
}

// Column headers of the register list, in column order.
constexpr const char* kHeaders[] = {
    MsgKey("Belegart"),    MsgKey("Nummer"),     MsgKey("Belegdatum"),     MsgKey("Fällig"),
    MsgKey("Absender"),    MsgKey("USt-IdNr."),  MsgKey("Empfänger"),      MsgKey("Betrag"),
    MsgKey("Währung"),     MsgKey("Status"),     MsgKey("Zahlung"),        MsgKey("Bezahlt am"),
    MsgKey("Gezahlt"),     MsgKey("Notiz"),      MsgKey("Weitergabe"),     MsgKey("Prüffehler"),
    MsgKey("Hinweise"),    MsgKey("Format"),     MsgKey("Datei"),          MsgKey("Pfad"),
    MsgKey("Zuerst geöffnet"), MsgKey("PDF"),
};

std::vector<sheet::Cell> rowOf(const Entry& e) {
  return {
      sheet::Text(e.KindTitle),
      sheet::Text(e.Number),
      sheet::Date(e.IssueDate),
      sheet::Date(e.DueDate),
      sheet::Text(e.Seller),
      sheet::Text(e.SellerVAT),
      sheet::Text(e.Buyer),
      sheet::Money(e.payableDE, e.PayableCents),
      sheet::Text(e.Currency),
      sheet::Text(e.StatusLabel),
      e.PayStatus.empty() ? sheet::Cell{} : sheet::Text(e.PayStatusLabel),
      sheet::Date(e.PaidDate),
      sheet::Text(e.PaidAmount),
      sheet::Text(e.Note),
      sheet::Text(e.LastSent),
      sheet::Int(e.Errors),
      sheet::Int(e.Warnings),
      sheet::Text(e.Standard),
      sheet::Text(e.FileName),
      sheet::Text(e.Path),
      sheet::Text(internal::localDateTime(e.FirstSeen)),
      sheet::Text(e.PDFPath),
  };
}

}  // namespace

Result<std::vector<Entry>> Store::search(sql::Lease& l, const Query& q) {
  Where w = whereOf(q, [&](std::string_view word) { return wordIndex_ && narrows(l, word); });
  int64_t limit = q.Limit >= 1 && q.Limit <= kMaxLimit ? q.Limit : kDefaultLimit;
  // The limit, a checked whole number, is the only value written into the statement.
  std::string text = fmt::format("{}{} ORDER BY {} LIMIT {}", internal::kEntrySelect, w.sql, orderBy(q.Order), limit);
  auto st = l.PrepareOnce(text);
  if (!st) return Fail(st.error());
  w.bind(*st);
  std::vector<Entry> out;
  auto r = st->Each([&](const sql::Stmt& row) { out.push_back(internal::scan(row)); });
  if (!r) return Fail(r.error());
  return out;
}

Result<std::vector<Entry>> Store::Search(std::stop_token stop, const Query& q) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  return search(*l, q);
}

Result<std::vector<Entry>> Store::Recent(std::stop_token stop, int64_t n) {
  Query q;
  q.Limit = n;
  return Search(std::move(stop), q);
}

Result<std::vector<Entry>> Store::Due(std::stop_token stop, std::string_view latest) {
  Query q;
  q.Kind = "invoice";
  q.Unpaid = true;
  q.DueTo = std::string(latest);
  q.Order = "due";
  q.Limit = kDueLimit;
  return Search(std::move(stop), q);
}

Result<void> Store::Delete(std::stop_token stop, int64_t id) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // One transaction, so that a failure cannot leave the row without its log.
  auto tx = l->Begin(true);
  if (!tx) return Fail(tx.error());
  for (const char* sql : {"DELETE FROM aktionen WHERE beleg_id = ?1", "DELETE FROM belege WHERE id = ?1"}) {
    auto st = l->Prepare(sql);
    if (!st) return Fail(st.error());
    if (auto r = st->Bind(id).Run(); !r) return Fail(r.error());
  }
  return tx->Commit();
}

Result<void> Store::Clear(std::stop_token stop) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  {
    // All or nothing: a failure part-way keeps the documents together with their log.
    auto tx = l->Begin(true);
    if (!tx) return Fail(tx.error());
    if (auto r = l->Exec("DELETE FROM aktionen; DELETE FROM belege; DELETE FROM bank_ok; DELETE FROM zuordnungen");
        !r) {
      return Fail(r.error());
    }
    if (auto r = tx->Commit(); !r) return Fail(r.error());
  }
  // VACUUM cannot run inside a transaction.
  return l->Exec("VACUUM");
}

Result<int64_t> Store::Count(std::stop_token stop) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  auto st = l->Prepare("SELECT COUNT(*) FROM belege");
  if (!st) return Fail(st.error());
  if (auto r = st->Row(); !r) return Fail(r.error());
  return st->Int(0);
}

Result<sheet::Sheet> Store::table(std::stop_token stop, const Query& q) {
  Query all = q;
  all.Limit = kMaxLimit;
  std::vector<Entry> rows;
  {
    auto l = conn_->Acquire(std::move(stop));
    if (!l) return Fail(l.error());
    auto r = search(*l, all);
    if (!r) return Fail(r.error());
    rows = std::move(*r);
  }
  const i18n::Lang& lang = i18n::UI();
  sheet::Sheet s;
  s.Name = lang.S("Rechnungsbuch");
  for (const char* h : kHeaders) s.Header.push_back(lang.S(h));
  s.Wide = {4, 6, 13, 14, 19, 21};
  s.Rows.reserve(rows.size());
  for (const Entry& e : rows) s.Rows.push_back(rowOf(e));
  return s;
}

Result<int64_t> Store::WriteCSV(std::stop_token stop, std::ostream& out, const Query& q) {
  auto s = table(std::move(stop), q);
  if (!s) return Fail(s.error());
  if (auto r = sheet::WriteCSV(out, *s); !r) return Fail(r.error());
  return static_cast<int64_t>(s->Rows.size());
}

Result<int64_t> Store::WriteODS(std::stop_token stop, std::ostream& out, const Query& q) {
  auto s = table(std::move(stop), q);
  if (!s) return Fail(s.error());
  auto rows = static_cast<int64_t>(s->Rows.size());
  std::vector<sheet::Sheet> sheets;
  sheets.push_back(std::move(*s));
  if (auto r = sheet::WriteODS(out, sheets); !r) return Fail(r.error());
  return rows;
}

}  // namespace blv::register_
