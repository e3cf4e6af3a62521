// Every real-world document that the readers accept lays itself out in Chromium without an error
// or a request, and its paginated page shows the document number and the amount of the last
// bold totals row.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';

import { SKIP, open, outsideRequests, startBrowser, tempDir } from './browser.mjs';

const corpus = process.env.BLV_CORPUS || process.env.BLV_CORPUS_DEFAULT;
if (!corpus || !existsSync(corpus)) {
  console.log(`SKIP: no real-world documents at ${corpus || '(BLV_CORPUS unset)'}`);
  process.exit(SKIP);
}
const dump = process.env.BLV_DUMP;
if (!dump) throw new Error('BLV_DUMP names no blv-dump');

function documents(folder) {
  return readdirSync(folder).sort().flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return documents(path);
    return /\.(xml|pdf|zip)$/i.test(name) ? [path] : [];
  });
}

const browser = await startBrowser();
after(() => browser.close());
const out = tempDir('blv-corpus-pages-');
const collapse = (s) => s.replace(/\s+/g, ' ').trim();

let shown = 0;
for (const [i, file] of documents(corpus).entries()) {
  const name = relative(corpus, file);
  test(name, async (t) => {
    const html = spawnSync(dump, ['--html', file], { maxBuffer: 1 << 30 });
    if (html.status === 1) return t.skip('not read: ' + String(html.stderr).trim().split('\n')[0]);
    assert.equal(html.status, 0, String(html.stderr));
    const view = JSON.parse(execFileSync(dump, ['--view', file], { maxBuffer: 1 << 30 }));
    const page = join(out, `${i}.html`);
    writeFileSync(page, html.stdout);

    const { page: p, log } = await open(browser.context, page);
    assert.deepEqual(log.errors, []);
    assert.deepEqual(log.console, []);
    assert.deepEqual(outsideRequests(log), []);
    const pages = Number(await p.evaluate(() => document.documentElement.getAttribute('data-pages')));
    assert.ok(pages >= 1);
    const text = collapse(await p.evaluate(() => document.getElementById('pages').innerText));

    const number = (view.info.find((r) => r.bt === 'BT-1') || {}).v || '';
    if (collapse(number) !== '') assert.ok(text.includes(collapse(number)), `number ${number}`);
    const strong = view.totals.filter((r) => r.strong);
    if (view.hasPrices && strong.length > 0) {
      const amount = collapse(strong.at(-1).value);
      assert.ok(text.includes(amount), `total ${amount}`);
    }
    await p.close();
    shown++;
  });
}

test('some documents were shown', () => assert.ok(shown > 0));
