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

// A page that tries to leave: a script navigation to a file, a pop-up, and a link over the whole
// page that a test clicks.
inline const char* kNavigationPage = R"page(<!doctype html>
<html><head><meta charset="utf-8"><title></title></head>
<body style="margin:0"><a href="https://example.org/a%20b?x=1&amp;y=$(z)" style="position:fixed;inset:0">out</a>
<script>
location.href = 'file:///etc/hostname';
const popup = window.open('https://example.org/popup');
setTimeout(() => { document.title = `stayed ${location.href} ${popup === null ? 'no window' : 'window'}`; }, 1000);
</script></body></html>)page";

// A page with a toolbar label and a document frame that it prints once the document is laid out;
// the title tells whether an address outside the documents was refused and how printing ended.
inline const char* kPrintPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title></title>
<script type="module">
import { printFrame } from '/_shell/runtime.js';
const frame = document.querySelector('iframe');
let refused = 'taken';
try { await window.webkit.messageHandlers.blv.postMessage('{"printFrame":"blv://app/print"}'); } catch { refused = 'refused'; }
const ready = () => new Promise((resolve) => {
  const poll = () => (frame.contentWindow.__ovnReady === true ? resolve() : setTimeout(poll, 50));
  poll();
});
await ready();
try { await printFrame(frame); document.title = `printed | ${refused}`; } catch (e) { document.title = `print failed ${e.message}`; }
</script></head><body><div>Abgleichen</div><iframe src="/doc/print-me?r=1-2"></iframe></body></html>)";

// A document of two sheets that says it is ready once laid out.
inline const char* kPrintDocument = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>RE-PRINT-4711</title></head>
<body><div style="height:250mm">Rechnung RE-PRINT-4711</div><div style="break-before:page">Seite zwei</div>
<script>setTimeout(() => { window.__ovnReady = true; }, 300);</script></body></html>)";

// The page at "/", the navigation page at "/nav", the print page at "/print" with its document at
// "/doc/print-me", every other address answered with its method and target.
inline WebResponse Pages(const WebRequest& r) {
  WebResponse w;
  if (r.Target == "/print" || r.Target.starts_with("/doc/print-me?")) {
    w.Headers = {{"Content-Type", "text/html; charset=utf-8"}};
    w.Body = std::make_shared<const std::string>(r.Target == "/print" ? kPrintPage : kPrintDocument);
  } else if (r.Target == "/" || r.Target == "/nav") {
    w.Headers = {{"Content-Type", "text/html; charset=utf-8"}};
    w.Body = std::make_shared<const std::string>(r.Target == "/" ? kPage : kNavigationPage);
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
