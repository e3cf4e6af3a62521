// Recording speed of the register on a real file at the synchronous setting the register uses.
//
//   register_benchmark                      all benchmarks
//   BLV_BENCH_DIR=/path register_benchmark  put the register files there (default: temp folder)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "register/internal.h"

namespace blv::register_ {
namespace {

namespace fs = std::filesystem;

// Keep this a multiple of 10,000, the step at which BM_RecordAndGet reports, or the last documents
// get no step counters.
constexpr int kDocuments = 100'000;
constexpr int kPartners = 1'000;
// Leaves 90,000 documents for the other 999 partners, about 90 each, so one register holds both a
// crowded partner and ordinary ones.
constexpr int kBigPartnerDocs = 10'000;

fs::path BenchDir() {
  const char* env = std::getenv("BLV_BENCH_DIR");
  // mkdtemp overwrites the six X in place, so the template has to be a writable string. An empty
  // variable counts as unset.
  std::string tmpl = ((env && *env) ? fs::path(env) : fs::temp_directory_path()) / "blv-register-bench-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// Fingerprint and number both contain i, so documents with different i are inserted as new rows
// and do not count as duplicates of each other.
Entry Doc(int i, int partner) {
  Entry e;
  e.Fingerprint = "fp" + std::to_string(i);
  e.Kind = "invoice";
  e.KindTitle = "Rechnung";
  e.Standard = "XRechnung 3.0";
  e.Number = "RE-" + std::to_string(i);
  e.IssueDate = "2026-11-01";
  e.DueDate = "2026-11-30";
  e.Seller = "Lieferant " + std::to_string(partner);
  e.SellerVAT = "DE" + std::to_string(100'000'000 + partner);
  e.Buyer = "Kunde AG";
  e.Currency = "EUR";
  e.Payable = "1.234,50";
  e.PayableCents = 123450;
  e.Path = "/srv/eingang/" + e.Number + ".xml";
  e.FileName = e.Number + ".xml";
  e.PayStatus = "offen";
  // The two digits run from 10 to 98 and depend on the partner alone, so a partner keeps one
  // account throughout. Partners 89 apart, such as 0 and 89, share one.
  e.IBAN = "DE" + std::to_string(10 + partner % 89) + "370400440532013000";
  e.PartnerKey = PartnerKey(e.SellerVAT, e.Seller);
  e.DocKey = DocKey(e.Kind, e.SellerVAT, e.Seller, e.Number);
  return e;
}

// Partner of document i: partner 0 holds kBigPartnerDocs documents, the rest share the others.
int PartnerOf(int i) { return i < kBigPartnerDocs ? 0 : 1 + (i % (kPartners - 1)); }

void ReportFiles(benchmark::State& state, const fs::path& db) {
  double bytes = 0, disk = 0;
  // SQLite keeps these side files next to the database in WAL mode; one that does not exist is
  // skipped.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (::stat((db.string() + suffix).c_str(), &st) != 0) continue;
    if (*suffix == '\0') state.counters["file_MiB"] = static_cast<double>(st.st_size) / (1 << 20);
    bytes += static_cast<double>(st.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size, so this is the
    // space really allocated and can differ from the file length.
    disk += static_cast<double>(st.st_blocks) * 512;
  }
  state.counters["with_side_files_MiB"] = bytes / (1 << 20);
  state.counters["disk_used_MiB"] = disk / (1 << 20);
}

// CPU time of the calling thread (not disturbed by waits for the disk).
double ThreadCPUSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Records kDocuments documents into a fresh register, then reads each back with Get.
void BM_RecordAndGet(benchmark::State& state) {
  for (auto _ : state) {
    fs::path dir = BenchDir();
    fs::path db = dir / "rechnungsbuch.db";
    auto s = Open(db.string());
    if (!s) {
      state.SkipWithError(s.error().Message().c_str());
      return;
    }
    Store& store = **s;
    using Clock = std::chrono::steady_clock;
    // t0 stays fixed for the overall rate, while slice and cpu move forward with each step of
    // 10,000.
    auto t0 = Clock::now();
    auto slice = t0;
    double cpu = ThreadCPUSeconds();
    std::vector<int64_t> ids;
    ids.reserve(kDocuments);
    for (int i = 0; i < kDocuments; ++i) {
      // The empty braces make a stop token that never asks to stop.
      auto r = store.Record({}, Doc(i, PartnerOf(i)));
      if (!r) {
        state.SkipWithError(r.error().Message().c_str());
        return;
      }
      ids.push_back(r->Row.ID);
      // At i = 9,999 the name becomes "10k", at i = 99,999 "100k"; comparing the steps shows
      // whether recording slows as the register grows.
      if ((i + 1) % 10'000 == 0) {
        auto t = Clock::now();
        double secs = std::chrono::duration<double>(t - slice).count();
        double c = ThreadCPUSeconds();
        std::string n = std::to_string((i + 1) / 10'000) + "0k";
        state.counters["rec_per_s_" + n] = 10'000 / secs;
        // Seconds of CPU per step to microseconds per record: 0.5 s over 10,000 records gives 50.
        state.counters["cpu_us_per_rec_" + n] = (c - cpu) / 10'000 * 1e6;
        slice = t;
        cpu = c;
      }
    }
    auto t1 = Clock::now();
    for (int64_t id : ids) {
      auto r = store.Get({}, id);
      if (!r) {
        state.SkipWithError(r.error().Message().c_str());
        return;
      }
      // Keeps the compiler from discarding a read whose result is otherwise unused.
      benchmark::DoNotOptimize(r->Number);
    }
    auto t2 = Clock::now();
    state.counters["record_per_s"] = kDocuments / std::chrono::duration<double>(t1 - t0).count();
    state.counters["get_per_s"] = kDocuments / std::chrono::duration<double>(t2 - t1).count();
    // Measured before Close, because SQLite normally folds the WAL into the database and removes
    // the side files when the last connection closes.
    ReportFiles(state, db);
    (void)store.Close();
    fs::remove_all(dir);
  }
}
// One iteration already records all documents, so the library must not repeat it to gain
// precision. Real time includes the waits for the disk, which CPU time would hide.
BENCHMARK(BM_RecordAndGet)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One Record of a new document for a partner with state.range(0) earlier documents.
void BM_RecordForPartner(benchmark::State& state) {
  const int earlier = static_cast<int>(state.range(0));
  fs::path dir = BenchDir();
  auto s = Open((dir / "rechnungsbuch.db").string());
  if (!s) {
    state.SkipWithError(s.error().Message().c_str());
    return;
  }
  Store& store = **s;
  // Filled before the timed loop, so this work is not part of the result.
  for (int i = 0; i < earlier; ++i) (void)store.Record({}, Doc(i, 0));
  for (auto _ : state) {
    // The fill used 0 to earlier - 1, so this number is new and Record inserts a row instead of
    // updating one.
    auto r = store.Record({}, Doc(earlier, 0));
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
    // Remove it again so that every iteration meets the same register.
    state.PauseTiming();
    // The register has a single connection, so this lease has to end with the loop body before the
    // next Record can take it.
    auto l = ConnOf(store).Acquire();
    if (!l || !l->Exec("DELETE FROM belege WHERE id = " + std::to_string(r->Row.ID))) {
      state.SkipWithError("cannot remove the recorded row");
      break;
    }
    state.ResumeTiming();
  }
  (void)store.Close();
  fs::remove_all(dir);
}
// Equal times for 10 and 10,000 earlier documents would mean that the cost of recording does not
// grow with a partner's history.
BENCHMARK(BM_RecordForPartner)->Arg(10)->Arg(kBigPartnerDocs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace blv::register_

// Supplies main, which runs the benchmarks registered above and understands the library's flags,
// such as --benchmark_filter.
BENCHMARK_MAIN();
