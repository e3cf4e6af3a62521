// Measured command (not a test): where the time from OpenPaths to the document page's ready message
// goes, for a typical invoice and one of 1,000 lines, in headless Chromium through the test host.
// One warm-up open; then runs opens with the median moments of the frame (request, response,
// parsed, load, ready flag); then one open under Chromium's performance trace and script sampler,
// printing the renderer main thread's self time and count per trace event (layout, style
// recalculation, parsing, script ...) and the script functions with the most self time.
// BLV_TRACE_OUT=prefix also writes the trace events (prefix-typical.json, prefix-1000lines.json).
//   BLV_TESTHOST=... BLV_TESTDATA=... BLV_PAGE_FIXTURES=... node open_profile.mjs [top] [runs]
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBrowser, tempDir } from '../../../src/render/pagetest/browser.mjs';
import { startHost, openPage, openTimed } from './host.mjs';

const top = Number(process.argv[2] || 12);
const runs = Number(process.argv[3] || 5);
const fx = tempDir('blv-page-fx-');
execFileSync(process.env.BLV_PAGE_FIXTURES, [fx, join(process.env.BLV_TESTDATA, 'cii', 'rich_invoice.xml')]);

async function trace(cdp, fn) {
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', {
    traceConfig: {
      includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink', 'loading'],
    },
    transferMode: 'ReportEvents',
  });
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  const ms = await fn();
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.send('Tracing.end');
  await complete;
  return { ms, events, profile };
}

// Self time per event name on the renderer's main thread (complete events, nested by time).
function selfTimes(events) {
  const mains = new Set(
    events.filter((e) => e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !mains.has(`${e.pid}:${e.tid}`) || typeof e.dur !== 'number') continue;
    const k = `${e.pid}:${e.tid}`;
    if (!byThread.has(k)) byThread.set(k, []);
    byThread.get(k).push(e);
  }
  const self = new Map();
  const count = new Map();
  for (const list of byThread.values()) {
    list.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const stack = [];
    const close = (end) => {
      while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= end) stack.pop();
    };
    for (const e of list) {
      close(e.ts);
      const name = e.name;
      count.set(name, (count.get(name) || 0) + 1);
      self.set(name, (self.get(name) || 0) + e.dur);
      if (stack.length) {
        const p = stack[stack.length - 1].name;
        self.set(p, (self.get(p) || 0) - e.dur);
      }
      stack.push(e);
    }
  }
  return [...self.entries()].map(([name, us]) => ({ name, ms: us / 1000, n: count.get(name) })).sort((a, b) => b.ms - a.ms);
}

// Self time per script function of the sampled profile.
function functions(profile) {
  const self = new Map();
  const dt = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const id = profile.samples[i];
    dt.set(id, (dt.get(id) || 0) + (profile.timeDeltas[i + 1] || 0));
  }
  for (const n of profile.nodes) {
    const f = n.callFrame;
    const file = f.url ? f.url.replace(/^.*\//, '').replace(/\?.*$/, '') : '';
    const key = `${f.functionName || '(anonymous)'} ${file}${f.url ? ':' + (f.lineNumber + 1) : ''}`;
    self.set(key, (self.get(key) || 0) + (dt.get(n.id) || 0));
  }
  return [...self.entries()].map(([name, us]) => ({ name, ms: us / 1000 })).sort((a, b) => b.ms - a.ms);
}

const browser = await startBrowser();
try {
  for (const [name, file] of [['typical', join(process.env.BLV_TESTDATA, 'cii', 'rich_invoice.xml')], ['1,000 lines', join(fx, 'lines1000.xml')]]) {
    const h = await startHost([]);
    const page = await openPage(browser, h);
    await page.waitForFunction(() => document.body.dataset.platform === 'linux');
    // In the document frame: the moment the ready flag is set.
    await page.addInitScript(() => {
      if (window === window.top) return;
      let v;
      Object.defineProperty(window, '__ovnReady', {
        get: () => v,
        set: (x) => {
          window.__blvReadyAt = performance.now();
          v = x;
        },
      });
    });
    await openTimed(page, file);
    const cdp = await page.context().newCDPSession(page);
    const plain = [];
    for (let i = 0; i < runs; i++) plain.push(await openTimed(page, file));
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
    console.log(`\n== ${name}: median ${median(plain.map((p) => p.ms)).toFixed(0)} ms to ready (${runs} untraced runs); median moments after the call:`);
    for (const k of Object.keys(plain[0].phases)) console.log(`  ${median(plain.map((p) => p.phases[k])).toFixed(1).padStart(8)} ms  ${k}`);
    const { ms, events, profile } = await trace(cdp, () => openTimed(page, file).then((r) => r.ms));
    if (process.env.BLV_TRACE_OUT) writeFileSync(`${process.env.BLV_TRACE_OUT}-${name.replace(/\W/g, '')}.json`, JSON.stringify({ traceEvents: events }));
    console.log(`${ms.toFixed(0)} ms to ready (traced)`);
    console.log('main thread self time per event:');
    for (const r of selfTimes(events).slice(0, top)) console.log(`  ${r.ms.toFixed(1).padStart(8)} ms  ${String(r.n).padStart(6)}×  ${r.name}`);
    console.log('script functions (self time, sampled):');
    for (const r of functions(profile).slice(0, top)) console.log(`  ${r.ms.toFixed(1).padStart(8)} ms  ${r.name}`);
    await cdp.detach();
    await h.quit();
    await page.close();
  }
} finally {
  await browser.close();
}
