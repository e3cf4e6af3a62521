// A document whose every text holds markup, script, end tags of style and script elements, quotes
// and javascript: URLs is shown as text: no script of its own runs and the page requests nothing.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { open, outsideRequests, startBrowser, writeFixtures } from './browser.mjs';

const browser = await startBrowser();
after(() => browser.close());
const dir = writeFixtures();

test('hostile texts stay text, run nothing and load nothing', async () => {
  const { page, log } = await open(browser.context, join(dir, 'hostile.html'));
  // Every element the page offers to the pointer, and every link.
  await page.evaluate(() => {
    for (const el of document.querySelectorAll('*')) {
      for (const type of ['mouseover', 'mouseenter', 'focus', 'click']) el.dispatchEvent(new Event(type, { bubbles: true }));
    }
  });
  for (const link of await page.locator('a').all()) await link.click({ force: true, noWaitAfter: true });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

  assert.equal(await page.evaluate(() => typeof window.__pwned), 'undefined');
  assert.deepEqual(log.errors, []);
  assert.deepEqual(log.console, []);
  assert.deepEqual(outsideRequests(log), []);

  const dom = await page.evaluate(() => ({
    scripts: document.scripts.length,
    handlers: Array.from(document.querySelectorAll('*')).flatMap((el) =>
      Array.from(el.attributes).filter((a) => a.name.toLowerCase().startsWith('on')).map((a) => el.tagName + ' ' + a.name)),
    foreign: document.querySelectorAll('svg, iframe, object, embed, body b:not(.atthead > b)').length,
    hrefs: Array.from(document.querySelectorAll('a')).map((a) => a.getAttribute('href')),
    images: Array.from(document.images).map((i) => i.getAttribute('src').slice(0, 40)),
    name: document.querySelector('.sender-name').textContent,
    note: document.querySelector('.blk.notes p').textContent,
    pages: document.documentElement.getAttribute('data-pages'),
  }));
  assert.equal(dom.scripts, 1);
  assert.deepEqual(dom.handlers, []);
  assert.equal(dom.foreign, 0);
  for (const href of dom.hrefs) assert.match(href, /^#att-[A-Za-z0-9%._~-]*$/);
  for (const src of dom.images) assert.ok(src.startsWith('data:image/'), src);
  const shown = ' <script>window.__pwned=1</script><img src=x onerror="window.__pwned=1">"\'><b onmouseover=\'window.__pwned=1\'>'
    + '</style><script>window.__pwned=1</script></template></script><svg onload=window.__pwned=1> '
    + 'javascript:window.__pwned=1 {{JS}} {{{CSS}}} &amp; &lt;';
  assert.equal(dom.name, 'name' + shown);
  assert.equal(dom.note, 'note' + shown);
  assert.ok(Number(dom.pages) >= 1);
});
