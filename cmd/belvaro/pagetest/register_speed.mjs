// Measured command (not a test): the register view in headless Chromium through the test host on
// a register of 100,000 rows (many sellers, notes, review and payment states, two currencies, due
// dates around today): from the last keystroke in the search field, or a filter change, to the
// end of the frame that shows the first rows of the answer (the 200 ms pause included), and the
// frame times while scrolling the 1,000 rows.
//   BLV_TESTHOST=... node register_speed.mjs [runs]
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startBrowser } from '../../../src/render/pagetest/browser.mjs';
import { startHost, openPage } from './host.mjs';

const runs = Number(process.argv[2] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const h = await startHost([]);
const db = join(h.data, 'rechnungsbuch.db');
const browser = await startBrowser();
try {
  const page = await openPage(browser, h);
  await page.waitForFunction(() => document.body.dataset.platform === 'linux');
  const seedStart = Date.now();
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
    INSERT INTO belege (fingerprint, kind, kind_title, number, issue_date, due_date, seller, seller_vat, currency, payable,
      payable_cents, errors, warnings, path, file_name, first_seen, last_opened, status, note, pay_status, bank_status)
    SELECT 'fp' || i, CASE i % 10 WHEN 0 THEN 'creditnote' WHEN 1 THEN 'quotation' ELSE 'invoice' END, 'Rechnung', 'RE-' || i,
      date('now', '-' || (i % 400) || ' days'), date('now', ((i % 60) - 30) || ' days'), 'Firma ' || (i % 2000) || ' GmbH',
      'DE' || (100000000 + i % 2000), CASE WHEN i % 7 = 0 THEN 'USD' ELSE 'EUR' END, printf('%d,%02d', i % 5000, i % 100),
      (i % 5000) * 100 + i % 100, i % 13 = 0, i % 5 = 0, '/nirgends/beleg-' || i || '.xml', 'beleg-' || i || '.xml',
      datetime('now', '-' || (i % 900) || ' hours'), datetime('now', '-' || i || ' minutes'),
      CASE i % 5 WHEN 0 THEN 'neu' WHEN 1 THEN 'pruefung' WHEN 2 THEN 'freigegeben' WHEN 3 THEN 'abgelegt' ELSE 'abgelehnt' END,
      CASE WHEN i % 3 = 0 THEN 'Kostenstelle ' || (i % 50) || ' geprüft von Anna' ELSE '' END,
      CASE i % 4 WHEN 0 THEN 'offen' WHEN 1 THEN 'bezahlt' WHEN 2 THEN '' ELSE 'teilbezahlt' END,
      CASE WHEN i % 97 = 0 THEN 'neu' ELSE '' END
    FROM n;`]);
  console.log(`seeded 100,000 rows in ${Date.now() - seedStart} ms`);
  await page.evaluate(async () => {
    const m = await import('/app.js');
    m.showRegister('in');
  });
  await page.waitForFunction(() => document.querySelectorAll('#reg-rows tr').length === 1000, null, { timeout: 60000 });
  // Time from the last input or change event to the end of the frame that shows the first change
  // of the rows after it (rows are filled in place, so any change inside the body counts).
  await page.evaluate(() => {
    window.__last = 0;
    window.__rows = 0;
    window.__changed = 0;
    window.__long = [];
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
    for (const [id, ev] of [['reg-q', 'input'], ['reg-kind', 'change'], ['reg-pay', 'change'], ['reg-order', 'change']]) {
      document.getElementById(id).addEventListener(ev, () => { window.__last = performance.now(); }, true);
    }
    new MutationObserver(() => {
      window.__changed = performance.now();
      if (window.__rows > window.__last) return;
      window.__rows = performance.now();
      // A task queued from the frame's callbacks runs after that frame is laid out and painted.
      requestAnimationFrame(() => setTimeout(() => { window.__shown = performance.now(); }, 0));
    }).observe(document.getElementById('reg-rows'), { childList: true, subtree: true, characterData: true, attributes: true });
  });
  // Settled: the rows were shown and nothing in them changed for 800 ms (the later batches are done).
  const settle = () => page.waitForFunction(() => window.__rows > window.__last && window.__shown > window.__rows && performance.now() - window.__changed > 800, null, { timeout: 60000, polling: 100 });
  const measure = async (name, act) => {
    const times = [];
    const searches = [];
    const longest = [];
    for (let i = 0; i < runs; i++) {
      await page.evaluate(() => { window.__long = []; });
      await act(i);
      await settle();
      const [shown, search, long] = await page.evaluate(() => {
        const calls = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/_shell/call'));
        const last = calls.at(-1);
        performance.clearResourceTimings();
        return [window.__shown - window.__last, last ? last.responseEnd - last.startTime : 0, Math.max(0, ...window.__long)];
      });
      times.push(shown);
      searches.push(search);
      longest.push(long);
    }
    console.log(`${name}: median ${median(times).toFixed(0)} ms (${times.map((x) => x.toFixed(0)).join(', ')}); of which the search call ${median(searches).toFixed(0)} ms; longest task until settled, median ${median(longest).toFixed(0)} ms`);
  };
  await measure('typing "Firma 42" in reg-q to rows shown', async (i) => {
    await page.fill('#reg-q', '');
    await settle().catch(() => {});
    await page.focus('#reg-q');
    await page.keyboard.type(i % 2 ? 'Firma 42' : 'Firma 4', { delay: 40 });
  });
  await page.fill('#reg-q', '');
  await settle();
  await measure('kind filter change to rows shown', (i) => page.selectOption('#reg-kind', i % 2 ? 'invoice' : 'creditnote'));
  await measure('payment filter "Offen und fällig" to rows shown', (i) => page.selectOption('#reg-pay', i % 2 ? '' : '@due'));
  await page.selectOption('#reg-kind', '');
  await page.selectOption('#reg-pay', '');
  await settle();
  await measure('order "Betrag" to rows shown', (i) => page.selectOption('#reg-order', i % 2 ? 'opened' : 'amount'));
  // Frame times while scrolling the 1,000 rows from top to bottom.
  const frames = await page.evaluate(() => new Promise((resolve) => {
    const list = document.querySelector('#regview .reg-list.in-only');
    list.scrollTop = 0;
    const gaps = [];
    let last = performance.now();
    const step = () => {
      const now = performance.now();
      gaps.push(now - last);
      last = now;
      list.scrollTop += 120;
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1 || gaps.length > 2000) resolve(gaps.slice(1));
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));
  const sorted = [...frames].sort((a, b) => a - b);
  console.log(`scrolling 1,000 rows: ${frames.length} frames, median ${median(frames).toFixed(1)} ms, p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`);
} finally {
  await browser.close();
  await h.quit();
}
