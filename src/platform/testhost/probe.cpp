// Test-only program: the probe page on the loopback test host. Prints "listening <port> <token>"
// and serves until a test posts /_test/quit.
#include <cstdio>

#include "testhost/testhost.h"
#include "windowtest/probe_page.h"

using namespace blv::platform;

int main() {
  TestHost host;
  host.SetOptions({probe::Pages, [&](std::string_view name, std::string_view args) { return probe::Call(host, name, args); },
                   [&](std::vector<std::string> paths) { probe::Dropped(host, paths); },
                   [&](SecondStart s) { probe::Second(host, s); }});
  auto port = host.Listen();
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().Message().c_str());
    return 1;
  }
  std::printf("listening %d %s\n", *port, host.Token().c_str());
  std::fflush(stdout);
  host.Wait();
  return 0;
}
