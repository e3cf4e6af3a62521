// The register search of the page through the real page service: the page's JSON query in, the
// JSON answer of up to 1,000 rows out, over a register file of 100,000 rows.
//
//   service_register_benchmark                      all cases
//   BLV_BENCH_DIR=/path service_register_benchmark  put the register file there (default: temp folder)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core.h"
#include "platform/shell_fake.h"
#include "register/internal.h"
#include "service.h"
#include "settings/store.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Each case asks for up to 1,000 rows, one hundredth of the register, so a search with many
// matches pays for scanning or sorting far more rows than it returns.
constexpr int kRows = 100'000;
constexpr int kSellers = 2'000;

// The date days after today, as YYYY-MM-DD.
std::string dayFromToday(int days) {
  const year_month_day d{floor<std::chrono::days>(system_clock::now()) + std::chrono::days(days)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

register_::Entry row(int i) {
  static const char* words[] = {"Haustechnik", "Bürobedarf", "Logistik", "Gebäudereinigung", "Software"};
  // 7919 shares no factor with 2,000, so any 2,000 rows in a row visit each seller once and each
  // seller ends up with 50 rows. Row 1 gives seller 1919. The largest product, 99,999 * 7919,
  // still fits an int.
  const int seller = (i * 7919) % kSellers;
  register_::Entry e;
  e.Fingerprint = "fp" + std::to_string(i);
  // The credit note test comes first, so row 713 (23 * 31) is a credit note and not a quotation.
  e.Kind = i % 23 == 0 ? "creditnote" : i % 31 == 0 ? "quotation" : "invoice";
  e.KindTitle = "Rechnung";
  e.Standard = "XRechnung (CII)";
  e.Number = "RE-" + std::to_string(100000 + i);
  e.IssueDate = dayFromToday(-(i % 400));
  // Due dates run from 30 days ahead down to 59 days ago, so the register holds both overdue and
  // open terms.
  e.DueDate = dayFromToday(30 - (i % 90));
  e.Seller = std::string(words[seller % 5]) + " Lieferant " + std::to_string(seller) + " GmbH";
  e.SellerVAT = "DE" + std::to_string(100'000'000 + seller);
  e.Buyer = "Stadtwerke Beispielstadt";
  e.Currency = i % 10 == 0 ? "USD" : "EUR";
  const int64_t cents = 1000 + (static_cast<int64_t>(i) * 7717) % 5'000'000;
  e.PayableCents = cents;
  // Adding 100 and dropping the first digit keeps a leading zero in the cents: 7 becomes "107" and
  // then "07". Row 1 has 8717 cents and reads "87,17".
  e.Payable = std::to_string(cents / 100) + "," + std::to_string(100 + cents % 100).substr(1);
  e.Errors = i % 13 == 0 ? 2 : 0;
  e.Warnings = i % 3;
  e.Path = "/srv/eingang/" + e.Number + ".xml";
  e.FileName = e.Number + ".xml";
  e.PayStatus = i % 4 == 0 ? "bezahlt" : "offen";
  e.IBAN = "DE" + std::to_string(10 + seller % 89) + "370400440532013000";
  // Both keys are computed from fields set above, so those assignments must stay before these two
  // lines.
  e.PartnerKey = register_::PartnerKey(e.SellerVAT, e.Seller);
  e.DocKey = register_::DocKey(e.Kind, e.SellerVAT, e.Seller, e.Number);
  return e;
}

// The service over a seeded register, made once for all cases.
struct Seeded {
  fs::path dir;
  std::shared_ptr<app::Core> core;
  platform::FakeShell shell;
  std::unique_ptr<Service> svc;
  // Non-empty when seeding stopped early; svc is then null, which is why each case checks this
  // text before it calls the service.
  std::string error;

  Seeded() {
    const char* env = std::getenv("BLV_BENCH_DIR");
    // mkdtemp writes the final name over the XXXXXX in place, so the template has to be a
    // modifiable string.
    std::string tmpl = ((env && *env) ? fs::path(env) : fs::temp_directory_path()) / "blv-regsearch-bench-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    auto [store, ignored] = settings::Store::Open("");
    core = app::New(store);
    auto reg = register_::Open((dir / "rechnungsbuch.db").string());
    if (!reg) {
      error = reg.error().Message();
      return;
    }
    for (int i = 0; i < kRows; ++i) {
      if (auto r = (*reg)->Record({}, row(i)); !r) {
        error = r.error().Message();
        return;
      }
    }
    // Review states, notes and new bank accounts, as users leave them.
    if (auto l = register_::ConnOf(**reg).Acquire(); !l || !l->Exec("UPDATE belege SET status = CASE id % 5 WHEN 0 THEN 'freigegeben' WHEN 1 THEN 'pruefung' "
                       "WHEN 2 THEN 'abgelegt' WHEN 3 THEN 'abgelehnt' ELSE 'neu' END, "
                       "note = CASE WHEN id % 7 = 0 THEN 'Rückfrage Skonto ' || id ELSE '' END, "
                       "bank_status = CASE WHEN id % 50 = 0 THEN 'neu' ELSE '' END")) {
      // Reached both when no connection could be had and when the UPDATE failed.
      error = "cannot set the review states";
      return;
    }
    core->Register = std::move(*reg);
    svc = std::make_unique<Service>(core, std::vector<std::string>{});
    // The service gets a plain pointer to the shell, so the shell must outlive it.
    svc->SetShell(&shell);
  }
  ~Seeded() {
    // The service and the core go before the folder, so the register file is no longer in use when
    // it is removed.
    svc.reset();
    core.reset();
    fs::remove_all(dir);
  }
};

Seeded& seeded() {
  // Seeding happens when the first case runs, outside its timed loop. At normal exit the
  // destructor removes the folder.
  static Seeded s;
  return s;
}

void BM_RegisterSearch(benchmark::State& state, const std::string& query) {
  Seeded& s = seeded();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  // Calls take a JSON array of arguments, so the query becomes its only element: [{"limit":
  // 1000}].
  const std::string args = "[" + query + "]";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = s.svc->Call("main.Service.RegisterSearch", args);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    bytes = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}

// Both dates must stay above the cases: objects in one file are initialised in order, and the
// from, to and due_to queries are put together during that same start-up.
const std::string today = dayFromToday(0);
const std::string monthAgo = dayFromToday(-30);

#define CASE(name, query) \
  BENCHMARK_CAPTURE(BM_RegisterSearch, name, std::string(query))->Unit(benchmark::kMillisecond)->UseRealTime()

CASE(empty, R"({"limit": 1000})");
CASE(word_in_many, R"({"text": "Haustechnik", "limit": 1000})");
CASE(word_in_none, R"({"text": "Zyxwvut", "limit": 1000})");
// Numbers run from RE-100000 to RE-199999, so this finds exactly row 42857.
CASE(number, R"({"text": "RE-142857", "limit": 1000})");
// 4,348 rows are credit notes, so the limit cuts the answer.
CASE(kind, R"({"kind": "creditnote", "limit": 1000})");
CASE(status, R"({"status": "abgelehnt", "limit": 1000})");
CASE(from, R"({"from": ")" + monthAgo + R"(", "limit": 1000})");
CASE(to, R"({"to": ")" + monthAgo + R"(", "limit": 1000})");
CASE(issues, R"({"issues": true, "limit": 1000})");
CASE(pay, R"({"pay": "bezahlt", "limit": 1000})");
CASE(unpaid, R"({"unpaid": true, "limit": 1000})");
CASE(due_to, R"({"dueTo": ")" + today + R"(", "limit": 1000})");
CASE(bank, R"({"bank": true, "limit": 1000})");
CASE(order_date, R"({"order": "date", "limit": 1000})");
CASE(order_amount, R"({"order": "amount", "limit": 1000})");
CASE(order_seller, R"({"order": "seller", "limit": 1000})");
CASE(order_due, R"({"order": "due", "limit": 1000})");

}  // namespace
}  // namespace blv::belvaro

BENCHMARK_MAIN();
