// The register view in headless Chromium on the test host with the real service and the real
// register file: the query its filters send, sums per currency, inline and bulk payment, removing
// rows, the second-click confirmations, stale search answers, export of a selection, the recent
// list of the start view and texts from documents shown as text. Results are read back from the
// register file with sqlite3.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { app, calls, callsSettled, ceiling, docsReady, pauseClock, settings as settingsWith, startChecks, toasts, until, waitFor } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

process.env.TZ = 'Europe/Berlin';
const testdata = process.env.BLV_TESTDATA;
if (!testdata) throw new Error('BLV_TESTDATA must be set');
const fx = tempDir('blv-reg-fx-');

// A copy of a test document with every occurrence of each pair's first text replaced.
function variant(src, file, pairs) {
  let xml = readFileSync(join(testdata, src), 'utf8');
  for (const [from, to] of pairs) xml = xml.split(from).join(to);
  const path = join(fx, file);
  writeFileSync(path, xml);
  return path;
}
const rich = (file, number, more = []) => variant('cii/rich_invoice.xml', file, [['<ram:ID>RE-2024-0815</ram:ID>', `<ram:ID>${number}</ram:ID>`], ...more]);

const eurOpen = rich('offen.xml', 'RE-EUR-1');
const eurRejected = rich('abgelehnt.xml', 'RE-EUR-2');
const eurPaid = rich('bezahlt.xml', 'RE-EUR-3');
const usd = rich('dollar.xml', 'RE-USD-1', [['EUR', 'USD']]);
const credit = variant('cii/credit_note_direct_debit.xml', 'gutschrift.xml', []);
const quotation = variant('ubl/quotation.xml', 'angebot.xml', []);
const marked = rich('<img src=x onerror=alert(1)>.xml', 'RE-MARK', [['Müller &amp; Söhne Haustechnik GmbH', '&lt;b&gt;Böse&lt;/b&gt; GmbH']]);
const all = [eurOpen, eurRejected, eurPaid, usd, credit, quotation];

const sql = (h, query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(h.data, 'rechnungsbuch.db'), query]).toString().trim();
const rowsOf = (h, query) => sql(h, query).split('\n').filter(Boolean).map((l) => l.split('|'));
const idOf = (h, number) => Number(sql(h, `SELECT id FROM belege WHERE number = '${number}'`));
// No sidebar entry: the side panel as the program sets it by default.
const settings = (values) => settingsWith({ sidebar: undefined, ...values });
const listed = (page) => page.$$eval('#reg-rows tr', (rs) => rs.map((r) => r.children[3].textContent));

// The host with the documents opened (so the register holds them) and the page ready.
async function hostWith(files, values = {}, before) {
  const h = await startHost(files, settings(values));
  const page = await openPage(browser, h, before);
  await waitFor(page, (n) => document.querySelectorAll('#tabs .tab').length === n, files.length);
  return { h, page };
}
// A host without documents whose register holds n rows i = 1 … n, written straight into the file:
// kindAndNumber and lastOpened are SQL over i; no file exists.
async function hostWithRows(n, kindAndNumber, lastOpened) {
  const h = await startHost([], settings({}));
  const page = await openPage(browser, h);
  await waitFor(page, () => document.body.dataset.platform === 'linux');
  sql(h, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${n})
    INSERT INTO belege (fingerprint, kind, number, path, file_name, first_seen, last_opened)
    SELECT 'fp' || i, ${kindAndNumber}, '/nirgends/' || i, 'b.xml', '2026-01-01T00:00:00Z', ${lastOpened} FROM n`);
  return { h, page };
}
// Shows the incoming list and waits until it lists n rows.
async function showIn(page, n) {
  await app(page, (m) => m.showRegister('in'));
  await waitFor(page, (k) => document.querySelectorAll('#reg-rows tr').length === k, n);
}
// Waits until the list's rows stay as they are for two frames in a row: after an answer the rows
// beyond the first screen come a batch per frame.
const rowsSettled = (page) => page.evaluate(() => new Promise((resolve) => {
  let changed = true;
  let quiet = 0;
  const seen = new MutationObserver(() => { changed = true; });
  seen.observe(document.getElementById('reg-rows'), { subtree: true, childList: true, characterData: true, attributes: true });
  const frame = () => {
    quiet = changed ? 0 : quiet + 1;
    changed = false;
    if (quiet < 2) return requestAnimationFrame(frame);
    seen.disconnect();
    resolve();
  };
  requestAnimationFrame(frame);
}));
// Changes a filter and waits for the list to follow.
async function filter(page, id, value, n) {
  await page.selectOption(`#${id}`, value);
  await waitFor(page, (k) => document.querySelectorAll('#reg-rows tr').length === k, n);
}

// The page tests' own cupsd (BLV_PAGE_CUPSD): env for the host, and the titles of the jobs that
// its default queue printed; null with the reason when it cannot start here.
async function printServer() {
  const proc = spawn(process.env.BLV_PAGE_CUPSD, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  process.on('exit', () => proc.kill('SIGKILL'));
  const lines = [];
  let buf = '';
  let waiter = null;
  proc.stdout.on('data', (d) => {
    buf += d;
    for (let i = buf.indexOf('\n'); i >= 0; i = buf.indexOf('\n')) {
      lines.push(buf.slice(0, i));
      buf = buf.slice(i + 1);
    }
    if (waiter) {
      const w = waiter;
      waiter = null;
      w();
    }
  });
  const next = () => new Promise((resolve) => {
    const take = () => (lines.length ? resolve(lines.shift()) : (waiter = take));
    take();
  });
  const first = await next();
  if (!first.startsWith('cupsd ')) return { skip: first };
  const [, server, root] = first.split(' ');
  return {
    env: { CUPS_SERVER: server, CUPS_SERVERROOT: root },
    jobs: async () => {
      proc.stdin.write('jobs\n');
      return JSON.parse(await next());
    },
    stop: () => proc.stdin.end(),
  };
}

const { browser, check, note, done } = await startChecks();

try {
  // ---- sums, selection, export, payment, removing, on one register ----
  {
    const { h, page } = await hostWith(all);
    sql(h, `UPDATE belege SET status = 'abgelehnt' WHERE number = 'RE-EUR-2';
            UPDATE belege SET pay_status = 'bezahlt', paid_date = '2024-06-01' WHERE number = 'RE-EUR-3'`);
    await check('sums per currency: invoices less credit notes, open amounts without rejected, paid and quotations', async () => {
      await showIn(page, 6);
      assert.equal(await page.textContent('#reg-count'), '6 Einträge');
      const sums = await page.$$eval('#reg-foot .reg-sum', (ds) => ds.map((d) => [d.textContent, [...d.querySelectorAll('b')].map((b) => b.textContent)]));
      assert.deepEqual(sums, [
        ['Summe (Rechnungen − Gutschriften): 30.282,60 EUR · davon noch zu zahlen: 10.142,00 EUR', ['30.282,60 EUR', '10.142,00 EUR']],
        ['Summe (Rechnungen − Gutschriften): 10.142,00 USD · davon noch zu zahlen: 10.142,00 USD', ['10.142,00 USD', '10.142,00 USD']],
      ]);
      // The quotation has no payment list; the paid one shows its date.
      const pay = await page.$$eval('#reg-rows tr', (rs) => Object.fromEntries(rs.map((r) => [r.children[3].textContent, r.children[8].textContent])));
      assert.equal(pay['ANG-2024-31'], '');
      assert.match(pay['RE-EUR-3'], /am 01\.06\.2024$/);
    }, { rest: page });

    await check('a filter change drops selected ids no longer listed; the bar follows', async () => {
      for (const n of ['RE-EUR-1', 'GS-17', 'ANG-2024-31']) await page.check(`#reg-rows tr[data-id="${idOf(h, n)}"] input[type=checkbox]`);
      assert.equal(await page.textContent('#reg-selcount'), '3 ausgewählt');
      assert.deepEqual(await page.$eval('#reg-all', (b) => [b.checked, b.indeterminate]), [false, true]);
      await filter(page, 'reg-kind', 'invoice', 4);
      assert.equal(await page.textContent('#reg-selcount'), '1 ausgewählt');
      assert.deepEqual(await app(page, (m) => [...m.reg.sel]), [idOf(h, 'RE-EUR-1')]);
      await page.check('#reg-all');
      assert.equal(await page.textContent('#reg-selcount'), '4 ausgewählt');
      assert.deepEqual(await page.$eval('#reg-all', (b) => [b.checked, b.indeterminate]), [true, false]);
      await page.click('#sel-none');
      await waitFor(page, () => document.getElementById('reg-selbar').hidden);
      await filter(page, 'reg-kind', '', 6);
    }, { rest: page });

    await check('export with a selection holds only the selected rows', async () => {
      for (const n of ['RE-USD-1', 'GS-17']) await page.check(`#reg-rows tr[data-id="${idOf(h, n)}"] input[type=checkbox]`);
      const target = join(fx, 'auswahl.csv');
      await h.control('dialog', [target]);
      await page.click('#reg-csv');
      await waitFor(page, () => [...document.querySelectorAll('#toasts .toast.ok .msg')].some((m) => m.textContent.startsWith('Gespeichert: ')));
      assert.ok((await toasts(page)).some((t) => t.text === `Gespeichert: ${target}`));
      const csv = readFileSync(target, 'utf8');
      const numbers = ['RE-EUR-1', 'RE-EUR-2', 'RE-EUR-3', 'RE-USD-1', 'GS-17', 'ANG-2024-31'].filter((n) => csv.includes(n));
      assert.deepEqual(numbers.sort(), ['GS-17', 'RE-USD-1']);
      // The selection's data export writes one record per selected document.
      const data = join(fx, 'auswahl.json');
      await h.control('dialog', [data]);
      await page.selectOption('#sel-data select', 'json');
      await waitFor(page, () => [...document.querySelectorAll('#toasts .toast.ok .msg')].some((m) => m.textContent.startsWith('Belegdaten gespeichert: ')));
      const records = JSON.parse(readFileSync(data, 'utf8'));
      assert.deepEqual(records.map((r) => JSON.stringify(r).match(/RE-USD-1|GS-17/)[0]).sort(), ['GS-17', 'RE-USD-1']);
      await page.click('#sel-none');
      await waitFor(page, () => document.getElementById('reg-selbar').hidden);
    }, { rest: page });

    await check('inline payment and bulk payment (the quotation skipped) reach the register file', async () => {
      const today = await page.evaluate(() => new Date().toLocaleDateString('sv'));
      await page.selectOption(`#reg-rows tr[data-id="${idOf(h, 'RE-EUR-1')}"] select[aria-label="Zahlung"]`, 'bezahlt');
      await waitFor(page, (d) => [...document.querySelectorAll('#reg-rows tr')].some((r) => r.children[3].textContent === 'RE-EUR-1' && r.children[8].textContent.includes('am ')), today);
      assert.deepEqual(rowsOf(h, "SELECT pay_status, paid_date FROM belege WHERE number = 'RE-EUR-1'"), [['bezahlt', today]]);
      for (const n of ['RE-USD-1', 'GS-17', 'ANG-2024-31']) await page.check(`#reg-rows tr[data-id="${idOf(h, n)}"] input[type=checkbox]`);
      await page.selectOption('#sel-pay', 'verrechnet');
      await page.fill('#sel-paydate', '2024-07-15');
      await page.click('#sel-payset');
      await waitFor(page, () => [...document.querySelectorAll('#toasts .toast.ok .msg')].some((m) => m.textContent === 'Zahlung bei 2 Belegen gesetzt.'));
      assert.deepEqual(rowsOf(h, "SELECT number, pay_status, paid_date FROM belege WHERE number IN ('RE-USD-1', 'GS-17', 'ANG-2024-31') ORDER BY number"),
        [['ANG-2024-31', '', ''], ['GS-17', 'verrechnet', '2024-07-15'], ['RE-USD-1', 'verrechnet', '2024-07-15']]);
      await page.click('#sel-none');
    }, { rest: page });

    await check('a row whose file is gone cannot be opened but can be removed after a second click', async () => {
      rmSync(eurRejected);
      await app(page, (m) => m.renderRegister());
      const id = idOf(h, 'RE-EUR-2');
      const row = `#reg-rows tr[data-id="${id}"]`;
      await waitFor(page, (r) => document.querySelector(r)?.classList.contains('missing'), row);
      const open = await page.$eval(`${row} .acts button`, (b) => [b.disabled, b.title]);
      assert.deepEqual(open, [true, `Datei nicht mehr vorhanden: ${eurRejected}`]);
      const before = (await calls(h)).filter((c) => c === 'OpenPaths').length;
      await page.dblclick(`${row} td:nth-child(4)`);
      await callsSettled(page);
      assert.equal((await calls(h)).filter((c) => c === 'OpenPaths').length, before);
      await page.click(`${row} button.del`);
      assert.equal(await page.getAttribute(`${row} button.del`, 'title'), 'Nochmals klicken zum Entfernen');
      await page.click(`${row} button.del`);
      await waitFor(page, (r) => !document.querySelector(r), row);
      assert.equal(sql(h, `SELECT count(*) FROM belege WHERE id = ${id}`), '0');
      assert.equal(await page.textContent('#reg-count'), '5 Einträge');
    }, { rest: page });

    await check('a double click on a row opens its file and closes the view', async () => {
      const n = (await calls(h)).filter((c) => c === 'OpenPaths').length;
      await page.dblclick(`#reg-rows tr[data-id="${idOf(h, 'RE-USD-1')}"] td:nth-child(4)`);
      await waitFor(page, () => document.getElementById('regview').hidden);
      assert.equal((await calls(h)).filter((c) => c === 'OpenPaths').length, n + 1);
    }, { rest: page });
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  // ---- a late search answer ----
  await check('a search answer held back until a newer one arrived leaves the newer list', async () => {
    let release;
    let arrived;
    const held = new Promise((r) => { release = r; });
    const asked = new Promise((r) => { arrived = r; });
    const { h, page } = await hostWith([eurOpen, usd], {}, (p) => p.route('**/_shell/call', async (route) => {
      const body = JSON.parse(route.request().postData());
      if (body.name === 'main.Service.RegisterSearch' && body.args[0].text === 'RE-EUR') {
        arrived();
        const answer = await route.fetch();
        await held;
        return route.fulfill({ response: answer });
      }
      return route.continue();
    }));
    await showIn(page, 2);
    await page.fill('#reg-q', 'RE-EUR');
    await asked;
    await page.fill('#reg-q', 'RE-USD');
    await waitFor(page, () => document.querySelectorAll('#reg-rows tr').length === 1);
    assert.deepEqual(await listed(page), ['RE-USD-1']);
    release();
    await callsSettled(page);
    assert.deepEqual(await listed(page), ['RE-USD-1']);
    assert.equal(await page.textContent('#reg-count'), '1 Eintrag');
    await h.quit();
    await page.close();
  });

  await check('a long list shows every row, and a newer list replaces it without rows of the old one', async () => {
    const { h, page } = await hostWithRows(700, "CASE WHEN i % 7 = 0 THEN 'creditnote' ELSE 'invoice' END, 'N-' || i",
      "'2026-01-01T00:00:00Z'");
    await showIn(page, 700);
    assert.equal(await page.textContent('#reg-count'), '700 Einträge');
    assert.equal(new Set(await listed(page)).size, 700);
    await app(page, (m) => m.loadRegister());
    await page.selectOption('#reg-kind', 'creditnote');
    await waitFor(page, () => document.getElementById('reg-count').textContent === '100 Einträge' &&
      document.querySelectorAll('#reg-rows tr').length === 100);
    // Rows come a frame's worth at a time: an old list still going would add some in the next frames.
    await rowsSettled(page);
    const rows = await listed(page);
    assert.equal(rows.length, 100);
    assert.ok(rows.every((n) => Number(n.slice(2)) % 7 === 0), rows.join(' '));
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('a list loaded again leaves unchanged rows untouched and fills a changed one in place', async () => {
    const { h, page } = await hostWithRows(300, "'invoice', 'K-' || i", "printf('2026-01-01T00:%02d:%02dZ', i / 60, i % 60)");
    await showIn(page, 300);
    // Every row element carries a mark the page itself never sets; every change inside a row is
    // noted with the number the row showed before.
    await page.$$eval('#reg-rows tr', (rs) => rs.forEach((r) => { r.__mark = r.children[3].textContent; }));
    await page.evaluate(() => {
      window.__changed = new Set();
      new MutationObserver((ms) => ms.forEach((m) => {
        const row = (m.target.nodeType === 1 ? m.target : m.target.parentElement).closest('tr');
        window.__changed.add(row ? row.__mark ?? 'new' : 'body');
      })).observe(document.getElementById('reg-rows'), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    sql(h, "UPDATE belege SET note = 'geändert' WHERE number = 'K-7'");
    await app(page, (m) => m.loadRegister());
    await waitFor(page, () => [...document.querySelectorAll('#reg-rows tr')].some((r) => r.children[3].textContent === 'K-7' && r.children[9].textContent === 'geändert'));
    await callsSettled(page);
    await rowsSettled(page);
    const marks = await page.$$eval('#reg-rows tr', (rs) => rs.map((r) => [r.children[3].textContent, r.__mark ?? null]));
    assert.equal(marks.length, 300);
    assert.ok(marks.every(([n, m]) => m === n), JSON.stringify(marks.filter(([n, m]) => m !== n)));
    assert.deepEqual(await page.evaluate(() => [...window.__changed]), ['K-7']);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('the list is one table for assistive technology: the column headers and a row of cells per entry', async () => {
    const { h, page } = await hostWithRows(120, "'invoice', 'T-' || i", "printf('2026-01-01T00:00:%02dZ', i % 60)");
    await showIn(page, 120);
    const grid = page.getByRole('table', { name: 'Rechnungsbuch' });
    assert.equal(await grid.count(), 1);
    assert.equal(await grid.getByRole('columnheader').count(), 13);
    assert.equal(await grid.getByRole('columnheader').nth(3).textContent(), 'Nummer');
    const rows = grid.getByRole('row');
    assert.equal(await rows.count(), 121);
    for (const i of [1, 60, 120]) assert.equal(await rows.nth(i).getByRole('cell').count(), 13);
    assert.equal(await page.getByRole('table').count(), 1);
    await h.quit();
    await page.close();
  });

  await check('a list loaded again keeps its scroll position and shows the rows in view with its first frame', async () => {
    const { h, page } = await hostWithRows(300, "'invoice', 'K-' || i", "printf('2026-01-01T00:%02d:%02dZ', i / 60, i % 60)");
    await showIn(page, 300);
    const number = await page.evaluate(() => {
      const row = document.querySelectorAll('#reg-rows tr')[200];
      const list = row.closest('.reg-list');
      list.scrollTop += row.getBoundingClientRect().top - list.getBoundingClientRect().top;
      return row.children[3].textContent;
    });
    // Rows that came into view are laid out in the next frames; the list keeps its place meanwhile.
    await rowsSettled(page);
    const top = await page.$eval('#regview .reg-list.in-only', (l) => l.scrollTop);
    assert.ok(top > 0);
    await page.evaluate((n) => {
      const body = document.getElementById('reg-rows');
      const seen = new MutationObserver(() => {
        seen.disconnect();
        const row = [...body.querySelectorAll('tr')].find((r) => r.children[3].textContent === n);
        window.__first = { note: row.children[9].textContent, top: body.closest('.reg-list').scrollTop };
      });
      seen.observe(body, { subtree: true, childList: true, characterData: true, attributes: true });
    }, number);
    sql(h, `UPDATE belege SET note = 'geändert' WHERE number = '${number}'`);
    await app(page, (m) => m.loadRegister());
    await waitFor(page, () => window.__first !== undefined);
    await callsSettled(page);
    await rowsSettled(page);
    assert.deepEqual(await page.evaluate(() => window.__first), { note: 'geändert', top });
    assert.equal(await page.$eval('#regview .reg-list.in-only', (l) => l.scrollTop), top);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('a row whose list has the focus is built anew when the rows change; a choice made in it acts on the entry it showed', async () => {
    const { h, page } = await hostWithRows(30, "'invoice', 'F-' || i", "printf('2026-01-01T00:00:%02dZ', i)");
    await showIn(page, 30);
    assert.equal(await page.$eval('#reg-rows tr', (r) => r.children[3].textContent), 'F-30');
    await page.focus(`#reg-rows tr[data-id="${idOf(h, 'F-30')}"] select[aria-label="Bearbeitung"]`);
    await page.evaluate(() => { window.__held = document.activeElement; });
    sql(h, "UPDATE belege SET last_opened = '2026-02-01T00:00:00Z' WHERE number = 'F-1'");
    await app(page, (m) => m.loadRegister());
    await waitFor(page, () => document.querySelector('#reg-rows tr').children[3].textContent === 'F-1');
    await callsSettled(page);
    assert.deepEqual(await listed(page), ['F-1', ...Array.from({ length: 29 }, (_, i) => `F-${30 - i}`)]);
    assert.equal(await page.evaluate(() => window.__held.isConnected), false);
    await page.evaluate(() => {
      window.__held.value = 'abgelehnt';
      window.__held.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await until(() => sql(h, "SELECT status FROM belege WHERE number = 'F-30'") === 'abgelehnt');
    assert.notEqual(sql(h, "SELECT status FROM belege WHERE number = 'F-1'"), 'abgelehnt');
    await callsSettled(page);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  // ---- recent list, markup as text ----
  await check('the recent list: entries, a gone file disabled, opening, and the whole register', async () => {
    const gone = rich('weg.xml', 'RE-WEG');
    const { h, page } = await hostWith([marked, gone, credit]);
    rmSync(gone);
    await app(page, (m) => [...m.state.order].forEach((id) => m.closeDoc(id)));
    await waitFor(page, () => !document.getElementById('recent').hidden && document.querySelectorAll('#recent .recent-item').length === 3);
    const items = await page.$$eval('#recent .recent-item', (bs) => bs.map((b) => [b.querySelector('.r-title').textContent, b.querySelector('.r-sub').textContent, b.disabled, b.querySelectorAll('b, i, img').length]));
    const byTitle = Object.fromEntries(items.map((i) => [i[0], i]));
    assert.deepEqual(byTitle['Rechnung RE-MARK'], ['Rechnung RE-MARK', '<b>Böse</b> GmbH · <img src=x onerror=alert(1)>.xml', false, 0]);
    assert.equal(byTitle['Rechnung RE-WEG'][2], true);
    assert.equal(await page.textContent('#recent h2'), 'Zuletzt geöffnet');
    await page.click('#recent-all');
    await waitFor(page, () => !document.getElementById('regview').hidden && document.querySelectorAll('#reg-rows tr').length === 3);
    const cells = await page.$$eval('#reg-rows tr', (rs) => rs.map((r) => [r.children[4].textContent, r.children[4].title, r.querySelectorAll('b, i').length]));
    assert.ok(cells.some(([text, title, tags]) => text === '<b>Böse</b> GmbH' && title.startsWith('<b>Böse</b> GmbH') && tags === 0), JSON.stringify(cells));
    await page.keyboard.press('Escape');
    await page.click('#recent .recent-item:not(:disabled)');
    await waitFor(page, () => document.querySelectorAll('#tabs .tab').length === 1);
    assert.equal(await page.isVisible('#recent'), false);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('without register kept the recent list stays hidden; without register the view warns', async () => {
    const off = await hostWith([eurOpen], { register: false });
    await docsReady(off.page, 1); // keys reach the page through a ready document
    await off.page.keyboard.press('Control+w');
    await waitFor(off.page, () => document.querySelectorAll('#tabs .tab').length === 0);
    await callsSettled(off.page);
    assert.equal(await off.page.isVisible('#recent'), false);
    assert.equal((await calls(off.h)).includes('RegisterRecent'), false);
    await off.h.quit();
    await off.page.close();
    // A folder where the register file belongs: no register at all.
    const h = await startHost([], (d) => execFileSync('mkdir', ['-p', join(d, 'rechnungsbuch.db')]));
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    assert.equal(await page.isDisabled('#btn-register'), true);
    await page.keyboard.press('Control+e');
    await waitFor(page, () => document.querySelectorAll('#toasts .toast.warning').length > 0);
    assert.ok((await toasts(page)).some((t) => t.text === 'Das Rechnungsbuch ist nicht verfügbar oder in den Einstellungen abgeschaltet.'));
    assert.equal(await page.isVisible('#regview'), false);
    await h.quit();
    await page.close();
  });

  await check('mode switch, counts and English texts', async () => {
    const { h, page } = await hostWith([eurOpen, credit]);
    await showIn(page, 2);
    await app(page, (m) => m.switchLanguage('en'));
    await waitFor(page, () => document.getElementById('reg-count').textContent === '2 entries');
    assert.equal(await page.getAttribute('#reg-q', 'placeholder'), 'Search: number, company, VAT ID, note, file …');
    assert.match(await page.textContent('#reg-foot'), /Total \(invoices − credit notes\): /);
    await app(page, (m) => m.switchLanguage('de'));
    await page.click('#reg-mode button[data-mode="out"]');
    assert.equal(await page.getAttribute('#regview', 'data-mode'), 'out');
    assert.equal(await page.isVisible('#reg-csv'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'out-q');
    await page.keyboard.press('Control+e');
    assert.equal(await page.isVisible('#regview'), false);
    await page.keyboard.press('Control+e');
    assert.equal(await page.getAttribute('#regview', 'data-mode'), 'out');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });
  // ---- outgoing invoices, seeded into the book ----
  await check('outgoing list: rows by state, filters, opening, finalising and deleting with a second click', async () => {
    const h = await startHost([], settings({}));
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    const form = join(testdata, 'app', 'create-cii.json');
    const xml = join(testdata, 'cii', 'rich_invoice.xml');
    const seed = (number, type, syntax, due, payable, status, finalized, xmlPath) => `INSERT INTO ausgang
      (number, type_code, syntax, issue_date, due_date, buyer, currency, payable, status, created, updated, finalized, form, xml, xml_path)
      VALUES ('${number}', '${type}', '${syntax}', '2026-03-02', '${due}', 'Kunde <b>AG</b>', 'EUR', '${payable}', '${status}',
      '2026-03-02 09:00:00', '2026-03-02 10:15:00', '${finalized}', CAST(readfile('${form}') AS TEXT), readfile('${xml}'), '${xmlPath}');`;
    sql(h, seed('AR-1', '380', 'cii', '2020-01-01', '1190.00', 'entwurf', '', '/tmp/AR-1.xml')
      + seed('AR-2', '384', 'ubl', '2020-01-01', '', 'final', '2026-03-03 11:00:00', '')
      + seed('AR-3', '999', 'cii', '', '5.5', 'entwurf', '', ''));
    const id = (n) => Number(sql(h, `SELECT id FROM ausgang WHERE number = '${n}'`));
    const outRows = () => page.$$eval('#out-rows tr', (rs) => rs.map((r) => ({
      cls: r.className,
      cells: [...r.children].slice(0, 8).map((c) => c.textContent),
      overdue: r.children[5].classList.contains('overdue'),
      acts: [...r.children[8].querySelectorAll('button')].map((b) => b.textContent || b.title),
    })));
    await app(page, (m) => m.showRegister('out'));
    await waitFor(page, () => document.querySelectorAll('#out-rows tr').length === 3);
    assert.equal(await page.textContent('#reg-count'), '3 Einträge');
    const byNumber = Object.fromEntries((await outRows()).map((r) => [r.cells[2], r]));
    assert.deepEqual(byNumber['AR-1'], {
      cls: 'draft', cells: ['02.03.2026', 'Rechnung CII', 'AR-1', 'Kunde <b>AG</b>', '1.190,00 EUR', '01.01.2020', 'Entwurf', '02.03.2026 10:15 '],
      overdue: true, acts: ['Öffnen', 'Bearbeiten', 'Finalisieren', 'Als neue Rechnung kopieren', 'Entwurf löschen'],
    });
    assert.deepEqual(byNumber['AR-2'], {
      cls: 'final', cells: ['02.03.2026', 'Korrigierte Rechnung UBL', 'AR-2', 'Kunde <b>AG</b>', '', '01.01.2020', 'Finalisiert', '02.03.2026 10:15'],
      overdue: false, acts: ['Öffnen', 'Als neue Rechnung kopieren'],
    });
    assert.deepEqual(byNumber['AR-3'].cells.slice(1, 5), ['999 CII', 'AR-3', 'Kunde <b>AG</b>', '5,50 EUR']);
    assert.equal(await page.getAttribute(`#out-rows tr[data-id="${id('AR-1')}"] .files`, 'title'), '/tmp/AR-1.xml');
    assert.equal(await page.getAttribute(`#out-rows tr[data-id="${id('AR-2')}"] .badge`, 'title'), 'Finalisiert am 03.03.2026 11:00');
    assert.equal(await page.$$eval('#out-rows b', (bs) => bs.length), 0);

    await page.selectOption('#out-status', 'final');
    await waitFor(page, () => document.querySelectorAll('#out-rows tr').length === 1);
    await page.selectOption('#out-status', '');
    await page.fill('#out-q', 'AR-3');
    await waitFor(page, () => document.querySelectorAll('#out-rows tr').length === 1);
    await page.fill('#out-q', 'nichts');
    await waitFor(page, () => !document.getElementById('out-empty').hidden);
    assert.equal(await page.textContent('#reg-count'), '0 Einträge');
    await page.fill('#out-q', '');
    await waitFor(page, () => document.querySelectorAll('#out-rows tr').length === 3);

    // Opened as a tab, the draft is refreshed when the list finalises it.
    await page.click(`#out-rows tr[data-id="${id('AR-1')}"] .acts button:first-child`);
    await waitFor(page, () => document.getElementById('regview').hidden && document.querySelectorAll('#tabs .tab').length === 1);
    assert.equal(await page.textContent('#tabs .tab .badge'), 'Entwurf');
    await page.click('#btn-register');
    await waitFor(page, () => !document.getElementById('regview').hidden && document.querySelectorAll('#out-rows tr').length === 3);
    // The form, attached to that tab, lets go of it when the list finalises the invoice.
    await app(page, (m) => { m.cr.docId = m.state.active; });
    const fin = `#out-rows tr[data-id="${id('AR-1')}"] .acts button:nth-child(3)`;
    await page.click(fin);
    assert.equal(await page.getAttribute(fin, 'title'), 'Nochmals klicken: Rechnung finalisieren (danach nicht mehr änderbar)');
    assert.equal(sql(h, "SELECT status FROM ausgang WHERE number = 'AR-1'"), 'entwurf');
    await page.click(fin);
    await waitFor(page, (sel) => document.querySelector(sel)?.className === 'final', `#out-rows tr[data-id="${id('AR-1')}"]`);
    assert.equal(sql(h, "SELECT status FROM ausgang WHERE number = 'AR-1'"), 'final');
    await waitFor(page, () => document.querySelectorAll('#tabs .tab .badge').length === 0);
    assert.equal(await app(page, (m) => m.cr.docId), '');

    const del = `#out-rows tr[data-id="${id('AR-3')}"] button.del`;
    await page.click(del);
    await page.click(del);
    await waitFor(page, () => document.querySelectorAll('#out-rows tr').length === 2);
    assert.equal(sql(h, "SELECT count(*) FROM ausgang WHERE number = 'AR-3'"), '0');

    // Copying and "Neue Rechnung" close the view and show the form.
    await page.click(`#out-rows tr[data-id="${id('AR-2')}"] .acts button[title="Als neue Rechnung kopieren"]`);
    await waitFor(page, () => document.getElementById('regview').hidden && !document.getElementById('createview').hidden);
    assert.equal(await page.inputValue('#createview [data-f="buyer.name"]'), 'Kunde AG');
    await page.click('#btn-register');
    await waitFor(page, () => !document.getElementById('regview').hidden && document.getElementById('createview').hidden);
    await page.click('#out-new');
    await waitFor(page, () => document.getElementById('regview').hidden && !document.getElementById('createview').hidden);
    assert.equal(await page.inputValue('#createview [data-f="buyer.name"]'), '');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  // ---- direct printing on the test's own cupsd ----
  {
    const cups = await printServer();
    if (cups.skip) {
      note(`skip direct printing: ${cups.skip}`);
    } else {
      await check('direct printing: Ctrl+Shift+P on the active document and the selection\'s print reach the printer', async () => {
        const printed = rich('druck.xml', 'RE-DRUCK-1');
        const h = await startHost([printed, credit], settings({ showStamp: false }), cups.env);
        const page = await openPage(browser, h);
        await waitFor(page, () => {
          const fs = [...document.querySelectorAll('#frames iframe')];
          return fs.length === 2 && fs.every((f) => f.contentWindow.__ovnReady === true);
        });
        await page.keyboard.press('Control+Shift+p');
        await waitFor(page, () => [...document.querySelectorAll('#toasts .toast.ok .msg')].some((m) => m.textContent === '1 Beleg an Standarddrucker gesendet.'));
        const one = await cups.jobs();
        assert.equal(one.length, 1, JSON.stringify(one));
        assert.match(one[0], /GS-17/);
        await showIn(page, 2);
        for (const n of ['RE-DRUCK-1', 'GS-17']) await page.check(`#reg-rows tr[data-id="${idOf(h, n)}"] input[type=checkbox]`);
        await page.click('#sel-print');
        await waitFor(page, () => [...document.querySelectorAll('#toasts .toast.ok .msg')].some((m) => m.textContent === '2 Belege an Standarddrucker gesendet.'));
        // The selection prints as one job; each register row logs its print.
        assert.deepEqual((await cups.jobs()).slice(1), ['Belvaro – Auswahl (2 Belege)']);
        assert.deepEqual(rowsOf(h, "SELECT b.number, count(*) FROM aktionen a JOIN belege b ON b.id = a.beleg_id WHERE a.kind = 'druck' AND a.ok = 1 GROUP BY b.number ORDER BY b.number"),
          [['GS-17', '2'], ['RE-DRUCK-1', '1']]);
        assert.deepEqual(page.pageErrors, []);
        await h.quit();
        await page.close();
      });
      cups.stop();
    }
  }

  // ---- on the page's clock, which stays installed for the pages after it: last ----
  // ---- confirmations on a fixed clock ----
  await check('the 3 s removal and the 4 s second-click confirmations revert; a second click in time acts', async () => {
    const { h, page } = await hostWith([eurOpen], {}, (p) => p.clock.install());
    await pauseClock(page);
    await app(page, (m) => m.showRegister('in'));
    await waitFor(page, () => document.querySelectorAll('#reg-rows tr').length === 1);
    const del = '#reg-rows tr button.del';
    const title = await page.getAttribute(del, 'title');
    await page.click(del);
    assert.equal(await page.$eval(del, (b) => b.classList.contains('armed')), true);
    await page.clock.runFor(2900);
    assert.equal(await page.getAttribute(del, 'title'), 'Nochmals klicken zum Entfernen');
    await page.clock.runFor(200);
    assert.deepEqual(await page.$eval(del, (b) => [b.classList.contains('armed'), b.title]), [false, title]);
    const runs = await app(page, async (m) => {
      const b = m.el('button', { title: 'vorher' });
      document.body.append(b);
      let n = 0;
      m.twoClick(b, 'Nochmals klicken zum Löschen des Entwurfs', () => n++);
      window.__b = b;
      window.__n = () => n;
      return [b.title, b.classList.contains('armed'), n];
    });
    assert.deepEqual(runs, ['Nochmals klicken zum Löschen des Entwurfs', true, 0]);
    assert.ok((await toasts(page)).some((t) => t.kind === 'info' && t.text === 'Nochmals klicken zum Löschen des Entwurfs'));
    await page.clock.runFor(3900);
    assert.equal(await page.evaluate(() => window.__b.classList.contains('armed')), true);
    await page.clock.runFor(200);
    assert.deepEqual(await page.evaluate(() => [window.__b.title, window.__b.classList.contains('armed')]), ['vorher', false]);
    const after = await app(page, (m) => {
      let n = 0;
      m.twoClick(window.__b, 'x', () => n++);
      m.twoClick(window.__b, 'x', () => n++);
      return [n, window.__b.title, window.__b.classList.contains('armed')];
    });
    assert.deepEqual(after, [1, 'vorher', false]);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  // ---- the query the filters send, on a fixed clock ----
  await check('the filter-to-query table, and one search 200 ms after the last change', async () => {
    const h = await startHost([], settings({ dueDays: 5 }));
    const sent = [];
    const page = await openPage(browser, h, async (p) => {
      await p.clock.install({ time: new Date('2026-03-01T23:30:00Z') }); // 02.03. in Berlin
      await p.route('**/_shell/call', (route) => {
        const body = JSON.parse(route.request().postData());
        if (body.name === 'main.Service.RegisterSearch') sent.push(body.args[0]);
        return route.continue();
      });
    });
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await page.clock.pauseAt(new Date(Date.parse('2026-03-01T23:30:00Z') + ceiling(60000))); // ahead of the load
    await app(page, (m) => m.showRegister('in'));
    await until(() => sent.length > 0);
    const base = { text: '', kind: '', status: '', from: '', to: '', issues: false, order: 'opened', limit: 1000, pay: '', unpaid: false, bank: false, dueTo: '' };
    assert.deepEqual(sent, [base]);
    const table = [
      [{ 'reg-pay': '@due' }, { unpaid: true, dueTo: '2026-03-07' }],
      [{ 'reg-pay': '@unpaid' }, { unpaid: true }],
      [{ 'reg-pay': '@bank' }, { bank: true }],
      [{ 'reg-pay': 'teilbezahlt' }, { pay: 'teilbezahlt' }],
      [{ 'reg-kind': 'creditnote', 'reg-status': 'abgelehnt', 'reg-order': 'amount' }, { kind: 'creditnote', status: 'abgelehnt', order: 'amount' }],
      [{ 'reg-from': '2024-01-01', 'reg-to': '2024-12-31', 'reg-issues': true, 'reg-q': 'Müller 0815' }, { from: '2024-01-01', to: '2024-12-31', issues: true, text: 'Müller 0815' }],
    ];
    for (const [controls, want] of table) {
      const n = sent.length;
      await page.evaluate((cs) => {
        for (const [id, v] of Object.entries(cs)) {
          const c = document.getElementById(id);
          if (c.type === 'checkbox') c.checked = v;
          else c.value = v;
          c.dispatchEvent(new Event(id === 'reg-q' ? 'input' : 'change'));
        }
      }, controls);
      await page.clock.runFor(199);
      assert.equal(sent.length, n, `no search before 200 ms: ${JSON.stringify(controls)}`);
      await page.clock.runFor(2);
      await until(() => sent.length > n);
      assert.equal(sent.length, n + 1, JSON.stringify(controls));
      assert.deepEqual(sent.at(-1), { ...base, ...want }, JSON.stringify(controls));
      await page.evaluate((cs) => {
        for (const id of Object.keys(cs)) {
          const c = document.getElementById(id);
          if (c.type === 'checkbox') c.checked = false;
          else c.value = id === 'reg-order' ? 'opened' : '';
        }
      }, controls);
    }
    // Typing three letters sends one search.
    const n = sent.length;
    await page.focus('#reg-q');
    await page.keyboard.type('abc', { delay: 30 });
    await page.clock.runFor(250);
    await until(() => sent.length > n);
    await page.clock.runFor(500);
    assert.deepEqual(sent.slice(n).map((q) => q.text), ['abc']);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

} finally {
  await done();
}
