// The document page lays itself out in Chromium: sheets, line table breaks with carry rows, the
// origin note, page labels, the fitted sender name and the ready message.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync } from 'node:fs';

import {
  ceiling, centsOf, itemsOf, maxPadding, open, outsideRequests, removeFromSheet, sheets, startBrowser, withStyle, writeFixtures,
} from './browser.mjs';

const browser = await startBrowser();
after(() => browser.close());
const dir = writeFixtures();
const fixture = (name) => join(dir, name + '.html');

// Opens a page and checks what every laid-out page must show: no error, no request, a page count.
async function laidOut(file) {
  const { page, log } = await open(browser.context, file);
  assert.deepEqual(log.errors, [], 'uncaught errors');
  assert.deepEqual(log.console, [], 'console errors and warnings');
  assert.deepEqual(outsideRequests(log), [], 'requests');
  const pages = await page.evaluate(() => document.documentElement.getAttribute('data-pages'));
  const list = await sheets(page);
  assert.equal(pages, String(list.length));
  assert.equal(await page.evaluate(() => document.body.classList.contains('paginated')), true);
  return { page, list };
}

const sum = (items) => items.reduce((s, it) => s + BigInt(it.net), 0n);

describe('line table with carry rows', () => {
  test('sixty items: each break carries the running net total out and in again', async () => {
    const { page, list } = await laidOut(fixture('lines60-carry'));
    assert.ok(list.length >= 3, `${list.length} sheets`);
    const all = list.flatMap(itemsOf);
    assert.deepEqual(all.map((it) => it.line), Array.from({ length: 60 }, (_, i) => String(i + 1)));
    let before = 0n;
    list.forEach((s, i) => {
      assert.equal(s.tables.length, 1, `sheet ${i + 1}: one table part`);
      const t = s.tables[0];
      assert.ok(t.head, `sheet ${i + 1}: head repeated`);
      assert.equal(s.overflows, false, `sheet ${i + 1} fits`);
      const items = itemsOf(s);
      assert.ok(items.length > 0);
      if (i > 0) {
        assert.deepEqual(t.bodies[0], { carry: 'in', label: `Übertrag von Seite ${i}`, amount: list[i - 1].tables[0].bodies.at(-1).amount });
        assert.equal(centsOf(t.bodies[0].amount), before);
      } else {
        assert.ok(t.bodies[0].line !== undefined, 'no incoming carry on the first sheet');
      }
      before += sum(items);
      const last = t.bodies.at(-1);
      if (i < list.length - 1) {
        assert.equal(last.carry, 'out');
        assert.equal(last.label, 'Übertrag');
        assert.equal(centsOf(last.amount), before, `sheet ${i + 1}: carry is the sum of data-net so far`);
        assert.match(last.amount, /^\d{1,3}(\.\d{3})*,\d{2}$/);
      } else {
        assert.ok(last.line !== undefined, 'no carry row after the last item');
      }
    });
    // The carry row's label spans all columns but the amount column.
    const spans = await page.evaluate(() =>
      Array.from(document.querySelectorAll('tbody.carry tr')).map((tr) => [tr.cells.length, tr.cells[0].colSpan, tr.cells[1].className]));
    for (const s of spans) assert.deepEqual(s, [2, 7, 'c-net']);
  });

  test('carry switched off: breaks between items, head repeated, no carry rows', async () => {
    const { list } = await laidOut(fixture('lines60-nocarry'));
    assert.ok(list.length >= 3);
    assert.equal(list.flatMap(itemsOf).length, 60);
    for (const s of list) {
      assert.ok(s.tables[0].head);
      assert.ok(s.tables[0].bodies.every((b) => b.carry === undefined));
    }
  });

  test('English labels and number form', async () => {
    const { list } = await laidOut(fixture('lines60-carry-en'));
    const out = list[0].tables[0].bodies.at(-1);
    assert.equal(out.label, 'Carried forward');
    assert.match(out.amount, /^\d{1,3}(,\d{3})*\.\d{2}$/);
    assert.equal(list[1].tables[0].bodies[0].label, 'Carried forward from page 1');
  });

  test('an outgoing carry row that does not fit sends the last item over and lowers the sum', async () => {
    // Make the last item of the first sheet fill it to the last pixel, so that the carry row no
    // longer fits below it.
    const { page, list } = await laidOut(fixture('lines60-carry'));
    const k = itemsOf(list[0]).at(-1).line;
    await removeFromSheet(page, 0, 'tbody.carry');
    const pad = await maxPadding(page, 0, `tbody[data-line="${k}"] > tr.main > td.c-name`);
    assert.ok(pad > 0);
    const file = withStyle(dir, 'lines60-carry', `tbody[data-line="${k}"]>tr.main>td.c-name{padding-bottom:${pad}px!important}`);

    const after = (await laidOut(file)).list;
    const first = itemsOf(after[0]);
    assert.equal(first.at(-1).line, String(Number(k) - 1), 'the item went to the next sheet');
    assert.equal(itemsOf(after[1])[0].line, k);
    const out = after[0].tables[0].bodies.at(-1);
    assert.equal(out.carry, 'out');
    assert.equal(centsOf(out.amount), sum(first));
    assert.equal(after[0].overflows, false);
    assert.equal(centsOf(after[1].tables[0].bodies[0].amount), sum(first));
  });

  test('a sheet holding a single item keeps it even when the carry row then overflows', async () => {
    // Make the first item of the second sheet fill that sheet alone.
    const { page, list } = await laidOut(fixture('lines60-carry'));
    const m = itemsOf(list[1])[0].line;
    await removeFromSheet(page, 1, `tbody.item:not([data-line="${m}"]), tbody.carry:not(.in)`);
    const pad = await maxPadding(page, 1, `tbody[data-line="${m}"] > tr.main > td.c-name`);
    assert.ok(pad > 0);
    const file = withStyle(dir, 'lines60-carry', `tbody[data-line="${m}"]>tr.main>td.c-name{padding-bottom:${pad}px!important}`);

    const after = (await laidOut(file)).list;
    assert.deepEqual(itemsOf(after[1]).map((it) => it.line), [m]);
    const bodies = after[1].tables[0].bodies;
    assert.equal(bodies.at(-1).carry, 'out');
    assert.equal(after[1].overflows, true, 'the carry row is clipped');
    const through = sum(after.slice(0, 2).flatMap(itemsOf));
    assert.equal(centsOf(bodies.at(-1).amount), through);
    assert.deepEqual([after[2].tables[0].bodies[0].label, centsOf(after[2].tables[0].bodies[0].amount)], ['Übertrag von Seite 2', through]);
  });

  test('a table whose first item does not fit on the first sheet starts on the second, without carry rows', async () => {
    const { page, list } = await laidOut(fixture('lines60-carry'));
    await removeFromSheet(page, 0, 'tbody.carry, tbody.item:not([data-line="1"])');
    const pad = await maxPadding(page, 0, ':scope > .blk.head');
    assert.ok(pad >= 0);
    const file = withStyle(dir, 'lines60-carry', `.blk.head{padding-bottom:${pad + 1}px!important}`);

    const after = (await laidOut(file)).list;
    assert.deepEqual(after[0].blocks, ['blk head']);
    assert.equal(after[1].blocks[0], 'blk lines');
    const t = after[1].tables[0];
    assert.ok(t.head);
    assert.equal(t.bodies[0].line, '1');
    assert.equal(after[1].tables[0].bodies.filter((b) => b.carry === 'in').length, 0);
    assert.equal(list.length <= after.length, true);
  });

  // Runs in the page: for every sheet whose line table goes on on the next sheet, whether that
  // sheet's first item, moved back behind the last item (before the outgoing carry row), makes
  // the sheet overflow, as it must when the sheet took every item that fits.
  const nextItemOverflows = (page) =>
    page.evaluate(() => {
      const bodies = Array.from(document.querySelectorAll('#pages > section.page > .page-body'));
      const result = [];
      for (let i = 0; i + 1 < bodies.length; i++) {
        const part = bodies[i].lastElementChild;
        const following = bodies[i + 1].firstElementChild;
        if (!part || !part.matches('table.lines') || !following || !following.matches('table.lines')) continue;
        const moved = following.querySelector(':scope > tbody.item');
        const out = part.querySelector(':scope > tbody.carry:not(.in)');
        const trial = moved.cloneNode(true);
        part.insertBefore(trial, out);
        result.push(bodies[i].scrollHeight > bodies[i].clientHeight + 1);
        trial.remove();
      }
      return result;
    });

  for (const name of ['lines60-carry', 'lines60-nocarry', 'uneven-carry', 'uneven-nocarry']) {
    test(`${name}: every sheet takes as many items as fit, each in order and once`, async () => {
      const { page, list } = await laidOut(fixture(name));
      const lines = list.flatMap(itemsOf).map((it) => Number(it.line));
      assert.deepEqual(lines, Array.from({ length: lines.length }, (_, i) => i + 1));
      assert.ok(lines.length >= 60);
      list.forEach((s, i) => assert.equal(s.overflows, false, `sheet ${i + 1} fits`));
      const breaks = await nextItemOverflows(page);
      assert.ok(breaks.length >= 2 && breaks.length >= list.length - 2, `${breaks.length} breaks in the line table`);
      breaks.forEach((over, i) => assert.equal(over, true, `sheet ${i + 1} has room for the next item`));
      if (name.endsWith('-carry')) {
        let before = 0n;
        let outs = 0;
        for (const s of list) {
          before += sum(itemsOf(s));
          const last = s.tables.length ? s.tables.at(-1).bodies.at(-1) : {};
          if (last.carry !== 'out') continue;
          outs++;
          assert.equal(centsOf(last.amount), before);
        }
        assert.equal(outs, breaks.length);
      }
    });
  }

  test('an item taller than a sheet stands alone on its sheet and is clipped', async () => {
    const { list } = await laidOut(fixture('tall-item'));
    assert.deepEqual(list.map((s) => itemsOf(s).map((it) => it.line)), [['1'], ['2'], ['3']]);
    assert.equal(list[1].overflows, true);
    assert.equal(list[0].overflows, false);
    assert.equal(list[1].tables[0].bodies[0].carry, 'in');
  });
});

describe('origin note', () => {
  // The sheet's last block before the origin note takes extra padding so that the note no longer
  // fits in the text area.
  async function limits() {
    const { page, list } = await laidOut(fixture('seller-short'));
    assert.equal(list.length, 1);
    assert.equal(list[0].blocks.at(-1), 'blk source');
    const prev = '.' + list[0].blocks.at(-2).split(' ').join('.');
    const withNote = await maxPadding(page, 0, prev);
    await removeFromSheet(page, 0, '.blk.source');
    const withoutNote = await maxPadding(page, 0, prev);
    assert.ok(withoutNote > withNote + 20, `${withoutNote} > ${withNote}`);
    return { prev, withNote, withoutNote };
  }

  test('a note that does not fit on the last sheet moves into its footer', async () => {
    const { prev, withNote } = await limits();
    const { list } = await laidOut(withStyle(dir, 'seller-short', `${prev}{padding-bottom:${withNote + 1}px!important}`));
    assert.equal(list.length, 1);
    assert.equal(list[0].footSource, true);
    assert.equal(list[0].footFirst, 'blk source in-foot');
    assert.equal(list[0].blocks.includes('blk source'), false);
    assert.equal(list[0].overflows, false);
  });

  test('a note that does not fit even in the footer opens a sheet of its own', async () => {
    const { prev, withoutNote } = await limits();
    const { list } = await laidOut(withStyle(dir, 'seller-short', `${prev}{padding-bottom:${withoutNote - 1}px!important}`));
    assert.equal(list.length, 2);
    assert.deepEqual(list[1].blocks, ['blk source']);
    assert.equal(list[0].footSource || list[1].footSource, false);
    assert.equal(list[0].overflows, false);
  });
});

describe('sheets and page labels', () => {
  for (const [name, labels] of [
    ['lines30-carry', ['Seite 1 von 3', 'Seite 2 von 3', 'Seite 3 von 3']],
    ['lines30-carry-en', ['Page 1 of 3', 'Page 2 of 3', 'Page 3 of 3']],
  ]) {
    test(`three sheets numbered in ${name}`, async () => {
      const { page, list } = await laidOut(fixture(name));
      assert.deepEqual(list.map((s) => s.pnum), labels);
      assert.deepEqual(list.map((s) => s.classes), ['page', 'page follow', 'page follow']);
      assert.deepEqual(list.map((s) => s.shortHead), [false, true, true]);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-pages')), '3');
      // The text area ends 3 mm above the footer's rule (10 mm above the footer's bottom edge).
      const gap = await page.evaluate(() => {
        const sec = document.querySelector('section.page');
        const mm = sec.getBoundingClientRect().height / 297;
        return (sec.querySelector('.pagefoot').getBoundingClientRect().top - sec.querySelector('.page-body').getBoundingClientRect().bottom) / mm;
      });
      assert.ok(Math.abs(gap - 3) < 0.1, `${gap} mm`);
    });
  }

  test('a long unbroken seller name and number are cut inside the running header', async () => {
    const { page, list } = await laidOut(fixture('long-unbroken'));
    assert.ok(list.length >= 2, String(list.length));
    assert.deepEqual(list.map((s) => s.shortHead), list.map((_, i) => i > 0));
    const heads = await page.evaluate(() => Array.from(document.querySelectorAll('section.page > .shorthead'), (h) => {
      const area = h.parentElement.querySelector('.page-body').getBoundingClientRect();
      const box = h.getBoundingClientRect();
      const parts = Array.from(h.children, (c) => {
        const r = c.getBoundingClientRect();
        return { left: r.left, right: r.right, cut: c.scrollWidth > c.clientWidth };
      });
      return {
        left: box.left - area.left,
        right: area.right - box.right,
        overflow: h.scrollWidth - h.clientWidth,
        parts,
        within: parts.every((p) => p.left >= box.left - 0.5 && p.right <= box.right + 0.5),
      };
    }));
    assert.equal(heads.length, list.length - 1);
    for (const h of heads) {
      assert.ok(Math.abs(h.left) < 0.5 && Math.abs(h.right) < 0.5, JSON.stringify(h));
      assert.ok(h.overflow <= 0, JSON.stringify(h));
      assert.equal(h.within, true, JSON.stringify(h));
      assert.deepEqual(h.parts.map((p) => p.cut), [true, true]);
    }
  });

  test('opened alone, the page lays itself out with its own fonts and raises no error', async () => {
    const { page } = await laidOut(fixture('rich'));
    const fonts = await page.evaluate(() => {
      const faces = [];
      document.fonts.forEach((f) => faces.push([f.family, f.weight, f.style, f.status]));
      return faces;
    });
    assert.equal(fonts.length, 8);
    assert.ok(fonts.some(([family, weight, style, status]) => family.includes('Source Sans 3') && weight === '400' && style === 'normal' && status === 'loaded'));
    assert.equal(await page.evaluate(() => document.fonts.check('9.5pt "Source Sans 3"')), true);
    // Images come from data URLs and are shown.
    const images = await page.evaluate(() => Array.from(document.images).map((i) => [i.className || i.alt, i.naturalWidth]));
    assert.deepEqual(images.sort(), [['GiroCode', images.find((i) => i[0] === 'GiroCode')[1]], ['thumb', 60]].sort());
    assert.ok(images.find((i) => i[0] === 'GiroCode')[1] > 0);
  });

  test('the ready message reaches the parent frame once, with the page count', async () => {
    const page = await browser.context.newPage();
    const doc = readFileSync(fixture('lines30-carry'));
    await page.route('http://belvaro.test/**', (route) => {
      const url = route.request().url();
      if (url.endsWith('/doc')) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: doc });
      return route.fulfill({
        status: 200,
        contentType: 'text/html; charset=utf-8',
        body: '<!DOCTYPE html><script>window.msgs=[];addEventListener("message",e=>window.msgs.push(e.data));</script><iframe src="/doc" width="900" height="600"></iframe>',
      });
    });
    await page.goto('http://belvaro.test/');
    await page.waitForFunction(() => window.msgs.length > 0, null, { timeout: ceiling(120000) });
    const frame = page.frames().find((f) => f.url().endsWith('/doc'));
    assert.equal(await frame.evaluate(() => window.__ovnReady), true);
    assert.deepEqual(await page.evaluate(() => window.msgs), [{ ovn: 'ready', pages: 3 }]);
    await page.close();
  });
});

describe('print', () => {
  test('printing gives one A4 page per sheet', async () => {
    const { page, list } = await laidOut(fixture('lines30-carry'));
    const pdf = (await page.pdf({ preferCSSPageSize: true, printBackground: true })).toString('latin1');
    assert.equal((pdf.match(/\/Type\s*\/Page\b/g) || []).length, list.length);
    const box = pdf.match(/\/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]/);
    assert.ok(box, 'media box');
    assert.ok(Math.abs(Number(box[1]) - 595.3) < 1.5 && Math.abs(Number(box[2]) - 841.9) < 1.5, box[0]);
  });

  test('print is black ink without fills unless colour print is on', async () => {
    const colours = async (name) => {
      const { page } = await laidOut(fixture(name));
      await page.emulateMedia({ media: 'print' });
      return page.evaluate(() => {
        const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
        return {
          name: css('.sender-name', 'color'),
          head: css('table.lines th', 'backgroundColor'),
          muted: css('.sender-lines', 'color'),
          zoom: (document.documentElement.style.zoom = '1.5', css('html', 'zoom')),
          shadow: css('section.page', 'boxShadow'),
        };
      });
    };
    assert.deepEqual(await colours('rich'),
      { name: 'rgb(0, 0, 0)', head: 'rgba(0, 0, 0, 0)', muted: 'rgb(26, 26, 26)', zoom: '1', shadow: 'none' });
    assert.deepEqual(await colours('rich-en-draft'),
      { name: 'rgb(31, 78, 140)', head: 'rgb(238, 240, 242)', muted: 'rgb(91, 97, 107)', zoom: '1', shadow: 'none' });
  });

  test('a draft shows the translated draft word on every sheet', async () => {
    const { page, list } = await laidOut(fixture('rich-en-draft'));
    const marks = await page.evaluate(() =>
      Array.from(document.querySelectorAll('section.page')).map((s) => getComputedStyle(s, '::before').content));
    assert.deepEqual(marks, list.map(() => '"DRAFT"'));
  });
});

describe('sender name', () => {
  const nameStyle = (page) =>
    page.evaluate(() => {
      const el = document.querySelector('.sender-name');
      const cs = getComputedStyle(el);
      const r = document.createRange();
      r.selectNodeContents(el);
      return { size: parseFloat(cs.fontSize), ellipsis: cs.textOverflow === 'ellipsis', overflow: r.getBoundingClientRect().width - el.getBoundingClientRect().width };
    });

  test('a name that fits keeps 24 pt', async () => {
    const s = await nameStyle((await laidOut(fixture('seller-short'))).page);
    assert.equal(s.size, 32);
    assert.equal(s.ellipsis, false);
  });

  test('a long name shrinks in half-pixel steps until it fits', async () => {
    const s = await nameStyle((await laidOut(fixture('seller-medium'))).page);
    assert.ok(s.size > 12 && s.size < 32, String(s.size));
    assert.equal(s.size * 2, Math.round(s.size * 2));
    assert.ok(s.overflow <= 0.5, String(s.overflow));
    assert.equal(s.ellipsis, false);
  });

  test('a name too long even at 12 px ends in an ellipsis', async () => {
    const s = await nameStyle((await laidOut(fixture('seller-long'))).page);
    assert.equal(s.size, 12);
    assert.equal(s.ellipsis, true);
  });
});
