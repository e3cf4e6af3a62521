// Document frames under their content policy: markup that escaping let through (the test host
// serves it unescaped on purpose) runs nothing in a frame, while the frame's own script still
// paginates the document and reports it ready to the page.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { app, docsReady, startChecks, waitFor } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

const testdata = process.env.BLV_TESTDATA;
if (!testdata) throw new Error('BLV_TESTDATA must be set');
const fx = tempDir('blv-frames-fx-');

// Markup that reaches into the page when it runs: an image whose failed load runs a handler, and a
// script element. Without quotes, so that its escaped form is plain.
const markup = '<img src=x onerror=parent.__ran.push(1)><script>parent.__ran.push(2)</script>';
const xmlText = (s) => s.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
const doc = join(fx, 'markup.xml');
writeFileSync(
  doc,
  readFileSync(join(testdata, 'cii', 'rich_invoice.xml'), 'utf8')
    .replace('Müller &amp; Söhne Haustechnik GmbH', `Müller ${xmlText(markup)} GmbH`),
);

const { browser, check, done } = await startChecks();

try {
  await check('markup served unescaped in a document frame runs nothing; the frame paginates and reports ready', async () => {
    const h = await startHost([doc], () => {}, { BLV_TEST_UNESCAPED: markup });
    // The browser reports each refusal of the policy on the console of the frame.
    const refused = new Set();
    let allRefused;
    const bothRefused = new Promise((resolve) => { allRefused = resolve; });
    const page = await openPage(browser, h, (p) => {
      p.on('console', (m) => {
        const kind = /^Executing inline (script|event handler) violates the following Content Security Policy/.exec(m.text());
        if (kind) refused.add(kind[1]);
        if (refused.size === 2) allRefused();
      });
      return p.addInitScript(() => {
        if (window === window.top) window.__ran = [];
      });
    });
    await docsReady(page, 1);
    const frame = page.frames().find((f) => f.parentFrame() && f.url().includes('/doc/'));
    assert.ok(frame, 'no document frame');

    // The markup stands in the frame as elements, not as text.
    const found = await frame.evaluate(() => ({
      images: document.querySelectorAll('img[onerror]').length,
      scripts: document.scripts.length,
    }));
    assert.ok(found.images > 0, 'the test host did not serve the markup unescaped');
    assert.ok(found.scripts > 1, 'the test host did not serve the script element');

    // Both were refused: the handler once an image failed, the script element as it was met.
    let timer;
    await Promise.race([bothRefused, new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`refused only: ${[...refused]}`)), 20000);
    })]).finally(() => clearTimeout(timer));
    assert.deepEqual(await page.evaluate(() => window.__ran), []);

    // The frame's own script ran: pages counted and numbered, ready seen by the page.
    const pages = await frame.evaluate(() => ({
      pages: Number(document.documentElement.getAttribute('data-pages')),
      paginated: document.body.classList.contains('paginated'),
    }));
    assert.ok(pages.pages >= 1, `pages: ${pages.pages}`);
    assert.equal(pages.paginated, true);
    await app(page, (m) => { window.__docs = m.state.docs; });
    await waitFor(page, () => [...window.__docs.values()].map((d) => d.ready).join() === 'true');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });
} finally {
  await done();
}
