// The bank check as the page shows it, confirming an account, stamp values and manual links.
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "register/internal.h"

namespace blv::register_ {

namespace {

// Measured in bytes, as it is compared with the size of the UTF-8 text.
constexpr std::size_t kStampMax = 8192;
// Stored in the log in German. actions.cpp looks for the same words to translate the entry when it
// is shown, so both texts must stay equal.
constexpr std::string_view kConfirmedDetail = "Bankverbindung als geprüft bestätigt: ";

}  // namespace

// Works on the caller's lease, so the row and its check are read over the same connection. A
// document without an IBAN gives an empty optional, which is a success and not an error.
Result<std::optional<BankCheck>> Store::bankCheck(sql::Lease& l, const Entry& e) {
  if (e.IBAN.empty()) return std::nullopt;
  BankCheck c;
  c.Status = e.BankStatus;
  c.IBAN = GroupIBAN(e.IBAN);
  // Without a partner key there are no earlier documents of the same partner: rows without
  // one belong to no partner in common.
  if (!e.PartnerKey.empty()) {
    auto k = internal::known(l, e);
    if (!k) return Fail(k.error());
    c.Known = std::move(*k);
  }
  // The time is looked up only for a confirmed account; with another status the field stays empty.
  if (c.Status == "geprueft") c.Confirmed = internal::confirmed(l, e.PartnerKey, e.IBAN).first;
  return c;
}

Result<std::optional<BankCheck>> Store::Bank(std::stop_token stop, int64_t id) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // An unknown id ends here as an error, unlike a document that merely has no account.
  auto row = getByID(*l, id);
  if (!row) return Fail(row.error());
  return bankCheck(*l, *row);
}

Result<Entry> Store::ConfirmBank(std::stop_token stop, int64_t id) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  auto row = getByID(*l, id);
  if (!row) return Fail(row.error());
  // A confirmation belongs to the pair of partner and account. With an empty partner key it would
  // cover documents that have no partner in common.
  if (row->IBAN.empty() || row->PartnerKey.empty()) {
    return Fail(i18n::MakeError("der Beleg enthält keine Bankverbindung"));
  }
  {
    // The pair is unique in bank_ok, so confirming again keeps the one row and only moves its
    // time.
    auto st = l->Prepare(
        "INSERT INTO bank_ok (partner_key, iban, confirmed) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (partner_key, iban) DO UPDATE SET confirmed = excluded.confirmed");
    if (!st) return Fail(st.error());
    if (auto r = st->Bind(row->PartnerKey, row->IBAN, stamp()).Run(); !r) return Fail(r.error());
  }
  {
    // Reaches every document of the pair that is still "neu", not just the one with this id.
    // Documents with another status keep it.
    auto st = l->Prepare(
        "UPDATE belege SET bank_status = 'geprueft' WHERE partner_key = ?1 AND iban = ?2 AND bank_status = 'neu'");
    if (!st) return Fail(st.error());
    if (auto r = st->Bind(row->PartnerKey, row->IBAN).Run(); !r) return Fail(r.error());
  }
  Action a;
  a.Kind = "bank";
  a.Detail = std::string(kConfirmedDetail) + GroupIBAN(row->IBAN);
  // The confirmation stands even when its log entry cannot be written.
  (void)logAction(*l, id, a);
  // Read again because the row fetched above still has the old status.
  return getByID(*l, id);
}

Result<void> Store::SetStamp(std::stop_token stop, int64_t id, std::string_view stampJSON) {
  if (stampJSON.size() > kStampMax) return Fail(i18n::MakeError("Stempelwerte zu umfangreich"));
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // An id that does not exist matches no row, which counts as success.
  auto st = l->Prepare("UPDATE belege SET stamp = ?1 WHERE id = ?2");
  if (!st) return Fail(st.error());
  return st->Bind(stampJSON, id).Run();
}

Result<std::vector<Link>> Store::Links(std::stop_token stop, std::string_view fingerprint) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // Both columns are sorted as stored, so the line ids "10" and "2" come in that order if they are
  // text.
  auto st = l->Prepare("SELECT att_key, line_id FROM zuordnungen WHERE fingerprint = ?1 ORDER BY att_key, line_id");
  if (!st) return Fail(st.error());
  st->Bind(fingerprint);
  std::vector<Link> out;
  auto r = st->Each([&](const sql::Stmt& row) { out.push_back(Link{row.Text(0), row.Text(1)}); });
  if (!r) return Fail(r.error());
  return out;
}

Result<void> Store::SetLink(std::stop_token stop, std::string_view fingerprint, std::string_view attKey,
                            std::string_view lineID, bool on) {
  auto l = conn_->Acquire(std::move(stop));
  if (!l) return Fail(l.error());
  // Both statements take the same parameters in the same order and can share one Bind. Setting a
  // link twice or removing one that is not there succeeds without a change.
  auto st = l->Prepare(on ? "INSERT OR IGNORE INTO zuordnungen (fingerprint, att_key, line_id) VALUES (?1, ?2, ?3)"
                          : "DELETE FROM zuordnungen WHERE fingerprint = ?1 AND att_key = ?2 AND line_id = ?3");
  if (!st) return Fail(st.error());
  return st->Bind(fingerprint, attKey, lineID).Run();
}

void to_json(nlohmann::ordered_json& j, const BankCheck& b) {
  j = nlohmann::ordered_json{
      {"status", b.Status}, {"iban", b.IBAN}, {"known", b.Known}, {"confirmed", b.Confirmed}};
}

}  // namespace blv::register_
