// The window modes: from the log file to the end of the window's loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/args.h"
#include "base/error.h"
#include "policy/policy.h"
#include "register/register.h"
#include "settings/store.h"

namespace blv::belvaro {

// What the start has made before the window modes go on.
struct Start {
  std::shared_ptr<settings::Store> Settings;
  std::optional<Error> SettingsErr;
  std::shared_ptr<policy::Policy> Policy;
  std::unique_ptr<register_::Store> Register;
  std::optional<Error> RegisterErr;
  app::Request Request;
  // This start's arguments (the program name first) and working folder, for a hand-over.
  std::vector<std::string> Args;
  std::string Cwd;
};

// Runs the window and returns the exit code: 0 after the window was closed or this start was
// handed to the running window; 1 when the window cannot run ("Programmfehler" logged).
int RunWindow(Start& start);

}  // namespace blv::belvaro
