// The window modes: from the log file to the end of the window's loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/args.h"
#include "app/core.h"
#include "base/error.h"
#include "base/web.h"
#include "platform/instance.h"
#include "service.h"
#include "policy/policy.h"
#include "register/register.h"
#include "settings/store.h"

namespace blv::belvaro {

// What the start has made before the window modes go on.
struct Start {
  std::shared_ptr<settings::Store> Settings;
  std::optional<Error> SettingsErr;
  std::shared_ptr<policy::Policy> Policy;
  // The core, holding the register when it opened.
  std::shared_ptr<app::Core> Core;
  std::optional<Error> RegisterErr;
  app::Request Request;
  // This start's arguments (the program name first) and working folder, for a hand-over.
  std::vector<std::string> Args;
  std::string Cwd;
};

// Settings with the administrator policies, the core and its register for a parsed command line.
Start OpenStart(const app::Request& req);

// The handler of every page address: the core's document server over the page files.
WebHandler PageHandler(std::shared_ptr<app::Core> core);
// The page service over the start's core, with its start-up notices.
std::shared_ptr<Service> MakeService(Start& start);
// Hands a second start's files to the service and brings the window to the front.
void SecondStarted(Service& svc, const platform::SecondStart& s);

// Runs the window and returns the exit code: 0 after the window was closed or this start was
// handed to the running window; 1 when the window cannot run ("Programmfehler" logged).
int RunWindow(Start& start);

}  // namespace blv::belvaro
