// Shared parts of the page tests: headless Chromium through playwright-core, the fixture pages
// and what a laid-out page looks like from the outside.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// Exit code that CTest reports as a skipped test.
export const SKIP = 77;

// How much slower than a plain build this one runs: BLV_TEST_SLOWDOWN (set for the sanitizer
// builds). Every ceiling of a wait is multiplied by it; no check waits a fixed time.
export const slowdown = Math.max(1, Number(process.env.BLV_TEST_SLOWDOWN) || 1);
// The ceiling for a wait of ms on this build.
export const ceiling = (ms = 60000) => Math.round(ms * slowdown);

const chromiumArgs = [
  '--headless',
  '--no-sandbox', // test runs only; the program never starts a browser without its sandbox
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Starts Chromium with a new empty profile. Exits with SKIP and a message when it cannot start.
export async function startBrowser() {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (e) {
    console.error('playwright-core is not installed: run "npm ci" in src/render/pagetest (scripts/install-deps.sh does)');
    process.exit(1);
  }
  const executablePath = process.env.BLV_CHROMIUM || '/usr/bin/chromium';
  const profile = mkdtempSync(join(tmpdir(), 'blv-chromium-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      args: chromiumArgs,
      viewport: { width: 1000, height: 1300 },
      deviceScaleFactor: 1,
    });
    return {
      context,
      async close() {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
      },
    };
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    console.log(`SKIP: Chromium cannot start (${executablePath}): ${String(e.message).split('\n')[0]}`);
    process.exit(SKIP);
  }
}

// A temporary folder removed when the process ends.
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Writes the fixture pages with the program named by BLV_PAGE_FIXTURES; returns their folder.
export function writeFixtures() {
  const writer = process.env.BLV_PAGE_FIXTURES;
  if (!writer) throw new Error('BLV_PAGE_FIXTURES names no page fixture writer');
  const dir = tempDir('blv-pages-');
  execFileSync(writer, [dir], { stdio: 'inherit' });
  return dir;
}

// The page file with a style sheet added at the end of its head (test-only geometry changes).
export function withStyle(dir, name, css) {
  const html = readFileSync(join(dir, name + '.html'), 'utf8');
  const file = join(tempDir('blv-page-'), name + '.html');
  writeFileSync(file, html.replace('</head>', `<style>${css}</style>\n</head>`));
  return file;
}

// Opens a page file and waits until it has laid itself out. The log holds console errors and
// warnings, uncaught errors and every request other than the page itself.
export async function open(context, file) {
  const page = await context.newPage();
  const url = pathToFileURL(file).href;
  const log = { console: [], errors: [], requests: [] };
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') log.console.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => log.errors.push(e.message));
  page.on('request', (r) => {
    if (r.url() !== url) log.requests.push(r.url());
  });
  await page.goto(url);
  await page.waitForFunction(() => window.__ovnReady === true, null, { timeout: ceiling(120000) });
  return { page, log };
}

// Requests other than data URLs.
export function outsideRequests(log) {
  return log.requests.filter((u) => !u.startsWith('data:'));
}

// The laid-out sheets as plain records.
export function sheets(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll('#pages > section.page')).map((sec) => {
      const body = sec.querySelector(':scope > .page-body');
      const rows = (tb) => ({ label: tb.rows[0].cells[0].textContent, amount: tb.rows[0].cells[1].textContent });
      const tables = Array.from(body.querySelectorAll(':scope > table.lines'));
      return {
        classes: sec.className,
        shortHead: sec.querySelector(':scope > .shorthead') !== null,
        blocks: Array.from(body.children).map((b) => b.className),
        tables: tables.map((t) => ({
          head: t.tHead !== null,
          bodies: Array.from(t.tBodies).map((tb) =>
            tb.classList.contains('carry')
              ? { carry: tb.classList.contains('in') ? 'in' : 'out', ...rows(tb) }
              : { line: tb.dataset.line, net: tb.dataset.net },
          ),
        })),
        overflows: body.scrollHeight > body.clientHeight + 1,
        pnum: sec.querySelector('.pnum') ? sec.querySelector('.pnum').textContent : null,
        footSource: sec.querySelector('.pagefoot > .source.in-foot') !== null,
        footFirst: sec.querySelector('.pagefoot').firstElementChild.className,
      };
    }),
  );
}

// The items of a sheet in order ({line, net}).
export function itemsOf(sheet) {
  return sheet.tables.flatMap((t) => t.bodies.filter((b) => b.line !== undefined));
}

// Whole cents of a shown amount (two fraction digits, any grouping, minus sign U+2212).
export function centsOf(text) {
  const digits = text.replace(/[^0-9]/g, '');
  const v = BigInt(digits);
  return text.includes('\u2212') ? -v : v;
}

// Runs in the page: the largest bottom padding in whole pixels that the element can take while
// the text area of the sheet still fits; its padding is restored afterwards.
export function maxPadding(page, sheetIndex, selector) {
  return page.evaluate(
    ([i, sel]) => {
      const body = document.querySelectorAll('#pages > section.page')[i].querySelector('.page-body');
      const el = body.querySelector(sel);
      const old = el.style.paddingBottom;
      const fits = (p) => {
        el.style.paddingBottom = p + 'px';
        return body.scrollHeight <= body.clientHeight + 1;
      };
      let lo = 0;
      let hi = 4000;
      if (!fits(0)) return -1;
      while (lo < hi) {
        const mid = Math.ceil((lo + hi) / 2);
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
      }
      el.style.paddingBottom = old;
      return lo;
    },
    [sheetIndex, selector],
  );
}

// Runs in the page: removes the elements that match the selector inside one sheet's text area.
export function removeFromSheet(page, sheetIndex, selector) {
  return page.evaluate(
    ([i, sel]) => {
      const body = document.querySelectorAll('#pages > section.page')[i].querySelector('.page-body');
      body.querySelectorAll(sel).forEach((e) => e.remove());
    },
    [sheetIndex, selector],
  );
}
