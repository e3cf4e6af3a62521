// Test-only: the page service with a fake shell over the real core, a real register file and a
// settings store in a temporary folder of the test's own, and a recording xdg-open on PATH.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.h"
#include "platform/shell_fake.h"
#include "platform/testchild.h"
#include "register/register.h"
#include "service.h"
#include "settings/store.h"
#include "testsupport/scoped_env.h"

namespace blv::belvaro::testing {

// A new empty folder named after tmpl ("/tmp/name-XXXXXX").
inline std::filesystem::path MakeTempDir(std::string tmpl) { return ::mkdtemp(tmpl.data()); }

// The service's pieces as members; TearDown stops the service, removes dir_ and turns the
// interface language back to German.
template <class Shell = platform::FakeShell>
class ServiceFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    svc_.reset();
    core_.reset();
    std::filesystem::remove_all(dir_);
    i18n::SetUI("de");
  }

  // (Re)starts the service over the settings file at settingsPath and the register file
  // rechnungsbuch.db in dir_.
  void startService(const std::filesystem::path& settingsPath) {
    svc_.reset();
    core_.reset();
    auto [store, err] = settings::Store::Open(settingsPath.string());
    store_ = store;
    core_ = app::New(store);
    auto reg = register_::Open((dir_ / "rechnungsbuch.db").string());
    ASSERT_TRUE(reg.has_value()) << reg.error().Message();
    core_->Register = std::move(*reg);
    svc_ = std::make_unique<Service>(core_, std::vector<std::string>{});
    svc_->SetShell(&shell_);
  }

  // Runs fn with a recording xdg-open first on PATH; the lines it recorded: the number of its
  // arguments, then each argument.
  std::vector<std::string> xdgOpenArgs(const std::function<void()>& fn) {
    namespace fs = std::filesystem;
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::path rec = dir_ / "args";
    fs::remove(rec);
    platform::testing::WriteRecorder(bin.string(), "xdg-open", rec.string());
    {
      testsupport::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
      fn();
    }
    for (int i = 0; i < 400 && !fs::exists(rec); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(rec);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::filesystem::path dir_;
  std::shared_ptr<settings::Store> store_;
  std::shared_ptr<app::Core> core_;
  Shell shell_;
  std::unique_ptr<Service> svc_;
};

}  // namespace blv::belvaro::testing
