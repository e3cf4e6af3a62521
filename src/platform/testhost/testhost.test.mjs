// The probe page on the loopback test host in headless Chromium: calls and failures, events,
// dropped files, a second start, dialogs answered from the test's queue, and requests without the
// token or with another Host refused.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { ceiling, startBrowser } from '../../render/pagetest/browser.mjs';

const probe = process.env.BLV_TESTHOST_PROBE;
if (!probe) throw new Error('BLV_TESTHOST_PROBE names no test host');
const host = spawn(probe, [], { stdio: ['ignore', 'pipe', 'inherit'] });
process.on('exit', () => host.kill('SIGKILL'));
const [port, token] = await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('the test host did not start')), ceiling(60000));
  let seen = '';
  host.stdout.on('data', (d) => {
    seen += d;
    const m = /^listening (\d+) ([0-9a-f]+)\n/.exec(seen);
    if (m) {
      clearTimeout(timer);
      resolve([Number(m[1]), m[2]]);
    }
  });
});
const base = `http://127.0.0.1:${port}`;

function status(headers) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', headers }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
  });
}

async function control(name, body) {
  const r = await fetch(`${base}/_test/${name}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'X-Blv-Token': token },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(r.status, 200, `/_test/${name}`);
  return r.json();
}

// Token and Host are checked on every request.
for (const [label, headers, want] of [
  ['no token', {}, 403],
  ['another token', { 'X-Blv-Token': token.replace(/.$/, (c) => (c === '0' ? '1' : '0')) }, 403],
  ['another Host', { 'X-Blv-Token': token, Host: `localhost:${port}` }, 403],
  ['token and Host', { 'X-Blv-Token': token }, 200],
]) {
  assert.equal(await status(headers), want, label);
}
assert.equal((await fetch(`${base}/_test/calls`)).status, 403, 'controls need the token too');

// Answers go out as they are, whatever the client accepts: the window's scheme does not compress
// either, so what a page measures here matches the window.
for (const path of ['/', '/_test/calls']) {
  const encoding = await new Promise((resolve, reject) => {
    const req = http.get(
      { host: '127.0.0.1', port, path, headers: { 'X-Blv-Token': token, 'Accept-Encoding': 'br, gzip, deflate' } },
      (res) => {
        res.resume();
        resolve(res.headers['content-encoding'] ?? 'none');
      },
    );
    req.on('error', reject);
  });
  assert.equal(encoding, 'none', `${path} is not compressed`);
}

const browser = await startBrowser();
try {
  await browser.context.setExtraHTTPHeaders({ 'X-Blv-Token': token });
  const page = await browser.context.newPage();
  page.on('pageerror', (e) => console.log('page error:', e.message));
  const titled = (want) =>
    page.waitForFunction((w) => document.title === w, want, { timeout: ceiling(60000) }).catch(async () => {
      assert.fail(`title ${JSON.stringify(await page.title())}, wanted ${JSON.stringify(want)}`);
    });
  await page.goto(`${base}/`);
  await titled('ready ["ä",2,{"k":[1]}] | Fehler mit "Zeichen" <ä> | refused | GET /doc/x?y=1 | light');

  await control('emit', { name: 'probe:say', payload: { text: `"'</script><b>` } });
  await titled(`event "'</script><b>`);
  await control('drop', ['/tmp/a b/Rechnung.xml', '/tmp/c.pdf']);
  await titled('dropped /tmp/a b/Rechnung.xml /tmp/c.pdf');
  await control('second', { args: ['belvaro', 'print', 'x.xml'], cwd: '/home' });
  await titled('second belvaro print x.xml in /home');

  await control('dialog', ['/tmp/r.xml', '/tmp/s.xml']);
  assert.deepEqual(await page.evaluate(() => window.probeCall('probe.Open')), ['/tmp/r.xml', '/tmp/s.xml']);
  await control('dialog', []);
  assert.deepEqual(await page.evaluate(() => window.probeCall('probe.Open')), [], 'a closed dialog chooses nothing');
  assert.equal(
    await page.evaluate(() => window.probeCall('probe.Open').then(() => 'resolved', (e) => e.message)),
    'no dialog answer queued',
  );
  const shown = await control('dialogs');
  assert.equal(shown.length, 3);
  assert.deepEqual(shown[0], {
    kind: 'open',
    title: 'Beleg öffnen',
    filters: [
      { label: 'XML', pattern: '*.xml' },
      { label: 'Alle Dateien', pattern: '*.*' },
    ],
    folder: '/tmp',
    name: '',
    multiple: true,
    createFolders: false,
  });

  const calls = await control('calls');
  assert.deepEqual(calls.slice(0, 3), ['probe.Echo', 'probe.Fail', 'probe.Ready']);
  const state = await control('state');
  assert.equal(state.clipboard, 'from page');
  assert.equal(state.front, 1);
  console.log('ok');
} finally {
  await control('quit', {}).catch(() => {});
  await browser.close();
}
