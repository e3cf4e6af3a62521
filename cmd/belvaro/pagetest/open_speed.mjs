// Measured command (not a test): time from OpenPaths to the document page's ready message in
// headless Chromium through the test host, for a typical invoice and one of 1,000 lines. With
// BLV_TESTHOST_BASE naming another build of the test host, both are measured side by side, their
// opens taking turns, so that both see the same machine load.
//   BLV_TESTHOST=... [BLV_TESTHOST_BASE=...] BLV_TESTDATA=... BLV_PAGE_FIXTURES=... node open_speed.mjs [runs]
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startBrowser, tempDir } from '../../../src/render/pagetest/browser.mjs';
import { startHost, openPage, openTimed } from './host.mjs';

const runs = Number(process.argv[2] || 5);
const hosts = [['', process.env.BLV_TESTHOST]];
if (process.env.BLV_TESTHOST_BASE) hosts.unshift(['base ', process.env.BLV_TESTHOST_BASE]);
const fx = tempDir('blv-page-fx-');
execFileSync(process.env.BLV_PAGE_FIXTURES, [fx, join(process.env.BLV_TESTDATA, 'cii', 'rich_invoice.xml')]);

const openOnce = (page, file) => openTimed(page, file).then((r) => r.ms);

const browser = await startBrowser();
try {
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  for (const [name, file] of [['typical', join(process.env.BLV_TESTDATA, 'cii', 'rich_invoice.xml')], ['1,000 lines', join(fx, 'lines1000.xml')]]) {
    const sides = [];
    for (const [label, exe] of hosts) {
      const h = await startHost([], () => {}, {}, exe);
      const page = await openPage(browser, h);
      await page.setExtraHTTPHeaders({ 'X-Blv-Token': h.token }); // the context's token is the last host's
      await page.waitForFunction(() => document.body.dataset.platform === 'linux');
      await page.bringToFront();
      await openOnce(page, file); // warm-up
      sides.push({ label, h, page, times: [] });
    }
    for (let i = 0; i < runs; i++) {
      for (const s of sides) {
        await s.page.bringToFront(); // only the page in front is painted, as in the window
        s.times.push(await openOnce(s.page, file));
      }
    }
    for (const { label, h, page, times } of sides) {
      times.sort((a, b) => a - b);
      console.log(`${label}${name}: median ${times[runs >> 1].toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[runs - 1].toFixed(0)} ms (${runs} runs)`);
      await h.quit();
      await page.close();
    }
  }
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
} finally {
  await browser.close();
}
