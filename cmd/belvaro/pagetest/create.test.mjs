// The creation form in headless Chromium on the test host with the real service, core and
// register: writing an invoice by keyboard and mouse, shown totals, dates, the draft, problems by
// field, attachments, preview, booking, the XML, finalising, loading stored invoices back and
// markup from files and fields shown as text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { complete } from './complete_invoice.mjs';
import { app, calls, pauseClock, resumeClock, settings as settingsWith, sql, startChecks, stillClock, toasts, waitFor } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

process.env.TZ = 'Europe/Berlin'; // local calendar day and summer time of the browser
const oracle = process.env.BLV_ORACLE || '';

const settings = settingsWith({ pdfAskPath: true });
const waitToast = (page, re) => waitFor(page, (src) => [...document.querySelectorAll('#toasts .toast .msg')].some((m) => new RegExp(src).test(m.textContent)), re.source);
const clickAction = (page, re, label) => page.evaluate(([src, l]) => {
  const box = [...document.querySelectorAll('#toasts .toast')].find((t) => new RegExp(src).test(t.querySelector('.msg').textContent));
  [...box.querySelectorAll('.act')].find((b) => b.textContent === l).click();
}, [re.source, label]);
const clearToasts = (page) => page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
const field = (path) => `#createview [data-f="${path}"]`;
const value = (page, path) => page.$eval(field(path), (x) => x.value);
// The form draws amounts and totals in the next animation frame after a change.
const drawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const totals = async (page) => {
  await drawn(page);
  return page.$$eval('#cr-totals tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent).join(' = ')));
};
const amounts = async (page) => {
  await drawn(page);
  return page.$$eval('#cr-lines tbody .amt', (cs) => cs.map((c) => c.textContent));
};

// Shows the form (a click on the toolbar button would close an open one).
const openForm = async (page) => {
  await app(page, (m) => m.showCreate());
  await waitFor(page, () => !document.getElementById('createview').hidden);
};
// Previews the form and waits for n tabs; fails with the form's problems when it shows some.
const preview = async (page, n) => {
  await app(page, (m) => m.showProblems([])); // a box left from before must not count as the answer
  await page.click('#cr-preview');
  await waitFor(page, (k) => document.querySelectorAll('#tabs .tab').length === k || !document.getElementById('cr-problems').hidden, n);
  assert.equal(await page.$eval('#cr-problems', (b) => b.textContent), '');
};
// The created invoice's card of document id, shown on top of the page as #test-card; its text.
const showCard = (page, id) => app(page, (m, x) => {
  m.hideCreate();
  const c = m.createdCard(m.state.docs.get(x).info);
  c.id = 'test-card';
  c.style = 'position: fixed; top: 0; left: 0; z-index: 1000';
  document.body.append(c);
  return c.textContent;
}, id);
const load = (page, inv) => app(page, (m, x) => {
  Object.assign(m.cr.inv, JSON.parse(JSON.stringify(x)));
  m.fillCreate();
  m.crChanged();
}, inv);

const fx = tempDir('blv-create-fx-');
const pdfBytes = '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n';
const file = (name, data) => {
  const p = join(fx, name);
  writeFileSync(p, data);
  return p;
};

const { browser, check, note, done } = await startChecks({ skipWhenEmpty: true });

try {
  // ---- numbers and dates, pure ----
  {
    const h = await startHost([], settings);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await check('number reading and rounding as shown', async () => {
      const got = await app(page, (m) => ({
        nums: ['1.000,5', ' 1 234,50 ', '1234.5', '-3', '.5', '12.', '+7', '1,2,3', 'abc', '', '1e3', '.', '-'].map((s) => {
          const d = m.crDec(s);
          return d && `${d.u}/10^${d.s}`;
        }),
        round: ['1,005', '2,675', '-1,005', '0,125', '-0,125', '2001', '0', '99999999999999999,995'].map((v) => String(m.crCents(m.crDec(v)))),
        days: [['2026-10-20', 14], ['2026-03-25', 7], ['2024-02-28', 1], ['2026-12-31', 1], ['bad', 3]].map(([d, n]) => m.addDays(d, n)),
      }));
      assert.deepEqual(got, {
        nums: ['10005/10^1', '123450/10^2', '12345/10^1', '-3/10^0', '5/10^1', '12/10^0', '7/10^0', null, null, null, null, null, null],
        round: ['101', '268', '-101', '13', '-13', '200100', '0', '10000000000000000000'],
        days: ['2026-11-03', '2026-04-01', '2024-02-29', '2027-01-01', ''],
      });
    }, { rest: page });
    await h.quit();
    await page.close();
  }

  // ---- a whole invoice as a user writes it ----
  {
    const h = await startHost([], settings);
    // 00:30 local on 20 October: the UTC day is still the 19th.
    const page = await openPage(browser, h, (p) => p.clock.setFixedTime(new Date('2026-10-19T22:30:00Z')));
    await waitFor(page, () => document.body.dataset.platform === 'linux');

    await check('Ctrl+N opens a new invoice of today with the due date 14 days on, focus on the seller', async () => {
      await page.keyboard.press('Control+n');
      await waitFor(page, () => !document.getElementById('createview').hidden);
      assert.equal(await page.getAttribute('#btn-create', 'aria-pressed'), 'true');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-f')), 'seller.name');
      assert.deepEqual([await value(page, 'issueDate'), await value(page, 'deliveryDate'), await value(page, 'dueDate')],
        ['2026-10-20', '2026-10-20', '2026-11-03']);
      assert.equal(await page.inputValue('#cr-duedays'), '14');
      assert.equal(await value(page, 'buyer.country'), 'DE');
      assert.equal(await page.$$eval('#cr-lines tbody tr', (r) => r.length), 1);
      assert.equal(await page.getAttribute('#cr-syntax [data-syntax="cii"]', 'aria-checked'), 'true');
      assert.equal(await page.isVisible('#cr-atts-empty'), true);
    }, { rest: page });

    await check('Tab walks seller, bank and buyer in order; typed values land in the invoice, capitals where asked', async () => {
      const typed = [
        ['seller.name', 'Muster Bau GmbH'], ['seller.street', 'Hauptstraße 1'], ['seller.street2', ''], ['seller.zip', '10115'],
        ['seller.city', 'Berlin'], ['seller.country', 'de'], ['seller.vatId', 'de123456789'], ['seller.taxNumber', ''],
        ['seller.legalId', ''], ['seller.eAddress', 'rechnung@muster.example'], ['seller.contactName', 'Anna Muster'],
        ['seller.phone', '030 123456'], ['seller.email', 'anna@muster.example'], ['seller.extra', ''],
        ['payment.iban', 'de02120300000000202051'], ['payment.bic', 'byladem1001'], ['payment.accountName', 'Muster Bau GmbH'],
        ['payment.creditorId', ''], ['#cr-profile-save', ''], ['buyer.name', 'Kunde AG'], ['buyer.street', 'Ring 5'],
        ['buyer.street2', ''], ['buyer.zip', '80331'], ['buyer.city', 'München'],
      ];
      const seen = [];
      for (const [, text] of typed) {
        seen.push(await page.evaluate(() => {
          const a = document.activeElement;
          return a.getAttribute('data-f') || '#' + a.id;
        }));
        if (text) await page.keyboard.type(text);
        await page.keyboard.press('Tab');
      }
      assert.deepEqual(seen, typed.map(([f]) => f));
      const inv = await app(page, (m) => m.crState());
      assert.equal(inv.seller.country, 'DE');
      assert.equal(inv.seller.vatId, 'DE123456789');
      assert.equal(inv.payment.iban, 'DE02120300000000202051');
      assert.equal(inv.buyer.city, 'München');
      assert.equal(await page.$eval(field('seller.zip'), (x) => x.maxLength), 20);
    }, { rest: page });

    await check('lines: three added, one moved, one removed; 1.000,5 × 2 shows 2.001,00; totals 19 % before 7 %', async () => {
      await page.click('#cr-line-add');
      assert.equal(await page.evaluate(() => document.activeElement.closest('tr').getAttribute('data-i')), '1');
      await page.click('#cr-line-add');
      await page.click('#cr-line-add');
      const row = (i) => `#cr-lines tbody tr[data-i="${i}"]`;
      const typeIn = async (i, key, text) => page.fill(`${row(i)} [data-l="${key}"]`, text);
      await typeIn(0, 'name', 'Dämmung');
      await typeIn(0, 'quantity', '1.000,5');
      await typeIn(0, 'price', '2');
      await typeIn(1, 'name', 'Fenster');
      await typeIn(1, 'price', '100');
      await typeIn(1, 'vatRate', '7');
      await typeIn(2, 'name', 'Wegfall');
      await typeIn(3, 'name', 'Montage');
      await typeIn(3, 'price', '50');
      await page.selectOption(`${row(3)} [data-l="unit"]`, 'HUR');
      await page.click(`${row(3)} button[title="Position nach oben"]`); // Montage before Wegfall
      await page.click(`${row(3)} button[title="Position entfernen"]`); // Wegfall goes
      const names = await page.$$eval('#cr-lines tbody [data-l="name"]', (xs) => xs.map((x) => x.value));
      assert.deepEqual(names, ['Dämmung', 'Fenster', 'Montage']);
      assert.equal(await page.$eval(`${row(0)} button[title="Position nach oben"]`, (b) => b.disabled), true);
      assert.deepEqual(await amounts(page), ['2.001,00', '100,00', '50,00']);
      const inv = await app(page, (m) => m.crState());
      assert.deepEqual(inv.lines.map((l) => [l.name, l.unit, l.vatRate]), [['Dämmung', 'C62', '19'], ['Fenster', 'C62', '7'], ['Montage', 'HUR', '19']]);
      assert.deepEqual(await totals(page), [
        'Summe netto = 2.151,00 EUR',
        'USt 19 %, Basis 2.051,00 = 389,69 EUR',
        'USt 7 %, Basis 100,00 = 7,00 EUR',
        'Rechnungsbetrag = 2.547,69 EUR',
      ]);
      assert.equal(await page.$eval('#cr-totals tr:last-child', (r) => r.className), 'sum');
    }, { rest: page });

    await check('prepaid, a price that is no number, and the last line removed leaving one empty line', async () => {
      await page.fill(field('prepaid'), '47,69');
      await page.fill('#cr-lines tbody tr[data-i="1"] [data-l="price"]', 'zehn');
      assert.deepEqual(await amounts(page), ['2.001,00', '–', '50,00']);
      assert.deepEqual(await totals(page), [
        'Summe netto = 2.051,00 EUR',
        'USt 19 %, Basis 2.051,00 = 389,69 EUR',
        'Rechnungsbetrag = 2.440,69 EUR',
        'bereits gezahlt = -47,69 EUR',
        'Zahlbetrag = 2.393,00 EUR',
      ]);
      await page.fill(field('prepaid'), '');
      const saved = await app(page, (m) => m.crState().lines);
      await app(page, (m) => {
        m.cr.inv.lines = [m.cr.inv.lines[0]];
        m.fillCreate();
      });
      await page.click('#cr-lines tbody tr button[title="Position entfernen"]');
      assert.deepEqual(await app(page, (m) => m.crState().lines), [{ name: '', description: '', articleNo: '', quantity: '1', unit: 'C62', price: '', vatRate: '19' }]);
      await app(page, (m, ls) => {
        m.cr.inv.lines = ls;
        m.fillCreate();
      }, saved);
    }, { rest: page });

    await check('intra hides the VAT column and shows Umsatzsteuer 0; the reason rule keeps a typed reason', async () => {
      const reasons = await app(page, (m) => m.cr.setup.reasons);
      assert.equal(await page.isVisible('#cr-reason'), false);
      await page.selectOption('#cr-taxmode', 'intra');
      assert.equal(await page.isVisible('#cr-reason'), true);
      assert.equal(await page.inputValue('#cr-reason'), reasons.intra);
      assert.equal(await page.isVisible('#cr-lines th.cr-vat'), false);
      assert.deepEqual(await totals(page), ['Summe netto = 2.051,00 EUR', 'Umsatzsteuer = 0,00 EUR', 'Rechnungsbetrag = 2.051,00 EUR']);
      await page.selectOption('#cr-taxmode', 'export'); // a default reason is replaced
      assert.equal(await page.inputValue('#cr-reason'), reasons.export);
      await page.fill('#cr-reason', 'Eigener Grund');
      await page.selectOption('#cr-taxmode', 'exempt'); // a typed one is kept
      assert.equal(await page.inputValue('#cr-reason'), 'Eigener Grund');
      assert.equal(await app(page, (m) => m.crState().exemptReason), 'Eigener Grund');
      await page.fill('#cr-reason', '');
      await page.selectOption('#cr-taxmode', 'standard');
      assert.equal(await page.isVisible('#cr-lines th.cr-vat'), true);
      assert.equal(await page.isVisible('#cr-reason'), false);
    }, { rest: page });

    await check('visibility: preceding invoice for 384 or a number, bank hint for 58, direct debit for 59', async () => {
      const shown = () => page.evaluate(() => ({
        prec: !document.querySelector('[data-f="precedingNumber"]').closest('label').hidden,
        bank: !document.querySelector('p.cr-bank').hidden,
        dd: !document.querySelector('[data-f="payment.mandateRef"]').closest('label').hidden,
      }));
      assert.deepEqual(await shown(), { prec: false, bank: true, dd: false });
      await page.selectOption('#cr-type', '384');
      await page.selectOption('#cr-means', '59');
      assert.deepEqual(await shown(), { prec: true, bank: false, dd: true });
      await page.selectOption('#cr-type', '380');
      await page.selectOption('#cr-means', '58');
      assert.deepEqual(await shown(), { prec: false, bank: true, dd: false });
    }, { rest: page });

    await check('the due date follows the issue date, and stays as typed with due days 0', async () => {
      await page.fill(field('issueDate'), '2026-03-25');
      assert.equal(await value(page, 'dueDate'), '2026-04-08');
      await page.fill('#cr-duedays', '0');
      await page.fill(field('dueDate'), '2026-05-01');
      await page.fill(field('issueDate'), '2026-03-26');
      assert.equal(await value(page, 'dueDate'), '2026-05-01');
      await page.fill('#cr-duedays', '14');
      assert.equal(await value(page, 'dueDate'), '2026-04-09');
    }, { rest: page });

    await check('"Neue Rechnung" keeps the typed seller before the company data is saved, and not after', async () => {
      await page.click('#cr-new');
      assert.equal(await value(page, 'seller.name'), 'Muster Bau GmbH');
      assert.equal(await value(page, 'buyer.name'), '');
      assert.equal(await value(page, 'issueDate'), '2026-10-20');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-f')), 'buyer.name');
      await page.selectOption('#cr-means', '59');
      await page.fill(field('payment.mandateRef'), 'M-1');
      await page.fill(field('payment.debtorIban'), 'DE02120300000000202051');
      await page.fill(field('payment.terms'), 'Zahlbar sofort.');
      await page.fill(field('payment.reference'), 'Ref');
      await page.click('#cr-profile-save');
      await waitToast(page, /Ihre Unternehmensdaten sind gespeichert/);
      const stored = JSON.parse(readFileSync(join(h.data, 'rechnungssteller.json'), 'utf8'));
      assert.equal(stored.seller.name, 'Muster Bau GmbH');
      assert.equal(stored.payment.terms, 'Zahlbar sofort.');
      assert.equal(stored.payment.means, '59');
      assert.deepEqual([stored.payment.mandateRef, stored.payment.debtorIban, stored.payment.reference], [undefined, undefined, undefined]);
      assert.equal(stored.dueDays, 14);
      await page.fill(field('seller.name'), 'Anders GmbH');
      await page.click('#cr-new');
      assert.equal(await value(page, 'seller.name'), 'Muster Bau GmbH');
    }, { rest: page });

    await check('Esc and the close button hide the form; it keeps its state', async () => {
      await page.fill(field('buyer.name'), 'Bleibt AG');
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#createview'), false);
      assert.equal(await page.getAttribute('#btn-create', 'aria-pressed'), 'false');
      await page.click('#btn-create');
      await waitFor(page, () => !document.getElementById('createview').hidden);
      assert.equal(await value(page, 'buyer.name'), 'Bleibt AG');
      await page.click('#cr-close');
      assert.equal(await page.isVisible('#createview'), false);
    }, { rest: page });
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  // ---- the draft: last state once after 800 ms, back after a reload without attachments ----
  {
    const h = await startHost([], settings);
    const page = await openPage(browser, h, stillClock);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await check('five quick edits write nothing before 800 ms, then the last state once', async () => {
      await page.click('#btn-create');
      await waitFor(page, () => !document.getElementById('createview').hidden);
      await page.clock.runFor(1000); // the opening itself remembers nothing
      const before = (await calls(h)).filter((c) => c === 'CreateSaveDraft').length;
      for (const s of ['K', 'Ku', 'Kun', 'Kund', 'Kunde']) {
        await page.fill(field('buyer.name'), s);
        await page.clock.runFor(100);
      }
      await page.clock.runFor(650);
      assert.equal((await calls(h)).filter((c) => c === 'CreateSaveDraft').length, before);
      await page.clock.runFor(100);
      await waitFor(page, () => document.getElementById('cr-saved').textContent === 'Entwurf gemerkt');
      assert.equal((await calls(h)).filter((c) => c === 'CreateSaveDraft').length, before + 1);
      const draft = JSON.parse(readFileSync(join(h.data, 'rechnung-entwurf.json'), 'utf8'));
      assert.equal(draft.buyer.name, 'Kunde');
    }, { rest: page });
    await check('a reload brings the form back from the draft, without attachments', async () => {
      const att = file('stunden.csv', 'Tag;Stunden\n1;8\n');
      await h.control('dialog', [att]);
      await page.click('#cr-att-add');
      await waitFor(page, () => document.querySelectorAll('#cr-atts li').length === 1);
      assert.match(await page.$eval('#cr-atts li', (li) => li.textContent), /stunden\.csv1 KB/);
      await page.fill(field('buyer.city'), 'Ulm');
      await page.clock.runFor(900);
      await waitFor(page, () => document.getElementById('cr-saved').textContent === 'Entwurf gemerkt');
      const draft = JSON.parse(readFileSync(join(h.data, 'rechnung-entwurf.json'), 'utf8'));
      assert.equal(draft.attachments, undefined);
      await page.reload();
      await waitFor(page, () => document.body.dataset.platform === 'linux');
      await page.click('#btn-create');
      await waitFor(page, () => !document.getElementById('createview').hidden);
      assert.deepEqual([await value(page, 'buyer.name'), await value(page, 'buyer.city')], ['Kunde', 'Ulm']);
      assert.equal(await page.$$eval('#cr-atts li', (l) => l.length), 0);
    }, { rest: page });
    await h.quit();
    await page.close();
  }

  // ---- problems, attachments, preview, booking, XML, finalising, loading back ----
  {
    const h = await startHost([], settings);
    const page = await openPage(browser, h, (p) => p.clock.install()); // stopped only where a check times
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await page.click('#btn-create');
    await waitFor(page, () => !document.getElementById('createview').hidden);

    await check('problems: a missing seller postcode and a bad price in line 3 are marked and linked; no tab opens', async () => {
      const lines = [complete.lines[0], { ...complete.lines[0], name: 'Zwei' }, { ...complete.lines[0], name: 'Drei', price: 'viel' }];
      await load(page, { ...complete, seller: { ...complete.seller, zip: '' }, lines });
      await page.click('#cr-preview');
      await waitFor(page, () => !document.getElementById('cr-problems').hidden);
      assert.equal(await page.$eval('#cr-problems p', (p) => p.textContent), 'Bitte 2 Angaben ergänzen oder korrigieren:');
      const marked = await page.$$eval('#createview .invalid', (xs) => xs.map((x) => x.getAttribute('data-f') || `${x.closest('tr').getAttribute('data-i')}.${x.getAttribute('data-l')}`));
      assert.deepEqual(marked.sort(), ['2.price', 'seller.zip']);
      assert.equal(await page.$$eval('#tabs .tab', (t) => t.length), 0);
      assert.equal(await page.isVisible('#createview'), true);
      await page.click('#cr-problems li:nth-child(2) a');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-l')), 'price');
      await page.click('#cr-problems li:nth-child(1) a');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-f')), 'seller.zip');
      await page.keyboard.type('1');
      assert.equal(await page.$eval(field('seller.zip'), (x) => x.classList.contains('invalid')), false);
    }, { rest: page });

    await check('problem paths: "lines" marks the add button, "attachments.0" the first attachment; one problem in the singular', async () => {
      await app(page, (m) => m.showProblems([{ field: 'lines', msg: 'a' }]));
      assert.equal(await page.$eval('#cr-line-add', (b) => b.classList.contains('invalid')), true);
      assert.equal(await page.$eval('#cr-problems p', (p) => p.textContent), 'Bitte 1 Angabe ergänzen oder korrigieren:');
      await app(page, (m) => m.showProblems([]));
      assert.equal(await page.isVisible('#cr-problems'), false);
      assert.equal(await page.$$eval('#createview .invalid', (x) => x.length), 0);
    }, { rest: page });

    await check('attachments: a 6 MiB file gives its message while the valid one is added; a.pdf and A.PDF mark the second', async () => {
      await load(page, complete);
      const big = file('gross.pdf', Buffer.alloc(6 * 1024 * 1024, 32));
      await h.control('dialog', [file('a.pdf', pdfBytes), big]);
      await page.click('#cr-att-add');
      await waitToast(page, /gross\.pdf/);
      const errs = (await toasts(page)).filter((t) => t.kind === 'error');
      assert.equal(errs.length, 1);
      assert.match(errs[0].text, /6,0 MB|6\.0 MB/);
      const dir = join(fx, 'upper');
      mkdirSync(dir, { recursive: true });
      await h.control('dialog', [join(dir, 'A.PDF')].map((p) => (writeFileSync(p, pdfBytes), p)));
      await page.click('#cr-att-add');
      await waitFor(page, () => document.querySelectorAll('#cr-atts li').length === 2);
      const dialog = (await h.control('dialogs')).at(-1);
      assert.equal(dialog.multiple, true);
      await page.click('#cr-preview');
      await waitFor(page, () => !document.getElementById('cr-problems').hidden);
      assert.deepEqual(await page.$$eval('#cr-atts li', (ls) => ls.map((l) => l.classList.contains('invalid'))), [false, true]);
      await page.$eval('#cr-atts li[data-i="1"] button', (b) => b.click());
      assert.deepEqual(await page.$$eval('#cr-atts li .name', (ns) => ns.map((n) => n.textContent)), ['a.pdf']);
      await clearToasts(page);
    }, { rest: page });

    let docId = '';
    await check('preview: the tab opens, the form closes, the page shows ENTWURF', async () => {
      await openForm(page);
      await preview(page, 1);
      assert.equal(await page.isVisible('#createview'), false);
      docId = await page.$eval('#tabs .tab', (t) => t.getAttribute('data-id'));
      await waitFor(page, () => document.querySelector('#frames iframe').contentWindow.__ovnReady === true);
      const frame = page.frames().find((f) => f.url().includes(`/${docId}?`));
      assert.match(await frame.$eval('.page', (p) => getComputedStyle(p, '::before').content), /ENTWURF/);
      assert.equal(await app(page, (m) => m.cr.docId), docId);
      // The side panel opens with the created invoice's card.
      await waitFor(page, () => /Noch nicht im Rechnungsbuch gespeichert\./.test(document.querySelector('#sidebar .created-card')?.textContent || ''));
    }, { rest: page });

    await check('"Speichern" twice makes one row; the state line says it is in the register', async () => {
      await openForm(page);
      await page.click('#cr-save');
      await waitToast(page, /Rechnung RE-2026-0001 in den Ausgangsrechnungen gespeichert/);
      assert.equal(await page.textContent('#cr-saved'), 'Entwurf im Rechnungsbuch – änderbar bis zum Finalisieren');
      await page.fill(field('note'), 'Zweite Fassung');
      await page.click('#cr-save');
      await waitFor(page, () => document.querySelectorAll('#toasts .toast.ok').length === 2);
      assert.equal(sql(h, 'SELECT count(*) FROM ausgang'), '1');
      assert.equal(await page.$$eval('#tabs .tab', (t) => t.length), 1);
      assert.equal(await app(page, (m) => m.cr.docId), docId);
      const info = await app(page, (m, id) => m.state.docs.get(id).info, docId);
      assert.ok(info.bookId > 0);
      assert.equal(await app(page, (m) => m.cr.inv.bookId), info.bookId);
      assert.equal(await app(page, (m) => m.cr.setup.nextNumber), 'RE-2026-0002');
      await clearToasts(page);
    }, { rest: page });

    const xmlPath = join(fx, 'out', 'rechnung.xml');
    mkdirSync(join(fx, 'out'), { recursive: true });
    await check('XML of the draft: "(Entwurf)" proposed, the draft hint shown, the file passes the official rules', async () => {
      await h.control('dialog', [xmlPath]);
      await page.click('#cr-xml');
      await waitToast(page, /Als Entwurf gespeichert: /);
      const d = (await h.control('dialogs')).at(-1);
      assert.equal(d.kind, 'save');
      assert.equal(d.name, 'RE-2026-0001 (Entwurf).xml');
      const [hint] = await toasts(page);
      assert.deepEqual(hint, { kind: 'warning', text: `Als Entwurf gespeichert: ${xmlPath} – die Rechnung ist noch nicht finalisiert.` });
      assert.equal(sql(h, 'SELECT count(*) FROM ausgang'), '1');
      // The PDF save of a draft gives the same hint.
      await clearToasts(page);
      const draftPdf = join(fx, 'out', 'entwurf.pdf');
      await h.control('dialog', [draftPdf]);
      await app(page, (m, id) => {
        m.activate(id);
        return m.exportPDF(false);
      }, docId);
      await waitToast(page, /Als Entwurf gespeichert: .*entwurf\.pdf/);
      assert.match((await h.control('dialogs')).at(-1).name, /RE-2026-0001.* \(Entwurf\)\.pdf$/);
      assert.match(sql(h, 'SELECT pdf_path FROM ausgang'), /entwurf\.pdf$/);
      if (!oracle || !existsSync(oracle)) {
        note(`skip the official rules: no oracle (BLV_ORACLE) here`);
        return;
      }
      execFileSync(oracle, [xmlPath], { stdio: 'pipe' }); // throws on any failed rule
    }, { rest: page });

    await check('the created invoice card of a draft; "Jetzt finalisieren" once and 4 s later reverts, twice finalises', async () => {
      const card = await showCard(page, docId);
      assert.match(card, /^Ihre erstellte Rechnung/);
      assert.match(card, /Entwurf – noch nicht finalisiert/);
      assert.match(card, /Als Entwurf in den Ausgangsrechnungen gespeichert\./);
      assert.match(card, /Erzeugt als .+\. Das PDF wird als ZUGFeRD-Rechnung/);
      const finalises = async () => (await calls(h)).filter((c) => c === 'CreateFinalize').length;
      const before = await finalises();
      await pauseClock(page);
      try {
        await page.click('#test-card button.primary');
        await waitToast(page, /Nochmals klicken: Rechnung finalisieren/);
        assert.equal(await finalises(), before);
        // More than 4 s later the click counts as a first one again: it asks once more.
        await page.clock.runFor(4100);
        await clearToasts(page);
        await page.click('#test-card button.primary');
        await waitToast(page, /Nochmals klicken: Rechnung finalisieren/);
        assert.equal(await finalises(), before);
      } finally {
        await resumeClock(page);
      }
      await page.click('#test-card button.primary');
      await waitToast(page, /Rechnung RE-2026-0001 finalisiert\./);
      await page.evaluate(() => document.getElementById('test-card').remove());
      const info = await app(page, (m, id) => m.state.docs.get(id).info, docId);
      assert.equal(info.final, true);
      assert.equal(sql(h, 'SELECT status FROM ausgang'), 'final');
      // The form belonged to it: a new invoice with the next number, detached.
      assert.equal(await app(page, (m) => m.cr.docId), '');
      assert.equal(await value(page, 'number'), 'RE-2026-0002');
      assert.equal(await value(page, 'buyer.name'), '');
    }, { rest: page });

    await check('after finalising: the XML without "(Entwurf)" and the plain message; the PDF carries xrechnung.xml', async () => {
      await clearToasts(page);
      const again = join(fx, 'out', 'final.xml');
      await h.control('dialog', [again]);
      await app(page, (m, id) => m.crSaveXML(id), docId);
      await waitToast(page, /XRechnung gespeichert: /);
      assert.equal((await h.control('dialogs')).at(-1).name, 'RE-2026-0001.xml');
      assert.equal((await toasts(page))[0].text, `XRechnung gespeichert: ${again}`);
      const pdf = join(fx, 'out', 'final.pdf');
      await h.control('dialog', [pdf]);
      const card = await showCard(page, docId);
      assert.match(card, /Finalisiert am /);
      await page.click('#test-card button:has-text("PDF (ZUGFeRD) …")');
      await waitToast(page, /PDF gespeichert: /);
      await page.evaluate(() => document.getElementById('test-card').remove());
      assert.match(execFileSync('qpdf', ['--list-attachments', pdf], { encoding: 'utf8' }), /xrechnung\.xml/);
    }, { rest: page });

    await check('loading back: a copy gets today, the next number and the attachments; a correction 384 with the preceding invoice', async () => {
      const bookId = Number(sql(h, 'SELECT id FROM ausgang'));
      const issued = sql(h, 'SELECT issue_date FROM ausgang').trim() || (await app(page, (m) => m.today()));
      await app(page, (m, id) => m.editOutgoing(id, 'copy'), bookId);
      await waitFor(page, () => !document.getElementById('createview').hidden);
      const today = await app(page, (m) => m.today());
      assert.deepEqual([await value(page, 'number'), await value(page, 'issueDate'), await value(page, 'buyer.name')], ['RE-2026-0002', today, 'Kunde AG']);
      assert.deepEqual(await page.$$eval('#cr-atts li .name', (ns) => ns.map((n) => n.textContent)), ['a.pdf']);
      assert.equal(await app(page, (m) => m.cr.docId), '');
      await app(page, (m, id) => m.editOutgoing(id, 'correct'), bookId);
      await waitFor(page, () => document.querySelector('[data-f="typeCode"]').value === '384');
      assert.deepEqual([await value(page, 'precedingNumber'), await value(page, 'precedingDate')], ['RE-2026-0001', issued]);
      assert.equal(await page.isVisible(field('precedingNumber')), true);
      await clearToasts(page);
      await app(page, (m, id) => m.editOutgoing(id, ''), bookId); // a final row cannot be edited
      await waitFor(page, () => document.querySelectorAll('#toasts .toast.error').length === 1);
      assert.match((await toasts(page))[0].text, /RE-2026-0001 ist finalisiert/);
      assert.equal(await value(page, 'typeCode'), '384');
    }, { rest: page });

    await check('"Bearbeiten" of a draft loads it into the form, attached to its document', async () => {
      await openForm(page);
      await load(page, { ...complete, number: 'RE-2026-0005' });
      await preview(page, 2);
      const id = await app(page, (m) => m.cr.docId);
      await openForm(page);
      await page.click('#cr-new'); // detached again
      await app(page, (m, x) => m.editCreated(m.state.docs.get(x).info), id);
      await waitFor(page, () => !document.getElementById('createview').hidden);
      assert.equal(await value(page, 'number'), 'RE-2026-0005');
      assert.equal(await app(page, (m) => m.cr.docId), id);
      // Its XML books it: the form attached to it takes over the register id.
      await waitFor(page, () => document.getElementById('cr-saved').textContent === 'Entwurf gemerkt');
      await h.control('dialog', [join(fx, 'out', 'fuenf.xml')]);
      await page.click('#cr-xml');
      await waitFor(page, () => document.getElementById('cr-saved').textContent.startsWith('Entwurf im Rechnungsbuch'));
      const booked = await app(page, (m, x) => [m.cr.inv.bookId, m.state.docs.get(x).info.bookId], id);
      assert.ok(booked[0] > 0);
      assert.equal(booked[0], booked[1]);
      assert.equal(sql(h, "SELECT count(*) FROM ausgang WHERE number = 'RE-2026-0005'"), '1');
    }, { rest: page });

    await check('a second document with a booked number: the XML is written, the booking failure shown', async () => {
      await clearToasts(page);
      await openForm(page);
      await page.click('#cr-new');
      await load(page, { ...complete, number: 'RE-2026-0001' });
      const out = join(fx, 'out', 'doppelt.xml');
      await h.control('dialog', [out]);
      await page.click('#cr-xml');
      await waitFor(page, () => document.querySelectorAll('#toasts .toast').length >= 2);
      const shown = await toasts(page);
      assert.ok(existsSync(out));
      assert.ok(shown.some((t) => t.kind === 'error' && /^Die Datei ist gespeichert, aber .*RE-2026-0001/.test(t.text)), JSON.stringify(shown));
      // The PDF save reports it the same way, beside the draft hint.
      await clearToasts(page);
      const pdf = join(fx, 'out', 'doppelt.pdf');
      await h.control('dialog', [pdf]);
      await app(page, (m) => {
        m.activate(m.cr.docId);
        return m.exportPDF(false);
      });
      await waitFor(page, () => document.querySelectorAll('#toasts .toast').length >= 2);
      const again = await toasts(page);
      assert.ok(existsSync(pdf));
      assert.ok(again.some((t) => t.kind === 'warning' && t.text.includes(pdf)), JSON.stringify(again));
      assert.ok(again.some((t) => t.kind === 'error' && /^Die Datei ist gespeichert, aber /.test(t.text)), JSON.stringify(again));
    }, { rest: page });

    await check('draftGate asks for a draft; "Trotzdem fortfahren" runs the action once; the next attempt asks again', async () => {
      await clearToasts(page);
      const id = await app(page, (m) => m.cr.docId);
      await app(page, (m, x) => m.activate(x), id);
      const first = await app(page, (m) => {
        window.__runs = 0;
        return m.draftGate(() => window.__runs++);
      });
      assert.equal(first, false);
      await waitToast(page, /Diese Rechnung ist ein Entwurf/);
      await clickAction(page, /Diese Rechnung ist ein Entwurf/, 'Trotzdem fortfahren');
      assert.equal(await page.evaluate(() => window.__runs), 1);
      assert.equal(await app(page, (m) => m.draftGate(() => window.__runs++)), false);
      assert.equal(await page.evaluate(() => window.__runs), 1);
      assert.equal(await app(page, (m, x) => m.state.docs.get(x).draftOk, id), false);
    }, { rest: page });
    await check('finalising a preview that was never booked moves the proposed number on', async () => {
      await clearToasts(page);
      await openForm(page);
      await page.click('#cr-new');
      const number = await value(page, 'number');
      assert.equal(number, await app(page, (m) => m.cr.setup.nextNumber));
      await load(page, { ...complete, number });
      await preview(page, 4);
      const id = await app(page, (m) => m.cr.docId);
      await app(page, (m, x) => m.finalizeCreated(x), id);
      await waitToast(page, new RegExp(`Rechnung ${number} finalisiert`));
      assert.equal(sql(h, `SELECT status FROM ausgang WHERE number = '${number}'`), 'final');
      assert.equal(await value(page, 'number'), number.replace(/\d+$/, (d) => String(Number(d) + 1).padStart(d.length, '0')));
    }, { rest: page });
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  // ---- markup from files and fields stays text ----
  await check('an attachment named with markup and a line name with markup show as text; no script runs', async () => {
    const h = await startHost([], settings);
    const page = await openPage(browser, h);
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    await page.click('#btn-create');
    await waitFor(page, () => !document.getElementById('createview').hidden);
    const name = '<img src=x onerror="window.__pwned=1">.pdf';
    await h.control('dialog', [file(name, pdfBytes)]);
    await page.click('#cr-att-add');
    await waitFor(page, () => document.querySelectorAll('#cr-atts li').length === 1);
    assert.equal(await page.$eval('#cr-atts li .name', (n) => n.textContent), name);
    assert.equal(await page.$$eval('#createview img', (i) => i.length), 0);
    const line = '<b onmouseover="window.__pwned=1">Fett</b>';
    await load(page, { ...complete, lines: [{ ...complete.lines[0], name: line }] });
    assert.equal(await page.$eval('#cr-lines [data-l="name"]', (x) => x.value), line);
    await app(page, (m) => m.showProblems([{ field: 'lines.0.name', msg: '<i>kursiv</i>' }]));
    assert.equal(await page.$eval('#cr-problems a', (a) => [a.textContent, a.children.length].join('|')), '<i>kursiv</i>|0');
    await preview(page, 1);
    await waitFor(page, () => document.querySelector('#frames iframe').contentWindow.__ovnReady === true);
    const frame = page.frames().find((f) => f.parentFrame() && f.url().includes('/doc/'));
    assert.match(await frame.locator('body').textContent(), /<b onmouseover/);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });
} finally {
  await done();
}
