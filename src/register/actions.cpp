// Review status, payment status and the action log.
#include <nlohmann/json.hpp>

#include "base/day.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "register/internal.h"

namespace blv::register_ {

using internal::hasPayment;
using internal::payStatusDE;
using internal::statusDE;

namespace {

// Counted in characters, not bytes. A longer note is cut, not refused.
constexpr std::size_t kNoteMax = 2000;
constexpr int kActionsMax = 200;

// The log holds German texts put together from these pieces, and actionText() takes them apart
// again for display. Changing a piece would leave the rows already stored untranslated.
constexpr std::string_view kBankPrefix = "Bankverbindung als geprüft bestätigt: ";
constexpr std::string_view kStatusPrefix = "Status: ";
constexpr std::string_view kPaymentSep = ", Zahlung: ";
constexpr std::string_view kByPayment = " (wegen Zahlung)";
constexpr std::string_view kMailSep = " · ";

// Pieces of stored "mail" and "druck" texts that are translated when shown.
[[maybe_unused]] constexpr const char* kShownKeys[] = {
    MsgKey("PDF"), MsgKey("Original"), MsgKey("Original + PDF"), MsgKey("an Thunderbird übergeben"),
    MsgKey("Standarddrucker"),
};

// An action written by the status operations: no target, success, the clock's time.
Action ownAction(std::string kind, std::string detail) {
  Action a;
  a.Kind = std::move(kind);
  a.Detail = std::move(detail);
  return a;
}

// Only these kinds have their payment status moved by the review status.
bool isPaymentKind(std::string_view kind) { return kind == "invoice" || kind == "creditnote"; }

// The payment status after setting the review status.
std::string payAfterStatus(std::string_view kind, std::string_view status, const std::string& pay) {
  if (!isPaymentKind(kind)) return pay;
  // Rejecting an unpaid invoice sets "entfaellt", but a payment already made is kept. When the
  // invoice later gets another status, "entfaellt" returns to "offen". Kinds without payment keep
  // what they have.
  if (status == "abgelehnt") return hasPayment(pay) ? pay : "entfaellt";
  if (pay == "entfaellt") return "offen";
  return pay;
}

// The review status after setting the payment status.
std::string statusAfterPay(std::string_view pay, const std::string& status) {
  // An open or partly paid document cannot stay rejected and goes back to "pruefung"; other
  // statuses stay.
  if (pay == "offen" || pay == "teilbezahlt") return status == "abgelehnt" ? "pruefung" : status;
  if (pay == "bezahlt" || pay == "lastschrift" || pay == "verrechnet") {
    // Settling releases a document that was new, under review or rejected. One that is already
    // further along, such as "abgelegt", is not moved back.
    return status == "neu" || status == "pruefung" || status == "abgelehnt" ? "freigegeben" : status;
  }
  // A dispute reopens the review even of a released document; only a filed one stays as it is.
  if (pay == "strittig") return status == "abgelegt" ? status : "pruefung";
  if (pay == "entfaellt") return "abgelehnt";
  return status;
}

// Whole number at the start of s and the rest, when s starts with a digit.
std::optional<std::pair<int64_t, std::string_view>> leadingNumber(std::string_view s) {
  std::size_t i = 0;
  int64_t n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 18) n = n * 10 + (s[i++] - '0');
  // The loop stops after 18 digits, so n stays below 10^18 and cannot overflow; further digits
  // remain in the rest. "3 Exemplare" gives 3 and " Exemplare", while a text without a leading
  // digit gives nothing.
  if (i == 0) return std::nullopt;
  return std::pair{n, s.substr(i)};
}

// DD.MM.YYYY as the UI language's date, or nothing.
std::optional<std::string> germanDate(std::string_view d) {
  // The shape is checked first so that the cuts below hit day, month and year: "05.11.2026"
  // becomes "2026-11-05". Impossible days such as 31.02. are left to ParseISODay.
  if (d.size() != 10 || d[2] != '.' || d[5] != '.') return std::nullopt;
  std::string iso = std::string(d.substr(6, 4)) + "-" + std::string(d.substr(3, 2)) + "-" + std::string(d.substr(0, 2));
  if (!ParseISODay(iso)) return std::nullopt;
  return internal::displayDate(iso);
}

std::string paymentDetail(const i18n::Lang& lang, std::string_view detail) {
  // The longest matching label wins, so that a label which begins with another one is not cut
  // short.
  const StatusPair* best = nullptr;
  for (const StatusPair& p : PaymentStatuses()) {
    if (!p.Label.empty() && detail.starts_with(p.Label) && (best == nullptr || p.Label.size() > best->Label.size())) {
      best = &p;
    }
  }
  if (best == nullptr) return std::string(detail);
  std::string label = lang.S(best->Label);
  std::string_view rest = detail.substr(best->Label.size());
  // Without a date the rest is at most an amount, which is added unchanged.
  if (!rest.starts_with(" am ")) return label + std::string(rest);
  rest.remove_prefix(4);
  std::string_view date = rest, tail;
  // Date and amount are split at the first comma with a space after it. In " am 05.11.2026,
  // 100,00" the comma inside the amount has no space and stays untouched.
  if (std::size_t comma = rest.find(", "); comma != std::string_view::npos) {
    date = rest.substr(0, comma);
    tail = rest.substr(comma + 2);
  }
  // A date that cannot be read is shown as stored.
  std::string shown = germanDate(date).value_or(std::string(date));
  std::string out = lang.T("%s am %s", {label, shown});
  if (!tail.empty()) out += ", " + std::string(tail);
  return out;
}

std::string statusDetail(const i18n::Lang& lang, std::string_view detail) {
  if (!detail.starts_with(kStatusPrefix)) return std::string(detail);
  std::string_view r = detail.substr(kStatusPrefix.size());
  // SetPayment writes this ending, SetStatus the form with a payment part below. The labels are
  // cut out and translated on their own, as the sentence around them may be built differently in
  // another language.
  if (r.ends_with(kByPayment)) {
    return lang.T("Status: %s (wegen Zahlung)", {lang.S(r.substr(0, r.size() - kByPayment.size()))});
  }
  if (std::size_t p = r.find(kPaymentSep); p != std::string_view::npos) {
    return lang.T("Status: %s, Zahlung: %s", {lang.S(r.substr(0, p)), lang.S(r.substr(p + kPaymentSep.size()))});
  }
  return lang.T("Status: %s", {lang.S(r)});
}

}  // namespace

namespace internal {

std::pair<std::string, std::string> actionText(std::string_view kind, std::string_view target,
                                               std::string_view detail) {
  // The language is asked for at each call, so one stored row can be shown in different languages.
  const i18n::Lang& lang = i18n::UI();
  // Both texts start as stored. A kind or wording that no branch recognises is returned unchanged.
  std::string t(target), d(detail);
  if (kind == "bank") {
    if (detail.starts_with(kBankPrefix)) {
      d = lang.T("Bankverbindung als geprüft bestätigt: %s", {detail.substr(kBankPrefix.size())});
    }
  } else if (kind == "mail") {
    d.clear();
    std::string_view rest = detail;
    // Translates the pieces between the separators one by one and joins them again. At the last
    // piece p is npos, so substr takes the whole remainder and the loop ends.
    for (bool first = true;; first = false) {
      std::size_t p = rest.find(kMailSep);
      if (!first) d += kMailSep;
      d += lang.S(rest.substr(0, p));
      if (p == std::string_view::npos) break;
      rest.remove_prefix(p + kMailSep.size());
    }
  } else if (kind == "druck") {
    t = lang.S(target);
    // Only a number followed by " Exemplare" is rebuilt; another detail stays as it is, while the
    // printer's name is looked up in either case.
    if (auto n = leadingNumber(detail); n && n->second.starts_with(" Exemplare")) {
      d = lang.T("%d Exemplare", {n->first});
    }
  } else if (kind == "status") {
    d = statusDetail(lang, detail);
  } else if (kind == "zahlung") {
    d = paymentDetail(lang, detail);
  }
  return {t, d};
}

}  // namespace internal

Result<void> Store::logAction(sql::Lease& l, int64_t id, const Action& a) {
  // A zero time means that the caller gave none, and the store's clock is used instead.
  std::string ts = a.Time.time_since_epoch().count() == 0 ? stamp() : internal::formatStamp(a.Time);
  auto st = l.Prepare(
      "INSERT INTO aktionen (beleg_id, ts, kind, target, detail, ok, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!st) return Fail(st.error());
  return st->Bind(id, ts, a.Kind, a.Target, a.Detail, a.OK, a.Error).Run();
}

// For callers outside the store. Methods that already hold a lease call logAction with it
// directly.
Result<void> Store::LogAction(std::stop_token stop, int64_t id, const Action& a) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  return logAction(*l, id, a);
}

Result<Entry> Store::SetStatus(std::stop_token stop, int64_t id, std::string_view status, std::string_view note) {
  if (!internal::validStatus(status)) return Fail(i18n::Errorf("unbekannter Status %q", {status}));
  // Trimmed before cutting, so that spaces around the note do not use up its length. The result is
  // a view, into the caller's text if CutRunes does not copy.
  std::string_view n = CutRunes(TrimSpace(note), kNoteMax);
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());

  std::string oldStatus, newPay;
  bool payChanged = false;
  {
    // Read and write in one write transaction so that no concurrent change is lost.
    auto tx = l->Begin(true);
    if (!tx) return Fail(tx.error());
    auto row = getByID(*l, id);
    if (!row) return Fail(row.error());
    // Kept outside the transaction's block, because the log entry below needs to know what
    // changed.
    oldStatus = row->Status;
    newPay = payAfterStatus(row->Kind, status, row->PayStatus);
    payChanged = newPay != row->PayStatus;
    // The note is always replaced, so an empty one clears the earlier text.
    auto st = l->Prepare("UPDATE belege SET status = ?1, note = ?2, pay_status = ?3 WHERE id = ?4");
    if (!st) return Fail(st.error());
    if (auto r = st->Bind(status, n, newPay, id).Run(); !r) return Fail(r.error());
    if (auto r = tx->Commit(); !r) return Fail(r.error());
  }
  // Saving only a note, with the same status, leaves no log entry. A payment status that moved
  // along is named in the same entry.
  if (status != oldStatus) {
    std::string detail = std::string(kStatusPrefix) + statusDE(status);
    if (payChanged) detail += std::string(kPaymentSep) + payStatusDE(newPay);
    // The update stands even when its log entry cannot be written.
    (void)logAction(*l, id, ownAction("status", detail));
  }
  return getByID(*l, id);
}

Result<Entry> Store::SetPayment(std::stop_token stop, int64_t id, std::string_view payStatus,
                                std::string_view paidDate, std::string_view paidAmount) {
  if (!internal::validPayStatus(payStatus)) return Fail(i18n::Errorf("unbekannter Zahlungsstatus %q", {payStatus}));
  std::string date(TrimSpace(paidDate));
  // An empty date is allowed and means that none is known.
  if (!date.empty() && !ParseISODay(date)) {
    return Fail(i18n::Errorf("Zahlungsdatum %q ist ungültig", {date}));
  }
  std::string amount(TrimSpace(paidAmount));
  // A status without a payment has no date or amount to keep. This comes after the check above, so
  // a bad date is refused even where it would be dropped.
  if (!hasPayment(payStatus)) {
    date.clear();
    amount.clear();
  }
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());

  std::string oldStatus, newStatus;
  {
    // Read and write in one write transaction so that no concurrent change is lost.
    auto tx = l->Begin(true);
    if (!tx) return Fail(tx.error());
    auto row = getByID(*l, id);
    if (!row) return Fail(row.error());
    oldStatus = row->Status;
    // The review status follows the payment: "bezahlt" on a document that is "neu" also makes it
    // "freigegeben".
    newStatus = statusAfterPay(payStatus, row->Status);
    auto st = l->Prepare(
        "UPDATE belege SET pay_status = ?1, paid_date = ?2, paid_amount = ?3, status = ?4 WHERE id = ?5");
    if (!st) return Fail(st.error());
    if (auto r = st->Bind(payStatus, date, amount, newStatus, id).Run(); !r) return Fail(r.error());
    if (auto r = tx->Commit(); !r) return Fail(r.error());
  }
  // The updates stand even when their log entries cannot be written.
  if (newStatus != oldStatus) {
    // Written before the payment entry, so it gets the lower id. With equal times Actions() then
    // lists the payment first and its consequence below it.
    std::string detail = std::string(kStatusPrefix) + statusDE(newStatus) + std::string(kByPayment);
    (void)logAction(*l, id, ownAction("status", detail));
  }
  // Logged on each successful call, even when the status is the same as before, since date or
  // amount may have changed.
  std::string detail = payStatusDE(payStatus);
  // Written in the German form with " am " and ", " because paymentDetail() looks for these
  // separators and that date format.
  if (!date.empty()) detail += " am " + internal::deDate(date);
  if (!amount.empty()) detail += ", " + amount;
  (void)logAction(*l, id, ownAction("zahlung", detail));
  return getByID(*l, id);
}

Result<std::vector<Action>> Store::Actions(std::stop_token stop, int64_t id) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // Newest first; the id decides between entries with the same time. Older entries beyond the
  // limit are left out.
  auto st = l->Prepare(
      "SELECT id, ts, kind, target, detail, ok, error FROM aktionen WHERE beleg_id = ?1 "
      "ORDER BY ts DESC, id DESC LIMIT ?2");
  if (!st) return Fail(st.error());
  st->Bind(id, kActionsMax);
  std::vector<Action> out;
  auto r = st->Each([&](const sql::Stmt& row) {
    Action a;
    a.ID = row.Int(0);
    // An unreadable time becomes the epoch, so that one bad row does not cost the whole list.
    a.Time = internal::parseRFC3339(row.Text(1)).value_or(std::chrono::sys_seconds{});
    a.When = internal::localDateTime(a.Time);
    a.Kind = row.Text(2);
    // Translated only on the way out; the table keeps the German text. The kind must be set first,
    // as it chooses the rule.
    std::tie(a.Target, a.Detail) = internal::actionText(a.Kind, row.Text(3), row.Text(4));
    a.OK = row.Int(5) == 1;
    a.Error = row.Text(6);
    out.push_back(std::move(a));
  });
  if (!r) return Fail(r.error());
  return out;
}

void to_json(nlohmann::ordered_json& j, const Action& a) {
  j = nlohmann::ordered_json{
      {"id", a.ID},
      {"time", internal::jsonTime(a.Time)},
      {"when", a.When},
      {"kind", a.Kind},
      {"target", a.Target},
      {"detail", a.Detail},
      {"ok", a.OK},
      {"error", a.Error},
  };
}

}  // namespace blv::register_
