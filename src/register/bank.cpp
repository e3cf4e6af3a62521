// Bank status of a document row: the partner's earlier accounts and confirmed pairs.
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "register/internal.h"

namespace blv::register_ {

namespace internal {

namespace {

constexpr std::size_t kNumbersMax = 80;

// Rows of the same partner recorded before the row ?2 with first-seen stamp ?3: earlier in
// time or, within the same second, inserted before it.
constexpr std::string_view kEarlier =
    "partner_key = ?1 AND id <> ?2 AND (first_seen < ?3 OR (first_seen = ?3 AND id < ?2))";

std::string sqlWith(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

}  // namespace

Result<std::vector<BankUse>> known(sql::Lease& l, const Entry& row) {
  auto st = l.Prepare(sqlWith({"SELECT iban, COUNT(*), MAX(issue_date), GROUP_CONCAT(number, ', ') FROM belege "
                               "WHERE iban <> '' AND ",
                               kEarlier, " GROUP BY iban ORDER BY MAX(first_seen) DESC, MAX(id) DESC"}));
  if (!st) return Fail(st.error());
  st->Bind(row.PartnerKey, row.ID, formatStamp(row.FirstSeen));
  std::vector<BankUse> out;
  auto r = st->Each([&](const sql::Stmt& row) {
    BankUse u;
    u.IBAN = GroupIBAN(row.Text(0));
    u.Count = static_cast<int>(row.Int(1));
    u.LastDate = displayDate(row.Text(2));
    u.Numbers = row.Text(3);
    std::string_view cut = CutRunes(u.Numbers, kNumbersMax);
    if (cut.size() < u.Numbers.size()) u.Numbers = std::string(cut) + " …";
    out.push_back(std::move(u));
  });
  if (!r) return Fail(r.error());
  return out;
}

std::pair<std::string, bool> confirmed(sql::Lease& l, std::string_view partnerKey, std::string_view iban) {
  auto st = l.Prepare("SELECT confirmed FROM bank_ok WHERE partner_key = ?1 AND iban = ?2");
  // A failed read counts as no confirmation.
  if (!st || !st->Bind(partnerKey, iban).Row()) return {"", false};
  std::string stored = st->Text(0);
  auto t = parseRFC3339(stored);
  return {t ? localDateTime(*t) : stored, true};
}

Result<std::string> bankStatus(sql::Lease& l, const Entry& row) {
  if (row.IBAN.empty() || row.PartnerKey.empty()) return std::string();
  // The answer of reading known (any earlier IBAN at all; this IBAN among them) as two index
  // look-ups, so that a partner with many documents costs no more than one with few.
  auto st = l.Prepare(sqlWith({"SELECT EXISTS (SELECT 1 FROM belege WHERE iban <> '' AND ", kEarlier,
                               "), EXISTS (SELECT 1 FROM belege WHERE iban = ?4 AND ", kEarlier, ")"}));
  if (!st) return Fail(st.error());
  if (auto r = st->Bind(row.PartnerKey, row.ID, formatStamp(row.FirstSeen), row.IBAN).Row(); !r) {
    return Fail(r.error());
  }
  bool anyEarlier = st->Int(0) != 0, sameEarlier = st->Int(1) != 0;
  if (!anyEarlier || sameEarlier) return std::string();
  return std::string(confirmed(l, row.PartnerKey, row.IBAN).second ? "geprueft" : "neu");
}

}  // namespace internal

void to_json(nlohmann::ordered_json& j, const BankUse& b) {
  j = nlohmann::ordered_json{{"iban", b.IBAN}, {"count", b.Count}, {"lastDate", b.LastDate}, {"numbers", b.Numbers}};
}

}  // namespace blv::register_
