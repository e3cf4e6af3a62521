// What the page tests share: the runner of their named checks, and the small helpers that drive the
// page on the test host and read what it shows.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { SKIP, startBrowser } from '../../../src/render/pagetest/browser.mjs';

// Starts the browser and the list of checks. check(name, fn) runs fn as one named check (only those
// matching BLV_ONLY_CHECK when it is set) and prints its outcome; note(line) adds a line such as a
// skip. done() closes the browser and ends the process: 1 when a check failed, SKIP when no check ran
// and skipWhenEmpty is set.
export async function startChecks({ skipWhenEmpty = false } = {}) {
  const browser = await startBrowser();
  const cases = [];
  const only = process.env.BLV_ONLY_CHECK ? new RegExp(process.env.BLV_ONLY_CHECK) : null;
  const note = (line) => {
    cases.push(line);
    console.log(line);
  };
  const check = async (name, fn) => {
    if (only && !only.test(name)) return;
    try {
      await fn();
      note(`ok   ${name}`);
    } catch (e) {
      note(`FAIL ${name}: ${e.stack || e.message}`);
    }
  };
  // The exit waits a turn: an error thrown outside every check ends the process first, with 1.
  const done = async () => {
    await browser.close();
    const failed = cases.filter((c) => c.startsWith('FAIL'));
    console.log(`${cases.length - failed.length} of ${cases.length} checks passed`);
    setTimeout(() => {
      if (failed.length) process.exit(1);
      if (cases.length === 0 && skipWhenEmpty) process.exit(SKIP);
      console.log('ok');
      process.exit(0);
    }, 0);
  };
  return { browser, check, note, done };
}

// A host's prepare step that writes settings.json: the register and the side panel on, then values.
export const settings = (values = {}) => (data) =>
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ format: 5, register: true, sidebar: true, ...values }));
// The host's settings.json as stored now.
export const storedSettings = (h) => JSON.parse(readFileSync(join(h.data, 'settings.json'), 'utf8'));
// Runs query on the host's register file with the sqlite3 command.
export const sql = (h, query) => execFileSync('sqlite3', [join(h.data, 'rechnungsbuch.db'), query], { encoding: 'utf8' }).trim();

// Runs fn(module of the page script, arg) in the page; the expression goes through the debugging
// protocol, so the page's content policy does not apply to it.
export const app = (page, fn, arg) =>
  page.evaluate(`(async () => { const m = await import('/app.js'); return (${fn})(m, ${JSON.stringify(arg ?? null)}); })()`);
// Waits until fn(arg) holds in the page; options add to or replace the 20 s timeout.
export const waitFor = (page, fn, arg, options = {}) => page.waitForFunction(fn, arg, { timeout: 20000, ...options });
// Waits until the page holds n document frames, each ready.
export async function docsReady(page, n, options) {
  await waitFor(page, (count) => {
    const frames = document.querySelectorAll('#frames iframe');
    return frames.length === count && [...frames].every((f) => f.contentWindow.__ovnReady === true);
  }, n, options);
}
// The messages shown, each as its kind and text.
export const toasts = (page) =>
  page.$$eval('#toasts .toast', (ts) => ts.map((t) => ({ kind: t.className.replace('toast ', ''), text: t.querySelector('.msg').textContent })));
// The service calls the host has received, without their common prefix.
export const calls = async (h) => (await h.control('calls')).map((c) => c.replace('main.Service.', ''));
