// Measured command (not a test): time from OpenPaths to the document page's ready message in
// headless Chromium through the test host, for a typical invoice and one of 1,000 lines.
//   BLV_TESTHOST=... BLV_TESTDATA=... BLV_PAGE_FIXTURES=... node open_speed.mjs [runs]
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startBrowser, tempDir } from '../../../src/render/pagetest/browser.mjs';
import { startHost, openPage } from './host.mjs';

const runs = Number(process.argv[2] || 5);
const fx = tempDir('blv-page-fx-');
execFileSync(process.env.BLV_PAGE_FIXTURES, [fx, join(process.env.BLV_TESTDATA, 'cii', 'rich_invoice.xml')]);
const browser = await startBrowser();
try {
  for (const [name, file] of [['typical', join(process.env.BLV_TESTDATA, 'cii', 'rich_invoice.xml')], ['1,000 lines', join(fx, 'lines1000.xml')]]) {
    const h = await startHost([]);
    const page = await openPage(browser, h);
    await page.waitForFunction(() => document.body.dataset.platform === 'linux');
    const times = [];
    for (let i = 0; i < runs; i++) {
      times.push(await page.evaluate(async (path) => {
        const m = await import('/app.js');
        const t0 = performance.now();
        await m.openPaths([path]);
        const d = m.state.docs.get(m.state.active);
        await new Promise((r) => { const t = setInterval(() => { if (d.ready) { clearInterval(t); r(); } }, 2); });
        const ms = performance.now() - t0;
        m.closeDoc(d.info.id);
        return ms;
      }, file));
    }
    times.sort((a, b) => a - b);
    console.log(`${name}: median ${times[runs >> 1].toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[runs - 1].toFixed(0)} ms (${runs} runs)`);
    await h.quit();
    await page.close();
  }
} finally {
  await browser.close();
}
