// The register link: fingerprints, recording opened documents, the register's view of them and
// the page's register calls.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/core.h"
#include "app/internal.h"
#include "base/day.h"
#include "base/json_decode.h"
#include "base/text.h"
#include "codes/codes.h"
#include "i18n/i18n.h"
#include "nativehost/sidefile.h"
#include "render/labels.h"

namespace blv::app {

namespace {

// Frees the digest context on every way out of sha256, early failures included.
struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MDCtx = std::unique_ptr<EVP_MD_CTX, MDCtxFree>;

// Two lower-case digits per byte, high half first: 0xAF gives "af". Stored fingerprints are
// compared as text, so a change of letter case would stop them matching.
std::string hex(const unsigned char* p, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// The SHA-256 of what feed passes to its sink, or "" when feed or the digest fails.
template <typename Feed>
std::string sha256(Feed feed) {
  MDCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  // The sink reports a failed update as false; feed must stop then and return false itself. It
  // must also return false when its own source fails, since the digest cannot tell a short input
  // from a complete one.
  bool ok = feed([&](const void* p, std::size_t n) { return EVP_DigestUpdate(ctx.get(), p, n) == 1; });
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // A failed feed skips the final step, so the hash of a partly read input never gets out.
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {};
  return hex(md, len);
}

// Zero-padded year, month and day, as in "2024-03-05", so the texts sort in date order. An unset
// date gives "".
std::string isoDay(const model::Date& d) {
  if (!d.IsSet()) return {};
  std::chrono::year_month_day ymd = d.Day();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// The offset is asked for the moment t itself, so a summer time shown in winter keeps its summer
// offset.
std::string dateTime(std::chrono::sys_seconds t) { return i18n::UI().DateTime(t, LocalOffset(t)); }

}  // namespace

// Reads in blocks of 65,536 bytes, so memory use does not grow with the file. Gives "" when the
// file cannot be opened or a read fails, which record takes as "do not record".
std::string fileHash(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string fp = sha256([&](auto sink) {
    std::unique_ptr<char[]> buf(new char[1 << 16]);
    for (;;) {
      ssize_t n = ::read(fd, buf.get(), 1 << 16);
      // A signal interrupted the read before it delivered data; repeating it loses nothing.
      if (n < 0 && errno == EINTR) continue;
      // An error must stay apart from the end of the file (n == 0), or a broken read would pass as
      // a complete file.
      if (n < 0) return false;
      if (n == 0) return true;
      if (!sink(buf.get(), static_cast<std::size_t>(n))) return false;
    }
  });
  ::close(fd);
  return fp;
}

// Passes everything in one piece and gives the same text as fileHash for the same bytes, so a
// document opened from bytes meets the row of its file.
std::string bytesHash(std::string_view data) {
  return sha256([&](auto sink) { return sink(data.data(), data.size()); });
}

// Pure conversion without a register call: Bank stays unset until addBank fills it, and the
// duplicates keep the order given.
RegInfo regInfo(const register_::Entry& row, const std::vector<register_::Entry>& dups) {
  RegInfo r;
  r.ID = row.ID;
  r.Status = row.Status;
  r.StatusLabel = row.StatusLabel;
  r.Note = row.Note;
  r.FirstSeen = dateTime(row.FirstSeen);
  r.OpenCount = row.OpenCount;
  r.PDFPath = row.PDFPath;
  r.Exported = row.Exported;
  r.PayStatus = row.PayStatus;
  r.PayStatusLabel = row.PayStatusLabel;
  r.PaidDate = row.PaidDate;
  r.PaidAmount = row.PaidAmount;
  r.LastSent = row.LastSent;
  if (!row.Stamp.empty()) {
    // Text that does not parse or is no object leaves the stamp empty instead of failing the row;
    // members that are not strings are dropped, so {"a":"x","b":3} gives just a.
    auto j = ParseJSON<nlohmann::json>(row.Stamp);
    if (j && j->is_object()) {
      for (const auto& [k, v] : j->items()) {
        if (v.is_string()) r.Stamp[k] = v.get<std::string>();
      }
    }
  }
  for (const register_::Entry& d : dups) {
    r.Duplicates.push_back(
        DupInfo{d.ID, d.FileName, d.Path, dateTime(d.FirstSeen), d.StatusLabel, d.Payable, d.FileExists});
  }
  return r;
}

// Gives nothing when there is no register, no fingerprint, the setting is off or the register
// refuses; opening a document must cope with that. hasFile tells whether path may have a mail side
// file to consume. With one, the call takes the core lock through logAction and refreshReg.
std::optional<RegInfo> Core::record(const model::Document& doc, const std::string& path, const std::string& fp,
                                    bool hasFile) {
  if (!Register || fp.empty() || !Settings->Get().Register) return std::nullopt;
  render::Summary sum = render::Summarize(doc);
  register_::Entry e;
  e.Fingerprint = fp;
  e.DocKey = register_::DocKey(sum.Kind, doc.Seller.VATID, doc.Seller.Name, doc.Number);
  e.PartnerKey = register_::PartnerKey(doc.Seller.VATID, doc.Seller.Name);
  e.Kind = sum.Kind;
  e.KindTitle = model::Title(doc.Kind);
  // Code 380 keeps the general title of the kind; other codes get their own title from the code
  // list, such as "Rechnungskorrektur", if the list knows them.
  if (doc.TypeCode != "380") {
    if (auto [title, found] = codes::DocumentType(doc.TypeCode); found) e.KindTitle = title;
  }
  e.Standard = doc.Standard;
  e.Number = doc.Number;
  e.Currency = doc.Currency;
  e.SellerVAT = doc.Seller.VATID;
  e.Seller = sum.Seller;
  e.Buyer = sum.Buyer;
  e.IssueDate = isoDay(doc.IssueDate);
  e.DueDate = isoDay(doc.DueDate);
  // Falls back to the tax-inclusive total when no payable amount is given. With neither set, both
  // the text and the cents keep their defaults.
  const model::Dec& amount = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  if (amount.IsSet()) {
    e.Payable = amount.FormatDE(2);
    e.PayableCents = render::cents(amount);
  }
  e.Errors = static_cast<int>(sum.Errors);
  e.Warnings = static_cast<int>(sum.Warnings);
  e.Path = path;
  e.FileName = StripBidiControls(lastElement(path));  // shown as the row's name; Path stays exact
  // Other kinds, such as credit notes, keep an empty payment status and account. A direct debit is
  // "lastschrift" without an IBAN; an invoice lacking payment data is still "offen".
  if (sum.Kind == "invoice") {
    bool debit = sum.Payment && sum.Payment->DirectDebit;
    e.PayStatus = debit ? "lastschrift" : "offen";
    if (sum.Payment && !debit) e.IBAN = sum.Payment->IBANRaw;
  }
  // Recording runs in the background: nothing asks it to stop.
  auto rec = Register->Record(std::stop_token{}, e);
  if (!rec) return std::nullopt;
  // Must follow Record: logAction finds the row by this fingerprint.
  if (hasFile) logMailOrigin(path, fp);
  RegInfo r = regInfo(rec->Row, rec->Duplicates);
  addBank(r);
  return r;
}

// A failed lookup leaves Bank as it was and is not reported.
void Core::addBank(RegInfo& r) {
  if (!Register) return;
  auto b = Register->Bank(std::stop_token{}, r.ID);
  if (b) r.Bank = *b;
}

// Puts the row's new state into the open documents that show it and returns that view. Their
// revisions stay unchanged. With no such document open, the returned view has no duplicates.
RegInfo Core::refreshReg(const register_::Entry& row) {
  // The bank lookup waits for the register: done once, before the core lock.
  RegInfo fresh = regInfo(row, {});
  addBank(fresh);
  RegInfo last = fresh;
  std::lock_guard lock(mu_);
  for (const std::string& id : order_) {
    entry& e = docs_.at(id);
    // No early exit after a match: the same bytes opened twice give two documents with one row.
    if (!e.reg || e.reg->ID != row.ID) continue;
    RegInfo n = fresh;
    // The fresh view was built without duplicates, so each document's own list is carried over
    // before its view is replaced.
    n.Duplicates = std::move(e.reg->Duplicates);
    e.reg = n;
    last = std::move(n);
  }
  return last;
}

// The register changes first; if it refuses, its error is passed on and the open documents keep
// their old view.
Result<RegInfo> Core::SetRegisterStatus(std::stop_token stop, int64_t id, std::string_view status,
                                        std::string_view note) {
  if (!Register) return Fail(ErrNotFound());
  auto row = Register->SetStatus(std::move(stop), id, status, note);
  if (!row) return Fail(row.error());
  return refreshReg(*row);
}

Result<RegInfo> Core::SetPayment(std::stop_token stop, int64_t id, std::string_view payStatus,
                                 std::string_view paidDate, std::string_view paidAmount) {
  if (!Register) return Fail(ErrNotFound());
  auto row = Register->SetPayment(std::move(stop), id, payStatus, paidDate, paidAmount);
  if (!row) return Fail(row.error());
  return refreshReg(*row);
}

// One confirmation touches more than its own row: documents whose view says "neu" get a higher
// revision and a reread row, whichever seller they belong to. The token is copied, not moved,
// because the rereads need it too.
Result<RegInfo> Core::ConfirmBank(std::stop_token stop, int64_t id) {
  if (!Register) return Fail(ErrNotFound());
  auto row = Register->ConfirmBank(stop, id);
  if (!row) return Fail(row.error());
  std::vector<int64_t> touched;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, e] : docs_) {
      // Selects by the old status, so this has to run before refreshReg overwrites it.
      if (e.reg && e.reg->Bank && e.reg->Bank->Status == "neu") {
        ++e.rev;
        touched.push_back(e.reg->ID);
      }
    }
  }
  // unique drops neighbours only, hence the sort: rows 7, 3, 7 become 3, 7 and each is read once.
  // The reads happen after the lock is released, as refreshReg takes it again.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (int64_t t : touched) {
    // A row that cannot be read keeps its old view; the confirmation itself still counts.
    if (auto r = Register->Get(stop, t)) refreshReg(*r);
  }
  // Supplies the result, also when the confirmed row has no open document.
  return refreshReg(*row);
}

// True means the action is in the log, which logMailOrigin relies on before deleting its side
// file. A failed reread afterwards does not change that.
bool Core::logAction(std::stop_token stop, const std::string& fp, const register_::Action& a) {
  if (!Register || fp.empty()) return false;
  auto row = Register->ByFingerprint(stop, fp);
  if (!row || !Register->LogAction(stop, row->ID, a)) return false;
  // The row in hand dates from before the action, so it is read again for the views.
  if (auto again = Register->Get(stop, row->ID)) refreshReg(*again);
  return true;
}

// Turns the side file beside path into an "eingang" action of the recorded row. Without a readable
// side file nothing happens; if logging fails the file stays, so a later opening can try again.
void Core::logMailOrigin(const std::string& path, const std::string& fp) {
  std::optional<nativehost::MailOrigin> o = nativehost::ReadMailOrigin(path);
  if (!o) return;
  register_::Action a;
  a.Time = Now().Time;
  a.Kind = "eingang";
  a.Target = o->From;
  a.Detail = o->Subject;
  a.OK = true;
  // The side file goes only once its values are in the log; a failed removal is ignored.
  if (logAction(std::stop_token{}, fp, a)) ::unlink(nativehost::SideFilePath(path).c_str());
}

}  // namespace blv::app
