// Shared set-up of the invoice-creation tests: a data folder of the test process's own, the form
// fixtures and a core with a real register.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/pdf_readback.h"
#include "app/test_support.h"
#include "datadir/datadir.h"
#include "xrgen/invoice.h"

namespace blv::app::testing {

// The data folder of this test process. It is resolved once per process, so BLV_DATA is set to
// a fresh folder before anything reads it (each test of ctest is a process of its own).
inline const std::string& TestDataDir() {
  static const std::string* dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "blv-create-data-XXXXXX").string();
    auto* d = new std::string(::mkdtemp(tmpl.data()));
    ::setenv("BLV_DATA", d->c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(TestDataDir(), ec);
    });
    return d;
  }();
  return *dir;
}
inline const bool kTestDataDirSet = !TestDataDir().empty();

// A form fixture of testdata/app.
inline xrgen::Invoice FormFixture(const std::string& name) {
  auto inv = xrgen::ParseJSON(ReadText(fs::path(BLV_TESTDATA_DIR) / "app" / name));
  EXPECT_TRUE(inv.has_value()) << name;
  return inv ? *inv : xrgen::Invoice{};
}

inline std::string Fixture(const std::string& name) { return ReadText(fs::path(BLV_TESTDATA_DIR) / "app" / name); }

// A core with a register and empty creation files.
class CreateFixture : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(datadir::Dir(), ec)) fs::remove_all(e.path(), ec);
    out = dir / "out";
    fs::create_directories(out);
  }
  // A preview that must succeed without problems.
  Info preview(const xrgen::Invoice& form, const std::string& id = "") {
    auto r = core->CreatePreview(form, id, out);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
    if (!r) return {};
    EXPECT_TRUE(r->Problems.empty()) << r->Problems.front().Field << ": " << r->Problems.front().Msg;
    return r->Info.value_or(Info{});
  }
  void setPDF(bool append, std::string engine = "builtin", std::string docLang = "") {
    ASSERT_TRUE(store->Update([&](settings::Settings& s) {
      s.PDFAppendAttach = append;
      s.PDFEngine = engine;
      s.DocLang = docLang;
    }).has_value());
  }
  std::string out;
};

}  // namespace blv::app::testing
