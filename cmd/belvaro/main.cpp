// belvaro: reads the command line; prints the version or the usage text; otherwise opens the
// settings with the administrator policies and the invoice register, and runs a window-less mode
// (pdf, check, export, anon) to its exit code, or the window:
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
#include "app/runs.h"
#include "applog/applog.h"
#include "base/version.h"
#include "console.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "pdftext/pdftext.h"
#include "platform/instance.h"
#include "platform/session_bus.h"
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

// The window-less run of the mode on the start task; its exit code.
int runWindowless(app::Core& core, const app::Request& req) {
  std::ostream& out = consoleWriter();
  switch (req.Mode) {
    case app::Mode::PDF: return app::RunPDF(core, {}, req, out);
    case app::Mode::Check: return app::RunCheck(core, req, out);
    case app::Mode::Export: return app::RunExport(core, req, out);
    case app::Mode::Anon: return app::RunAnon(core, req, out);
    default:
      consoleOut(app::Usage());
      return 1;
  }
}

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

  // Before any thread: a window start without a session bus never tries to launch one.
  if (windowMode(req.Mode)) platform::SetSessionBusAddress();
  Start start = OpenStart(req);
  if (req.Mode == app::Mode::PrintTo) {
    const int code = start.Core->RunPrintTo({}, req, consoleWriter());
    if (start.Core->Register) (void)start.Core->Register->Close();
    return code;
  }
  if (!windowMode(req.Mode)) {
    const int code = runWindowless(*start.Core, req);
    // A failed close loses nothing: every change was committed when it was made.
    if (start.Core->Register) (void)start.Core->Register->Close();
    return code;
  }
  start.Args = {argv, argv + argc};
  start.Cwd = currentFolder();
  const int code = RunWindow(start);
  pdftext::EndWorkers();  // _exit runs no exit handlers
  ::_exit(code);
}
