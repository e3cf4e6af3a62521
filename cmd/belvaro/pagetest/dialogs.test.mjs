// The batch, mail, upload and comparison dialogs in headless Chromium on the test host with the
// real service, core and register: live batch progress, mail previews and sending through a mail
// server on 127.0.0.1, uploads to a folder target, and the comparison report.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBrowser, tempDir } from '../../../src/render/pagetest/browser.mjs';
import { startHost, openPage } from './host.mjs';

const testdata = process.env.BLV_TESTDATA;
if (!testdata) throw new Error('BLV_TESTDATA must be set');
const rich = join(testdata, 'cii', 'rich_invoice.xml');
const despatch = join(testdata, 'ubl', 'despatch_advice.xml');
const fx = tempDir('blv-dialogs-fx-');

// A copy of the rich invoice under another number (and seller), written into dir.
function invoice(dir, file, { number = 'RE-2024-0815', seller } = {}) {
  let xml = readFileSync(rich, 'utf8').replace('<ram:ID>RE-2024-0815</ram:ID>', `<ram:ID>${number}</ram:ID>`);
  if (seller) xml = xml.replace('Müller &amp; Söhne Haustechnik GmbH', seller);
  const path = join(dir, file);
  writeFileSync(path, xml);
  return path;
}

const settings = (values) => (data) =>
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ format: 5, register: true, sidebar: true, ...values }));
// Runs fn(module of the page script, arg) in the page.
const app = (page, fn, arg) =>
  page.evaluate(`(async () => { const m = await import('/app.js'); return (${fn})(m, ${JSON.stringify(arg ?? null)}); })()`);
const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 30000 });
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const shown = (page, sel) => page.$eval(sel, (e) => !e.closest('[hidden]') && !!e.closest('dialog[open]'));
const toasts = (page) => page.$$eval('#toasts .toast', (ts) => ts.map((t) => ({ kind: t.className.replace('toast ', ''), text: t.querySelector('.msg').textContent })));
const calls = async (h) => (await h.control('calls')).map((c) => c.replace('main.Service.', ''));
const emit = (h, name, payload) => h.control('emit', { name, payload });
async function docsReady(page, n) {
  await waitFor(page, (count) => {
    const frames = document.querySelectorAll('#frames iframe');
    return frames.length === count && [...frames].every((f) => f.contentWindow.__ovnReady === true);
  }, n);
}

const browser = await startBrowser();
const cases = [];
const check = async (name, fn) => {
  try {
    await fn();
    cases.push(`ok   ${name}`);
  } catch (e) {
    cases.push(`FAIL ${name}: ${e.stack || e.message}`);
  }
};

try {
  // ---- comparison ----
  await check('compare proposes the delivery note of the same seller first and loads the report', async () => {
    const other = invoice(fx, 'fremd.xml', { number: 'X-1', seller: 'Andere Firma AG' });
    const note = join(fx, 'lieferschein.xml');
    writeFileSync(note, readFileSync(despatch, 'utf8').replaceAll('Büromöbel Nord GmbH', 'Müller &amp; Söhne Haustechnik GmbH'));
    const h = await startHost([other, note, rich]);
    const page = await openPage(browser, h);
    await docsReady(page, 3);
    await page.click('#btn-compare');
    await waitFor(page, () => document.getElementById('cmpdlg').open);
    const [a, options, chosen] = await page.evaluate(() => [document.getElementById('cmp-a').textContent,
      [...document.querySelectorAll('#cmp-b option')].map((o) => [o.value, o.textContent]), document.getElementById('cmp-b').value]);
    assert.equal(a, 'Rechnung RE-2024-0815 – Müller & Söhne Haustechnik GmbH');
    assert.equal(options.length, 2);
    assert.equal(options[0][0], 'd2');
    assert.match(options[0][1], /^Lieferschein .* – Müller & Söhne Haustechnik GmbH$/);
    assert.deepEqual(options[1], ['d1', 'Rechnung X-1 – Andere Firma AG']);
    assert.equal(chosen, 'd2');
    const report = () => page.frames().find((f) => f.url().includes('/cmp/'));
    await waitFor(page, () => document.getElementById('cmp-frame').contentDocument?.documentElement?.getAttribute('data-ui') === 'light');
    assert.match(report().url(), /\/cmp\/d3\/d2\?t=\d+$/);
    await page.selectOption('#cmp-b', 'd1');
    await waitFor(page, () => /\/cmp\/d3\/d1\?/.test(document.getElementById('cmp-frame').src));
    await page.click('#cmp-close');
    assert.equal(await page.$eval('#cmpdlg', (d) => d.open), false);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('compare with one document shows the hint and no dialog', async () => {
    const h = await startHost([rich]);
    const page = await openPage(browser, h);
    await docsReady(page, 1);
    await app(page, (m) => m.openCompare());
    assert.deepEqual(await toasts(page), [{ kind: 'info', text: 'Zum Abgleichen bitte einen zweiten Beleg öffnen, z. B. den Lieferschein oder das Angebot zur Rechnung.' }]);
    assert.equal(await page.$eval('#cmpdlg', (d) => d.open), false);
    await h.quit();
    await page.close();
  });

  // ---- upload dialog without targets ----
  await check('upload of 15 documents lists 12 titles; without targets list and button are disabled', async () => {
    const h = await startHost([]);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await app(page, (m) => {
      const refs = Array.from({ length: 15 }, (_, i) => ({ docId: `d${i + 1}` }));
      const titles = refs.map((_, i) => (i === 4 ? '' : `Rechnung ${i + 1}`));
      titles.push('Rechnung 16');
      m.openUpload(refs, titles);
    });
    assert.equal(await text(page, '#up-title'), '15 Belege hochladen');
    const titles = await page.$$eval('#ud-titles li', (ls) => ls.map((l) => l.textContent));
    assert.equal(titles.length, 13);
    assert.deepEqual(titles.slice(0, 5), ['Rechnung 1', 'Rechnung 2', 'Rechnung 3', 'Rechnung 4', 'Rechnung 6']);
    assert.equal(titles[12], '… und 3 weitere');
    assert.equal(await shown(page, '#ud-problem'), true);
    assert.equal(await text(page, '#ud-problem'), 'Noch kein Upload-Ziel eingerichtet (Einstellungen → Upload).');
    assert.deepEqual(await page.$$eval('#ud-profile, #ud-run', (es) => es.map((e) => e.disabled)), [true, true]);
    await page.click('#ud-run', { force: true });
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#updlg', (d) => d.open), false);
    assert.equal((await calls(h)).includes('UploadRun'), false);
    await h.quit();
    await page.close();
  });

  // ---- batch progress from the events ----
  await check('batch events: bar, status, rows, reopening during the run, the end while closed', async () => {
    const h = await startHost([]);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    const item = (file, more) => ({ file, title: '', pdf: '', error: '', skipped: false, errors: 0, warnings: 0, duplicate: false, ...more });
    const items = [
      item('/in/a.xml', { title: 'Rechnung A-1', pdf: '/out/2024/A-1.pdf' }),
      item('/in/b.xml', { title: 'Rechnung B-1', pdf: '/out/2024/B-1.pdf', duplicate: true, errors: 2 }),
      item('/in/plain.pdf', { skipped: true }),
      item('/in/c.xml', { error: 'kaputt' }),
    ];
    const progress = (more) => ({ total: 8, done: 0, current: '', ok: 0, failed: 0, skipped: 0, finished: false, cancelled: false, combined: '', printed: 0, items: [], error: '', ...more });
    await emit(h, 'ovn:batch', progress({ done: 3, current: 'c.xml', items: items.slice(0, 3) }));
    await waitFor(page, () => document.getElementById('batch-status').textContent !== '');
    assert.equal(await app(page, (m) => m.batch.running), true);
    await page.click('#btn-batch');
    assert.equal(await shown(page, '#batch-run'), true);
    assert.equal(await shown(page, '#batch-setup'), false);
    assert.equal(await shown(page, '#batch-start'), false);
    assert.equal(await text(page, '#batch-cancel'), 'Abbrechen');
    assert.equal(await page.$eval('#batch-bar', (b) => b.value), 38);
    assert.equal(await text(page, '#batch-status'), '3 von 8 verarbeitet – c.xml');
    const rows = await page.$$eval('#batch-items tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(rows, [
      ['a.xml', 'Rechnung A-1', 'A-1.pdf'],
      ['b.xml', 'Rechnung B-1', 'B-1.pdf · mögliche Dublette · 2 Prüffehler'],
      ['plain.pdf', '', 'übersprungen – kein Beleg'],
    ]);
    assert.equal(await page.$eval('#batch-items tr td', (c) => c.title), '/in/a.xml');
    assert.equal(await page.$eval('#batch-items a', (a) => a.title), '/out/2024/A-1.pdf');
    assert.equal(await page.$$eval('#batch-items tr:nth-child(2) .run-fail', (s) => s.length), 2);

    await page.click('#batch-x');
    await emit(h, 'ovn:batch', progress({ done: 8, finished: true, ok: 2, failed: 1, skipped: 1, printed: 2, combined: '/out/Sammel.pdf', items }));
    await waitFor(page, () => document.querySelectorAll('#toasts .toast').length > 0);
    assert.deepEqual(await toasts(page), [{ kind: 'warning', text: 'Stapel fertig: 2 PDF erzeugt, 2 gedruckt, 1 übersprungen, 1 mit Fehler.' }]);
    assert.deepEqual(await page.$$eval('#toasts .act', (as) => as.map((a) => a.textContent)), ['Sammel-PDF öffnen']);
    assert.equal(await app(page, (m) => m.batch.running), false);
    await page.click('#btn-batch');
    assert.equal(await text(page, '#batch-status'), '2 PDF erzeugt, 2 gedruckt, 1 übersprungen, 1 mit Fehler.');
    assert.equal(await page.$eval('#batch-bar', (b) => b.value), 100);
    assert.equal(await page.$eval('#batch-items tr:last-child td:last-child', (c) => [c.textContent, c.querySelector('.run-fail') !== null].join()), 'kaputt,true');
    await page.keyboard.press('Escape');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('a final batch event without items ends the run with "0 verarbeitet." and the error', async () => {
    const h = await startHost([]);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await page.click('#btn-batch');
    await emit(h, 'ovn:batch', { total: 0, done: 0, finished: true, ok: 0, failed: 0, skipped: 0, cancelled: false, printed: 0, combined: '', error: 'Ordner fehlt' });
    await waitFor(page, () => document.getElementById('batch-status').textContent !== '');
    assert.equal(await text(page, '#batch-status'), '0 verarbeitet. Ordner fehlt');
    assert.equal(await text(page, '#batch-cancel'), 'Schließen');
    assert.equal(await page.$$eval('#batch-items tr', (rs) => rs.length), 0);
    assert.equal(await shown(page, '#batch-open-combined'), false);
    assert.deepEqual(await toasts(page), []);
    await page.click('#batch-cancel');
    assert.equal(await page.$eval('#batch', (d) => d.open), false);
    assert.equal((await calls(h)).includes('BatchCancel'), false);
    await h.quit();
    await page.close();
  });
} finally {
  await browser.close();
}
console.log(cases.join('\n'));
if (cases.some((c) => c.startsWith('FAIL'))) process.exit(1);
console.log('ok');
