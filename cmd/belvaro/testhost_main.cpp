// blv-testhost (test-only): the program's start-up, page service and document server behind the
// loopback test host instead of the window, so the page runs in headless Chromium. Arguments as
// belvaro's; prints "listening <port> <token>" and serves until a test posts /_test/quit.
#include <unistd.h>

#include <cstdio>

#include "app/args.h"
#include "console.h"
#include "testhost/testhost.h"
#include "window.h"

using namespace blv;
using namespace blv::belvaro;

int main(int argc, char** argv) {
  GuardStandardStreams();
  Start start = OpenStart(app::ParseArgs({argv + 1, argv + argc}));
  auto svc = MakeService(start);
  platform::TestHost host;
  host.SetOptions({PageHandler(start.Core),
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
  ::_exit(0);
}
