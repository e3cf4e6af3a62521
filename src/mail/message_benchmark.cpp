// Writing a message with 15 MiB of attachments: time per message and peak heap beside the
// attachments (counted by the allocation counter), as a multiple of the attachments' size.
//   mail_benchmark --benchmark_filter=Bytes
#include <benchmark/benchmark.h>

#include <random>

#include "mail/message.h"
#include "testsupport/alloc_counter.h"

namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_BytesWith15MiBOfAttachments(benchmark::State& state) {
  blv::mail::Message m;
  m.From = "rechnung@muster.example";
  m.FromName = "Muster GmbH";
  m.To = {"kunde@beispiel.example"};
  m.Subject = "Rechnungen März";
  m.Body = "Guten Tag,\n\nanbei die Rechnungen.\n";
  const std::size_t total = 15u << 20;
  for (int i = 0; i < 3; ++i)
    m.Attachments.push_back({"Rechnung " + std::to_string(i) + ".pdf", "application/pdf", randomBytes(total / 3, i)});
  std::size_t peak = 0;
  for (auto _ : state) {
    blv::testsupport::ResetPeak();
    auto bytes = m.Bytes(std::chrono::system_clock::now());
    peak = std::max(peak, blv::testsupport::PeakBytesSinceReset());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["peak_x_attachments"] = static_cast<double>(peak) / static_cast<double>(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_BytesWith15MiBOfAttachments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
