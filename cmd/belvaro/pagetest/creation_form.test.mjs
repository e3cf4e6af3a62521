// The creation form in headless Chromium on the test host with the real service and core: a new
// invoice keeps the whole seller card, typing re-renders only the line and the totals, and a change
// of language re-renders the form and the created document. Each check starts its own host.
import assert from 'node:assert/strict';
import { complete } from './complete_invoice.mjs';
import { app, settings, startChecks, waitFor } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

process.env.TZ = 'Europe/Berlin';
const field = (path) => `#createview [data-f="${path}"]`;
const value = (page, path) => page.$eval(field(path), (x) => x.value);

// A host with the register and no saved company data, the page on it with a paused clock and the
// form shown.
async function formPage(browser, values = {}) {
  const h = await startHost([], settings(values));
  const page = await openPage(browser, h, (p) => p.clock.install({ time: new Date('2026-10-20T09:00:00Z') }));
  await waitFor(page, () => document.body.dataset.platform === 'linux');
  await app(page, (m) => m.showCreate());
  await waitFor(page, () => !document.getElementById('createview').hidden);
  return { h, page };
}


const { browser, check, done } = await startChecks();

try {
  await check('"Neue Rechnung" without saved company data keeps the whole seller card, bank included', async () => {
    const { h, page } = await formPage(browser);
    const card = {
      'seller.name': 'Muster Bau GmbH', 'seller.street': 'Hauptstraße 1', 'seller.city': 'Berlin',
      'payment.iban': 'DE02120300000000202051', 'payment.bic': 'BYLADEM1001', 'payment.accountName': 'Muster Bau GmbH',
      'payment.creditorId': 'DE98ZZZ09999999999',
    };
    for (const [path, v] of Object.entries(card)) await page.fill(field(path), v);
    await page.fill(field('buyer.name'), 'Kunde AG');
    await page.fill(field('number'), 'RE-7');
    await page.click('#cr-new');
    for (const [path, v] of Object.entries(card)) assert.equal(await value(page, path), v, path);
    assert.equal(await value(page, 'buyer.name'), '');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-f')), 'buyer.name');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('typing a price re-renders only that line\'s amount and the totals; the focused input stays the same node', async () => {
    const { h, page } = await formPage(browser);
    await app(page, (m) => {
      const line = (name, quantity, price) => ({ ...m.emptyLine(), name, quantity, price });
      m.cr.inv.lines = [line('Montage', '2', '80'), line('Material', '2', ''), line('Anfahrt', '1', '30')];
      m.fillCreate();
    });
    const price = '#cr-lines tbody tr[data-i="1"] [data-l="price"]';
    await page.click(price);
    // Every change below the form, by key: elements added or removed, and the elements whose
    // children or text changed.
    await page.evaluate(() => {
      window.__focus = document.activeElement;
      window.__changes = [];
      const name = (n) => (n.closest('[id]') ? `${n.closest('[id]').id} ${n.localName}.${n.className}` : n.localName);
      new MutationObserver((records) => {
        for (const r of records) {
          const owner = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
          const elements = [...r.addedNodes, ...r.removedNodes].filter((n) => n.nodeType === Node.ELEMENT_NODE).length;
          window.__changes.push({ elements, owner: name(owner), inLine: !!owner.closest('tr[data-i="1"] .amt'), inTotals: !!owner.closest('#cr-totals') });
        }
      }).observe(document.getElementById('createview'), { childList: true, characterData: true, subtree: true });
    });
    const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    for (const key of ['1', '2', ',', '5']) {
      await page.keyboard.press(key);
      await frame();
      const changes = await page.evaluate(() => window.__changes.splice(0));
      assert.deepEqual(changes.filter((c) => c.elements > 0), [], `elements replaced after "${key}"`);
      assert.deepEqual(changes.filter((c) => !c.inLine && !c.inTotals), [], `drawn outside the line and the totals after "${key}"`);
      assert.equal(await page.evaluate(() => document.activeElement === window.__focus), true, `focus moved after "${key}"`);
    }
    assert.equal(await page.$eval(price, (x) => x.value), '12,5');
    assert.deepEqual(await page.$$eval('#cr-lines tbody .amt', (cs) => cs.map((c) => c.textContent)), ['160,00', '25,00', '30,00']);
    assert.equal(await page.$eval('#cr-totals tr', (r) => r.textContent), 'Summe netto215,00 EUR');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('prices beyond a double\'s exactness: the form\'s line amounts and totals are those of the core\'s preview', async () => {
    const { h, page } = await formPage(browser);
    // A 20-digit price, a half cent rounded away from zero and a rate typed with its percent sign.
    const lines = [
      { quantity: '3', price: '11111111111111111111', vatRate: '19' },
      { quantity: '1,5', price: '0,333', vatRate: '7' },
      { quantity: '2', price: '19,99', vatRate: '19 %' },
    ];
    await app(page, (m, x) => {
      Object.assign(m.cr.inv, x.complete, { prepaid: '100' });
      m.cr.inv.lines = x.lines.map((l, i) => ({ ...x.complete.lines[0], ...l, name: `Position ${i + 1}` }));
      m.fillCreate();
      m.crChanged();
    }, { complete, lines });
    const form = await page.evaluate(() => ({
      lines: [...document.querySelectorAll('#cr-lines tbody .amt')].map((c) => c.textContent),
      totals: Object.fromEntries([...document.querySelectorAll('#cr-totals tr')].map((r) => [r.cells[0].textContent, r.cells[1].textContent])),
    }));
    assert.deepEqual(form.lines, ['33.333.333.333.333.333.333,00', '0,50', '39,98']);
    assert.deepEqual(form.totals, {
      'Summe netto': '33.333.333.333.333.333.373,48 EUR',
      'USt 19 %, Basis 33.333.333.333.333.333.372,98': '6.333.333.333.333.333.340,87 EUR',
      'USt 7 %, Basis 0,50': '0,04 EUR',
      Rechnungsbetrag: '39.666.666.666.666.666.714,39 EUR',
      'bereits gezahlt': '-100,00 EUR',
      Zahlbetrag: '39.666.666.666.666.666.614,39 EUR',
    });
    await page.click('#cr-preview');
    await waitFor(page, () => document.querySelector('#frames iframe')?.contentWindow.__ovnReady === true, null, { timeout: 30000 });
    const doc = await page.evaluate(() => {
      const d = document.querySelector('#frames iframe').contentDocument;
      return {
        lines: [...d.querySelectorAll('tbody[data-line] tr.main .c-net')].map((c) => c.textContent),
        totals: Object.fromEntries([...d.querySelectorAll('table.totals tr')].map((r) => [r.cells[0].textContent, r.cells[1].textContent])),
      };
    });
    assert.deepEqual(doc.lines, form.lines);
    assert.equal(doc.totals['Summe Positionen'], form.totals['Summe netto']);
    assert.equal(doc.totals['USt 19 %'], form.totals['USt 19 %, Basis 33.333.333.333.333.333.372,98']);
    assert.equal(doc.totals['USt 7 %'], form.totals['USt 7 %, Basis 0,50']);
    assert.equal(doc.totals.Gesamtbetrag, form.totals.Rechnungsbetrag);
    assert.equal(doc.totals.Zahlbetrag, form.totals.Zahlbetrag);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('switching to English re-renders the creation form and the created invoice at once', async () => {
    const { h, page } = await formPage(browser);
    await app(page, (m, x) => {
      Object.assign(m.cr.inv, x);
      m.fillCreate();
      m.crChanged();
    }, complete);
    await page.click('#cr-preview');
    await waitFor(page, () => document.querySelectorAll('#tabs .tab').length === 1 && document.querySelector('#frames iframe').contentWindow.__ovnReady === true);
    assert.match(await page.$eval('#tabs .tab .tab-label', (t) => t.textContent), /^Rechnung RE-2026-0001/);
    await app(page, (m) => m.showCreate());
    await waitFor(page, () => !document.getElementById('createview').hidden);
    const form = () => page.evaluate(() => ({
      type: document.querySelector('#cr-type option:checked').textContent,
      unit: document.querySelector('#cr-lines [data-l="unit"] option:checked').textContent,
      means: document.querySelector('#cr-means option:checked').textContent,
      name: document.querySelector('#cr-lines [data-l="name"]').placeholder,
      totals: document.querySelector('#cr-totals tr').cells[0].textContent,
      saved: document.getElementById('cr-saved').textContent,
    }));
    const german = await form();
    assert.equal(german.totals, 'Summe netto');
    assert.equal(german.name, 'Bezeichnung');

    await page.click('#btn-settings');
    await page.selectOption('#set-lang', 'en');
    await page.click('#settings-save');
    await waitFor(page, () => document.documentElement.lang === 'en' && /^Invoice RE-2026-0001/.test(document.querySelector('#tabs .tab .tab-label')?.textContent), null, { timeout: 30000 });
    const english = await form();
    assert.equal(english.totals, 'Net total');
    assert.equal(english.name, 'Description');
    assert.equal(english.unit, 'Hour');
    for (const k of ['type', 'means', 'saved']) if (german[k]) assert.notEqual(english[k], german[k], k);
    // The created invoice's page is drawn again in English.
    await waitFor(page, () => /Invoice/.test(document.querySelector('#frames iframe')?.contentDocument?.body?.textContent || ''), null, { timeout: 30000 });
    assert.match(await page.title(), /^Invoice/);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });
} finally {
  await done();
}
