// Helpers of the container's tests: outputs read back with qpdf, the time zone of a test, the
// test's temporary folder, and the structure check and preflight run over a set of outputs.
#pragma once

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "testsupport/pdfa.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace blv::zugferd::testutil {

// A written PDF opened with qpdf.
inline std::unique_ptr<QPDF> Open(const std::string& pdf) {
  auto q = std::make_unique<QPDF>();
  q->setSuppressWarnings(true);
  q->processMemoryFile("out.pdf", pdf.data(), pdf.size());
  return q;
}

// The uncompressed XMP of a written PDF.
inline std::string XMP(QPDF& q) {
  auto data = q.getRoot().getKey("/Metadata").getStreamData(qpdf_dl_all);
  return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

// TZ set for the life of the value, read by the C library at once and again when it ends.
class Zone {
 public:
  explicit Zone(const char* tz) : env_(std::in_place, "TZ", std::string(tz)) { tzset(); }
  ~Zone() {
    env_.reset();
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<testsupport::ScopedEnv> env_;
};

// The folder of this test process, removed at exit.
inline const std::filesystem::path& TempDir() {
  static const testsupport::TempDir dir("blv-zugferd");
  return dir.path();
}

inline std::string WriteTemp(const std::string& name, const std::string& data) {
  const std::string path = (TempDir() / name).string();
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

// Every output (file name -> bytes, with the CII it embeds) passes the structure check, and
// PDFBox's preflight, run once over all of them, finds nothing but what PDF/A-3 allows.
inline void ExpectPDFA3b(const std::map<std::string, std::pair<std::string, std::string>>& outputs) {
  std::vector<std::string> paths;
  for (const auto& [name, out] : outputs) {
    paths.push_back(WriteTemp(name, out.first));
    for (const std::string& p : testsupport::PDFA3bProblems(paths.back(), out.second)) ADD_FAILURE() << name << ": " << p;
  }
  if (testsupport::PreflightClassPath().empty()) {
    GTEST_SKIP() << "PDFBox preflight not installed (libpdfbox2-java): second opinion skipped";
  }
  auto codes = testsupport::Preflight(paths);
  ASSERT_TRUE(codes.has_value()) << codes.error().Message();
  for (const auto& [name, out] : outputs) {
    auto it = codes->find(name);
    ASSERT_NE(it, codes->end()) << name << " missing from the preflight report";
    for (const auto& f : it->second) {
      // Preflight looks for the stream keyword on the dictionary's line, where the media type name
      // /application#2Foctet-stream already holds the word; the structure check above has read the
      // real keyword and its end of line.
      const bool keywordInName = f.Code == "1.2.2" && f.Details.find("after the stream keyword") != std::string::npos &&
                                 out.first.find("#2foctet-stream") != std::string::npos;
      EXPECT_TRUE(testsupport::PreflightCodeAllowed(f.Code) || keywordInName)
          << name << ": preflight " << f.Code << " " << f.Details;
    }
  }
}

}  // namespace blv::zugferd::testutil
