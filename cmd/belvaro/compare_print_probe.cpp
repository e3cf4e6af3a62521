// compare_print_probe (test-only): the real window over the program's document server for the
// documents given as arguments, showing a page with a toolbar label and the comparison report of
// the first two documents in a frame. Once the report is ready the page prints the frame through
// printFrame; the window title then reads "printed" or "print failed <message>".
#include <unistd.h>

#include <cstdio>

#include "app/args.h"
#include "probe_window.h"

using namespace blv;
using namespace blv::belvaro;

namespace {

// The report's address answers 404 until the core has opened both documents: loaded again until
// its page says it is ready.
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>waiting</title>
<script type="module">
import { printFrame } from '/_shell/runtime.js';
const frame = document.getElementById('report');
let n = 0;
await new Promise((resolve) => {
  const load = () => { frame.src = `/cmp/d1/d2?r=1-${++n}`; };
  frame.onload = () => (frame.contentWindow.__ovnReady === true ? resolve() : setTimeout(load, 300));
  load();
});
try { await printFrame(frame); document.title = 'printed'; } catch (e) { document.title = `print failed ${e.message}`; }
</script></head><body><div>Abgleichen</div><iframe id="report"></iframe></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  Start start = OpenStart(app::ParseArgs({argv + 1, argv + argc}));
  auto svc = MakeService(start);
  WebHandler pages = PageHandler(start.Core);
  platform::WindowOptions o;
  o.Title = "compare print";
  o.Start = "blv://app/compare-print";
  o.Pages = [pages](const WebRequest& r) {
    if (r.Target != "/compare-print") return pages(r);
    WebResponse w;
    w.Headers = {{"Content-Type", "text/html; charset=utf-8"}};
    w.Body = std::make_shared<const std::string>(kPage);
    return w;
  };
  testing::RunProbeWindow(start, svc, std::move(o));
}
