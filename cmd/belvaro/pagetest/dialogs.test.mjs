// The batch, mail, upload and comparison dialogs in headless Chromium on the test host with the
// real service, core and register: live batch progress, mail previews and sending through a mail
// server on 127.0.0.1, uploads to a folder target, and the comparison report.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { app, calledAfter, calls, callsSettled, docsReady as docsReadyWith, pauseClock, recordMessages, settings, shownMessages, startChecks, stillClock, toasts, until, waitFor as waitWith } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

const testdata = process.env.BLV_TESTDATA;
if (!testdata) throw new Error('BLV_TESTDATA must be set');
const rich = join(testdata, 'cii', 'rich_invoice.xml');
const despatch = join(testdata, 'ubl', 'despatch_advice.xml');
const plainPDF = join(testdata, 'app', 'aufmass.pdf');
const smtpPeer = fileURLToPath(new URL('../../../src/mail/testpeer/smtp_peer.py', import.meta.url));
const fx = tempDir('blv-dialogs-fx-');
// Every wait here allows 60 s, scaled by the build's slowdown (a 203-file batch under a sanitizer).
const LONG = { timeout: 60000 };
const waitFor = (page, fn, arg) => waitWith(page, fn, arg, LONG);
const docsReady = (page, n) => docsReadyWith(page, n, LONG);

// A copy of the rich invoice under another number (and seller), written into dir.
function invoice(dir, file, { number = 'RE-2024-0815', seller } = {}) {
  let xml = readFileSync(rich, 'utf8').replace('<ram:ID>RE-2024-0815</ram:ID>', `<ram:ID>${number}</ram:ID>`);
  if (seller) xml = xml.replace('Müller &amp; Söhne Haustechnik GmbH', seller);
  const path = join(dir, file);
  writeFileSync(path, xml);
  return path;
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const shown = (page, sel) => page.$eval(sel, (e) => !e.closest('[hidden]') && !!e.closest('dialog[open]'));
const emit = (h, name, payload) => h.control('emit', { name, payload });

// Watches a progress bar's value; page.evaluate(() => window.__bars) gives every value it had.
const watchBar = (page, id) => page.evaluate((bar) => {
  window.__bars = [];
  new MutationObserver(() => window.__bars.push(document.getElementById(bar).value))
    .observe(document.getElementById(bar), { attributes: true, attributeFilter: ['value'] });
}, id);
const rising = (values) => [...new Set(values.filter((v) => v > 0 && v < 100))];
const registerRows = (data) => Number(execFileSync('sqlite3', [join(data, 'rechnungsbuch.db'), 'SELECT count(*) FROM belege']).toString().trim());

// A folder of n generated invoices, a plain PDF and an XML file that is no document (both
// skipped) and a sub-folder with one more invoice.
function batchFolder(n) {
  const dir = tempDir('blv-batch-src-');
  for (let i = 1; i <= n; i++) invoice(dir, `re-${String(i).padStart(3, '0')}.xml`, { number: `RE-${i}` });
  copyFileSync(plainPDF, join(dir, 'aufmass.pdf'));
  writeFileSync(join(dir, 'notiz.xml'), '<notiz>Bitte zahlen</notiz>');
  mkdirSync(join(dir, 'unter'));
  invoice(join(dir, 'unter'), 'tief.xml', { number: 'RE-TIEF' });
  return dir;
}

// The mail server on 127.0.0.1: each message lands as msg-N.json in its folder.
async function startSMTP() {
  const out = tempDir('blv-smtp-');
  const peer = spawn('/usr/bin/python3', [smtpPeer, '--mode', 'plain', '--out', out], { stdio: ['ignore', 'pipe', 'inherit'] });
  process.on('exit', () => peer.kill('SIGKILL'));
  const port = await new Promise((resolve, reject) => {
    peer.on('exit', () => reject(new Error('the mail server did not start')));
    peer.stdout.once('data', (d) => resolve(Number(String(d).trim())));
  });
  const messages = () => readdirSync(out).filter((f) => /^msg-\d+\.json$/.test(f)).sort()
    .map((f) => Buffer.from(JSON.parse(readFileSync(join(out, f), 'utf8')).content, 'base64').toString('utf8'));
  return { port, messages, stop: () => peer.kill() };
}
// Holds the answer of the page's next call of method; release() lets it through, waits until the
// page has it, and ends the holding.
async function holdFirst(page, method) {
  let open;
  let delivered;
  const gate = new Promise((r) => { open = r; });
  const done = new Promise((r) => { delivered = r; });
  let first = true;
  await page.route('**/_shell/call', async (route) => {
    if (!first || !(route.request().postData() || '').includes(`.${method}"`)) return route.continue();
    first = false;
    const answer = await route.fetch();
    await gate;
    await route.fulfill({ response: answer });
    delivered();
  });
  return {
    release: async () => {
      open();
      await done;
      await page.unroute('**/_shell/call');
      await callsSettled(page); // the page's handling of the late answer
    },
  };
}
const subjectOf = (mail) => (/^Subject: (.*)$/m.exec(mail) || [])[1];

const { browser, check, done } = await startChecks();

try {
  // ---- comparison ----
  await check('compare proposes the delivery note of the same seller first and loads the report', async () => {
    const other = invoice(fx, 'fremd.xml', { number: 'X-1', seller: 'Andere Firma AG' });
    const note = join(fx, 'lieferschein.xml');
    writeFileSync(note, readFileSync(despatch, 'utf8').replaceAll('Büromöbel Nord GmbH', 'Müller &amp; Söhne Haustechnik GmbH'));
    const h = await startHost([other, note, rich]);
    const page = await openPage(browser, h, (p) => p.addInitScript(() => {
      if (window !== window.top) {
        window.print = () => {
          window.top.__prints = [...(window.top.__prints || []), location.pathname];
        };
      }
    }));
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
    await waitFor(page, () => document.getElementById('cmp-frame').contentDocument?.location.pathname === '/cmp/d3/d1');
    await page.click('#cmp-print');
    await waitFor(page, () => (window.__prints || []).length > 0);
    assert.deepEqual(await page.evaluate(() => window.__prints), ['/cmp/d3/d1']);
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

  await check('batch rows and status show file names without bidirectional controls', async () => {
    const h = await startHost([]);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    const item = { file: '/in/rechnung\u202Efdp.exe', title: '', pdf: '/out/rech\u2066nung\u2069.pdf', error: '', skipped: false, errors: 0, warnings: 0, duplicate: false };
    await emit(h, 'ovn:batch', { total: 2, done: 1, current: 'b\u202Bx\u202C.xml', ok: 1, failed: 0, skipped: 0, finished: false, cancelled: false, combined: '', printed: 0, items: [item], error: '' });
    await page.click('#btn-batch');
    await waitFor(page, () => document.querySelectorAll('#batch-items tr').length === 1);
    assert.equal(await text(page, '#batch-status'), '1 von 2 verarbeitet – bx.xml');
    assert.deepEqual(await page.$eval('#batch-items tr', (r) => [...r.cells].map((c) => c.textContent)), ['rechnungfdp.exe', '', 'rechnung.pdf']);
    // The full path stays exact where it is a tooltip.
    assert.equal(await page.$eval('#batch-items tr td', (c) => c.title), '/in/rechnung\u202Efdp.exe');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('the end of a batch with its dialog closed shows for 10 s plus the time of its action', async () => {
    const h = await startHost([]);
    const page = await openPage(browser, h, stillClock);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await emit(h, 'ovn:batch', { total: 1, done: 1, finished: true, ok: 1, failed: 0, skipped: 0, cancelled: false, printed: 0,
      combined: '/out/Sammel.pdf', items: [{ file: '/in/a.xml', title: 'Rechnung A-1', pdf: '/out/A-1.pdf' }], error: '' });
    await waitFor(page, () => document.querySelectorAll('#toasts .toast').length === 1);
    assert.deepEqual(await toasts(page), [{ kind: 'ok', text: 'Stapel fertig: 1 PDF erzeugt.' }]);
    await page.clock.runFor(13900);
    assert.equal((await toasts(page)).length, 1);
    await page.clock.runFor(200);
    assert.deepEqual(await toasts(page), []);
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

  // ---- batch runs on the real service ----
  const src = batchFolder(200);
  await check('batch over a folder: count, refusal, rising bar, rows, the end after closing', async () => {
    const out = tempDir('blv-batch-out-');
    const h = await startHost([], settings({ pdfBaseDir: out, pdfFileName: '{Nummer}' }));
    const page = await openPage(browser, h, recordMessages);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await page.click('#btn-batch');
    assert.equal(await text(page, '#batch-count'), 'Noch nichts ausgewählt.');
    assert.equal(await text(page, '#batch-printer'), 'Ohne Druckdialog auf dem Standarddrucker des Systems (Einstellungen → Allgemein).');
    await h.control('dialog', [src]);
    await page.click('#batch-add-folder');
    await waitFor(page, () => /Dateien werden/.test(document.getElementById('batch-count').textContent));
    assert.equal(await text(page, '#batch-count'), '203 Dateien werden verarbeitet.');
    assert.equal(await page.$eval('#batch-sources li .path', (p) => p.title), src);
    await page.uncheck('#batch-rec');
    await waitFor(page, () => document.getElementById('batch-count').textContent === '202 Dateien werden verarbeitet.');
    // The count of the list as it is now stays, whatever an older count answers later.
    const count = await holdFirst(page, 'BatchCount');
    await page.check('#batch-rec');
    await page.uncheck('#batch-rec');
    await waitFor(page, () => document.getElementById('batch-count').textContent === '202 Dateien werden verarbeitet.');
    await count.release();
    assert.equal(await text(page, '#batch-count'), '202 Dateien werden verarbeitet.');
    await page.check('#batch-rec');
    await waitFor(page, () => document.getElementById('batch-count').textContent === '203 Dateien werden verarbeitet.');
    await waitFor(page, () => !document.getElementById('batch-start').disabled);
    const shown = (await h.control('dialogs')).pop();
    assert.equal(shown.title, 'Ordner mit Belegen wählen');

    await page.uncheck('#batch-pdf');
    await page.click('#batch-start');
    assert.deepEqual(await toasts(page), [{ kind: 'warning', text: 'Bitte „PDF-Dateien ablegen“ und/oder „Direkt drucken“ wählen.' }]);
    assert.equal((await calls(h)).includes('BatchStart'), false);
    await page.check('#batch-pdf');
    await page.uncheck('#batch-combined');
    await watchBar(page, 'batch-bar');
    await page.click('#batch-start');
    await waitFor(page, () => window.__bars.some((v) => v > 0 && v < 100));
    assert.equal(await text(page, '#batch-cancel'), 'Abbrechen');
    await page.click('#batch-x');
    // 203 files on a loaded machine may take minutes; the message is read from the record, as it
    // may have timed out by then.
    await waitWith(page, () => window.__messages.some((m) => /Stapel fertig/.test(m.text)), null, { timeout: 300000 });
    assert.deepEqual((await shownMessages(page)).slice(-1).map(({ kind, text }) => ({ kind, text })),
      [{ kind: 'ok', text: 'Stapel fertig: 201 PDF erzeugt, 2 übersprungen.' }]);
    assert.ok(rising(await page.evaluate(() => window.__bars)).length >= 2, 'the bar rose at least twice before 100 %');
    assert.equal(readdirSync(out, { recursive: true }).filter((f) => f.endsWith('.pdf')).length, 201);

    await page.click('#btn-batch');
    assert.equal(await text(page, '#batch-status'), '201 PDF erzeugt, 2 übersprungen.');
    assert.equal(await page.$eval('#batch-bar', (b) => b.value), 100);
    const rows = await page.$$eval('#batch-items tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.equal(rows.length, 203);
    assert.ok(rows.some((r) => r[0] === 'notiz.xml' && r[2] === 'übersprungen – kein Beleg'));
    assert.ok(rows.some((r) => r[0] === 'aufmass.pdf' && r[2] === 'übersprungen – kein Beleg'));
    const first = rows.find((r) => r[0] === 're-001.xml');
    assert.equal(first[1], 'Rechnung RE-1');
    assert.match(first[2], /^RE-1\.pdf( · \d+ Prüffehler)?$/);
    const before = (await calls(h)).length;
    await page.$eval('#batch-items a', (a) => a.click());
    await calledAfter(h, before, 'OpenOutput');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('cancelling a batch stops after the current file; a removed source ends with "0 verarbeitet."', async () => {
    const out = tempDir('blv-batch-out-');
    const h = await startHost([], settings({ pdfBaseDir: out }));
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await page.click('#btn-batch');
    await h.control('dialog', [src]);
    await page.click('#batch-add-folder');
    await waitFor(page, () => !document.getElementById('batch-start').disabled);
    await page.click('#batch-start');
    await waitFor(page, () => /von 203 verarbeitet/.test(document.getElementById('batch-status').textContent));
    // The status changes at once, before the run's next event can come.
    assert.equal(await page.evaluate(() => {
      document.getElementById('batch-cancel').click();
      return document.getElementById('batch-status').textContent;
    }), 'Wird nach der aktuellen Datei abgebrochen …');
    assert.equal(await page.$eval('#batch', (d) => d.open), true);
    await waitFor(page, () => document.getElementById('batch-cancel').textContent === 'Schließen');
    assert.match(await text(page, '#batch-status'), /, abgebrochen\.$/);
    const handled = await page.$$eval('#batch-items tr', (rs) => rs.length);
    assert.ok(handled > 0 && handled < 203, String(handled));
    assert.equal(registerRows(h.data), await page.$$eval('#batch-items a', (as) => as.length));
    await page.click('#batch-cancel');

    // The register selection's files replace the sources.
    const one = invoice(fx, 'sel-1.xml', { number: 'S-1' });
    const two = invoice(fx, 'sel-2.xml', { number: 'S-2' });
    await app(page, (m, paths) => m.openBatch(paths), [one, two, one, '']);
    assert.deepEqual(await page.$$eval('#batch-sources .path', (ps) => ps.map((p) => p.textContent)), [one, two]);
    await waitFor(page, () => document.getElementById('batch-count').textContent === '2 Dateien werden verarbeitet.');
    await page.click('#batch-x');

    const gone = tempDir('blv-batch-gone-');
    invoice(gone, 'a.xml');
    await page.click('#btn-batch');
    assert.equal(await shown(page, '#batch-setup'), true);
    await page.click('#batch-sources button[title="Entfernen"]');
    await page.click('#batch-sources button[title="Entfernen"]');
    assert.equal(await text(page, '#batch-count'), 'Noch nichts ausgewählt.');
    await h.control('dialog', [gone]);
    await page.click('#batch-add-folder');
    await waitFor(page, () => document.getElementById('batch-count').textContent === '1 Datei wird verarbeitet.');
    rmSync(gone, { recursive: true });
    await page.click('#batch-start');
    await waitFor(page, () => document.getElementById('batch-cancel').textContent === 'Schließen' && document.getElementById('batch-start').hidden);
    assert.match(await text(page, '#batch-status'), /^0 verarbeitet\. \S/);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  // ---- mail on the real service ----
  await check('mail: mode switch with unedited and typed subject, stale preview ignored, sending through SMTP', async () => {
    const smtp = await startSMTP();
    const a = invoice(fx, 'm1.xml', { number: 'M-1' });
    const b = invoice(fx, 'm2.xml', { number: 'M-2' });
    const mail = {
      method: 'smtp', to: 'kunde@beispiel.example', attach: 'pdf', subject: '{Belegart} {Nummer}', body: 'Anbei {Nummer}.',
      batch: 'single', batchSubject: '{Anzahl} Belege', batchBody: 'Anbei:\n{Liste}',
      smtp: { host: '127.0.0.1', port: smtp.port, security: 'none', from: 'buchhaltung@muster.example', fromName: 'Muster GmbH' },
    };
    const h = await startHost([a, b], settings({ mail }));
    const page = await openPage(browser, h, (p) => p.clock.install());
    await docsReady(page, 2);
    await app(page, (m) => m.openMail(m.state.order.map((id) => ({ docId: id }))));
    await waitFor(page, () => document.getElementById('maildlg').open);
    assert.equal(await text(page, '#mail-title'), '2 Belege per E-Mail senden');
    assert.equal(await page.inputValue('#md-to'), 'kunde@beispiel.example');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'md-send');
    assert.equal(await page.inputValue('#md-subject'), '{Belegart} {Nummer}');
    assert.equal(await text(page, '#md-example'), 'Beispiel: Rechnung M-1');
    assert.match(await text(page, '#md-count'), /^2 E-Mails · 2 Anhänge, ca\. /);
    assert.equal(await text(page, '#md-method'), 'Versand über SMTP (127.0.0.1)');
    assert.equal(await shown(page, '#md-mode'), true);
    assert.equal(await shown(page, '#mail-problem'), false);

    await page.click('#md-mode [data-v="combined"]');
    await waitFor(page, () => document.getElementById('md-subject').value === '{Anzahl} Belege');
    assert.match(await text(page, '#md-count'), /^1 E-Mail · 2 Anhänge/);

    // An answer to an older preview that comes after the newer one changes nothing.
    const preview = await holdFirst(page, 'MailPrepare');
    await page.click('#md-attach [data-v="both"]');
    await page.click('#md-mode [data-v="single"]');
    await waitFor(page, () => document.getElementById('md-subject').value === '{Belegart} {Nummer}');
    await preview.release();
    assert.equal(await page.inputValue('#md-subject'), '{Belegart} {Nummer}');
    assert.equal(await page.$eval('#md-mode .on', (b) => b.dataset.v), 'single');

    await page.fill('#md-subject', 'Belege {Nummer}');
    await page.click('#md-mode [data-v="combined"]');
    await waitFor(page, () => document.querySelector('#md-mode .on')?.dataset.v === 'combined');
    assert.equal(await page.inputValue('#md-subject'), 'Belege {Nummer}');
    await page.click('#md-mode [data-v="single"]');
    await waitFor(page, () => document.querySelector('#md-mode .on')?.dataset.v === 'single');
    assert.equal(await page.inputValue('#md-subject'), 'Belege {Nummer}');

    // A refused send keeps the dialog open with the service's error.
    await pauseClock(page);
    await page.fill('#md-to', 'kunde@@beispiel');
    await page.click('#md-send');
    await waitFor(page, () => document.querySelector('#toasts .toast.error') !== null);
    assert.deepEqual((await toasts(page)).slice(-1), [{ kind: 'error', text: 'ungültige E-Mail-Adresse in „kunde@@beispiel“' }]);
    assert.equal(await page.$eval('#maildlg', (d) => d.open), true);
    await waitFor(page, () => !document.getElementById('md-send').disabled);
    assert.deepEqual(smtp.messages(), []);
    await page.clock.runFor(60000);
    assert.equal((await toasts(page)).length, 1, 'the failure stays until closed');
    await page.$eval('#toasts .toast .x', (x) => x.click()); // under the open dialog the page is inert

    await page.fill('#md-to', ' kunde@beispiel.example ');
    await page.click('#md-send');
    await waitFor(page, () => !document.getElementById('maildlg').open);
    await waitFor(page, () => /gesendet/.test(document.getElementById('toasts').textContent));
    assert.deepEqual(await toasts(page), [{ kind: 'ok', text: '2 E-Mails gesendet.' }]);
    await page.clock.runFor(3900);
    assert.equal((await toasts(page)).length, 1);
    await page.clock.runFor(200);
    assert.deepEqual(await toasts(page), []);
    assert.deepEqual(smtp.messages().map(subjectOf).sort(), ['Belege M-1', 'Belege M-2']);
    assert.deepEqual(page.pageErrors, []);
    smtp.stop();
    await h.quit();
    await page.close();
  });

  await check('mail: a pending stamp saved first, a preview that is not ready; Thunderbird labels, reports and gets the files', async () => {
    const stamps = { invoice: { title: 'Eingang', fields: [{ label: 'Kostenstelle', value: '', kind: '' }] } };
    const h = await startHost([rich], settings({ mail: { method: '' }, showStamp: true, stamps }));
    const page = await openPage(browser, h);
    await docsReady(page, 1);
    await page.fill('#sidebar input[type="text"][maxlength="80"]', 'K-7');
    await page.click('#btn-mail');
    await waitFor(page, () => document.getElementById('maildlg').open);
    assert.equal(await text(page, '#mail-title'), 'Per E-Mail senden');
    assert.equal(await shown(page, '#md-mode'), false);
    assert.equal(await shown(page, '#mail-problem'), true);
    assert.equal(await text(page, '#mail-problem'), 'Der E-Mail-Versand ist noch nicht eingerichtet (Einstellungen → Versand).');
    assert.equal(await page.$eval('#md-send', (b) => b.disabled), true);
    assert.equal(await text(page, '#md-method'), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'md-to');
    const log = await calls(h);
    assert.ok(log.includes('SetStamp') && log.indexOf('SetStamp') < log.indexOf('MailPrepare'), log.join());
    await page.keyboard.press('Escape');
    await h.quit();
    await page.close();

    const bin = tempDir('blv-tb-bin-');
    const record = tempDir('blv-tb-args-');
    writeFileSync(join(bin, 'thunderbird'), `#!/bin/sh\nprintf '%s\\0' "$@" > "${record}/.args-$$"\nmv "${record}/.args-$$" "${record}/args-$$"\n`);
    chmodSync(join(bin, 'thunderbird'), 0o755);
    const t2 = await startHost([rich], settings({ mail: { method: 'thunderbird', to: 'stb@beispiel.example', attach: 'original' } }),
      { PATH: `${bin}:${process.env.PATH}` });
    const p2 = await openPage(browser, t2);
    await docsReady(p2, 1);
    await p2.keyboard.press('Control+m');
    await waitFor(p2, () => document.getElementById('maildlg').open);
    assert.equal(await text(p2, '#md-send'), 'An Thunderbird übergeben');
    assert.equal(await text(p2, '#md-method'), 'Versand über Thunderbird');
    await p2.click('#md-send');
    await waitFor(p2, () => /Thunderbird/.test(document.getElementById('toasts').textContent));
    assert.deepEqual((await toasts(p2)).slice(-1), [{ kind: 'ok', text: 'E-Mail an Thunderbird übergeben.' }]);
    const args = await until(() => {
      const found = readdirSync(record).filter((f) => f.startsWith('args-'));
      return found.length > 0 && found;
    }, 'the arguments Thunderbird got');
    const argv = readFileSync(join(record, args[0]), 'utf8').split('\0').filter((x) => x);
    assert.equal(argv[0], '-compose');
    assert.match(argv[1], /to='stb@beispiel\.example'/);
    assert.match(argv[1], /attachment='file:\/\/[^']*rich_invoice\.xml'/);
    assert.deepEqual(p2.pageErrors, []);
    await t2.quit();
    await p2.close();
  });

  // ---- upload on the real service ----
  await check('upload of 15 documents to a folder target: bar from the events, results, files present', async () => {
    const target = tempDir('blv-upload-');
    const files = Array.from({ length: 15 }, (_, i) => invoice(fx, `u${i + 1}.xml`, { number: `U-${i + 1}` }));
    const uploads = [{ id: 'u1', name: 'Ablage', kind: 'folder', target, subdirs: '', what: 'original' }];
    const h = await startHost(files, settings({ uploads }));
    const page = await openPage(browser, h);
    await docsReady(page, 15);
    await app(page, (m) => m.openUpload(m.state.order.map((id) => ({ docId: id })), m.state.order.map((id) => m.docLabel(m.state.docs.get(id).info))));
    assert.equal(await text(page, '#up-title'), '15 Belege hochladen');
    const titles = await page.$$eval('#ud-titles li', (ls) => ls.map((l) => l.textContent));
    assert.equal(titles.length, 13);
    assert.equal(titles[0], 'Rechnung U-1 – Müller & Söhne Haustechnik GmbH');
    assert.equal(titles[12], '… und 3 weitere');
    assert.equal(await shown(page, '#ud-problem'), false);
    assert.deepEqual(await page.$$eval('#ud-profile option', (os) => os.map((o) => [o.value, o.textContent])), [['u1', 'Ablage']]);
    await watchBar(page, 'ud-bar');
    await page.click('#ud-run');
    await waitFor(page, () => !document.getElementById('ud-results').hidden);
    assert.equal(await text(page, '#ud-info'), '15 Belege hochgeladen – Ablage');
    assert.equal(await page.$eval('#ud-bar', (b) => b.value), 100);
    assert.ok(rising(await page.evaluate(() => window.__bars)).length >= 1, 'the bar moved with the events');
    assert.equal(await shown(page, '#ud-run'), false);
    assert.equal(await shown(page, '#ud-titles'), false);
    assert.equal(await text(page, '#ud-cancel'), 'Schließen');
    const rows = await page.$$eval('#ud-items tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.equal(rows.length, 15);
    assert.deepEqual(rows[0], ['Rechnung U-1 – Müller & Söhne Haustechnik GmbH', 'u1.xml']);
    assert.equal(readdirSync(target, { recursive: true }).filter((f) => f.endsWith('.xml')).length, 15);
    assert.equal(await app(page, (m) => m.state.lastUpload), 'u1');
    assert.ok((await calls(h)).includes('GetSettings'));
    await page.click('#ud-cancel');

    await page.click('#btn-upload');
    assert.equal(await text(page, '#up-title'), 'Hochladen');
    assert.deepEqual(await page.$$eval('#ud-titles li', (ls) => ls.map((l) => l.textContent)), ['Rechnung U-15 – Müller & Söhne Haustechnik GmbH']);
    assert.equal(await page.$eval('#ud-profile', (s) => s.value), 'u1');
    // Closed during the run, the dialog reports the end as a message.
    await page.evaluate(() => {
      document.getElementById('ud-run').click();
      document.getElementById('updlg').close();
    });
    await waitFor(page, () => /1 Beleg hochgeladen/.test(document.getElementById('toasts').textContent));
    assert.deepEqual((await toasts(page)).slice(-1), [{ kind: 'ok', text: '1 Beleg hochgeladen – Ablage' }]);
    assert.equal(readdirSync(target, { recursive: true }).filter((f) => f.endsWith('.xml')).length, 16);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  // ---- files without a document in a real batch ----
  await check('a batch passes over a plain PDF and a ZIP without invoice and fails on an encrypted PDF', async () => {
    const src = tempDir('blv-batch-plain-');
    invoice(src, 're.xml', { number: 'RE-PLAIN' });
    copyFileSync(plainPDF, join(src, 'aufmass.pdf'));
    execFileSync('/usr/bin/python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("liesmich.txt", "Urlaub")', join(src, 'fotos.zip')]);
    execFileSync('qpdf', ['--encrypt', 'nutzer', 'eigner', '256', '--', plainPDF, join(src, 'geheim.pdf')]);
    const out = tempDir('blv-batch-plain-out-');
    const h = await startHost([], settings({ pdfBaseDir: out, pdfFileName: '{Nummer}' }));
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await page.click('#btn-batch');
    await h.control('dialog', [src]);
    await page.click('#batch-add-folder');
    await waitFor(page, () => document.getElementById('batch-count').textContent === '4 Dateien werden verarbeitet.');
    await waitFor(page, () => !document.getElementById('batch-start').disabled);
    await page.click('#batch-start');
    // The dialog's close button reads "Schließen" before the start too: wait for the batch's end.
    await until(() => app(page, (m) => m.batch.result !== null && !m.batch.running), 'the end of the batch');
    assert.equal(await text(page, '#batch-cancel'), 'Schließen');
    assert.equal(await text(page, '#batch-status'), '1 PDF erzeugt, 2 übersprungen, 1 mit Fehler.');
    const rows = await page.$$eval('#batch-items tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(rows.filter((r) => r[2] === 'übersprungen – kein Beleg').map((r) => r[0]).sort(), ['aufmass.pdf', 'fotos.zip']);
    assert.match(rows.find((r) => r[0] === 'geheim.pdf')[2], /PDF kann nicht gelesen werden/);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });
} finally {
  await done();
}
