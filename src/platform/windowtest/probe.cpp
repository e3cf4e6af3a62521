// Test-only program: the real window over a small page that shows, in its title, what reached it
// (call results, events, second starts, dropped files). Environment:
//   BLV_PROBE_LOCK  folder of the one-window lock (a second start hands over and ends 0)
//   BLV_PROBE_LOG   file that receives the shell's log lines
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/instance.h"
#include "platform/shell_gtk.h"

using namespace blv;
using namespace blv::platform;

namespace {

const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title></title>
<script type="module">
import { call, on, setClipboardText } from '/_shell/runtime.js';
const show = (t) => { document.title = t; };
on('probe:say', (p) => show('event ' + p.text));
on('probe:second', (p) => show('second ' + p.args.join(' ') + ' in ' + p.cwd));
on('probe:dropped', (p) => show('dropped ' + p.paths.join(' ')));
const echo = await call('probe.Echo', 'ä', 2, { k: [1] });
let failed = '';
try { await call('probe.Fail'); } catch (e) { failed = e.message; }
let bad = '';
try { await window.webkit.messageHandlers.blv.postMessage('{"name":1}'); } catch (e) { bad = 'refused'; }
await setClipboardText('from page');
const doc = await (await fetch('/doc/x?y=1')).text();
show(`ready ${JSON.stringify(echo)} | ${failed} | ${bad} | ${doc} | ${matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'}`);
await call('probe.Ready');
</script></head><body>probe</body></html>)";

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<InstanceLock> lock;
  if (const char* dir = std::getenv("BLV_PROBE_LOCK")) {
    char cwd[4096];
    SecondStart me{{argv, argv + argc}, getcwd(cwd, sizeof cwd) ? cwd : ""};
    auto claimed = ClaimInstance(dir, "belvaro", me);
    if (!claimed) {
      std::fprintf(stderr, "%s\n", claimed.error().Message().c_str());
      return 1;
    }
    if (!*claimed) _exit(0);
    lock = std::move(*claimed);
  }
  std::mutex logMu;
  std::ofstream log;
  if (const char* path = std::getenv("BLV_PROBE_LOG")) log.open(path, std::ios::app);

  GtkShell* shell = nullptr;
  WindowOptions o;
  o.Theme = argc > 1 ? argv[1] : "system";
  if (const char* d = std::getenv("BLV_PROBE_DATA")) o.DataDir = d;
  o.Log = [&](std::string line) {
    std::lock_guard g(logMu);
    log << line << std::endl;
  };
  o.Pages = [](const WebRequest& r) {
    WebResponse w;
    if (r.Target == "/") {
      w.Headers = {{"Content-Type", "text/html; charset=utf-8"}};
      w.Body = std::make_shared<const std::string>(kPage);
    } else {
      w.Headers = {{"Content-Type", "text/plain"}, {"X-Probe", "1"}};
      w.Body = std::make_shared<const std::string>(r.Method + " " + r.Target);
    }
    return w;
  };
  o.Calls = [&](std::string_view name, std::string_view args) -> Result<std::string> {
    if (name == "probe.Echo") return std::string(args);
    if (name == "probe.Ready") {
      // The page loads again after its process crashed: the event counts the loads from the second on.
      static std::atomic<int> loads{0};
      std::string say = std::getenv("BLV_PROBE_SAY") ? std::getenv("BLV_PROBE_SAY") : "";
      if (int n = ++loads; n > 1) say += " " + std::to_string(n);
      if (!say.empty()) shell->Emit("probe:say", nlohmann::json{{"text", say}}.dump());
      return std::string("null");
    }
    return Fail(Error("Fehler mit \"Zeichen\" <ä>"));
  };
  o.FilesDropped = [&](std::vector<std::string> paths) {
    shell->Emit("probe:dropped", nlohmann::json{{"paths", paths}}.dump());
  };
  auto created = GtkShell::Create(std::move(o));
  if (!created) {
    std::fprintf(stderr, "Programmfehler: %s\n", created.error().Message().c_str());
    return 1;
  }
  shell = created->get();
  if (lock) {
    lock->Listen([&](SecondStart s) {
      shell->Emit("probe:second", nlohmann::json{{"args", s.Args}, {"cwd", s.Cwd}}.dump());
      shell->BringToFront();
    });
  }
  auto ran = shell->Run();
  _exit(ran ? 0 : 1);
}
