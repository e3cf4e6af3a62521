// Test-only: the real window of a probe executable over the program's core and service.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/args.h"
#include "platform/shell_gtk.h"
#include "window.h"

namespace blv::belvaro {

namespace testing {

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

}  // namespace testing

// Opens the documents of the command line as belvaro would and shows page (a whole HTML file) at
// blv://app + path in a window titled title; every other address goes to the document server, as
// wrap changes it when given. Runs until the window closes; ends the process with 0, or 1 when
// the window could not run.
[[noreturn]] inline void RunProbeWindow(int argc, char** argv, const char* title, const std::string& path,
                                        const char* page, const std::function<WebHandler(WebHandler)>& wrap = {}) {
  Start start = OpenStart(app::ParseArgs({argv + 1, argv + argc}));
  auto svc = MakeService(start);
  WebHandler pages = PageHandler(start.Core);
  if (wrap) pages = wrap(std::move(pages));
  platform::WindowOptions o;
  o.Title = title;
  o.Start = "blv://app" + path;
  o.Pages = [pages, path, page](const WebRequest& r) {
    if (r.Target != path) return pages(r);
    WebResponse w;
    w.Headers = {{"Content-Type", "text/html; charset=utf-8"}};
    w.Body = std::make_shared<const std::string>(page);
    return w;
  };
  testing::RunProbeWindow(start, svc, std::move(o));
}

}  // namespace blv::belvaro
