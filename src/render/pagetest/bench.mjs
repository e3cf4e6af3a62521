// Time Chromium needs to lay out the pages of invoices with 250 to 4,000 lines (two detail texts
// each, carry rows on): from navigation start to the ready flag, best of three loads. Not a test;
// run by hand:
//   node src/render/pagetest/bench.mjs build/src/render/render_page_fixtures
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { startBrowser, tempDir } from './browser.mjs';

const sizes = [250, 500, 1000, 2000, 4000];
const dir = tempDir('blv-bench-pages-');
execFileSync(process.argv[2] || process.env.BLV_PAGE_FIXTURES, [dir, ...sizes.map(String)], { stdio: 'inherit' });
const browser = await startBrowser();
for (const n of sizes) {
  let best = Infinity;
  let pages = 0;
  for (let run = 0; run < 3; run++) {
    const page = await browser.context.newPage();
    await page.goto(pathToFileURL(join(dir, `lines${n}.html`)).href, { timeout: 600000 });
    await page.waitForFunction(() => window.__ovnReady === true, null, { timeout: 600000, polling: 10 });
    const t = await page.evaluate(() => performance.now());
    pages = await page.evaluate(() => document.documentElement.getAttribute('data-pages'));
    best = Math.min(best, t);
    await page.close();
  }
  console.log(`${String(n).padStart(5)} lines  ${String(pages).padStart(4)} sheets  ${best.toFixed(0).padStart(6)} ms  ${(best / n).toFixed(2)} ms/line`);
}
await browser.close();
