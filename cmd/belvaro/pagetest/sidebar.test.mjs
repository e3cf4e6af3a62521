// The side panel in headless Chromium on the test host with the real service, core and register:
// its cards per document, copy rows and the GiroCode, the bank check, the register card, the
// receipt stamp and its saving, attachments and their links, showing, hiding and width, markup
// shown as text, and real documents. The register file is read with the sqlite3 command.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { app, calls, callsSettled, pauseClock, resumeClock, settings as settingsWith, sql, startChecks, storedSettings as settingsFile, toasts, until, waitFor as waitWith } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

process.env.TZ = 'Europe/Berlin';
const testdata = process.env.BLV_TESTDATA;
if (!testdata) throw new Error('BLV_TESTDATA must be set');
const corpus = process.env.BLV_CORPUS || join(testdata, '..', '..', 'shared', 'testdata');
const richXML = readFileSync(join(testdata, 'cii', 'rich_invoice.xml'), 'utf8');
const despatch = join(testdata, 'ubl', 'despatch_advice.xml');
const fx = tempDir('blv-sidebar-fx-');

// ---- fixtures ----

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PDF = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n').toString('base64');
const attachment = (id, name, mime, file, data) => `<ram:AdditionalReferencedDocument>
        <ram:IssuerAssignedID>${id}</ram:IssuerAssignedID>
        <ram:TypeCode>916</ram:TypeCode>
        <ram:Name>${name}</ram:Name>
        <ram:AttachmentBinaryObject mimeCode="${mime}" filename="${file}">${data}</ram:AttachmentBinaryObject>
      </ram:AdditionalReferencedDocument>
      `;
const PLAN = '<ram:AdditionalReferencedDocument>\n        <ram:IssuerAssignedID>PLAN-1</ram:IssuerAssignedID>';

// The rich invoice (IBAN, lines 1, 2 and 2.1, a CSV and a reference-only attachment) with edits.
function write(file, edits = []) {
  let xml = richXML;
  for (const [from, to] of edits) {
    assert.ok(xml.includes(from), `fixture edit: ${from}`);
    xml = xml.replace(from, to);
  }
  const path = join(fx, file);
  writeFileSync(path, xml);
  return path;
}
const number = (n) => ['<ram:ID>RE-2024-0815</ram:ID>', `<ram:ID>${n}</ram:ID>`];
const withAtts = write('anhaenge.xml', [number('RE-2024-0901'), [PLAN,
  attachment('FOTO-1', 'Foto', 'image/png', 'foto.png', PNG) + attachment('PLAN-PDF', 'Plan', 'application/pdf', 'plan.pdf', PDF) +
  attachment('SETUP', 'Programm', 'application/octet-stream', 'setup.exe', Buffer.from('MZ').toString('base64')) + PLAN]]);
const rich = write('rechnung.xml');
const otherIban = write('neue-iban.xml', [number('RE-2024-0900'), ['DE02120300000000202051', 'DE89370400440532013000']]);
const sameNumber = write('zweite-zustellung.xml', [['</rsm:CrossIndustryInvoice>', '</rsm:CrossIndustryInvoice>\n<!-- zweite Zustellung -->']]);
const SCRIPT = '&lt;img src=x onerror="window.top.__pwned=1"&gt;&lt;script&gt;window.top.__pwned=1&lt;/script&gt;';
const markup = write('markup.xml', [number('RE-2024-0999'), ['Müller &amp; Söhne Haustechnik GmbH</ram:Name>', `Böse ${SCRIPT}</ram:Name>`],
  [PLAN, attachment('X-1', `Anhang ${SCRIPT}`, 'text/plain', 'x.txt', Buffer.from('x').toString('base64')) + PLAN]]);

const mailed = write('aus-mail.xml', [number('RE-2024-0950')]);
writeFileSync(`${mailed}.mail.json`, JSON.stringify({ from: 'rechnung@mueller.example', subject: 'Ihre Rechnung <März>', date: '2026-03-01T10:00:00Z' }));

// A recording xdg-open first on the host's PATH: each call appends its arguments as a line.
const bin = join(fx, 'bin');
mkdirSync(bin);
const opened = join(fx, 'opened.txt');
writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`);
chmodSync(join(bin, 'xdg-open'), 0o755);
const hostEnv = { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(fx, 'no-bus')}` };

const STAMP = {
  title: 'Eingangsstempel',
  fields: [
    { label: 'Kostenstelle', kind: 'text', required: true },
    { label: 'Geprüft', kind: 'check' },
    { label: 'Eingang', kind: 'date', value: '{heute}' },
    { label: 'Konto', kind: 'select', options: ['4400', '4410'] },
    { label: 'Visum', kind: 'sign', required: true },
    { label: 'Sachlich richtig', kind: 'fixed', required: true },
  ],
};
const settings = (values = {}) => settingsWith({ pdfAskPath: true, ...values });

// ---- helpers ----

const waitFor = (page, fn, arg) => waitWith(page, fn, arg, { polling: 100 });
const cards = (page) => page.$$eval('#sidebar .sb-grid > *', (xs) => xs.map((x) => x.className.replace(/^card /, '')));
// Opens paths through the host's drop and waits until the last is the active, ready document.
async function open(page, h, paths) {
  const before = await page.$$eval('#frames iframe', (fs) => fs.length);
  await h.control('drop', paths);
  try {
    await waitFor(page, (n) => {
      const frames = [...document.querySelectorAll('#frames iframe')];
      return frames.length >= n && frames.every((f) => f.contentWindow.__ovnReady === true) && document.querySelector('#sidebar .sb-grid');
    }, before + 1);
  } catch (e) {
    const seen = await page.evaluate(() => ({
      frames: [...document.querySelectorAll('#frames iframe')].map((f) => [f.getAttribute('src'), f.contentWindow.__ovnReady]),
      messages: [...document.querySelectorAll('#toasts .msg')].map((m) => m.textContent),
      panel: !!document.querySelector('#sidebar .sb-grid'),
      openCalls: window.__blvOpenCalls,
    }));
    throw new Error(`${e.message}\nopening ${paths} after ${before} frames: ${JSON.stringify(seen)}; calls ${(await calls(h)).slice(-12)}`);
  }
  return app(page, (m) => m.state.active);
}
const activate = (page, id) => app(page, (m, i) => m.activate(i), id);
const frameOf = (page, id) => page.frames().find((f) => f.parentFrame() && new URL(f.url()).pathname === `/doc/${id}`);
const regId = (page) => app(page, (m) => m.state.docs.get(m.state.active).info.register.id);
// Closes every document and waits until the core has closed them too (a pending stamp save goes
// first), so that the same file opens again as a new document.
async function closeAll(page) {
  await app(page, (m) => { for (const id of [...m.state.order]) m.closeDoc(id); });
  await callsSettled(page);
  await page.$$eval('#toasts .toast', (ts) => ts.forEach((t) => t.remove()));
}

const { browser, check, done } = await startChecks();

try {
  // ---- cards, copy rows, findings, attachments ----
  {
    const h = await startHost([], settings(), hostEnv);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');

    await check('no document: an empty panel', async () => {
      assert.equal(await page.$eval('#sidebar', (s) => s.childElementCount), 0);
    }, { rest: page });

    await check('cards and their order per document', async () => {
      let dupText = '';
      const table = [
        [[rich], ['status error', 'glance', 'regcard', 'payment', 'attcard', 'findings', 'filecard']],
        [[sameNumber], ['dup', 'status error', 'glance', 'regcard', 'payment', 'attcard', 'findings', 'filecard']],
        [[otherIban], ['dup bankwarn', 'status error', 'glance', 'regcard', 'payment', 'attcard', 'findings', 'filecard']],
        [[despatch], ['status ok', 'glance', 'regcard', 'filecard']],
      ];
      for (const [paths, want] of table) {
        await open(page, h, paths);
        assert.deepEqual(await cards(page), want, paths[0]);
        if (paths[0] === sameNumber) dupText = await page.textContent('#sidebar .dup');
      }
      assert.match(dupText, /Rechnung RE-2024-0815 von Müller & Söhne Haustechnik GmbH wurde bereits als andere Datei geöffnet\. Bitte vor der Zahlung prüfen\.rechnung\.xml – zuerst am \d\d\.\d\d\.\d{4} \d\d:\d\d, Status: Neu, 10\.142,00Öffnen$/);
      await closeAll(page);
    }, { rest: page });

    await check('check status texts: ok, one warning, one error with two warnings', async () => {
      await closeAll(page);
      await open(page, h, [rich]);
      const rows = await app(page, (m) => {
        const d = m.state.docs.get(m.state.active);
        const out = [];
        for (const [errors, warnings, standard] of [[0, 0, ''], [0, 1, 'XRechnung (CII)'], [1, 2, '']]) {
          d.info.summary = { ...d.info.summary, errors, warnings, standard };
          m.renderSidebar();
          const s = document.querySelector('#sidebar .status');
          out.push([s.className, [...s.querySelectorAll(':scope > div > *')].map((x) => x.textContent)]);
        }
        return out;
      });
      assert.deepEqual(rows, [
        ['status ok', ['Datei ist in Ordnung', 'Keine Abweichungen vom Standard gefunden.']],
        ['status warning', ['1 Hinweis zur Datei', 'Der Beleg ist lesbar; einzelne Angaben weichen ab oder fehlen.', 'XRechnung (CII)']],
        ['status error', ['1 Fehler, 2 Hinweise', 'Die Datei weicht vom Standard ab. Bitte die Prüfhinweise beachten.']],
      ]);
      await closeAll(page);
    }, { rest: page });

    await check('31 findings show 30, then all; "Im Quelltext zeigen" opens the source at the line', async () => {
      await closeAll(page);
      const id = await open(page, h, [rich]);
      await app(page, (m) => {
        const d = m.state.docs.get(m.state.active);
        const findings = [];
        for (let i = 1; i <= 31; i++) findings.push({ severity: i === 31 ? 'info' : i % 2 ? 'warning' : 'error', rule: `R-${i}`, message: `Hinweis ${i}`, path: '/a', line: i === 1 ? 7 : 0 });
        d.info.summary = { ...d.info.summary, findings };
        m.renderSidebar();
      });
      const shown = () => page.$$eval('#sidebar .findings .finding', (fs) => fs.map((f) => f.querySelector('div > div').textContent));
      let list = await shown();
      assert.equal(list.length, 30);
      assert.deepEqual(list.slice(0, 2), ['Hinweis 2', 'Hinweis 4']); // errors first, order kept
      assert.equal(await page.textContent('#sidebar .findings h3 .count'), '31');
      assert.equal(await page.textContent('#sidebar .findings .more'), 'Alle 31 anzeigen');
      await page.click('#sidebar .findings .more');
      list = await shown();
      assert.equal(list.length, 31);
      assert.equal(list[30], 'Hinweis 31');
      assert.equal(await page.$('#sidebar .findings .more'), null);
      assert.equal(await page.textContent('#sidebar .finding.warning .meta'), 'R-1 · Zeile 7 · /a');
      await page.click('#sidebar .finding.warning .btn.link');
      await waitFor(page, (i) => /^\/xml\//.test(document.querySelector(`#frames iframe[data-id="${i}"]`).getAttribute('src')), id);
      await closeAll(page);
    }, { rest: page });

    await check('copy rows put the raw IBAN and the amount without currency on the clipboard', async () => {
      await closeAll(page);
      await open(page, h, [rich]);
      const rows = await page.$$eval('#sidebar .payment .copyrow', (rs) => rs.map((r) => r.querySelector('.label').textContent));
      assert.deepEqual(rows, ['Empfänger', 'IBAN', 'BIC', 'Betrag', 'Verwendungszweck']);
      const want = { 'Empfänger': 'Müller & Söhne Haustechnik GmbH', IBAN: 'DE02120300000000202051', BIC: 'BYLADEM1001', Betrag: '10.142,00', Verwendungszweck: 'RE-2024-0815' };
      for (const [label, value] of Object.entries(want)) {
        await page.click(`#sidebar .payment .copy[title="${label} kopieren"]`);
        await until(async () => (await h.control('state')).clipboard === value, `clipboard ${value}`);
      }
      assert.equal(await page.$eval('#sidebar .payment img.giro', (i) => getComputedStyle(i).imageRendering), 'pixelated');
      await page.click('#sidebar .payment img.giro');
      assert.equal(await page.textContent('#preview-title'), 'GiroCode – Müller & Söhne Haustechnik GmbH');
      assert.equal(await page.textContent('#preview-body p'), '10.142,00 EUR an DE02 1203 0000 0000 2020 51');
      assert.deepEqual(await page.$$eval('#preview .preview-btns .btn', (bs) => bs.map((b) => b.hidden)), [true, true]);
      await page.keyboard.press('Escape');
      await waitFor(page, () => !document.getElementById('preview').open && document.getElementById('preview-body').childElementCount === 0);
      await closeAll(page);
    }, { rest: page });

    await check('attachments: buttons per kind, save, open, a blocked type, a reference, preview', async () => {
      await closeAll(page);
      const id = await open(page, h, [withAtts]);
      const items = await page.$$eval('#sidebar .att', (as) => as.map((a) => [a.dataset.key, a.querySelector('.name').textContent, [...a.querySelectorAll('.btns .btn')].map((b) => b.textContent), !!a.querySelector('img.thumb')]));
      const byName = Object.fromEntries(items.map(([key, name, buttons, thumb]) => [name, { key, buttons, thumb }]));
      assert.deepEqual(byName['foto.png'].buttons, ['Ansehen', 'Öffnen', 'Speichern']);
      assert.equal(byName['foto.png'].thumb, true);
      assert.deepEqual(byName['plan.pdf'].buttons, ['Ansehen', 'Öffnen', 'Speichern']);
      assert.deepEqual(byName['stunden.csv'].buttons, ['Öffnen', 'Speichern']);
      assert.deepEqual(byName['PLAN-1'].buttons, ['Verweis öffnen']);
      const key = (name) => byName[name].key;
      const att = (name) => `#sidebar .att[data-key="${key(name)}"]`;
      assert.equal(await page.getAttribute(`${att('foto.png')} img.thumb`, 'src'), `/att/${id}/${key('foto.png')}`);

      const target = join(fx, 'gespeichert.csv');
      await h.control('dialog', [target]);
      await page.click(`${att('stunden.csv')} .btn:text-is("Speichern")`);
      await until(() => existsSync(target), 'saved attachment');
      assert.equal(readFileSync(target, 'utf8'), 'Pos;Stunden\n1;4\n2;3,5\n');
      await waitFor(page, (p) => [...document.querySelectorAll('#toasts .toast .msg')].some((m) => m.textContent === `Anhang gespeichert: ${p}`), target);

      writeFileSync(opened, '');
      await page.click(`${att('foto.png')} .btn:text-is("Öffnen")`);
      await until(() => /foto\.png\n/.test(readFileSync(opened, 'utf8')), 'xdg-open of the PNG');

      await page.click(`${att('setup.exe')} .btn:text-is("Öffnen")`);
      await waitFor(page, () => [...document.querySelectorAll('#toasts .toast.warning .act')].some((b) => b.textContent === 'Speichern unter …'));

      writeFileSync(opened, '');
      await page.click(`${att('PLAN-1')} .btn:text-is("Verweis öffnen")`);
      await until(() => readFileSync(opened, 'utf8') === 'https://example.org/plaene/plan-1.pdf\n', 'xdg-open of the link');

      await page.click(`${att('foto.png')} .btn:text-is("Ansehen")`);
      assert.equal(await page.textContent('#preview-title'), `${key('foto.png')} · foto.png`);
      assert.equal(await page.getAttribute('#preview-body img', 'src'), `/att/${id}/${key('foto.png')}`);
      assert.deepEqual(await page.$$eval('#preview .preview-btns .btn', (bs) => bs.map((b) => b.hidden)), [false, false]);
      assert.match(await page.getAttribute(att('foto.png'), 'class'), /selected/);
      await page.click('#preview-close');
      await page.click(`${att('plan.pdf')} .btn:text-is("Ansehen")`);
      assert.equal(await page.getAttribute('#preview-body iframe', 'src'), `/att/${id}/${key('plan.pdf')}`);
      await page.click('#preview-close');
      await waitFor(page, () => !document.querySelector('#preview-body iframe'));
      await closeAll(page);
    }, { rest: page });

    await check('dragging an attachment onto a line links it; elsewhere nothing; the unlink chip', async () => {
      await closeAll(page);
      const id = await open(page, h, [withAtts]);
      const frame = frameOf(page, id);
      const keyOf = await page.$$eval('#sidebar .att', (as) => Object.fromEntries(as.map((a) => [a.querySelector('.name').textContent, a.dataset.key])));
      const key = keyOf['foto.png'];
      // The real dragstart of the panel item, then dragover and drop inside the document frame.
      const drag = async (selector) => {
        const types = await page.evaluate((k) => {
          const dt = new DataTransfer();
          document.querySelector(`#sidebar .att[data-key="${k}"]`).dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
          window.__dt = dt;
          return [dt.types, dt.getData('application/x-blv-att'), dt.getData('text/plain')];
        }, key);
        assert.deepEqual(types, [['application/x-blv-att', 'text/plain'], key, `Anhang ${key}`]);
        return frame.evaluate((sel) => {
          const target = document.querySelector(sel);
          const dt = new DataTransfer();
          const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
          target.dispatchEvent(over);
          const effect = document.querySelector('.blv-drop') ? 'link' : 'none'; // the row marked for the drop
          target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
          return effect;
        }, selector);
      };
      const before = (await calls(h)).length;
      assert.equal(await drag('h1, .doc-title, body > *'), 'none');
      await callsSettled(page);
      assert.ok(!(await calls(h)).slice(before).includes('LinkAttachment'));
      assert.equal(await drag('tbody.item[data-line="1"] td'), 'link');
      await waitFor(page, (k) => [...document.querySelectorAll(`#sidebar .att[data-key="${k}"] .chip`)].some((c) => c.textContent === 'Pos. 1'), key);
      assert.ok((await toasts(page)).some((t) => t.text === `Anhang ${key} der Position 1 zugeordnet.`));
      assert.equal(sql(h, `SELECT att_key || '>' || line_id FROM zuordnungen`), `${key}>1`);
      assert.equal(await page.getAttribute(`#sidebar .att[data-key="${key}"] .chips-joined .chip:first-child`, 'title'), 'Von Hand zugeordnet – zur Position springen');
      // Still linked after opening the file again, which reads the open document anew: the panel
      // once the new reading is shown.
      const src = await page.getAttribute('#frames iframe', 'src');
      await h.control('drop', [withAtts]);
      await waitFor(page, (old) => {
        const f = document.querySelector('#frames iframe');
        return f.getAttribute('src') !== old && f.contentWindow.__ovnReady === true && document.querySelector('#sidebar .chips-joined .unlink');
      }, src);
      await page.click(`#sidebar .att[data-key="${key}"] .chip.unlink`);
      await waitFor(page, (k) => !document.querySelector(`#sidebar .att[data-key="${k}"] .chip`), key);
      assert.equal(sql(h, 'SELECT count(*) FROM zuordnungen'), '0');
      assert.ok((await toasts(page)).some((t) => t.text === `Zuordnung von Anhang ${key} gelöst.`));
      await closeAll(page);
    }, { rest: page });

    await check('markup from documents shows as text: no element made, no script run', async () => {
      await closeAll(page);
      await open(page, h, [markup]);
      await waitFor(page, () => document.getElementById('sidebar').textContent.includes('Anhang <img src=x'));
      await callsSettled(page);
      const text = await page.textContent('#sidebar');
      assert.ok(text.includes('Böse <img src=x onerror="window.top.__pwned=1"><script>window.top.__pwned=1</script>'));
      assert.ok(text.includes('Anhang <img src=x'));
      assert.equal(await page.$$eval('#sidebar script, #sidebar img:not(.giro):not(.thumb)', (x) => x.length), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await closeAll(page);
    }, { rest: page });


    await check('history: the opening from a mail and a real PDF save', async () => {
      await closeAll(page);
      const id = await open(page, h, [mailed]);
      const history = async () => {
        await page.click('#sidebar .regcard details summary');
        await waitFor(page, () => document.querySelectorAll('#sidebar ul.history li').length > 0);
        return page.$$eval('#sidebar ul.history li', (ls) => ls.map((l) => [l.querySelector('use').getAttribute('href'), l.textContent]));
      };
      const first = await history();
      assert.equal(first.length, 1);
      assert.equal(first[0][0], '#i-mail');
      assert.match(first[0][1], /Aus Thunderbird übernommen – E-Mail von rechnung@mueller\.example: „Ihre Rechnung <März>“$/);
      const target = join(fx, 'aus-mail.pdf');
      await h.control('dialog', [target]);
      await page.click('#btn-pdf');
      await until(() => existsSync(target), 'PDF written');
      await waitFor(page, (p) => [...document.querySelectorAll('#toasts .toast .msg')].some((m) => m.textContent === `PDF gespeichert: ${p}`), target);
      await app(page, (m) => m.renderSidebar());
      const after = await history();
      assert.equal(after[0][0], '#i-pdf');
      assert.match(after[0][1], new RegExp(`PDF gespeichert: ${target.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`));
      assert.ok(id);
      await closeAll(page);
    }, { rest: page });

    await check('file card: data export and anonymised copy through the save dialog, then shown in their folder', async () => {
      await closeAll(page);
      await open(page, h, [rich]);
      const table = [
        ['csv', join(fx, 'export', 'daten.csv'), 'Belegdaten gespeichert: {0}', async () => page.selectOption('#sidebar .filecard select.dataexport', 'csv')],
        ['xml', join(fx, 'export', 'anonym.xml'), 'Anonymisierte Kopie gespeichert: {0}', async () => page.click('#sidebar .filecard .btn:text-is("Anonymisiert speichern")')],
      ];
      mkdirSync(join(fx, 'export'), { recursive: true });
      for (const [name, target, message, act] of table) {
        await page.$$eval('#toasts .toast', (ts) => ts.forEach((t) => t.remove()));
        await h.control('dialog', [target]);
        await act();
        await until(() => existsSync(target), `${name} written`);
        const text = message.replace('{0}', target);
        await waitFor(page, (x) => [...document.querySelectorAll('#toasts .toast.ok .msg')].some((m) => m.textContent === x), text);
        assert.equal(await page.inputValue('#sidebar .filecard select.dataexport'), '');
        writeFileSync(opened, '');
        await page.click('#toasts .toast.ok .act:text-is("Im Ordner zeigen")');
        await until(() => readFileSync(opened, 'utf8') === `${join(fx, 'export')}\n`, `${name} shown in its folder`);
      }
      // A closed dialog shows nothing.
      await page.$$eval('#toasts .toast', (ts) => ts.forEach((t) => t.remove()));
      await h.control('dialog', []);
      const before = (await calls(h)).length;
      await page.selectOption('#sidebar .filecard select.dataexport', 'json');
      await until(async () => (await calls(h)).slice(before).includes('ExportData'), 'ExportData called');
      await callsSettled(page);
      assert.deepEqual(await toasts(page), []);
      await closeAll(page);
    }, { rest: page });

    await check('PDF button: saved, cancelled, and a failure offering to print instead', async () => {
      await closeAll(page);
      const id = await open(page, h, [rich]);
      await page.evaluate(() => { window.__prints = []; });
      await frameOf(page, id).evaluate(() => { window.print = () => { window.top.__prints.push(location.pathname); }; });
      const table = [
        ['saved', [join(fx, 'gespeichert.pdf')], (t) => t.length === 1 && t[0].text === `PDF gespeichert: ${join(fx, 'gespeichert.pdf')}`],
        ['cancelled', [], (t) => t.length === 0],
        ['a folder that does not exist', [join(fx, 'fehlt', 'x.pdf')], (t) => t.length === 1 && t[0].kind === 'error'],
      ];
      for (const [name, answer, want] of table) {
        await page.$$eval('#toasts .toast', (ts) => ts.forEach((t) => t.remove()));
        const before = (await calls(h)).length;
        await h.control('dialog', answer);
        await page.click('#btn-pdf');
        await until(async () => (await calls(h)).slice(before).includes('ExportPDF') && !(await page.isDisabled('#btn-pdf')), `${name}: ExportPDF answered`);
        await callsSettled(page);
        assert.ok(want(await toasts(page)), `${name}: ${JSON.stringify(await toasts(page))}`);
      }
      await page.click('#toasts .toast.error .act:text-is("Stattdessen drucken")');
      await waitFor(page, () => window.__prints.length === 1);
      await closeAll(page);
    }, { rest: page });

    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  // ---- bank check, register card (clock under the test's control) ----
  {
    const h = await startHost([], settings(), hostEnv);
    const page = await openPage(browser, h, (p) => p.clock.install());
    await waitFor(page, () => document.body.dataset.platform === 'linux');

    await check('a new bank account: red IBAN, no GiroCode; two clicks within 5 s confirm it', async () => {
      const first = await open(page, h, [rich]);
      const second = await open(page, h, [otherIban]);
      assert.equal(await page.$eval('#sidebar .copyrow.suspect .value', (v) => getComputedStyle(v).fontWeight), '700');
      assert.equal(await page.getAttribute('#sidebar .copyrow.suspect', 'title'), 'Neue Bankverbindung – vor der Zahlung prüfen');
      assert.equal(await page.$$eval('img.giro', (x) => x.length), 0);
      assert.equal(await page.textContent('#sidebar .giro-note'), 'GiroCode erst nach Prüfung der Bankverbindung.');
      const confirm = '#sidebar .bankwarn .confirm';
      const before = (await calls(h)).length;
      await pauseClock(page);
      try {
        await page.click(confirm);
        assert.equal(await page.textContent(confirm), 'Wirklich beim Lieferanten bestätigt? Nochmals klicken');
        await page.clock.runFor(5100);
        assert.equal(await page.textContent(confirm), 'Bankverbindung ist geprüft');
        await page.click(confirm);
        await page.clock.runFor(1000);
        await page.click(confirm);
      } finally {
        await resumeClock(page);
      }
      await waitFor(page, () => document.querySelector('#sidebar img.giro') && !document.querySelector('#sidebar .bankwarn'));
      const made = (await calls(h)).slice(before);
      assert.ok(made.includes('RegisterConfirmBank') && made.includes('DocInfo'), made.join());
      assert.match(await page.textContent('#sidebar .payment'), /Neue Bankverbindung geprüft am /);
      assert.ok((await toasts(page)).some((t) => t.text === 'Bankverbindung als geprüft vermerkt.'));
      assert.equal(sql(h, "SELECT count(*) FROM bank_ok WHERE iban LIKE 'DE89%'"), '1');
      assert.equal(await app(page, (m, i) => m.state.docs.get(i).info.register.bank.status, second), 'geprueft');
      assert.ok(first);
      await closeAll(page);
    }, { rest: page });

    await check('register card: status, note by blur and by Ctrl+Tab, "bezahlt" without a date', async () => {
      const a = await open(page, h, [rich]);
      const id = await regId(page);
      await page.selectOption('#sidebar .regcard select[data-focus="reg-status"]', 'pruefung');
      await until(() => sql(h, `SELECT status FROM belege WHERE id=${id}`) === 'pruefung', 'status stored');
      await page.fill('#sidebar .regcard textarea', 'Rückfrage Berg');
      await page.click('#sidebar .glance');
      await until(() => sql(h, `SELECT note FROM belege WHERE id=${id}`) === 'Rückfrage Berg', 'note stored on blur');
      // A second document; the note typed into the first leaves with Ctrl+Tab.
      await open(page, h, [despatch]);
      await activate(page, a);
      await page.fill('#sidebar .regcard textarea', 'Buchung 4711');
      await page.keyboard.press('Control+Tab');
      await until(() => sql(h, `SELECT note FROM belege WHERE id=${id}`) === 'Buchung 4711', 'note stored on Ctrl+Tab');
      await activate(page, a);
      assert.equal(await page.$$eval('#sidebar .regcard input[type=date]', (x) => x.length), 0);
      await page.selectOption('#sidebar .regcard select[data-focus="reg-pay"]', 'bezahlt');
      const today = await page.evaluate(() => { const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; });
      await until(() => sql(h, `SELECT pay_status || ' ' || paid_date FROM belege WHERE id=${id}`) === `bezahlt ${today}`, 'paid today');
      await waitFor(page, () => document.querySelector('#sidebar .regcard input[type=date]'));
      assert.equal(await page.inputValue('#sidebar .regcard input[type=date]'), today);
      await page.click('#sidebar .regcard details summary');
      await waitFor(page, () => document.querySelectorAll('#sidebar ul.history li').length > 0);
      const history = await page.$$eval('#sidebar ul.history li', (ls) => ls.map((l) => l.textContent));
      assert.ok(history.some((x) => /Zahlung: /.test(x)), history.join('|'));
      await closeAll(page);
    }, { rest: page });

    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  // ---- receipt stamp ----
  {
    const h = await startHost([], settings({ showStamp: true, stamps: { invoice: STAMP } }), hostEnv);
    const page = await openPage(browser, h, (p) => {
      p.addInitScript(() => {
        if (window === window.top) return;
        window.print = () => {
          window.top.__prints = window.top.__prints || [];
          window.top.__prints.push([location.pathname, document.body.textContent.includes('KST-77')]);
        };
      });
      return p.clock.install();
    });
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    const stampOf = (id) => {
      const raw = sql(h, `SELECT stamp FROM belege WHERE id=${id}`);
      return raw ? JSON.parse(raw) : {};
    };
    const kst = '#sidebar .stampcard .srow[data-label="Kostenstelle"] input';

    await check('stamp card: fields by kind, default date, required marks; the check skips signature and fixed text', async () => {
      await open(page, h, [rich]);
      const rows = await page.$$eval('#sidebar .stampcard .srow', (rs) => rs.map((r) => [r.className, r.textContent]));
      assert.deepEqual(rows.map((r) => r[0]), ['srow missing', 'srow', 'srow', 'srow', 'srow sign', 'srow fixed']);
      const today = await page.evaluate(() => { const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; });
      assert.equal(await page.inputValue('#sidebar .stampcard .srow[data-label="Eingang"] input'), today);
      assert.equal(await page.textContent('#sidebar .stampcard h3'), 'Eingangsstempel');
      await page.keyboard.press('Control+p');
      await waitFor(page, () => [...document.querySelectorAll('#toasts .toast.warning .msg')].some((m) => m.textContent === 'Im Prüfstempel fehlen Pflichtangaben: Kostenstelle'));
      await page.click('#toasts .toast.warning .act:text-is("Ausfüllen")');
      await page.clock.runFor(50);
      await waitFor(page, (sel) => document.activeElement === document.querySelector(sel), kst);
      await page.keyboard.press('Control+p');
      await waitFor(page, () => document.querySelectorAll('#toasts .toast.warning').length === 1); // the first closed with its action
      await page.click('#toasts .toast.warning .act:text-is("Trotzdem fortfahren")');
      await waitFor(page, () => (window.__prints || []).length === 1);
      await closeAll(page);
      await page.evaluate(() => { window.__prints = []; });
    }, { rest: page });

    await check('stamp edits are never lost', async () => {
      const table = [
        ['edit A then B within 700 ms', async () => {
          const a = await open(page, h, [rich]);
          const ida = await regId(page);
          await page.fill(kst, 'KST-A');
          await page.clock.runFor(300);
          const b = await open(page, h, [otherIban]);
          const idb = await regId(page);
          await page.fill(kst, 'KST-B');
          await page.clock.runFor(800);
          await until(() => stampOf(ida).Kostenstelle === 'KST-A' && stampOf(idb).Kostenstelle === 'KST-B', 'both stamps stored');
          assert.ok(a && b);
          return [[rich, ida, 'KST-A'], [otherIban, idb, 'KST-B']];
        }],
        ['type then Ctrl+P within 700 ms', async () => {
          const a = await open(page, h, [rich]);
          const ida = await regId(page);
          await page.fill(kst, 'KST-77');
          await page.keyboard.press('Control+p');
          await waitFor(page, () => (window.__prints || []).length === 1);
          assert.deepEqual(await page.evaluate(() => window.__prints), [[`/doc/${a}`, true]]);
          assert.ok(!(await toasts(page)).some((t) => t.kind === 'warning'));
          return [[rich, ida, 'KST-77']];
        }],
        ['type then close the tab', async () => {
          await open(page, h, [rich]);
          const ida = await regId(page);
          await page.fill(kst, 'KST-ZU');
          await page.keyboard.press('Control+w');
          await until(() => stampOf(ida).Kostenstelle === 'KST-ZU', 'stored before closing');
          return [[rich, ida, 'KST-ZU']];
        }],
        ['type on across a save', async () => {
          await open(page, h, [rich]);
          const ida = await regId(page);
          await page.fill(kst, '');
          await page.keyboard.type('KST');
          await page.clock.runFor(800); // the save goes out
          await page.keyboard.type('-12');
          await page.clock.runFor(800);
          await page.keyboard.type('34');
          await page.clock.runFor(800);
          await until(() => stampOf(ida).Kostenstelle === 'KST-1234', async () =>
            `the last save: the field holds ${await page.inputValue(kst)}, the register ${JSON.stringify(stampOf(ida))}, ` +
            `messages ${JSON.stringify(await toasts(page))}`);
          assert.equal(await page.inputValue(kst), 'KST-1234');
          assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), kst), true);
          return [[rich, ida, 'KST-1234']];
        }],
      ];
      for (const [name, run] of table) {
        const docs = await run();
        await closeAll(page);
        for (const [path, id, value] of docs) {
          assert.equal(stampOf(id).Kostenstelle, value, name);
          // The reopened document shows the stored value in its page and in the panel.
          const doc = await open(page, h, [path]);
          assert.ok((await frameOf(page, doc).evaluate(() => document.body.textContent)).includes(value), `${name}: document page`);
          assert.equal(await page.inputValue(kst), value, `${name}: panel`);
          await closeAll(page);
        }
        await page.evaluate(() => { window.__prints = []; });
      }
    }, { rest: page });

    await check('a stored empty value stays empty', async () => {
      await open(page, h, [otherIban]);
      const id = await regId(page);
      await page.fill('#sidebar .stampcard .srow[data-label="Eingang"] input', '');
      await page.clock.runFor(800);
      await until(() => stampOf(id).Eingang === '', 'empty date stored');
      await closeAll(page);
      await open(page, h, [otherIban]);
      assert.equal(await page.inputValue('#sidebar .stampcard .srow[data-label="Eingang"] input'), '');
      await closeAll(page);
    }, { rest: page });

    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  // ---- showing, hiding and width ----
  await check('F9 stores "sidebar": false at once; a new page starts without panel', async () => {
    const h = await startHost([rich], settings(), hostEnv);
    let page = await openPage(browser, h);
    await waitFor(page, () => document.querySelector('#sidebar .sb-grid') && document.querySelector('#frames iframe').contentWindow.__ovnReady === true);
    await page.keyboard.press('F9');
    assert.equal(await page.evaluate(() => document.body.classList.contains('no-sidebar')), true);
    assert.equal(await page.getAttribute('#btn-sidebar', 'aria-pressed'), 'false');
    await until(() => settingsFile(h).sidebar === false, 'sidebar false stored');
    await page.close();
    page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    assert.equal(await page.evaluate(() => document.body.classList.contains('no-sidebar')), true);
    assert.equal(await page.isVisible('#sidebar'), false);
    await h.quit();
    await page.close();
  });

  await check('the grip stops at 300 px; a double click gives 360 px and stores 0', async () => {
    const h = await startHost([rich], settings({ sidebarWidth: 420 }), hostEnv);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.querySelector('#sidebar .sb-grid'));
    const width = () => page.$eval('#sidebar', (s) => Math.round(s.getBoundingClientRect().width));
    assert.equal(await width(), 420);
    const box = await page.locator('#sb-resize').boundingBox();
    await page.mouse.move(box.x + 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x - 60, box.y + 100);
    assert.equal(await width(), 482);
    await page.mouse.move(box.x + 400, box.y + 100);
    await page.mouse.up();
    assert.equal(await width(), 300);
    await until(() => settingsFile(h).sidebarWidth === 300, 'width 300 stored');
    await page.dblclick('#sb-resize');
    assert.equal(await width(), 360);
    await until(() => settingsFile(h).sidebarWidth === 0, 'width 0 stored');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });


  await check('PDF button without a Chromium for the "edge" engine leads to the print dialog', async () => {
    const h = await startHost([rich], settings({ pdfEngine: 'edge' }), { ...hostEnv, PATH: bin });
    const page = await openPage(browser, h, (p) => p.addInitScript(() => {
      if (window === window.top) return;
      window.print = () => { window.top.__prints = [...(window.top.__prints || []), location.pathname]; };
    }));
    await waitFor(page, () => document.querySelector('#frames iframe') && document.querySelector('#frames iframe').contentWindow.__ovnReady === true);
    await page.click('#btn-pdf');
    await waitFor(page, () => (window.__prints || []).length === 1);
    assert.match((await toasts(page))[0].text, /^Für den direkten PDF-Export wurde kein Chromium-Browser gefunden/);
    await h.quit();
    await page.close();
  });

  // ---- real documents ----
  await check('real documents: every panel renders and shows the summary\'s findings and attachments', async () => {
    const folders = ['zugferd-corpus/XML-Rechnung/FX', 'visualization-instances', 'en16931-examples'].map((f) => join(corpus, f));
    if (!folders.every((f) => existsSync(f))) {
      console.log(`SKIP real documents: ${corpus} is absent`);
      return;
    }
    const files = folders.flatMap((f) => readdirSync(f).filter((n) => /\.(xml|pdf)$/i.test(n)).map((n) => join(f, n))).filter((p) => statSync(p).isFile());
    const h = await startHost([], settings(), hostEnv);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    const problems = [];
    for (let i = 0; i < files.length; i += 10) {
      const batch = files.slice(i, i + 10);
      await h.control('drop', batch);
      await until(async () => (await app(page, (m) => m.state.order.length)) + (await page.$$eval('#toasts .toast.error', (x) => x.length)) >= batch.length, 'batch opened');
      const seen = await app(page, (m) => m.state.order.map((id) => {
        m.activate(id);
        const s = m.state.docs.get(id).info.summary || {};
        const sb = document.getElementById('sidebar');
        const more = sb.querySelector('.findings .more');
        if (more) more.click();
        return {
          file: m.state.docs.get(id).info.fileName,
          findings: [(s.findings || []).length, sb.querySelectorAll('.findings .finding').length],
          attachments: [(s.attachments || []).map((a) => a.key), [...sb.querySelectorAll('.att')].map((a) => a.dataset.key)],
        };
      }));
      for (const s of seen) {
        if (s.findings[0] !== s.findings[1] || JSON.stringify(s.attachments[0]) !== JSON.stringify(s.attachments[1])) problems.push(JSON.stringify(s));
      }
      await closeAll(page);
    }
    assert.deepEqual(problems, []);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });
} finally {
  await done();
}
