// belvaro: reads the command line; prints the version or the usage text; otherwise opens the
// settings with the administrator policies and the invoice register, and runs the window:
// log file, register backup, the one-window lock (a second start hands its files over and ends),
// the window over the page files, and the window's loop until it is closed.
#include <unistd.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/args.h"
#include "app/core.h"
#include "applog/applog.h"
#include "base/version.h"
#include "console.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "platform/instance.h"
#include "platform/shell_gtk.h"
#include "policy/policy.h"
#include "register/register.h"
#include "settings/store.h"
#include "startup.h"
#include "window.h"

using namespace blv;
using namespace blv::belvaro;

namespace {

bool windowMode(app::Mode m) { return m == app::Mode::Show || m == app::Mode::Print; }

std::string currentFolder() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

int main(int argc, char** argv) {
  GuardStandardStreams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const app::Request req = app::ParseArgs(args);

  if (req.Mode == app::Mode::Version) {
    consoleOut(fmt::format("{} {} {}", kProductName, kVersion, kBuildDate));
    return 0;
  }
  if (req.Mode == app::Mode::Help) {
    // No policies here: the usage text follows the user's own language setting.
    auto [store, ignored] = openSettings();
    if (store) store->Get();
    consoleOut(app::Usage());
    return 0;
  }

  Start start = OpenStart(req);
  if (req.Mode == app::Mode::PrintTo) {
    const int code = start.Core->RunPrintTo({}, req, consoleWriter());
    if (start.Core->Register) (void)start.Core->Register->Close();
    return code;
  }
  if (!windowMode(req.Mode)) {
    consoleOut(app::Usage());
    if (start.Core->Register) (void)start.Core->Register->Close();  // nothing was written
    return 1;
  }
  start.Args = {argv, argv + argc};
  start.Cwd = currentFolder();
  ::_exit(RunWindow(start));
}
