// The program's page on the test host in headless Chromium: files of the start wait for Ready
// (no event), a later drop arrives as an event, the start-up record's keys and lists, a failing
// call's English text, and the notices of unreadable settings and of a register that cannot open.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startBrowser } from '../../../src/render/pagetest/browser.mjs';
import { stillClock, waitFor } from './helpers.mjs';
import { startHost as start } from './host.mjs';

const testdata = process.env.BLV_TESTDATA;
if (!testdata) throw new Error('BLV_TESTDATA must be set');
const rich = join(testdata, 'cii', 'rich_invoice.xml');
const credit = join(testdata, 'cii', 'credit_note_direct_debit.xml');
const tree = join(testdata, 'ubl', 'rich_invoice.xml');

const browser = await startBrowser();
try {
  // Two files at the start: both in pending, no event.
  {
    const h = await start([rich, credit]);
    await browser.context.setExtraHTTPHeaders({ 'X-Blv-Token': h.token });
    const page = await browser.context.newPage();
    page.on('pageerror', (e) => console.log('page error:', e.message));
    await page.goto(`${h.base}/`);
    await waitFor(page, () => document.querySelectorAll('#frames iframe').length === 2);
    const srcs = await page.$$eval('#frames iframe', (fs) => fs.map((f) => f.getAttribute('src')));
    assert.equal(srcs.length, 2);
    assert.match(srcs[0], /^\/doc\/d1\?r=1-\d+$/);
    assert.match(srcs[1], /^\/doc\/d2\?r=1-\d+$/);
    assert.match(await page.title(), /^Gutschrift.* – Belvaro$/);
    assert.equal((await h.control('state')).events, 0, 'files of the start came as events');

    // The start-up record as the page receives it.
    const record = await page.evaluate(async () => (await import('/_shell/runtime.js')).call('main.Service.Ready'));
    assert.deepEqual(Object.keys(record), [
      'version', 'buildDate', 'platform', 'settings', 'pending', 'notices', 'pdfReady', 'register', 'statuses',
      'payStatuses', 'dataDir', 'locked', 'lang', 'texts', 'languages', 'stampKinds', 'stampSources',
    ]);
    assert.deepEqual([record.pending, record.notices, record.locked], [[], [], []]);
    assert.equal(record.platform, 'linux');
    assert.equal(record.register, true);

    // A drop after Ready arrives as ovn:open.
    await h.control('drop', [tree]);
    await waitFor(page, () => document.querySelectorAll('#frames iframe').length === 3);
    assert.equal((await h.control('state')).events, 1);
    await waitFor(page, () => document.querySelector('#frames iframe[data-id="d3"]').contentDocument?.body?.textContent.length > 0);
    await h.control('quit', {}).catch(() => {}); // the host ends at once
    await page.close();
  }

  // English failures; unreadable settings and a folder where the register should be.
  {
    const h = await start([], (data) => {
      writeFileSync(join(data, 'settings.json'), '{"language": "en", ');
      mkdirSync(join(data, 'rechnungsbuch.db'));
    });
    await browser.context.setExtraHTTPHeaders({ 'X-Blv-Token': h.token });
    const page = await browser.context.newPage();
    await stillClock(page); // the notices stay 10 s: on the page's clock
    await page.goto(`${h.base}/`);
    await waitFor(page, () => document.querySelectorAll('#toasts .toast .msg').length === 2);
    const notices = await page.$$eval('#toasts .toast .msg', (l) => l.map((x) => x.textContent));
    assert.match(notices[0], /^Die Einstellungen konnten nicht gelesen werden und wurden zurückgesetzt: /);
    assert.ok(notices[0].endsWith(`Die Datei wird vor dem nächsten Speichern als ${join(h.data, 'settings.json.bak')} aufbewahrt.`), notices[0]);
    assert.match(notices[1], /^Das Rechnungsbuch ist nicht verfügbar: /);
    assert.equal(existsSync(join(h.data, 'Sicherung')), false, 'a backup was made without a register');
    await h.control('quit', {}).catch(() => {}); // the host ends at once
    await page.close();
  }
  {
    const h = await start([], (data) => writeFileSync(join(data, 'settings.json'), '{"language": "en"}'));
    await browser.context.setExtraHTTPHeaders({ 'X-Blv-Token': h.token });
    const page = await browser.context.newPage();
    await page.goto(`${h.base}/`);
    const failure = await page.evaluate(async () =>
      (await import('/_shell/runtime.js')).call('main.Service.DocInfo', 'd9').then(() => 'resolved', (e) => e.message),
    );
    assert.equal(failure, 'not found');
    await h.control('quit', {}).catch(() => {}); // the host ends at once
  }
  console.log('ok');
} finally {
  await browser.close();
}
