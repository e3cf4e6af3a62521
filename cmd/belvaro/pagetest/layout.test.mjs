// How the page lays itself out at the window's start size and below, in headless Chromium on the
// test host with the real service and core: the sender's PDF side by side fills the right half,
// labels and values of the side panel's cards stay apart and inside their cards, the view switch
// keeps clear of the PDF viewer's bar, the tab strip draws no scroll bar over its titles, and the
// register's columns stay readable. Each check starts its own host.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { app, docsReady, settings, sql, startChecks, waitFor } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

process.env.TZ = 'Europe/Berlin';
const testdata = process.env.BLV_TESTDATA;
const fixtures = process.env.BLV_PAGE_FIXTURES;
if (!testdata || !fixtures) throw new Error('BLV_TESTDATA and BLV_PAGE_FIXTURES must be set');
const rich = join(testdata, 'cii', 'rich_invoice.xml');
const fx = tempDir('blv-layout-fx-');
execFileSync(fixtures, [fx, rich], { stdio: 'inherit' });
const pdf = join(fx, 'invoice.pdf');
const START = { width: 1320, height: 920 };

// The page on a new host with files open, at size.
async function pageWith(browser, files, size = START, values = {}) {
  const h = await startHost(files, settings(values));
  const page = await openPage(browser, h, async (p) => {
    await p.setViewportSize(size);
    await p.clock.install({ time: new Date('2026-09-17T10:30:00Z') });
  });
  if (files.length) await docsReady(page, files.length, { timeout: 30000 });
  else await waitFor(page, () => document.body.dataset.platform === 'linux');
  return { h, page };
}
const box = (page, sel) => page.$eval(sel, (e) => e.getBoundingClientRect().toJSON());
const apart = (a, b) => a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;

const { browser, check, done } = await startChecks();

try {
  await check('side by side, the sender\'s PDF fills the right half of the viewer at every size', async () => {
    const { h, page } = await pageWith(browser, [pdf]);
    await app(page, (m) => m.toggleSplit(true));
    for (const size of [START, { width: 1000, height: 700 }, { width: 1600, height: 1000 }]) {
      await page.setViewportSize(size);
      const [viewer, side] = [await box(page, '#viewer'), await box(page, '#pdfside')];
      assert.ok(Math.abs(side.height - viewer.height) < 1, `${JSON.stringify(side)} in ${JSON.stringify(viewer)}`);
      assert.ok(Math.abs(side.top - viewer.top) < 1);
      assert.ok(Math.abs(side.width - viewer.width / 2) < 1);
      assert.ok(Math.abs(side.right - viewer.right) < 1);
    }
    await h.quit();
    await page.close();
  });

  await check('payment and file cards: labels and values stay apart and inside the card', async () => {
    const dir = join(fx, 'ein-sehr-langer-ordnername-ohne-leerzeichen-der-nicht-umbricht-0123456789', 'noch-tiefer-abcdefghijklmnopqrstuvwxyz');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'rechnung_mit_einem_langen_dateinamen_ohne_leerzeichen_2026.xml');
    writeFileSync(file, readFileSync(rich));
    const { h, page } = await pageWith(browser, [file]);
    const rows = await page.$$eval('#sidebar .copyrow', (rs) => rs.map((r) => ({
      label: r.querySelector('.label').textContent,
      a: r.querySelector('.label').getBoundingClientRect().toJSON(),
      b: r.querySelector('.value').getBoundingClientRect().toJSON(),
      cut: r.querySelector('.label').scrollWidth > r.querySelector('.label').clientWidth,
    })));
    assert.ok(rows.some((r) => r.label === 'Verwendungszweck'), JSON.stringify(rows.map((r) => r.label)));
    for (const r of rows) {
      assert.ok(apart(r.a, r.b), `${r.label} runs into its value`);
      assert.equal(r.cut, false, r.label);
    }
    const card = await box(page, '#sidebar .filecard');
    for (const sel of ['#sidebar .filecard .path', '#sidebar .filecard .fname']) {
      const b = await box(page, sel);
      assert.ok(b.right <= card.right + 0.5, `${sel} overflows its card`);
      assert.equal(await page.$eval(sel, (e) => e.getAttribute('title')), sel.endsWith('.path') ? file : 'rechnung_mit_einem_langen_dateinamen_ohne_leerzeichen_2026.xml');
    }
    await h.quit();
    await page.close();
  });

  await check('over the PDF viewer the view switch stands at the foot, clear of the viewer\'s bar', async () => {
    const { h, page } = await pageWith(browser, [pdf]);
    await page.click('#viewswitch button[data-view="pdf"]');
    await waitFor(page, () => document.querySelector('#frames iframe.active').getAttribute('src').startsWith('/src/'));
    const [viewer, sw] = [await box(page, '#viewer'), await box(page, '#viewswitch')];
    assert.ok(sw.top > viewer.top + viewer.height / 2, JSON.stringify(sw));
    assert.ok(sw.bottom <= viewer.bottom);
    await page.click('#viewswitch button[data-view="doc"]');
    assert.ok((await box(page, '#viewswitch')).top < viewer.top + 60);
    await h.quit();
    await page.close();
  });

  await check('many tabs: the strip scrolls without a bar over the titles and shows the current tab', async () => {
    const files = [];
    for (let i = 1; i <= 9; i++) {
      const f = join(fx, `tab-${i}.xml`);
      writeFileSync(f, readFileSync(rich, 'utf8').replace('<ram:ID>RE-2024-0815</ram:ID>', `<ram:ID>RE-2026-TAB-${i}</ram:ID>`));
      files.push(f);
    }
    const { h, page } = await pageWith(browser, files);
    const strip = await page.$eval('#tabs', (t) => {
      const s = getComputedStyle(t);
      return { scroll: t.scrollWidth, client: t.clientWidth, bar: t.offsetHeight - t.clientHeight - parseFloat(s.borderTopWidth) - parseFloat(s.borderBottomWidth) };
    });
    assert.ok(strip.scroll > strip.client, 'nine tabs fit: no check');
    assert.equal(strip.bar, 0, 'a scroll bar takes the strip\'s height');
    await page.keyboard.press('Control+Tab');
    await page.waitForFunction(() => {
      const t = document.querySelector('#tabs .tab[aria-selected="true"]').getBoundingClientRect();
      const s = document.getElementById('tabs').getBoundingClientRect();
      return t.left >= s.left - 0.5 && t.right <= s.right + 0.5;
    }, null, { timeout: 5000 });
    await h.quit();
    await page.close();
  });

  await check('About lists Ctrl+N for creating an invoice', async () => {
    const { h, page } = await pageWith(browser, []);
    const keys = await page.$$eval('#about dl.keys dt', (ds) => ds.map((d) => [d.textContent, d.nextElementSibling.textContent]));
    assert.ok(keys.some(([k, v]) => k === 'Strg+N' && v === 'XRechnung erstellen'), JSON.stringify(keys));
    await h.quit();
    await page.close();
  });

  // Register rows: long names, a large amount, a paid row without date and one with.
  const regFiles = [1, 2, 3].map((i) => {
    const f = join(fx, `reg-${i}.xml`);
    let xml = readFileSync(rich, 'utf8').replace('<ram:ID>RE-2024-0815</ram:ID>', `<ram:ID>RE-2026-00${i}</ram:ID>`);
    if (i === 1) xml = xml.replace('Müller &amp; Söhne Haustechnik GmbH', 'Müller &amp; Söhne Haustechnik und Sanitärinstallationen GmbH &amp; Co. KG');
    writeFileSync(f, xml);
    return f;
  });
  for (const lang of ['de', 'en']) {
    await check(`the register at the start size in ${lang}: dates, amounts and headers whole, names cut with a tooltip; narrower it scrolls sideways`, async () => {
      const { h, page } = await pageWith(browser, regFiles, START, { language: lang });
      sql(h, `UPDATE belege SET pay_status = 'bezahlt', paid_date = '', note = 'Rückfrage bei Frau Berg wegen der Skontofrist, Buchungsnummer 4711' WHERE number = 'RE-2026-001';
              UPDATE belege SET pay_status = 'bezahlt', paid_date = '2026-09-17', issue_date = '2026-09-17', due_date = '2026-09-30' WHERE number = 'RE-2026-002'`);
      await app(page, (m) => m.showRegister('in'));
      await waitFor(page, () => document.querySelectorAll('#reg-rows tr').length === 3);
      const read = () => page.evaluate(() => {
        const list = document.querySelector('#regview .reg-list.in-only');
        const cut = (c) => c.scrollWidth > c.clientWidth + 0.5;
        const heads = [...document.querySelectorAll('#regview .in-only .reg-table th')];
        const rows = [...document.querySelectorAll('#reg-rows tr')].map((r) => {
          const c = r.children;
          return {
            number: c[3].textContent,
            whole: [1, 5, 6, 11].filter((i) => cut(c[i]) || [...c[i].querySelectorAll('span')].some(cut)).map((i) => heads[i].textContent),
            sender: [c[4].clientWidth, c[4].title, getComputedStyle(c[4]).textOverflow],
            note: [c[9].title, getComputedStyle(c[9]).textOverflow],
            paid: c[8].querySelector('.paid') ? c[8].querySelector('.paid').textContent : null,
            payText: [...c[8].childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(''),
          };
        });
        return { scrolls: list.scrollWidth > list.clientWidth + 0.5, heads: heads.filter(cut).map((x) => x.textContent), rows };
      });
      const r = await read();
      assert.equal(r.scrolls, false, 'the list scrolls sideways at the start size');
      assert.deepEqual(r.heads, [], 'headers cut or overlapping');
      for (const row of r.rows) {
        assert.deepEqual(row.whole, [], `${row.number}: cut`);
        assert.ok(row.sender[0] >= 90, `${row.number}: sender column ${row.sender[0]} px`);
        assert.equal(row.sender[2], 'ellipsis');
        assert.equal(row.note[1], 'ellipsis');
      }
      const first = r.rows.find((x) => x.number === 'RE-2026-001');
      assert.match(first.sender[1], /^Müller & Söhne Haustechnik und Sanitärinstallationen GmbH & Co\. KG( · |$)/);
      assert.equal(first.note[0], 'Rückfrage bei Frau Berg wegen der Skontofrist, Buchungsnummer 4711');
      assert.equal(first.paid, null, 'a paid row without date shows a date part');
      assert.equal(first.payText.trim(), '', `stray text in the payment cell: ${JSON.stringify(first.payText)}`);
      assert.equal(r.rows.find((x) => x.number === 'RE-2026-002').paid, lang === 'de' ? 'am 17.09.2026' : 'on 17 Sept 2026');
      await page.screenshot({ path: join(fx, `register-${lang}.png`) });
      // Narrower: the list scrolls sideways, nothing is squeezed.
      await page.setViewportSize({ width: 980, height: 700 });
      const narrow = await read();
      assert.equal(narrow.scrolls, true);
      assert.deepEqual(narrow.heads, []);
      for (const row of narrow.rows) assert.deepEqual(row.whole, [], `${row.number}: cut when narrow`);
      assert.deepEqual(page.pageErrors, []);
      await h.quit();
      await page.close();
    });

    await check(`the register, the outgoing list and the creation form at 1320 and 1600 px in ${lang}: no control, date or amount cut`, async () => {
      // One row per payment state, the review states in turn, a row with warnings, one with a new
      // bank account and a long amount, one paid with date and amount.
      const pays = ['', 'offen', 'teilbezahlt', 'bezahlt', 'lastschrift', 'verrechnet', 'strittig', 'entfaellt'];
      const states = ['neu', 'pruefung', 'freigegeben', 'abgelegt', 'abgelehnt'];
      const files = pays.map((_, i) => {
        const f = join(fx, `states-${i}.xml`);
        writeFileSync(f, readFileSync(rich, 'utf8').replace('<ram:ID>RE-2024-0815</ram:ID>', `<ram:ID>RE-2026-10${i}</ram:ID>`));
        return f;
      });
      const { h, page } = await pageWith(browser, files, START, { language: lang });
      sql(h, pays.map((p, i) => `UPDATE belege SET pay_status = '${p}', status = '${states[i % states.length]}', errors = 0, warnings = ${i % 2},
        paid_date = '${p === 'bezahlt' || p === 'teilbezahlt' ? '2026-09-17' : ''}', paid_amount = '${p === 'teilbezahlt' ? '1.500,00' : ''}',
        payable = '${i === 1 ? '123.456,78' : '10.555,30'}', bank_status = '${i === 1 ? 'neu' : ''}' WHERE number = 'RE-2026-10${i}';`).join('\n') +
        `INSERT INTO ausgang (number, type_code, syntax, issue_date, due_date, buyer, currency, payable, payable_cents, status, created, updated, finalized, form, xml, xml_path, pdf_path) VALUES
          ('RE-2026-0001', '877', 'cii', '2026-09-17', '2026-09-01', 'Stadtwerke Musterstadt Anstalt des öffentlichen Rechts', 'EUR', '1234567.89', 123456789, 'entwurf',
           '2026-09-17 14:07:09', '2026-09-17 14:07:09', '', '{}', x'', '${join(fx, 'a.xml')}', '${join(fx, 'a.pdf')}'),
          ('RE-2026-0002', '380', 'ubl', '2026-09-17', '2026-09-30', 'Kunde AG', 'EUR', '10555.30', 1055530, 'final',
           '2026-09-17 14:07:09', '2026-12-18 14:07:09', '2026-12-18 14:08:00', '{}', x'', '', '');`);
      // What is cut in the rows of list: cells and controls that do not show their whole content
      // (a list its chosen entry), except the cells that end in an ellipsis with the whole text in
      // the tooltip.
      const cutIn = (list) => page.evaluate((sel) => {
        const cut = (x) => x.scrollWidth > x.clientWidth + 0.5;
        const inside = (x, c) => {
          const a = x.getBoundingClientRect(), b = c.getBoundingClientRect();
          return a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
        };
        const heads = [...document.querySelectorAll(`${sel} .reg-heads th`)].map((th) => th.textContent);
        const out = [];
        for (const tr of document.querySelectorAll(`${sel} .reg-rows tr`)) {
          [...tr.cells].forEach((td, i) => {
            const at = `${tr.querySelector('.strong').textContent} ${heads[i] || `column ${i}`}`;
            if (td.classList.contains('cut')) {
              if (getComputedStyle(td).textOverflow !== 'ellipsis' || (cut(td) && !td.title)) out.push(`${at}: cut without ellipsis and tooltip`);
              return;
            }
            if (!td.classList.contains('c-sel') && cut(td)) out.push(`${at}: ${JSON.stringify(td.textContent)}`);
            for (const x of td.querySelectorAll('button, input, .pick')) {
              if (!inside(x, td) || (x.localName === 'button' && cut(x))) out.push(`${at}: control ${x.localName} ${JSON.stringify(x.textContent)}`);
            }
            for (const x of td.querySelectorAll('select')) {
              if (x.closest('.pick')) continue;
              const chosen = x.cloneNode(false);
              chosen.append(x.selectedOptions[0].cloneNode(true));
              chosen.style.cssText = 'position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none';
              x.after(chosen);
              if (x.getBoundingClientRect().width + 0.5 < chosen.getBoundingClientRect().width) out.push(`${at}: list cuts ${JSON.stringify(chosen.textContent)}`);
              chosen.remove();
            }
            for (const x of td.querySelectorAll('.pick')) {
              const shown = x.querySelector('.pick-v');
              const chosen = x.querySelector('select').selectedOptions[0].textContent;
              if (cut(shown) || shown.textContent !== chosen) out.push(`${at}: list shows ${JSON.stringify(shown.textContent)} of ${JSON.stringify(chosen)}`);
            }
          });
        }
        for (const th of document.querySelectorAll(`${sel} .reg-heads th`)) if (cut(th)) out.push(`head ${th.textContent}`);
        return { out, scrolls: cut(document.querySelector(sel)) };
      }, list);
      // Lists narrower than their longest entry, and text fields narrower than their value or hint.
      const narrowFields = (sel) => page.evaluate((s) => {
        const out = [];
        for (const x of document.querySelectorAll(s)) {
          if (x.offsetParent === null) continue;
          const name = x.id || x.getAttribute('data-f') || x.getAttribute('data-l');
          if (x.localName === 'select') {
            const whole = x.cloneNode(true);
            whole.style.cssText = 'position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none';
            x.after(whole);
            const need = whole.getBoundingClientRect().width;
            whole.remove();
            if (x.getBoundingClientRect().width + 0.5 < need) out.push(`${name}: ${x.getBoundingClientRect().width} px of ${need}`);
          } else {
            // An empty field is measured with its hint as its value.
            const value = x.value;
            if (!value) x.value = x.placeholder;
            if (x.scrollWidth > x.clientWidth + 0.5) out.push(`${name}: ${JSON.stringify(x.value)} ${x.scrollWidth} px of ${x.clientWidth}`);
            x.value = value;
          }
        }
        return out;
      }, sel);
      const sizes = [START, { width: 1600, height: 960 }];
      for (const [mode, rows, name] of [['in', files.length, 'incoming list'], ['out', 2, 'outgoing list']]) {
        await app(page, (m, x) => m.showRegister(x), mode);
        await waitFor(page, ([x, n]) => document.querySelectorAll(`#regview .reg-list.${x}-only .reg-rows tr`).length === n, [mode, rows]);
        for (const size of sizes) {
          await page.setViewportSize(size);
          const r = await cutIn(`#regview .reg-list.${mode}-only`);
          assert.deepEqual(r.out, [], `${name} at ${size.width} px`);
          assert.equal(r.scrolls, false);
          assert.deepEqual(await narrowFields(`#regview .${mode}-only select, #regview .${mode}-only input[type="search"]`), [], `filters at ${size.width} px`);
        }
      }
      await app(page, async (m) => {
        await m.showCreate();
        Object.assign(m.cr.inv.payment, { iban: 'DE02 1203 0000 0000 2020 51', debtorIban: 'DE02 1203 0000 0000 2020 51', means: '59' });
        m.cr.inv.lines = m.cr.setup.units.map((u) => ({ ...m.emptyLine(), unit: u.code }));
        m.fillCreate();
      });
      for (const size of sizes) {
        await page.setViewportSize(size);
        assert.deepEqual(await narrowFields('#createview select, #createview input[data-f*="iban" i]'), [], `creation form at ${size.width} px`);
      }
      assert.deepEqual(page.pageErrors, []);
      await h.quit();
      await page.close();
    });
  }
} finally {
  await done();
}
