// Parsing speed and peak memory of large mails. Run one benchmark per process for clean peaks:
//   mailfile_benchmark --benchmark_filter=LargePDF
// Counters: bytes_per_second is mail text per second; peak_x_mail is the process's peak resident
// memory while parsing (mail held plus everything the parse needed) divided by the mail's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "base/base64.h"
#include "mailfile/mailfile.h"

namespace {

// Resident and peak resident memory of this process in bytes, from /proc/self/status.
std::pair<long, long> residentMemory() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long rss = 0, hwm = 0;
  while (in >> key) {
    if (key == "VmRSS:") in >> rss;
    if (key == "VmHWM:") in >> hwm;
  }
  return {rss * 1024, hwm * 1024};
}

// Lets the peak resident memory start again from the current value.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string pdfBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s = "%PDF-1.7\n";
  s.resize(size);
  for (std::size_t i = 9; i < size; ++i) s[i] = static_cast<char>(rng());
  return s;
}

// Base64 in lines of 76 characters, as mail programs write it.
std::string wrapped(std::string_view data) {
  std::string b = blv::EncodeBase64(data), out;
  out.reserve(b.size() + b.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < b.size(); i += 76) {
    out.append(b, i, 76);
    out += "\r\n";
  }
  return out;
}

std::string mailWith(const std::vector<std::string>& pdfs) {
  std::string mail =
      "From: Rechnungsstelle <rechnung@lieferant.example>\r\nSubject: =?utf-8?q?Rechnung_M=C3=A4rz?=\r\n"
      "Date: Tue, 5 Mar 2024 14:07:09 +0100\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"----=_Part_0_1234567890\"\r\n\r\n"
      "------=_Part_0_1234567890\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGuten Tag.\r\n";
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    mail += fmt::format(
        "------=_Part_0_1234567890\r\nContent-Type: application/pdf; name=\"Rechnung-{0}.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"Rechnung-{0}.pdf\"\r\n\r\n",
        i);
    mail += wrapped(pdfs[i]);
  }
  mail += "------=_Part_0_1234567890--\r\n";
  return mail;
}

void run(benchmark::State& state, const std::string& mail, std::size_t attachments) {
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);  // free memory kept by malloc would hide what the parse needs
    resetPeak();
    long before = residentMemory().first;
    state.ResumeTiming();
    auto m = blv::mailfile::ParseEML(mail);
    state.PauseTiming();
    long peak = residentMemory().second;
    if (!m || m->Attachments.size() != attachments) state.SkipWithError("unexpected result");
    worst = std::max(worst, static_cast<double>(peak - before));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
  state.counters["mail_MB"] = static_cast<double>(mail.size()) / 1e6;
  state.counters["peak_x_mail"] = (static_cast<double>(mail.size()) + worst) / static_cast<double>(mail.size());
}

void BM_LargePDF(benchmark::State& state) {
  // About 40 MB of mail text: one Base64 PDF of 30 MB.
  const std::string mail = mailWith({pdfBytes(30'000'000, 1)});
  run(state, mail, 1);
}
BENCHMARK(BM_LargePDF)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HundredAttachments(benchmark::State& state) {
  std::vector<std::string> pdfs;
  for (unsigned i = 0; i < 100; ++i) pdfs.push_back(pdfBytes(20'000 + i * 100, i));
  const std::string mail = mailWith(pdfs);
  run(state, mail, 100);
}
BENCHMARK(BM_HundredAttachments)->Unit(benchmark::kMillisecond)->UseRealTime();

// A crafted mail: a long boundary of dashes over 20 MB of dashes that never complete it.
void BM_CraftedBoundary(benchmark::State& state) {
  std::string boundary(static_cast<std::size_t>(state.range(0)), '-');
  boundary += 'x';
  std::string mail = "Subject: x\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
                     boundary + "\r\n";
  mail.append(20'000'000, '-');
  run(state, mail, 0);
}
BENCHMARK(BM_CraftedBoundary)->Arg(60)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
