// What the page tests share: the runner of their named checks, and the small helpers that drive the
// page on the test host and read what it shows.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { SKIP, ceiling, slowdown, startBrowser } from '../../../src/render/pagetest/browser.mjs';

// slowdown and ceiling(ms): the build's slowdown and the ceiling of a wait scaled by it.
export { ceiling, slowdown };

// Starts the browser and the list of checks. check(name, fn, { rest }) runs fn as one named check
// (only those matching BLV_ONLY_CHECK when it is set) and prints its outcome; with rest, a page kept
// from an earlier check, it first brings that page to rest (see toRest) and fails when it cannot.
// A check runs once: a failure is reported, never retried. note(line) adds a line such as a skip.
// done() closes the browser and ends the process: 1 when a check failed, SKIP when no check ran
// and skipWhenEmpty is set.
export async function startChecks({ skipWhenEmpty = false } = {}) {
  const browser = await startBrowser();
  // Actions (clicks, typing) wait for their element as long as any other wait.
  browser.context.setDefaultTimeout(ceiling());
  const cases = [];
  const only = process.env.BLV_ONLY_CHECK ? new RegExp(process.env.BLV_ONLY_CHECK) : null;
  const note = (line) => {
    cases.push(line);
    console.log(line);
  };
  const check = async (name, fn, { rest } = {}) => {
    if (only && !only.test(name)) return;
    try {
      if (rest) await toRest(rest);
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

// For openPage's before step: installs the page clock stopped, so that from the page's first moment
// only runFor and fastForward move its timers.
export async function stillClock(page) {
  const now = Date.now();
  await page.clock.install({ time: now });
  await page.clock.pauseAt(now + ceiling(60000)); // ahead of the wall time that passes meanwhile
  page.clockPaused = true;
}

// Stops the page clock (installed before the page loaded) a little ahead of where it stands, so
// that from now on only runFor and fastForward move the page's timers.
export async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + ceiling(5000));
  page.clockPaused = true;
}

// Lets the page clock run with the wall time again after pauseClock.
export async function resumeClock(page) {
  await page.clock.resume();
  page.clockPaused = false;
}

// Brings a page that stays between checks to rest: every service call of the check before answered
// and handled, every message and open dialog closed and, on a paused page clock, every pending
// timer run. Throws when a message or dialog is still there after.
export async function toRest(page) {
  await callsSettled(page);
  await page.evaluate(() => {
    for (const x of document.querySelectorAll('#toasts .toast .x')) x.click();
    for (const d of document.querySelectorAll('dialog[open]')) d.close();
  });
  if (page.clockPaused) await page.clock.runFor(ceiling(120000));
  const left = await page.evaluate(() => ({
    messages: [...document.querySelectorAll('#toasts .toast .msg')].map((m) => m.textContent),
    dialogs: [...document.querySelectorAll('dialog[open]')].map((d) => d.id),
  }));
  if (left.messages.length || left.dialogs.length) throw new Error(`the page is not at rest: ${JSON.stringify(left)}`);
}

// Waits until every service call the page has made is answered and the answer handled.
export const callsSettled = (page) => waitFor(page, () => window.__blvOpenCalls === 0);

// Polls fn (in this process: a file written, a call logged) until it returns a true value, and
// returns that value; throws with what (a text, or a function giving one, e.g. the state seen)
// after the ceiling.
export async function until(fn, what = String(fn), ms = 60000) {
  const end = Date.now() + ceiling(ms);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`waited ${ceiling(ms)} ms in vain for ${typeof what === 'function' ? await what() : what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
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
// Waits until fn(arg) holds in the page; options add to the waitForFunction options. The ceiling
// (60 s, or options.timeout) is scaled by slowdown.
export const waitFor = (page, fn, arg, options = {}) =>
  page.waitForFunction(fn, arg, { ...options, timeout: ceiling(Math.max(options.timeout ?? 0, 60000)) });
// Waits until the page holds n document frames, each ready and its ready message handled by the page.
export async function docsReady(page, n, options) {
  await page.evaluate(async () => {
    window.__blvApp = await import('/app.js');
  });
  await waitFor(page, (count) => {
    const frames = document.querySelectorAll('#frames iframe');
    const docs = [...window.__blvApp.state.docs.values()];
    return frames.length === count && [...frames].every((f) => f.contentWindow.__ovnReady === true) &&
      docs.length === count && docs.every((d) => d.ready);
  }, n, options);
}
// The messages shown, each as its kind and text.
export const toasts = (page) =>
  page.$$eval('#toasts .toast', (ts) => ts.map((t) => ({ kind: t.className.replace('toast ', ''), text: t.querySelector('.msg').textContent })));
// For openPage's before step: records every message the page shows from its first moment, as its
// kind, text and number of elements in the text, whether or not its time has run out since;
// shownMessages(page) reads them.
export const recordMessages = (page) =>
  page.addInitScript(() => {
    if (window !== window.top) return;
    window.__messages = [];
    new MutationObserver((ms) => {
      for (const m of ms) {
        for (const n of m.addedNodes) {
          if (n.nodeType !== 1 || !n.classList.contains('toast') || n.parentElement?.id !== 'toasts') continue;
          const msg = n.querySelector('.msg');
          window.__messages.push({ kind: n.className.replace('toast ', ''), text: msg.textContent, elements: msg.children.length });
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
export const shownMessages = (page) => page.evaluate(() => window.__messages);
// The service calls the host has received, without their common prefix.
export const calls = async (h) => (await h.control('calls')).map((c) => c.replace('main.Service.', ''));
// Waits until the host's call log holds name after its first skip entries; returns the log.
export const calledAfter = (h, skip, name) =>
  until(async () => {
    const list = await calls(h);
    return list.slice(skip).includes(name) && list;
  }, `the call ${name}`);
