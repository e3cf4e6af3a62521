// blv-testhost (test-only): the program's start-up, page service and document server behind the
// loopback test host instead of the window, so the page runs in headless Chromium. Arguments as
// belvaro's; prints "listening <port> <token>" and serves until a test posts /_test/quit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/args.h"
#include "console.h"
#include "pdftext/pdftext.h"
#include "policy/policy.h"
#include "testhost/testhost.h"
#include "unescaped_pages.h"
#include "window.h"

using namespace blv;
using namespace blv::belvaro;

namespace {

// Test-only policies from the JSON file named by BLV_TEST_POLICY: {"Theme": "dark", "Copies": 3};
// a text is a registry string, a number a registry integer.
class JSONPolicies : public policy::Source {
 public:
  explicit JSONPolicies(nlohmann::json values) : values_(std::move(values)) {}
  std::optional<policy::Value> Lookup(std::string_view name) const override {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    if (it->is_string()) return policy::Value{it->get<std::string>(), 0};
    if (it->is_number_integer()) return policy::Value{"", it->get<int64_t>()};
    return std::nullopt;
  }

 private:
  nlohmann::json values_;
};

// Installs the test policies where the program start installs the system's.
void installTestPolicies(Start& start) {
  const char* path = std::getenv("BLV_TEST_POLICY");
  if (path == nullptr || *path == '\0') return;
  std::ifstream in(path);
  auto values = nlohmann::json::parse(in, nullptr, false);
  if (!values.is_object()) {
    std::fprintf(stderr, "BLV_TEST_POLICY: no JSON object in %s\n", path);
    std::exit(1);
  }
  JSONPolicies src(std::move(values));
  start.Policy = std::make_shared<policy::Policy>(policy::Read(&src));
  start.Settings->Enforce = [p = start.Policy](settings::Settings& s) { p->Apply(s); };
  start.Settings->Get();
}

}  // namespace

int main(int argc, char** argv) {
  GuardStandardStreams();
  Start start = OpenStart(app::ParseArgs({argv + 1, argv + argc}));
  installTestPolicies(start);
  auto svc = MakeService(start);
  platform::TestHost host;
  // BLV_TEST_UNESCAPED: a text the document pages then carry as markup (see unescaped_pages.h).
  const char* unescaped = std::getenv("BLV_TEST_UNESCAPED");
  host.SetOptions({UnescapedIn(PageHandler(start.Core), unescaped ? unescaped : ""),
                   [svc](std::string_view name, std::string_view args) { return svc->Call(name, args); },
                   [svc](std::vector<std::string> paths) { svc->handle({app::Mode::Show, std::move(paths)}); },
                   [svc](platform::SecondStart s) { SecondStarted(*svc, s); }});
  svc->SetShell(&host);
  auto port = host.Listen();
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().Message().c_str());
    return 1;
  }
  svc->handle(start.Request);
  std::printf("listening %d %s\n", *port, host.Token().c_str());
  std::fflush(stdout);
  host.Wait();
  if (start.Core->Register) (void)start.Core->Register->Close();
  pdftext::EndWorkers();
  ::_exit(0);
}
