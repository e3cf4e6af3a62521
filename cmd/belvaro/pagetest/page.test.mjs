// The page in headless Chromium on the test host with the real service, core and register:
// texts and their translation, theme, start, documents in tabs and frames, keys, messages and
// their timers, the drop overlay, the due reminder, inbox notices and markup shown as text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { app, calledAfter, calls, callsSettled, docsReady, recordMessages, settings, shownMessages, startChecks, stillClock, toasts, waitFor } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

process.env.TZ = 'Europe/Berlin'; // the browser's local day differs from the UTC day around midnight
const testdata = process.env.BLV_TESTDATA;
const fixtures = process.env.BLV_PAGE_FIXTURES;
if (!testdata || !fixtures) throw new Error('BLV_TESTDATA and BLV_PAGE_FIXTURES must be set');
const rich = join(testdata, 'cii', 'rich_invoice.xml');
const credit = join(testdata, 'cii', 'credit_note_direct_debit.xml');
const tree = join(testdata, 'cii', 'line_tree.xml');
const fx = tempDir('blv-page-fx-');
execFileSync(fixtures, [fx, rich], { stdio: 'inherit' });
const long = join(fx, 'long.xml');
const pdf = join(fx, 'invoice.pdf');

// A copy of the rich invoice with its number, seller, due date (YYYYMMDD), currency and file name
// changed.
function invoice(file, { number = 'RE-2024-0815', seller, due, currency } = {}) {
  let xml = readFileSync(rich, 'utf8').replace('<ram:ID>RE-2024-0815</ram:ID>', `<ram:ID>${number}</ram:ID>`);
  if (seller) xml = xml.replace('Müller &amp; Söhne Haustechnik GmbH', seller);
  if (due) xml = xml.replace('<udt:DateTimeString format="102">20240404<', `<udt:DateTimeString format="102">${due}<`);
  if (currency) xml = xml.replace('<ram:InvoiceCurrencyCode>EUR<', `<ram:InvoiceCurrencyCode>${currency}<`);
  const path = join(fx, file);
  writeFileSync(path, xml);
  return path;
}

const tabIds = (page) => page.$$eval('#tabs .tab', (ts) => ts.map((t) => t.getAttribute('data-id')));
const activeId = (page) => page.$eval('#tabs .tab[aria-selected="true"]', (t) => t.getAttribute('data-id')).catch(() => null);
const frameOf = (page, id) => page.frames().find((f) => f.parentFrame() && f.url().includes(`/${id}?`));

const { browser, check, done } = await startChecks();

try {
  // ---- texts, dates, numbers ----
  {
    const h = await startHost([]);
    const page = await openPage(browser, h, (p) => p.clock.setFixedTime(new Date('2026-03-01T23:30:00Z')));
    await waitFor(page, () => document.documentElement.lang === 'de' && document.body.dataset.platform === 'linux');

    await check('t, tn, fill, dates and cents', async () => {
      const rows = await app(page, (m) => {
        const out = {};
        m.setLanguage('de', { 'Hallo {0}': 'Moin {0} und {1}' });
        out.oneRun = m.t('a {0} b {1}', '{1}', 'x');
        out.missing = m.t('a {0} b {2}', 'x');
        out.noArgs = m.t('a {0}');
        out.entry = m.t('Hallo {0}', 'Welt');
        out.one = m.tn(1, '{0} Beleg für {1}', '{0} Belege für {1}', 'Anna');
        out.many = m.tn(3, '{0} Beleg für {1}', '{0} Belege für {1}', 'Anna');
        const bold = m.el('b', {}, '12,00 EUR');
        const parts = m.fill('Betrag {0} fällig am {1}', [bold, '05.03.2024']);
        out.fill = parts.map((p) => (p instanceof Node ? `<${p.localName}>` : p));
        out.deDate = m.fmtDate('2024-03-05');
        out.deCents = m.money(123456);
        out.odd = [m.fmtDate('05.03.2024'), m.fmtDate(''), m.fmtStamp('1999-12-31T10:00:00Z'), m.fmtStamp('nix')];
        out.deTime = m.fmtTime('2024-03-05 14:07:09');
        m.setLanguage('en', {});
        out.enDate = m.fmtDate('2024-03-05');
        out.enCents = m.money(-5);
        out.today = m.today();
        m.setLanguage('de', {});
        return out;
      });
      assert.deepEqual(rows, {
        oneRun: 'a {1} b x', missing: 'a x b ', noArgs: 'a {0}', entry: 'Moin Welt und ',
        one: '1 Beleg für Anna', many: '3 Belege für Anna',
        fill: ['Betrag ', '<b>', ' fällig am ', '05.03.2024'],
        deDate: '05.03.2024', deCents: '1.234,56', odd: ['05.03.2024', '', '', ''], deTime: '05.03.2024 14:07',
        enDate: '5 Mar 2024', enCents: '-0.05', today: '2026-03-02',
      });
    });

    await check('de → en → de restores every static text, and punctuation joins', async () => {
      const snapshot = () => page.evaluate(() => {
        const out = [];
        const walk = (n) => {
          for (const c of n.childNodes) {
            if (c.nodeType === 3) out.push(c.nodeValue);
            else if (c.nodeType === 1 && c.localName !== 'svg') {
              for (const a of ['title', 'placeholder', 'aria-label', 'alt']) if (c.hasAttribute(a)) out.push(`${a}=${c.getAttribute(a)}`);
              walk(c);
            }
          }
        };
        walk(document.body);
        return out;
      });
      const german = await snapshot();
      await app(page, (m) => m.switchLanguage('en'));
      assert.equal(await page.textContent('#btn-open .label'), 'Open');
      assert.equal(await page.getAttribute('#find-q', 'placeholder'), 'Find in document');
      assert.equal(await page.getAttribute('#btn-print', 'title'), 'Print (Ctrl+P) · without dialog: Ctrl+Shift+P');
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.deepEqual(await page.$$eval('#set-lang option', (os) => os.map((o) => o.textContent)), ['Same as the system', 'Deutsch', 'English']);
      await app(page, (m) => m.switchLanguage('de'));
      assert.deepEqual(await snapshot(), german);
      assert.deepEqual(await page.$$eval('#set-lang option', (os) => os.map((o) => o.textContent)), ['Wie das System', 'Deutsch', 'English']);
      await app(page, (m) => m.setLanguage('xx', { oder: ', or', 'Loslassen zum Öffnen': ') drop', 'Beleg hierher ziehen': 'Drag' }));
      assert.deepEqual(await page.$$eval('.or, .drop-box p, .drop-target h1', (ps) => ps.map((p) => p.firstChild.nodeValue)), ['Drag', ', or ', ') drop']);
      await app(page, (m) => m.setLanguage('de', {}));
      assert.deepEqual(await snapshot(), german);
    });

    await check('the version line and the start view', async () => {
      assert.match(await page.textContent('#about-version'), /^Version \d+\.\d+\.\d+ vom \d\d\.\d\d\.\d{4}$/);
      assert.equal(await page.isVisible('#empty'), true);
      assert.equal(await page.title(), 'Belvaro');
      assert.equal(await page.getAttribute('body', 'data-file-drop'), '');
      assert.equal(await page.getAttribute('#dropzone', 'data-file-drop'), '');
      assert.deepEqual(await page.$$eval('.toolbar button:disabled', (bs) => bs.map((b) => b.id)),
        ['btn-print', 'btn-pdf', 'btn-mail', 'btn-upload', 'btn-zoom-out', 'btn-zoom', 'btn-zoom-in', 'btn-find', 'btn-compare']);
    });
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  // ---- start without runtime, notices, pending in order ----
  await check('without runtime: the one message; calls reject', async () => {
    const h = await startHost([]);
    const page = await openPage(browser, h, (p) => p.route('**/_shell/runtime.js', (r) => r.abort()));
    // Without the runtime the start ends with its message, within the module's first run.
    await waitFor(page, () => document.readyState === 'complete' && document.querySelectorAll('#toasts .toast').length > 0);
    assert.deepEqual(await toasts(page), [{ kind: 'error', text: 'Die Verbindung zum Programmkern fehlt.' }]);
    assert.equal(await app(page, (m) => m.call('Ready').then(() => 'resolved', (e) => e.message)), 'Programmkern nicht verbunden');
    assert.deepEqual(await calls(h), []);
    await h.quit();
    await page.close();
  });

  await check('notices as warnings; pending events in order', async () => {
    const h = await startHost([rich, credit, tree], (d) => writeFileSync(join(d, 'settings.json'), '{"zoom": '));
    const page = await openPage(browser, h, recordMessages); // the notice may be gone once three documents are ready
    await docsReady(page, 3);
    const shown = await shownMessages(page);
    assert.equal(shown.length, 1);
    assert.equal(shown[0].kind, 'warning');
    assert.match(shown[0].text, /^Die Einstellungen konnten nicht gelesen werden/);
    assert.deepEqual(await tabIds(page), ['d1', 'd2', 'd3']);
    assert.equal(await activeId(page), 'd3');
    await h.quit();
    await page.close();
  });

  // ---- theme ----
  await check('theme "system" follows the scheme in page and frames; "light" does not', async () => {
    const h = await startHost([rich, credit]);
    const page = await openPage(browser, h);
    await docsReady(page, 2);
    const themes = () => page.evaluate(() => [document.documentElement.dataset.theme,
      ...[...document.querySelectorAll('#frames iframe')].map((f) => f.contentDocument.documentElement.getAttribute('data-ui'))]);
    await page.emulateMedia({ colorScheme: 'dark' });
    await waitFor(page, () => document.documentElement.dataset.theme === 'dark');
    assert.deepEqual(await themes(), ['dark', 'dark', 'dark']);
    await page.emulateMedia({ colorScheme: 'light' });
    await waitFor(page, () => document.documentElement.dataset.theme === 'light');
    assert.deepEqual(await themes(), ['light', 'light', 'light']);
    await app(page, (m) => m.applyTheme('light'));
    // The page's own listener comes first, so once this one has heard the change, the page has too.
    await page.evaluate(() => {
      window.__schemeChanged = new Promise((r) => matchMedia('(prefers-color-scheme: dark)').addEventListener('change', r, { once: true }));
    });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.evaluate(() => window.__schemeChanged.then(() => true));
    assert.deepEqual(await themes(), ['light', 'light', 'light']);
    await page.emulateMedia({ colorScheme: 'light' });
    await h.quit();
    await page.close();
  });

  // ---- documents ----
  {
    const h = await startHost([]);
    const page = await openPage(browser, h, (p) => p.addInitScript(() => {
      if (window === window.top) return;
      window.print = () => {
        window.top.__prints = window.top.__prints || [];
        window.top.__prints.push(location.pathname);
      };
    }));
    await waitFor(page, () => document.body.dataset.platform === 'linux');
    const prints = () => page.evaluate(() => window.__prints || []);

    await check('print flag with three documents prints only the last, once', async () => {
      await h.control('second', { args: ['belvaro', 'print', long, rich, credit], cwd: fx });
      await docsReady(page, 3);
      await waitFor(page, () => (window.__prints || []).length > 0);
      assert.deepEqual(await prints(), ['/doc/d3']);
      assert.equal(await activeId(page), 'd3');
      assert.equal(await page.title(), 'Gutschrift Nr. GS-17 – Belvaro');
    });

    await check('reopening keeps tab and scroll', async () => {
      await docsReady(page, 3);
      await page.click('#tabs .tab[data-id="d1"]');
      const f = frameOf(page, 'd1');
      await f.evaluate(() => document.scrollingElement.scrollTo(0, 700));
      const before = await page.$eval('#frames iframe[data-id="d1"]', (x) => x.getAttribute('src'));
      await h.control('drop', [long]);
      await waitFor(page, (old) => {
        const fr = document.querySelector('#frames iframe[data-id="d1"]');
        return fr.getAttribute('src') !== old && fr.contentWindow.__ovnReady === true;
      }, before);
      await docsReady(page, 3); // the scroll comes back with the handled ready message
      assert.deepEqual(await tabIds(page), ['d1', 'd2', 'd3']);
      assert.match(await page.$eval('#frames iframe[data-id="d1"]', (x) => x.getAttribute('src')), /^\/doc\/d1\?r=2-\d+$/);
      assert.equal(await frameOf(page, 'd1').evaluate(() => document.scrollingElement.scrollTop), 700);
    }, { rest: page });

    await check('switching tabs reloads no frame', async () => {
      await docsReady(page, 3);
      const srcs = () => page.$$eval('#frames iframe', (fs) => fs.map((x) => x.getAttribute('src')));
      const before = await srcs();
      for (const id of ['d2', 'd3', 'd1', 'd2']) await page.click(`#tabs .tab[data-id="${id}"]`);
      await page.keyboard.press('Control+Tab');
      assert.deepEqual(await srcs(), before);
      assert.deepEqual(await page.$$eval('#frames iframe.active', (fs) => fs.map((x) => x.dataset.id)), ['d3']);
    }, { rest: page });

    await check('zoom clamps at 50 and 200 and fits a narrow frame', async () => {
      await docsReady(page, 3);
      const zoomOf = () => page.evaluate(() => {
        const f = document.querySelector('#frames iframe.active');
        return [document.getElementById('btn-zoom').textContent, f.contentDocument.documentElement.style.zoom, f.clientWidth];
      });
      await app(page, (m) => m.setZoom(30));
      assert.equal((await zoomOf())[0], '50 %');
      await app(page, (m) => m.setZoom(257));
      let [label, zoom] = await zoomOf();
      assert.deepEqual([label, zoom], ['200 %', '2']);
      // Below full size the sheets are scaled as a whole, not zoomed: the page keeps its layout.
      await page.setViewportSize({ width: 500, height: 900 });
      await app(page, (m) => m.setZoom(100));
      const scaleOf = () => page.evaluate(() => {
        const f = document.querySelector('#frames iframe.active');
        const pages = f.contentDocument.getElementById('pages');
        return [new DOMMatrix(getComputedStyle(pages).transform).a, f.clientWidth, pages.getBoundingClientRect().width / pages.offsetWidth];
      });
      await waitFor(page, () => {
        const f = document.querySelector('#frames iframe.active');
        const t = getComputedStyle(f.contentDocument.getElementById('pages')).transform;
        return t !== 'none' && Math.abs(new DOMMatrix(t).a - Math.max(0.3, (f.clientWidth - 28) / 860)) < 1e-6;
      });
      const [scale, width, drawn] = await scaleOf();
      [label, zoom] = await zoomOf();
      assert.equal(label, '100 %');
      assert.equal(zoom, '');
      assert.ok(Math.abs(scale - Math.max(0.3, (width - 28) / 860)) < 1e-6, `scale ${scale} for width ${width}`);
      assert.ok(Math.abs(drawn - scale) < 1e-3, `drawn at ${drawn}`);
      await page.setViewportSize({ width: 1000, height: 1300 });
      await app(page, (m) => m.setZoom(100));
    }, { rest: page });

    await check('line jump: from the document it loads the source, in the source it only scrolls', async () => {
      await docsReady(page, 3);
      await app(page, (m) => m.showSource(12));
      await waitFor(page, () => {
        const f = document.querySelector('#frames iframe.active');
        return f.getAttribute('src').startsWith('/xml/') && f.contentWindow.__ovnReady === true && f.contentWindow.location.hash === '#L12';
      });
      const src = await page.$eval('#frames iframe.active', (f) => f.getAttribute('src'));
      await app(page, (m) => m.showSource(30));
      assert.equal(await page.$eval('#frames iframe.active', (f) => f.contentWindow.location.hash), '#L30');
      assert.equal(await page.$eval('#frames iframe.active', (f) => f.getAttribute('src')), src);
      await page.keyboard.press('Control+q');
      await waitFor(page, () => document.querySelector('#frames iframe.active').getAttribute('src').startsWith('/doc/'));
    }, { rest: page });

    await check('a frame reloaded before its ready message continues once', async () => {
      await docsReady(page, 3);
      const n = (await prints()).length;
      const counts = await app(page, async (m) => {
        const d = m.state.docs.get(m.state.active);
        const before = d.readyCount;
        d.printWhenReady = true;
        m.reloadFrame(d);
        await new Promise((r) => setTimeout(r, 5));
        m.reloadFrame(d);
        await new Promise((r) => { const t = setInterval(() => { if (d.ready) { clearInterval(t); r(); } }, 20); });
        return d.readyCount - before;
      });
      assert.equal(counts, 1);
      await waitFor(page, (k) => (window.__prints || []).length >= k + 1, n);
      assert.equal((await prints()).length, n + 1);
    }, { rest: page });

    await check('closing the middle, the last and the only tab', async () => {
      await docsReady(page, 3);
      await page.click('#tabs .tab[data-id="d2"]');
      await page.click('#tabs .tab[data-id="d2"] .x');
      assert.deepEqual([await tabIds(page), await activeId(page)], [['d1', 'd3'], 'd3']);
      await page.keyboard.press('Control+w');
      assert.deepEqual([await tabIds(page), await activeId(page)], [['d1'], 'd1']);
      await page.keyboard.press('Control+Tab');
      assert.equal(await activeId(page), 'd1');
      await page.keyboard.press('Control+w');
      assert.deepEqual(await tabIds(page), []);
      assert.equal(await page.isVisible('#empty'), true);
      assert.equal(await page.title(), 'Belvaro');
      await callsSettled(page); // each close reaches the core after its pending stamp save
      assert.deepEqual((await calls(h)).filter((c) => c === 'Close').length, 3);
    }, { rest: page });

    await check('"pdf" view: not zoomed, find hint, printing goes back to the document', async () => {
      await h.control('drop', [pdf]);
      await docsReady(page, 1);
      assert.equal(await page.isVisible('#viewswitch'), true);
      await page.click('#viewswitch button[data-view="pdf"]');
      await waitFor(page, () => document.querySelector('#frames iframe.active').getAttribute('src').startsWith('/src/'));
      assert.equal(await page.getAttribute('#viewswitch button[data-view="pdf"]', 'aria-checked'), 'true');
      assert.equal(await page.evaluate(() => fetch(document.querySelector('#frames iframe.active').getAttribute('src'))
        .then((r) => r.headers.get('content-type'))), 'application/pdf');
      await app(page, (m) => m.setZoom(150));
      await page.keyboard.press('Control+f');
      assert.equal(await page.isVisible('#findbar'), false);
      assert.match((await toasts(page)).at(-1).text, /^Im Original-PDF sucht der PDF-Betrachter/);
      const n = (await prints()).length;
      await page.click('#btn-print');
      await waitFor(page, (k) => (window.__prints || []).length === k + 1, n);
      assert.match(await page.$eval('#frames iframe.active', (f) => f.getAttribute('src')), /^\/doc\/d4\?/);
      await app(page, (m) => m.setZoom(100));
    }, { rest: page });

    await check('the PDF button and Ctrl+S call ExportPDF and show its failure', async () => {
      const before = (await toasts(page)).length;
      await page.keyboard.press('Control+s');
      await waitFor(page, (k) => document.querySelectorAll('#toasts .toast.error').length > 0 && document.querySelectorAll('#toasts .toast').length > k, before);
      const last = await page.$eval('#toasts .toast.error:last-child', (t) => [t.querySelector('.msg').textContent, [...t.querySelectorAll('.act')].map((b) => b.textContent)]);
      assert.deepEqual(last[1], ['Stattdessen drucken']);
      assert.ok((await calls(h)).includes('ExportPDF'));
      assert.equal(await page.isEnabled('#btn-pdf'), true);
      assert.ok(last[0].length > 0);
    }, { rest: page });

    await check('saving as PDF: a closed dialog shows nothing, a chosen path the success with its actions', async () => {
      const count = () => page.$$eval('#toasts .toast', (ts) => ts.length);
      await h.control('dialog', []);
      const skip = (await calls(h)).length;
      await page.click('#btn-pdf');
      await calledAfter(h, skip, 'ExportPDF');
      await waitFor(page, () => !document.getElementById('btn-pdf').disabled);
      assert.equal(await count(), 0);
      const target = join(fx, 'gespeichert.pdf');
      await h.control('dialog', [target]);
      await page.keyboard.press('Control+s');
      await waitFor(page, () => [...document.querySelectorAll('#toasts .toast.ok .msg')].some((m) => m.textContent.startsWith('PDF gespeichert: ')));
      const ok = await page.$eval('#toasts .toast.ok:last-child', (t) => [t.querySelector('.msg').textContent, [...t.querySelectorAll('.act')].map((b) => b.textContent)]);
      assert.deepEqual(ok, [`PDF gespeichert: ${target}`, ['Öffnen', 'Im Ordner zeigen']]);
      assert.equal(readFileSync(target).subarray(0, 5).toString(), '%PDF-');
    }, { rest: page });
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  await check('a language change reloads every document; one whose file is gone keeps its view', async () => {
    const gone = invoice('verschwindet.xml', { number: 'RE-GONE' });
    const h = await startHost([rich, gone]);
    const page = await openPage(browser, h);
    await docsReady(page, 2);
    const srcs = () => page.$$eval('#frames iframe', (fs) => fs.map((x) => x.getAttribute('src')));
    const before = await srcs();
    rmSync(gone);
    await app(page, (m) => m.switchLanguage('en'));
    const after = await srcs();
    assert.notEqual(after[0], before[0]);
    assert.equal(after[1], before[1]);
    assert.deepEqual(await tabIds(page), ['d1', 'd2']);
    assert.deepEqual(await toasts(page), []);
    assert.equal(await page.textContent('#btn-print .label'), 'Print');
    await h.quit();
    await page.close();
  });

  await check('switching among five open documents reloads no frame', async () => {
    const five = [1, 2, 3, 4, 5].map((i) => invoice(`fuenf-${i}.xml`, { number: `RE-FUENF-${i}` }));
    const h = await startHost(five);
    const page = await openPage(browser, h);
    await docsReady(page, 5);
    const srcs = () => page.$$eval('#frames iframe', (fs) => fs.map((x) => x.getAttribute('src')));
    const before = await srcs();
    for (const id of ['d1', 'd3', 'd5', 'd2', 'd4']) {
      await page.click(`#tabs .tab[data-id="${id}"]`);
      assert.equal(await page.title(), `Rechnung Nr. RE-FUENF-${id.slice(1)} – Belvaro`);
    }
    for (let i = 0; i < 5; i++) await page.keyboard.press('Control+Tab');
    assert.equal(await activeId(page), 'd4');
    assert.deepEqual(await srcs(), before);
    assert.ok(!(await calls(h)).includes('Reload'));
    await h.quit();
    await page.close();
  });

  await check('saving as PDF without Chromium: the warning, then the document\'s print dialog', async () => {
    const noBrowser = tempDir('blv-no-browser-'); // PATH holds no browser, and BLV_BROWSER names none
    const h = await startHost([rich], settings({ pdfEngine: 'edge' }), { PATH: noBrowser, BLV_BROWSER: '' });
    const page = await openPage(browser, h, (p) => p.addInitScript(() => {
      if (window !== window.top) window.print = () => { window.top.__prints = [...(window.top.__prints || []), location.pathname]; };
    }));
    await docsReady(page, 1);
    assert.equal(await page.getAttribute('#btn-pdf', 'title'),
      'Als PDF speichern – über den Druckdialog („In Datei drucken“), da kein Chromium-Browser gefunden wurde');
    await page.click('#btn-pdf');
    await waitFor(page, () => (window.__prints || []).length > 0 && document.querySelectorAll('#toasts .toast').length > 0);
    assert.deepEqual(await page.evaluate(() => window.__prints), ['/doc/d1']);
    assert.deepEqual(await toasts(page), [{ kind: 'warning',
      text: 'Für den direkten PDF-Export wurde kein Chromium-Browser gefunden. Im folgenden Druckdialog als Drucker „In Datei drucken“ wählen.' }]);
    assert.ok((await calls(h)).includes('ExportPDF'));
    assert.equal(await page.isEnabled('#btn-pdf'), true);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  // ---- keys ----
  {
    const h = await startHost([rich, credit, tree]);
    const page = await openPage(browser, h, (p) => p.addInitScript(() => {
      if (window !== window.top) window.print = () => { window.top.__prints = (window.top.__prints || 0) + 1; };
    }));
    await docsReady(page, 3);
    await page.evaluate(() => {
      window.__shown = [];
      new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach((n) => window.__shown.push(n.querySelector('.msg').textContent))))
        .observe(document.getElementById('toasts'), { childList: true });
    });
    const inFrame = async (key) => {
      const f = frameOf(page, await activeId(page));
      await f.locator('body').press(key);
    };
    await page.evaluate(() => {
      window.__keyState = () => ({
        find: !document.getElementById('findbar').hidden,
        create: !document.getElementById('createview').hidden,
        reg: !document.getElementById('regview').hidden,
        about: document.getElementById('about').open,
        sidebar: !document.body.classList.contains('no-sidebar'),
        zoom: document.getElementById('btn-zoom').textContent,
        prints: window.__prints || 0,
      });
    });
    const state = () => page.evaluate(() => window.__keyState());
    const table = [
      // [where, key, expected change of state or call]
      ['page', 'Control+p', { prints: 1 }],
      ['frame', 'Control+p', { prints: 2 }],
      ['frame', 'Control+f', { find: true }],
      ['page', 'Control+n', { create: true }],
      ['page', 'Escape', { find: false }],
      ['page', 'Escape', { create: false }],
      ['frame', 'Control+e', { reg: true }],
      ['page', 'Escape', { reg: false }],
      ['frame', 'Control+=', { zoom: '110 %' }],
      ['page', 'Control+Minus', { zoom: '100 %' }],
      ['frame', 'Control+NumpadSubtract', { zoom: '90 %' }],
      ['frame', 'Control+0', { zoom: '100 %' }],
      ['frame', 'F9', { sidebar: false }],
      ['page', 'F9', { sidebar: true }],
      ['frame', 'F5', { call: 'Reload' }],
      ['page', 'Control+r', { call: 'Reload' }],
      ['frame', 'Control+Shift+p', { call: 'PrintDirect' }],
      ['frame', 'Control+o', { call: 'OpenDialog' }],
      ['page', 'Control+s', { call: 'ExportPDF' }],
    ];
    for (const [where, key, want] of table) {
      await check(`key ${key} in the ${where}`, async () => {
        // A reload of the row before may still be under way: keys act on a ready document.
        await docsReady(page, 3);
        const before = await state();
        const skip = (await calls(h)).length;
        if (where === 'frame') await inFrame(key);
        else await page.keyboard.press(key);
        if (want.call) {
          await calledAfter(h, skip, want.call);
        } else {
          await waitFor(page, (w) => {
            const now = window.__keyState();
            return Object.keys(w).every((k) => now[k] === w[k]);
          }, want).catch(() => {}); // on a timeout the assertion names the difference
          assert.deepEqual(await state(), { ...before, ...want });
        }
      }, { rest: page });
    }
    await check('Esc with a dialog open closes only the dialog', async () => {
      await page.keyboard.press('Control+f');
      // The key is handled after the previous row's call has settled; wait for the bar it opens.
      await waitFor(page, () => !document.getElementById('findbar').hidden);
      await page.click('#btn-about');
      await page.keyboard.press('Escape');
      const s = await state();
      assert.deepEqual([s.about, s.find], [false, true]);
      await page.keyboard.press('Escape');
      assert.equal((await state()).find, false);
    }, { rest: page });
    await check('Ctrl+Tab cycles three documents and back; Ctrl+Shift+Tab goes back', async () => {
      await page.click('#tabs .tab[data-id="d1"]');
      const seenIds = [];
      for (let i = 0; i < 3; i++) {
        await inFrame('Control+Tab');
        seenIds.push(await activeId(page));
      }
      assert.deepEqual(seenIds, ['d2', 'd3', 'd1']);
      await page.keyboard.press('Control+Shift+Tab');
      assert.equal(await activeId(page), 'd3');
    }, { rest: page });
    await check('find bar counts matches without case, "kein Treffer" otherwise', async () => {
      await page.click('#tabs .tab[data-id="d1"]');
      await page.click('#btn-find');
      await page.fill('#find-q', 'wärmepumpe');
      const text = await frameOf(page, 'd1').evaluate(() => document.body.innerText.toLowerCase());
      const want = text.split('wärmepumpe').length - 1;
      assert.ok(want > 1);
      assert.equal(await page.textContent('#find-info'), `${want} Treffer`);
      await page.fill('#find-q', 'zzqx');
      assert.deepEqual(await page.$eval('#find-info', (i) => [i.textContent, i.className]), ['kein Treffer', 'find-info none']);
      await page.press('#find-q', 'Escape');
      assert.equal(await page.isVisible('#findbar'), false);
    }, { rest: page });
    await check('direct printing names the default printer and shows its failure', async () => {
      await docsReady(page, 3);
      await page.evaluate(() => { window.__shown = []; });
      await inFrame('Control+Shift+p');
      await waitFor(page, () => window.__shown.some((t) => t.startsWith('Drucken: ')));
      const shown = await page.evaluate(() => window.__shown);
      assert.ok(shown.includes('Wird auf Standarddrucker gedruckt …'), shown.join(' | '));
    }, { rest: page });
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  }

  // ---- due reminder from the register ----
  {
    // Rows written into the register by opening invoices in a first run: one overdue, one due
    // today in another currency, one due beyond the reminder's days.
    const day = new Date();
    const ymd = (n) => {
      const d = new Date(day.getFullYear(), day.getMonth(), day.getDate() + n);
      return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
    };
    const files = [
      invoice('ueberfaellig.xml', { number: 'DUE-1', due: ymd(-2) }),
      invoice('heute.xml', { number: 'DUE-2', due: ymd(0), currency: 'CHF' }),
      invoice('spaeter.xml', { number: 'DUE-3', due: ymd(30) }),
    ];
    const first = await startHost(files, settings({ dueReminder: false }));
    const firstPage = await openPage(browser, first);
    await docsReady(firstPage, 3);
    assert.ok((await app(firstPage, (m) => m.call('DocInfo', 'd1'))).register, 'the register row was not written');
    await firstPage.close();
    const ended = new Promise((r) => first.process.once('exit', r));
    await first.quit();
    await ended;
    const withRows = (values) => (data) => {
      cpSync(first.data, data, { recursive: true });
      settings(values)(data);
    };

    await check('due reminder from the register: 2 due, 1 overdue, sums per currency, stays', async () => {
      const h = await startHost([], withRows({ dueReminder: true, dueDays: 5 }));
      const page = await openPage(browser, h, stillClock);
      await waitFor(page, () => document.querySelectorAll('#toasts .toast').length === 1);
      const [t] = await toasts(page);
      assert.deepEqual(t, { kind: 'warning', text: '2 Rechnungen sind fällig (davon 1 überfällig) – zusammen 10.142,00 EUR, 10.142,00 CHF.' });
      assert.deepEqual(await calledAfter(h, 0, 'RegisterDue').then((l) => l.filter((c) => c === 'RegisterDue')), ['RegisterDue']);
      await page.clock.runFor(600000);
      assert.equal((await toasts(page)).length, 1);
      await page.click('#toasts .toast .act');
      assert.equal(await page.isVisible('#regview'), true);
      assert.deepEqual(await toasts(page), []);
      assert.deepEqual(page.pageErrors, []);
      await h.quit();
      await page.close();
    });

    await check('due reminder: off, without register, and with nothing due: no message', async () => {
      const rows = [
        [withRows({ dueReminder: false }), false],
        [withRows({ dueReminder: true, register: false }), false],
        [settings({ dueReminder: true }), true],
      ];
      for (const [prepare, asks] of rows) {
        const h = await startHost([], prepare);
        const page = await openPage(browser, h);
        await waitFor(page, () => document.body.dataset.platform === 'linux');
        await calledAfter(h, 0, asks ? 'RegisterDue' : 'StorageHelp');
        // The reminder run once more, to its end, shows what the start's run shows.
        await app(page, (m) => m.dueReminder());
        assert.deepEqual(await toasts(page), [], String(asks));
        assert.equal((await calls(h)).includes('RegisterDue'), asks);
        await h.quit();
        await page.close();
      }
    });
  }

  // ---- messages, overlay, inbox notices ----
  {
    const h = await startHost([]);
    const page = await openPage(browser, h, stillClock);
    await waitFor(page, () => document.body.dataset.platform === 'linux');

    await check('a message with two actions stays 14 s; one with time 0 stays', async () => {
      await app(page, (m) => {
        m.toast('info', 'zwei', [{ label: 'a', action() {} }, { label: 'b', action() {} }]);
        m.toast('info', 'bleibt', [], 0);
      });
      await page.clock.runFor(13900);
      assert.deepEqual((await toasts(page)).map((t) => t.text), ['zwei', 'bleibt']);
      await page.clock.runFor(200);
      assert.deepEqual((await toasts(page)).map((t) => t.text), ['bleibt']);
      await page.click('#toasts .toast .x');
      assert.deepEqual(await toasts(page), []);
    }, { rest: page });

    await check('the overlay shows for file drags only and hides 4 s after', async () => {
      const drag = (types) => page.evaluate((ts) => {
        const dt = new DataTransfer();
        for (const t of ts) {
          if (t === 'Files') dt.items.add(new File(['x'], 'a.xml'));
          else dt.setData(t, 'file:///tmp/a.xml');
        }
        document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }));
        return !document.getElementById('dropzone').hidden;
      }, types);
      assert.equal(await drag(['Files']), true);
      await page.clock.runFor(3900);
      assert.equal(await page.isVisible('#dropzone'), true);
      await page.clock.runFor(200);
      assert.equal(await page.isVisible('#dropzone'), false);
      assert.equal(await drag(['text/uri-list']), true);
      await page.clock.runFor(4100);
      assert.equal(await drag(['application/x-blv-att', 'text/plain']), false);
      assert.equal(await drag(['Files', 'application/x-blv-att']), false);
    }, { rest: page });

    await check('inbox notices from events', async () => {
      const emit = (payload) => h.control('emit', { name: 'ovn:watch', payload });
      await emit({ file: '/in/a.xml', error: 'kaputt', open: false, printed: false });
      await emit({ file: '/in/b.xml', pdf: '/out/b.pdf', printed: true });
      await emit({ file: '/in/c.xml', pdf: '', printed: true });
      await emit({ file: '/in/d.xml', open: true });
      await waitFor(page, () => document.querySelectorAll('#toasts .toast').length === 3);
      assert.deepEqual(await toasts(page), [
        { kind: 'warning', text: 'Eingangsordner: a.xml – kaputt' },
        { kind: 'ok', text: 'Eingangsordner: b.xml als PDF abgelegt und gedruckt.' },
        { kind: 'ok', text: 'Eingangsordner: c.xml gedruckt.' },
      ]);
      await page.click('#toasts .toast:nth-child(2) .act');
      await waitFor(page, () => document.querySelectorAll('#toasts .toast.error').length === 1);
      assert.ok((await calls(h)).includes('OpenOutput'));
      await page.clock.runFor(12100);
      assert.deepEqual(await toasts(page), []);
    }, { rest: page });
    await h.quit();
    await page.close();
  }

  // ---- markup from documents stays text ----
  await check('markup in seller, number and file name shows as text', async () => {
    const marked = invoice('<img src=x onerror=alert(1)>.xml', { number: '&lt;i&gt;RE-1&lt;/i&gt;', seller: '&lt;b&gt;Böse&lt;/b&gt; GmbH' });
    const broken = join(fx, '<b>kaputt.xml');
    writeFileSync(broken, '<nope/>');
    const h = await startHost([marked, broken]);
    const page = await openPage(browser, h, recordMessages); // the failure may be gone once the document is ready
    await docsReady(page, 1);
    const tab = await page.$eval('#tabs .tab', (t) => [t.textContent, t.getAttribute('title'), t.querySelectorAll('b, i, img').length]);
    assert.equal(tab[0], 'Rechnung <i>RE-1</i> · <b>Böse</b> GmbH');
    assert.equal(tab[1], '<img src=x onerror=alert(1)>.xml\n<b>Böse</b> GmbH');
    assert.equal(tab[2], 0);
    assert.equal(await page.title(), 'Rechnung Nr. <i>RE-1</i> – Belvaro');
    const errors = (await shownMessages(page)).filter((m) => m.kind === 'error').map((m) => [m.text, m.elements]);
    assert.equal(errors.length, 1);
    assert.match(errors[0][0], /<b>kaputt\.xml/);
    assert.equal(errors[0][1], 0);
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });
} finally {
  await done();
}
