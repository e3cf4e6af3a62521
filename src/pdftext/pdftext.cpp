#include "pdftext/pdftext.h"

#include <filesystem>
#include <system_error>

#include "i18n/i18n.h"
#include "pdftext/internal.h"

namespace blv::pdftext {

namespace internal {

platform::Limits LimitsFor(std::size_t size) {
  using namespace std::chrono_literals;
  // A sound 30-page PDF takes well under a second and under 100 MiB here.
  return platform::Limits{30s, (1ULL << 30) + 2 * static_cast<uint64_t>(size), kTextMax + 1};
}

Result<std::string> ExtractWith(const std::vector<std::string>& argv, std::string_view pdf,
                                const platform::Limits& limits) {
  auto run = platform::Run(argv, pdf, limits);
  if (!run) return Fail(i18n::Errorf("PDF-Text nicht lesbar: %v", {run.error().Message()}));
  if (run->Ok()) return std::move(run->Out);
  if (run->Signal == 0 && !run->TimedOut && !run->OutputCut) {
    switch (run->Code) {
      case kOpenFailed: return Fail(Error(run->Out));
      case kNoPages: return Fail(i18n::MakeError("PDF ohne Seiten"));
      case kAborted: return Fail(i18n::Errorf("PDF-Text nicht lesbar: %v", {run->Out}));
      default: break;
    }
  }
  return Fail(i18n::Errorf("PDF-Text nicht lesbar: %v", {run->Describe(limits)}));
}

const std::string& WorkerPath() {
  static const std::string path = [] {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      auto beside = self.parent_path() / "blv-pdftext";
      if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    }
    return std::string(BLV_PDFTEXT_WORKER);
  }();
  return path;
}

}  // namespace internal

Result<std::string> Extract(std::string_view pdf) {
  return internal::ExtractWith({internal::WorkerPath(), std::to_string(pdf.size())}, pdf,
                               internal::LimitsFor(pdf.size()));
}

}  // namespace blv::pdftext
