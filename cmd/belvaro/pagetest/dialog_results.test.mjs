// Where dialogs show what they found, in headless Chromium on the test host with the real service
// and core: messages stand above an open modal dialog and can be closed there, the upload test's
// result stands beside its button in view, and the batch dialog's example target lies beside its
// first source. Each check starts its own host.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { app, settings, startChecks, toasts, waitFor } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

const testdata = process.env.BLV_TESTDATA;
if (!testdata) throw new Error('BLV_TESTDATA must be set');
const rich = join(testdata, 'cii', 'rich_invoice.xml');

// The element a user's click at the middle of sel would reach, as its id or class.
const hitAt = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return hit && e.contains(hit);
});

async function readyPage(browser, values, size = { width: 1320, height: 920 }) {
  const h = await startHost([], settings(values));
  const page = await openPage(browser, h, async (p) => {
    await p.setViewportSize(size);
    await p.clock.install({ time: new Date('2026-10-20T09:00:00Z') });
  });
  await waitFor(page, () => document.body.dataset.platform === 'linux');
  return { h, page };
}

const { browser, check, done } = await startChecks();

try {
  await check('a lasting error shown while a modal dialog is open stands above it and closes first', async () => {
    const { h, page } = await readyPage(browser);
    for (const open of [() => page.click('#btn-settings'), () => page.click('#btn-about'), () => app(page, (m) => m.openBatch([]))]) {
      await open();
      await waitFor(page, () => document.querySelector('dialog[open]') !== null);
      await app(page, (m) => m.toast('error', 'Senden fehlgeschlagen: 550 abgelehnt', [], 0));
      assert.equal(await hitAt(page, '#toasts .toast.error .msg'), true, 'the message is covered');
      await page.click('#toasts .toast.error .x');
      assert.deepEqual(await toasts(page), []);
      assert.equal(await page.evaluate(() => document.querySelectorAll('dialog[open]').length), 1, 'the dialog stays open');
      await page.keyboard.press('Escape');
      await waitFor(page, () => document.querySelector('dialog[open]') === null);
      // Closed: messages stand over the page again.
      await app(page, (m) => m.toast('info', 'Hinweis', [], 0));
      assert.equal(await page.$eval('#toasts', (t) => t.parentElement === document.body), true);
      assert.equal(await hitAt(page, '#toasts .toast .msg'), true);
      await page.click('#toasts .toast .x');
    }
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('the upload test\'s result stands beside its button and in view', async () => {
    const { h, page } = await readyPage(browser, {}, { width: 1000, height: 640 });
    await page.click('#btn-settings');
    await page.click('#settings-tabs button[data-pane="upload"]');
    await page.click('#up-add');
    await page.fill('#up-name', 'Ablage');
    await page.fill('#up-target', join(tempDir('blv-up-'), 'fehlt', 'tiefer'));
    await page.click('#up-test');
    await waitFor(page, () => !document.getElementById('up-test').disabled && !/^Verbinde/.test(document.getElementById('up-hint').textContent));
    const [button, hint, pane] = await page.evaluate(() => ['up-test', 'up-hint'].map((id) => document.getElementById(id).getBoundingClientRect().toJSON())
      .concat(document.querySelector('#settings .pane:not([hidden])').getBoundingClientRect().toJSON()));
    assert.ok(hint.width > 0 && hint.height > 0, 'no result shown');
    // Beside the button: on its line, or the line right under it when the row wraps.
    assert.ok(hint.top < button.bottom + button.height && hint.bottom > button.top, `${JSON.stringify(hint)} ${JSON.stringify(button)}`);
    assert.ok(hint.top >= pane.top && hint.bottom <= Math.min(pane.bottom, 640), `result out of view: ${JSON.stringify(hint)} in ${JSON.stringify(pane)}`);
    assert.equal(await hitAt(page, '#up-hint'), true);
    await page.click('#settings-cancel');
    await h.quit();
    await page.close();
  });

  await check('the batch example lies beside the first source and follows a change of the sources', async () => {
    const { h, page } = await readyPage(browser, { pdfBaseDir: '', pdfSubdirs: '', pdfFileName: '{Nummer} {Datei}' });
    const a = tempDir('blv-batch-a-');
    const b = tempDir('blv-batch-b-');
    writeFileSync(join(a, 're-1.xml'), readFileSync(rich));
    mkdirSync(join(b, 'eingang'));
    const example = () => page.$eval('#batch-target', (e) => e.textContent);
    await app(page, (m, x) => m.openBatch(x), [join(a, 're-1.xml'), join(b, 'eingang')]);
    await waitFor(page, (dir) => document.getElementById('batch-target').textContent.startsWith(dir + '/'), a);
    assert.equal(await example(), join(a, 'RE-2026-0815 re-1.pdf'));
    // The first source removed: the folder that is first now holds the example.
    await page.click('#batch-sources li:first-child button');
    await waitFor(page, (dir) => document.getElementById('batch-target').textContent.startsWith(dir + '/'), join(b, 'eingang'));
    assert.equal(await example(), join(b, 'eingang', 'RE-2026-0815 rechnung.pdf'));
    await page.keyboard.press('Escape');
    assert.deepEqual(page.pageErrors, []);
    await h.quit();
    await page.close();
  });

  await check('the mail dialog separates the size from the attachment names', async () => {
    const { h, page } = await readyPage(browser, { mail: { method: 'smtp', attach: 'original' } });
    await h.control('drop', [rich]);
    await waitFor(page, () => document.querySelectorAll('#tabs .tab').length === 1);
    await app(page, (m) => m.openMail(m.state.order.map((id) => ({ docId: id }))));
    await waitFor(page, () => document.getElementById('md-files').textContent !== '');
    assert.match(await page.$eval('#md-info', (e) => e.textContent), /^1 E-Mail · 1 Anhang, ca\. [0-9,.]+ KB: rich_invoice\.xml$/);
    await page.keyboard.press('Escape');
    await h.quit();
    await page.close();
  });
} finally {
  await done();
}
