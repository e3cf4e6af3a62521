// The program behind the loopback test host for the page tests: start with arguments and a data
// folder of its own, the /_test/ controls, and a page opened on it in headless Chromium.
import { spawn } from 'node:child_process';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { ceiling } from './helpers.mjs';

const program = process.env.BLV_TESTHOST;
process.setMaxListeners(100); // one exit listener per started host
if (!program) throw new Error('BLV_TESTHOST must be set');

// Starts blv-testhost (or another build of it, exe) with args; prepare(data) may write into the
// data folder first.
export async function startHost(args, prepare = () => {}, env = {}, exe = program) {
  const data = tempDir('blv-host-data-');
  prepare(data);
  const host = spawn(exe, args, {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, BLV_DATA: data, BLV_LANG: 'de', HOME: data, XDG_RUNTIME_DIR: '', ...env },
  });
  process.on('exit', () => host.kill('SIGKILL'));
  const [port, token] = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test host did not start')), ceiling(60000));
    let seen = '';
    host.stdout.on('data', (d) => {
      seen += d;
      const m = /listening (\d+) ([0-9a-f]+)\n/.exec(seen);
      if (m) {
        clearTimeout(timer);
        resolve([Number(m[1]), m[2]]);
      }
    });
  });
  const base = `http://127.0.0.1:${port}`;
  const control = async (name, body) => {
    const r = await fetch(`${base}/_test/${name}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'X-Blv-Token': token },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return r.json();
  };
  const quit = () => control('quit', {}).catch(() => {}); // the host ends at once
  return { data, base, token, control, quit, process: host };
}

// A new page of the browser on the host; before(page) runs before the page loads (routes,
// init scripts, clock). Page errors fail the test.
export async function openPage(browser, h, before = async () => {}) {
  await browser.context.setExtraHTTPHeaders({ 'X-Blv-Token': h.token });
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.pageErrors = errors;
  // Counts the page's service calls until each answer is handled (a task after its body is read),
  // so that a check can wait for the calls to settle instead of waiting a while.
  await page.addInitScript(() => {
    if (window !== window.top) return;
    const fetch = window.fetch;
    window.__blvOpenCalls = 0;
    window.fetch = function (input, init) {
      const answer = fetch.call(this, input, init);
      if (String(input).endsWith('/_shell/call')) {
        window.__blvOpenCalls++;
        const settle = () => {
          const turn = new MessageChannel(); // a task after the caller's own handling; the page clock does not hold it
          turn.port1.onmessage = () => window.__blvOpenCalls--;
          turn.port2.postMessage(0);
        };
        answer.then((r) => r.clone().text()).then(settle, settle);
      }
      return answer;
    };
  });
  await before(page);
  await page.goto(`${h.base}/`);
  return page;
}

// For the measured commands: opens the file through OpenPaths in a page on the host, waits until
// the document is ready, closes it again and resolves with the milliseconds from the call to ready
// (ms) and the frame's moments on the same clock (phases; the ready flag's moment when the frame
// recorded it as __blvReadyAt).
export function openTimed(page, file) {
  return page.evaluate(async (path) => {
    const m = await import('/app.js');
    const t0 = performance.now();
    await m.openPaths([path]);
    const called = performance.now();
    const d = m.state.docs.get(m.state.active);
    await new Promise((r) => {
      const t = setInterval(() => {
        if (d.ready) {
          clearInterval(t);
          r();
        }
      }, 2);
    });
    const ms = performance.now() - t0;
    const w = d.frame.contentWindow;
    const at = (x) => (x ? w.performance.timeOrigin + x - performance.timeOrigin - t0 : NaN);
    const nav = w.performance.getEntriesByType('navigation')[0];
    const phases = {
      'OpenPaths answered': called - t0,
      'frame request': at(nav.requestStart),
      'frame response end': at(nav.responseEnd),
      'frame parsed (domInteractive)': at(nav.domInteractive),
      'frame load event': at(nav.loadEventStart),
      'ovn ready set': at(w.__blvReadyAt),
      'ready seen': ms,
    };
    m.closeDoc(d.info.id);
    return { ms, phases };
  }, file);
}
