// Test-only: the real window of a probe executable over the program's core and service.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/shell_gtk.h"
#include "window.h"

namespace blv::belvaro::testing {

// Opens the window with options o (their page calls go to svc), hands it the start request and
// runs it; the process ends with the window: 0 after a normal close, 1 when it cannot open.
[[noreturn]] inline void RunProbeWindow(Start& start, const std::shared_ptr<Service>& svc, platform::WindowOptions o) {
  o.Calls = [svc](std::string_view name, std::string_view args) { return svc->Call(name, args); };
  auto shell = platform::GtkShell::Create(std::move(o));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().Message().c_str());
    ::_exit(1);
  }
  svc->SetShell(shell->get());
  svc->handle(start.Request);
  auto ran = (*shell)->Run();
  svc->Shutdown();
  ::_exit(ran ? 0 : 1);
}

}  // namespace blv::belvaro::testing
