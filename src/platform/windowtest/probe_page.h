// Test-only: the small page of the shell probes and the calls it makes. The page reports in its
// title what reached it: call results and failures, events, second starts and dropped files.
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/web.h"
#include "platform/instance.h"
#include "platform/shell.h"

namespace blv::platform::probe {

inline const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title></title>
<script type="module">
import { call, on, setClipboardText } from '/_shell/runtime.js';
const show = (t) => { document.title = t; };
on('probe:say', (p) => show('event ' + p.text));
on('probe:second', (p) => show('second ' + p.args.join(' ') + ' in ' + p.cwd));
on('probe:dropped', (p) => show('dropped ' + p.paths.join(' ')));
window.probeCall = call;
const echo = await call('probe.Echo', 'ä', 2, { k: [1] });
let failed = '';
try { await call('probe.Fail'); } catch (e) { failed = e.message; }
let bad = '';
try {
  if (window.webkit) await window.webkit.messageHandlers.blv.postMessage('{"name":1}');
  else if (!(await fetch('/_shell/call', { method: 'POST', body: '{"name":1}' })).ok) throw new Error('refused');
} catch (e) { bad = 'refused'; }
await setClipboardText('from page');
const doc = await (await fetch('/doc/x?y=1')).text();
show(`ready ${JSON.stringify(echo)} | ${failed} | ${bad} | ${doc} | ${matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'}`);
await call('probe.Ready');
</script></head><body>probe</body></html>)";

// The page at "/", every other address answered with its method and target.
inline WebResponse Pages(const WebRequest& r) {
  WebResponse w;
  if (r.Target == "/") {
    w.Headers = {{"Content-Type", "text/html; charset=utf-8"}};
    w.Body = std::make_shared<const std::string>(kPage);
  } else {
    w.Headers = {{"Content-Type", "text/plain"}, {"X-Probe", "1"}};
    w.Body = std::make_shared<const std::string>(r.Method + " " + r.Target);
  }
  return w;
}

// probe.Echo returns its arguments; probe.Ready emits BLV_PROBE_SAY (with the load count from the
// second load on); probe.Open shows an open dialog; every other name fails.
inline Result<std::string> Call(Shell& shell, std::string_view name, std::string_view args) {
  if (name == "probe.Echo") return std::string(args);
  if (name == "probe.Ready") {
    static std::atomic<int> loads{0};
    std::string say = std::getenv("BLV_PROBE_SAY") ? std::getenv("BLV_PROBE_SAY") : "";
    if (int n = ++loads; n > 1) say += " " + std::to_string(n);
    if (!say.empty()) shell.Emit("probe:say", nlohmann::json{{"text", say}}.dump());
    return std::string("null");
  }
  if (name == "probe.Open") {
    auto paths = shell.OpenFiles({"Beleg öffnen", {{"XML", "*.xml"}, {"Alle Dateien", "*.*"}}, "/tmp", "", true, false});
    if (!paths) return Fail(paths.error());
    return nlohmann::json(*paths).dump();
  }
  return Fail(Error("Fehler mit \"Zeichen\" <ä>"));
}

inline void Dropped(Shell& shell, const std::vector<std::string>& paths) {
  shell.Emit("probe:dropped", nlohmann::json{{"paths", paths}}.dump());
}

inline void Second(Shell& shell, const SecondStart& s) {
  shell.Emit("probe:second", nlohmann::json{{"args", s.Args}, {"cwd", s.Cwd}}.dump());
  shell.BringToFront();
}

}  // namespace blv::platform::probe
