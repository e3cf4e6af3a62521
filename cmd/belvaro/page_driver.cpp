// page_driver (test-only): the program's real window and page over its own core and service, with
// one more module script read from a file run after the page script. The script drives the page
// through the page script's exports and reports through the window title.
// Usage: page_driver SCRIPT.js [program arguments...]
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/args.h"
#include "probe_window.h"

using namespace blv;
using namespace blv::belvaro;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: page_driver SCRIPT.js [arguments...]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream script;
  script << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  auto drive = std::make_shared<const std::string>(script.str());
  Start start = OpenStart(app::ParseArgs({argv + 2, argv + argc}));
  auto svc = MakeService(start);
  WebHandler pages = PageHandler(start.Core);
  platform::WindowOptions o;
  o.Title = "page driver";
  o.Pages = [pages, drive](const WebRequest& r) {
    if (r.Target == "/_drive.js") {
      WebResponse w;
      w.Headers = {{"Content-Type", "text/javascript; charset=utf-8"}};
      w.Body = drive;
      return w;
    }
    WebResponse w = pages(r);
    if (r.Target == "/" && w.Status == 200 && w.Body) {
      std::string page = *w.Body;
      const std::string at = "</head>";
      if (auto pos = page.find(at); pos != std::string::npos) {
        page.insert(pos, "<script type=\"module\" src=\"/_drive.js\"></script>\n");
      }
      w.Body = std::make_shared<const std::string>(std::move(page));
    }
    return w;
  };
  o.Log = [](std::string line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  testing::RunProbeWindow(start, svc, std::move(o));
}
