// The settings dialog in headless Chromium on the test host with the real service, core and
// register: cancelling, saving and what it refreshes, the clamps, printers, policy locks, stored
// passwords, placeholders and examples, the stamp editor, the mail and the upload panes. The
// settings file and the register file are read back afterwards.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { join } from 'node:path';
import { tempDir } from '../../../src/render/pagetest/browser.mjs';
import { app, calls, docsReady, pauseClock, resumeClock, settings, startChecks, storedSettings as stored, until, waitFor } from './helpers.mjs';
import { startHost, openPage } from './host.mjs';

const testdata = process.env.BLV_TESTDATA;
if (!testdata) throw new Error('BLV_TESTDATA must be set');
const rich = join(testdata, 'cii', 'rich_invoice.xml');
const credit = join(testdata, 'cii', 'credit_note_direct_debit.xml');
const fx = tempDir('blv-settings-fx-');
const cupsdProgram = process.env.BLV_PAGE_CUPSD;
const smtpPeer = join(testdata, '..', 'src', 'mail', 'testpeer', 'smtp_peer.py');

// The project's SMTP peer on 127.0.0.1 with one login; its port, the folder of the mails it
// took, and stop(); null when it cannot start here.
async function startSmtp(user, password) {
  const out = tempDir('blv-settings-smtp-');
  const p = spawn('/usr/bin/python3', [smtpPeer, '--mode', 'plain', '--user', user, '--password', password, '--login-unencrypted', '--out', out],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  process.on('exit', () => p.kill('SIGKILL'));
  const port = await new Promise((resolve) => {
    let seen = '';
    p.stdout.on('data', (d) => {
      seen += d;
      if (seen.includes('\n')) resolve(Number(seen.split('\n')[0]));
    });
    p.on('exit', () => resolve(0));
  });
  return port ? { port, out, stop: () => p.kill() } : null;
}

// An sshd on 127.0.0.1 with a host key of its own: its port, the key's SHA256 fingerprint and
// stop(); null when it cannot start here. Uploads are not tried against it, only the first contact.
async function startSshd() {
  const dir = tempDir('blv-settings-sshd-');
  try {
    execFileSync('/usr/bin/ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(dir, 'hostkey')]);
    const line = execFileSync('/usr/bin/ssh-keygen', ['-l', '-E', 'sha256', '-f', join(dir, 'hostkey.pub')], { encoding: 'utf8' });
    const fingerprint = line.split(' ')[1];
    const port = await new Promise((resolve) => {
      const srv = createServer().listen(0, '127.0.0.1', () => {
        const p = srv.address().port;
        srv.close(() => resolve(p));
      });
    });
    writeFileSync(join(dir, 'sshd_config'), `Port ${port}\nListenAddress 127.0.0.1\nHostKey ${join(dir, 'hostkey')}\nPidFile none\nUsePAM no\nStrictModes no\n`);
    mkdirSync('/run/sshd', { recursive: true });
    const p = spawn('/usr/sbin/sshd', ['-D', '-f', join(dir, 'sshd_config'), '-E', join(dir, 'sshd.log')], { stdio: 'ignore' });
    process.on('exit', () => p.kill('SIGKILL'));
    const listening = () => new Promise((resolve) => {
      const c = createConnection(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    const up = await until(listening, 'sshd listening').catch(() => false);
    if (up) return { port, fingerprint, stop: () => p.kill() };
    p.kill();
    return null;
  } catch {
    return null;
  }
}

// The page tests' cupsd with its one default queue "Seite": the client environment that reaches
// it, or {skip: reason}; stop() ends it.
async function startCupsd() {
  const p = spawn(cupsdProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  process.on('exit', () => p.kill('SIGKILL'));
  const line = await new Promise((resolve) => {
    let seen = '';
    p.stdout.on('data', (d) => {
      seen += d;
      if (seen.includes('\n')) resolve(seen.split('\n')[0]);
    });
    p.on('exit', () => resolve(seen || 'skip the test cupsd ended'));
  });
  const [word, server, root] = line.split(' ');
  const env = word === 'cupsd' ? { CUPS_SERVER: server, CUPS_SERVERROOT: root } : { skip: line };
  return { env, stop: () => p.stdin.end() };
}

const toastTexts = (page) => page.$$eval('#toasts .toast .msg', (ms) => ms.map((m) => m.textContent));
const frameSources = (page) => page.$$eval('#frames iframe', (fs) => fs.map((f) => f.getAttribute('src')));
const isOpen = (page) => page.$eval('#settings', (d) => d.open);
const theme = (page) => page.$eval('html', (e) => e.getAttribute('data-theme'));
const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();

// The host's calls after the first skip once test(list of them) holds.
const callsUntil = (h, skip, test) =>
  until(async () => {
    const list = (await calls(h)).slice(skip);
    return test(list) && list;
  }, `the calls ${test}`);

async function ready(page) {
  await waitFor(page, () => document.body.dataset.platform === 'linux');
}

async function openSettings(page, pane) {
  page.setDefaultTimeout(15000);
  // A check that failed may have left the dialog open.
  await page.evaluate(() => document.getElementById('settings').open && document.getElementById('settings').close('cancel'));
  await page.click('#btn-settings');
  await waitFor(page, () => document.getElementById('settings').open);
  if (pane) await page.click(`#settings-tabs button[data-pane="${pane}"]`);
}

// Saves the dialog and waits for the confirmation; the toasts before it are removed first.
async function saveDialog(page) {
  await page.evaluate(() => document.getElementById('toasts').replaceChildren());
  await page.click('#settings-save');
  await waitToast(page, /^Einstellungen (nicht )?gespeichert/);
}

// Waits for a message whose text equals text (a string) or matches it (a pattern).
async function waitToast(page, text) {
  const src = typeof text === 'string' ? { s: text } : { re: text.source };
  try {
    await waitFor(page, (m) => [...document.querySelectorAll('#toasts .msg')].some((e) => (m.s !== undefined ? e.textContent === m.s : new RegExp(m.re).test(e.textContent))), src);
  } catch (e) {
    throw new Error(`no message ${text}; shown: ${JSON.stringify(await toastTexts(page))}`);
  }
}

const { browser, check, note, done } = await startChecks();

try {
  // ---- frame: cancelling, saving and what is refreshed ----
  {
    const h = await startHost([rich, credit], settings({ theme: 'light', language: 'auto', docLanguage: 'ui' }));
    const page = await openPage(browser, h, (p) => p.clock.install()); // stopped only where a check times
    await ready(page);
    await docsReady(page, 2);

    await check('cancel, the close button and Esc after "Dunkel" restore the stored theme and save nothing', async () => {
      const before = (await calls(h)).length;
      for (const close of [
        () => page.click('#settings-cancel'),
        () => page.click('#settings-x'),
        () => page.keyboard.press('Escape'),
      ]) {
        await openSettings(page);
        await page.click('#theme-seg button[data-theme="dark"]');
        assert.equal(await theme(page), 'dark', 'the click previews the theme');
        await close();
        await waitFor(page, () => !document.getElementById('settings').open && document.documentElement.getAttribute('data-theme') === 'light');
      }
      assert.ok(!(await calls(h)).slice(before).includes('SaveSettings'));
      assert.equal(stored(h).theme, 'light');
    }, { rest: page });

    await check('Enter in a one-line field keeps the dialog open', async () => {
      await openSettings(page, 'mail');
      await page.click('#mail-method button[data-method="smtp"]');
      await page.focus('#smtp-host');
      await page.keyboard.press('Enter');
      await page.focus('#mail-subject');
      await page.keyboard.press('Enter');
      assert.equal(await isOpen(page), true);
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('an unchanged dialog stores zoom and panel state and reloads nothing', async () => {
      await app(page, (m) => { m.state.zoom = 130; }); // as the zoom buttons leave it, without their own delayed save
      await page.keyboard.press('F9');
      assert.equal(await page.isVisible('#sidebar'), false);
      const src = await frameSources(page);
      const before = (await calls(h)).length;
      await openSettings(page);
      await saveDialog(page);
      const s = stored(h);
      assert.equal(s.zoom, 130);
      assert.equal(s.sidebar, false);
      const made = (await calls(h)).slice(before);
      assert.ok(made.includes('SaveSettings'));
      for (const c of ['Reload', 'DocInfo', 'Texts']) assert.ok(!made.includes(c), `${c} in ${made}`);
      assert.deepEqual(await frameSources(page), src);
      await page.keyboard.press('F9');
      assert.equal(await page.isVisible('#sidebar'), true);
    }, { rest: page });

    await check('saving the language already shown reloads nothing; English with document language "ui" reloads every document', async () => {
      let src = await frameSources(page);
      let before = (await calls(h)).length;
      await openSettings(page);
      await page.selectOption('#set-lang', 'de');
      await saveDialog(page);
      assert.equal(stored(h).language, 'de');
      let made = (await calls(h)).slice(before);
      for (const c of ['Reload', 'Texts']) assert.ok(!made.includes(c), `${c} in ${made}`);
      assert.deepEqual(await frameSources(page), src);

      src = await frameSources(page);
      before = (await calls(h)).length;
      await openSettings(page);
      await page.selectOption('#set-lang', 'en');
      await page.click('#settings-save');
      await waitToast(page, 'Settings saved.');
      assert.equal(await page.$eval('html', (e) => e.lang), 'en');
      made = await callsUntil(h, before, (list) => list.filter((c) => c === 'Reload').length >= 2);
      assert.ok(made.includes('Texts'));
      await waitFor(page, (old) => [...document.querySelectorAll('#frames iframe')].every((f, i) => f.getAttribute('src') !== old[i]), src);
      await docsReady(page, 2);
      assert.equal(await page.$eval('#settings-save', (b) => b.textContent), 'Save');

      await openSettings(page);
      await page.selectOption('#set-lang', 'de');
      await saveDialog(page); // its message comes once the documents are reloaded
      assert.equal(await page.$eval('html', (e) => e.lang), 'de');
      await docsReady(page, 2);
    }, { rest: page });

    await check('choosing "Wie das System" tells that it applies after the next start', async () => {
      await openSettings(page);
      await page.selectOption('#set-lang', 'auto');
      await saveDialog(page);
      assert.ok((await toastTexts(page)).includes('Die Sprache „Wie das System“ gilt nach dem nächsten Programmstart.'));
      assert.equal(stored(h).language, 'auto');
    }, { rest: page });

    await check('a changed stamp template refreshes every document', async () => {
      await docsReady(page, 2);
      const src = await frameSources(page);
      const before = (await calls(h)).length;
      await openSettings(page, 'stamp');
      await page.fill('#stamp-title', 'Eingangsprüfung Lager');
      await saveDialog(page);
      assert.equal(stored(h).stamps.invoice.title, 'Eingangsprüfung Lager');
      await callsUntil(h, before, (list) => list.filter((c) => c === 'DocInfo').length === 2);
      await waitFor(page, (old) => [...document.querySelectorAll('#frames iframe')].every((f, i) => f.getAttribute('src') !== old[i]), src);
    }, { rest: page });

    await check('the example path follows typing for the active document', async () => {
      await openSettings(page, 'storage');
      await page.fill('#pdf-subdirs', 'Eingang/{Jahr}');
      await waitFor(page, () => document.getElementById('pdf-preview').textContent.includes('Eingang'));
      const text = await page.$eval('#pdf-preview', (e) => e.textContent);
      assert.match(text, /Eingang[\\/]\d{4}[\\/].+\.pdf$/);
      assert.ok(!text.includes('(Musterbeleg)'), text);
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('copies, due days and watching are held in range on saving', async () => {
      // [copies typed, due days typed, watching ticked, copies stored, due days stored]
      const rows = [['0', '99', true, 1, 60], ['25', '-4', false, 20, 0], ['', '', true, 1, 0], ['7', '14', false, 7, 14]];
      for (const [copies, due, watch, wantCopies, wantDue] of rows) {
        await openSettings(page);
        await page.fill('#dp-copies', copies);
        await page.fill('#dueDays', due);
        await page.setChecked('input[name="watchEnabled"]', watch);
        await saveDialog(page);
        const s = stored(h);
        assert.equal(s.copies, wantCopies, `copies ${copies}`);
        assert.equal(s.dueDays, wantDue, `due days ${due}`);
        assert.equal(s.watch.enabled, false, 'watching without a folder stays off');
      }
    }, { rest: page });

    await check('the engine row shows on Linux, its browser choice is stored as "edge"; the Windows section stays hidden', async () => {
      await openSettings(page);
      assert.equal(await page.isVisible('#engine-seg'), true);
      assert.equal(await page.isVisible('#win-section'), false);
      assert.equal(await page.isVisible('#default-apps'), false);
      await page.click('#engine-seg button[data-engine="edge"]');
      await saveDialog(page);
      assert.equal(stored(h).pdfEngine, 'edge');
      await openSettings(page);
      assert.equal(await page.$eval('#engine-seg button.on', (b) => b.dataset.engine), 'edge');
      await page.click('#engine-seg button[data-engine="builtin"]');
      await saveDialog(page);
    }, { rest: page });

    await check('"Rechnungsbuch leeren …" acts only on a second click within 4 s and then leaves no document', async () => {
      const db = join(h.data, 'rechnungsbuch.db');
      assert.ok(Number(sqlite(db, 'SELECT count(*) FROM belege')) >= 2);
      await openSettings(page);
      await pauseClock(page);
      try {
        await page.click('#reg-clear');
        assert.equal(await page.$eval('#reg-clear', (b) => b.textContent), 'Wirklich alle Einträge löschen? Nochmals klicken');
        await page.clock.runFor(4100);
        assert.equal(await page.$eval('#reg-clear', (b) => b.textContent), 'Rechnungsbuch leeren …');
        assert.ok(!(await calls(h)).includes('RegisterClear'));
        await page.click('#reg-clear');
        await page.clock.runFor(3000);
        await page.click('#reg-clear');
      } finally {
        await resumeClock(page);
      }
      await waitToast(page, 'Das Rechnungsbuch wurde geleert.');
      assert.equal(sqlite(db, 'SELECT count(*) FROM belege'), '0');
      await page.click('#settings-cancel');
    }, { rest: page });

    await h.quit();
    await page.close();
  }

  // ---- printers from a cupsd of the test's own ----
  {
    const cups = cupsdProgram ? await startCupsd() : { env: { skip: 'BLV_PAGE_CUPSD not set' }, stop() {} };
    if (cups.env.skip) {
      note(`skip printer lists: ${cups.env.skip}`);
    } else {
      const h = await startHost([], settings({ printer: 'Alter-Drucker', printerByKind: { quotation: 'Seite', despatch: 'Weg' } }), cups.env);
      const page = await openPage(browser, h);
      await ready(page);
      const options = (id) => page.$$eval(`#${id} option`, (os) => os.map((o) => [o.value, o.textContent]));
      const value = (id) => page.$eval(`#${id}`, (e) => e.value);

      await check('the printer lists name the default printer first and keep a stored printer no longer installed', async () => {
        await openSettings(page);
        await waitFor(page, () => document.querySelector('#dp-printer').textContent.includes('nicht gefunden'));
        assert.deepEqual(await options('dp-printer'), [
          ['', 'Standarddrucker des Systems (Seite)'], ['Seite', 'Seite'], ['Alter-Drucker', 'Alter-Drucker (nicht gefunden)'],
        ]);
        assert.equal(await value('dp-printer'), 'Alter-Drucker');
        assert.deepEqual((await options('dp-printer-despatch')).at(-1), ['Weg', 'Weg (nicht gefunden)']);
        assert.deepEqual((await options('dp-printer-invoice'))[0], ['', 'wie oben']);
        assert.deepEqual([await value('dp-printer-invoice'), await value('dp-printer-quotation'), await value('dp-printer-despatch')], ['', 'Seite', 'Weg']);
        await page.selectOption('#dp-printer-invoice', 'Seite');
        await page.selectOption('#dp-printer-quotation', '');
        await saveDialog(page);
        const s = stored(h);
        assert.equal(s.printer, 'Alter-Drucker');
        assert.deepEqual(s.printerByKind, { invoice: 'Seite', despatch: 'Weg' });
      });

      await h.quit();
      await page.close();
    }
    cups.stop();
  }

  // ---- templates, placeholders and the example path ----
  {
    const h = await startHost([], settings({ pdfSubdirs: '{Firma}/{Jahr}' }));
    const page = await openPage(browser, h);
    await ready(page);

    await check('a placeholder clicked after the mail subject had the focus goes there', async () => {
      await openSettings(page, 'mail');
      await page.fill('#mail-subject', 'Rechnung  bitte');
      await page.$eval('#mail-subject', (e) => e.setSelectionRange(9, 10));
      await page.click('#settings-tabs button[data-pane="storage"]');
      await waitFor(page, () => document.querySelectorAll('#ph-list button').length > 5);
      const name = await page.$eval('#ph-list button', (b) => b.querySelector('code').textContent);
      await page.click('#ph-list button');
      assert.equal(await page.$eval('#mail-subject', (e) => e.value), `Rechnung ${name}bitte`);
      assert.equal(await page.$eval('#mail-subject', (e) => e.selectionStart), 9 + name.length);
      assert.equal(await page.$eval('#pdf-subdirs', (e) => e.value), '{Firma}/{Jahr}');
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('without a focused template field a placeholder goes into the sub-folder template', async () => {
      await openSettings(page, 'storage');
      await waitFor(page, () => document.querySelectorAll('#ph-list button').length > 5);
      await page.$eval('#pdf-subdirs', (e) => e.setSelectionRange(e.value.length, e.value.length));
      const name = await page.$eval('#ph-list button:nth-child(2) code', (c) => c.textContent);
      await page.click('#ph-list button:nth-child(2)');
      assert.equal(await page.$eval('#pdf-subdirs', (e) => e.value), `{Firma}/{Jahr}${name}`);
      assert.equal(await page.$eval('#pdf-preset', (e) => e.value), 'custom');
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('the example follows typing and names the sample document without an active one', async () => {
      await openSettings(page, 'storage');
      await waitFor(page, () => document.getElementById('pdf-preview').textContent.includes('(Musterbeleg)'));
      await page.fill('#pdf-subdirs', 'Ablage-Nord/{Jahr}');
      await waitFor(page, () => document.getElementById('pdf-preview').textContent.includes('Ablage-Nord'));
      const text = await page.$eval('#pdf-preview', (e) => e.textContent);
      assert.match(text, /Ablage-Nord[\\/]\d{4}[\\/]/);
      assert.ok(text.endsWith('   (Musterbeleg)'), text);
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('a preset writes its template and the example follows it', async () => {
      await openSettings(page, 'storage');
      const presets = await page.$$eval('#pdf-preset option', (os) => os.map((o) => o.value));
      assert.equal(presets[presets.length - 1], 'custom');
      assert.ok(presets.length > 2);
      await page.selectOption('#pdf-preset', '1');
      const tmpl = await page.$eval('#pdf-subdirs', (e) => e.value);
      assert.notEqual(tmpl, '{Firma}/{Jahr}');
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('the upload example: backslash and slash split the levels, an unknown placeholder stays', async () => {
      const rows = await app(page, (m) => {
        const ph = [{ name: '{Jahr}', example: '2025' }, { name: '{Monat}', example: '03' }, { name: '{Monatsname}', example: 'März' }];
        return [
          m.uploadExample('{Jahr}\\{Monat} {Monatsname}', 'doc', ph),
          m.uploadExample(' {Jahr} // {Abteilung}/ ', 'upload', ph),
          m.uploadExample('', 'doc', ph),
          m.uploadExample('{Jahr}{Jahr}/{jahr}', 'doc', ph),
        ];
      });
      assert.deepEqual(rows, [
        'Beispiel: 2025 / 03 März · Jahr, Monat und KW nach dem Belegdatum',
        'Beispiel: 2025 / {Abteilung} · Jahr, Monat und KW nach dem Tag des Uploads',
        'Ohne Unterordner: alles direkt in den Startordner.',
        'Beispiel: 20252025 / {jahr} · Jahr, Monat und KW nach dem Belegdatum',
      ]);
    }, { rest: page });

    await h.quit();
    await page.close();
  }

  // ---- policy locks ----
  {
    const policy = join(fx, 'policy.json');
    writeFileSync(policy, JSON.stringify({ Theme: 'dark', PDFEngine: 'builtin', SMTPHost: 'mail.firma.test', DisableUploads: 1 }));
    const h = await startHost([rich], settings({
      theme: 'light', pdfEngine: 'edge', proxy: 'proxy.intern:3128',
      mail: { method: 'smtp', smtp: { host: 'smtp.eigen.test', port: 587 } },
      uploads: [{ id: 'u1', name: 'Ablage', kind: 'folder', target: '/srv/ablage' }],
    }), { BLV_TEST_POLICY: policy });
    const page = await openPage(browser, h);
    await ready(page);
    await docsReady(page, 1);

    await check('locked keys disable their controls with the policy note; the upload buttons hide, the proxy stays editable', async () => {
      assert.equal(await page.isVisible('#btn-upload'), false);
      await openSettings(page);
      assert.equal(await page.isVisible('#policy-note'), true);
      const locked = await page.$$eval('#theme-seg button, #engine-seg button, #smtp-host, #up-add', (es) =>
        es.map((e) => [e.disabled, e.classList.contains('locked'), e.title]));
      for (const row of locked) assert.deepEqual(row, [true, true, 'Durch Richtlinie festgelegt']);
      assert.equal(await page.$eval('#theme-seg button.on', (b) => b.dataset.theme), 'dark');
      assert.equal(await page.$eval('#smtp-host', (e) => e.value), 'mail.firma.test');
      assert.equal(await page.$$eval('#up-list .up-item', (is) => is.length), 0);
      assert.equal(await page.$eval('#up-proxy', (e) => e.disabled), false);
      assert.equal(await page.$eval('#smtp-port', (e) => e.disabled), false);
      await page.click('#theme-seg button[data-theme="light"]', { force: true });
      assert.equal(await theme(page), 'dark');
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('a forged save of locked values gets the policy values back, and so does every later read', async () => {
      const answer = await app(page, async (m) => {
        const s = structuredClone(m.state.settings);
        s.theme = 'light';
        s.pdfEngine = 'edge';
        s.mail.smtp.host = 'boese.example';
        s.uploads = [{ id: 'x', name: 'Fremd', kind: 'folder', target: '/tmp' }];
        return m.call('SaveSettings', s);
      });
      assert.equal(answer.theme, 'dark');
      assert.equal(answer.pdfEngine, 'builtin');
      assert.equal(answer.mail.smtp.host, 'mail.firma.test');
      assert.deepEqual(answer.uploads || [], []);
      const again = await app(page, (m) => m.call('GetSettings'));
      assert.equal(again.theme, 'dark');
      assert.equal(again.mail.smtp.host, 'mail.firma.test');
      assert.deepEqual(again.uploads || [], []);
    }, { rest: page });

    await h.quit();
    await page.close();
  }

  // ---- passwords ----
  {
    const smtp = await startSmtp('buchhaltung', 'Geheim-Wort-7');
    const smtpPort = smtp ? smtp.port : 1;
    const h = await startHost([], settings({ mail: { method: 'smtp', smtp: { host: '127.0.0.1', port: smtpPort, security: 'none', user: 'buchhaltung', from: 'a@example.com' } } }));
    const page = await openPage(browser, h, (p) => p.clock.install());
    await ready(page);
    const typed = 'Geheim-Wort-7';
    const answers = [];
    const requests = [];
    page.on('response', async (r) => {
      if (r.url().includes('/_shell/call')) answers.push(await r.text().catch(() => ''));
    });
    page.on('request', (r) => {
      if (r.url().includes('/_shell/call')) requests.push(r.postData() || '');
    });

    await check('a typed password is sealed, masked in every answer, kept byte for byte when untouched and removed when emptied', async () => {
      await openSettings(page, 'mail');
      assert.equal(await page.$eval('#smtp-pass', (e) => e.value), '');
      await page.fill('#smtp-pass', typed);
      await saveDialog(page);
      const sealed = stored(h).mail.smtp.password;
      assert.match(sealed, /^dpapi:/);
      const afterSave = requests.length;

      await openSettings(page, 'mail');
      assert.equal(await page.$eval('#smtp-pass', (e) => e.value), '********');
      if (smtp) {
        // The mask goes to the test as it stands; the service logs in with the stored password.
        await page.fill('#smtp-testto', 'pruefung@example.com');
        await page.click('#smtp-test');
        await waitToast(page, 'Testnachricht gesendet – bitte im Postfach prüfen.');
        const mails = readdirSync(smtp.out).filter((f) => f.endsWith('.json'));
        assert.equal(mails.length, 1);
        const mail = JSON.parse(readFileSync(join(smtp.out, mails[0]), 'utf8'));
        assert.deepEqual(mail.rcpt_tos, ['pruefung@example.com']);
        assert.equal(mail.login[1], 'buchhaltung');
      } else {
        note('skip the SMTP test message: the aiosmtpd peer cannot start (python3-aiosmtpd)');
      }
      await page.fill('#smtp-fromname', 'Buchhaltung Nord');
      await saveDialog(page);
      assert.equal(stored(h).mail.smtp.password, sealed);
      assert.equal(stored(h).mail.smtp.fromName, 'Buchhaltung Nord');

      // Export and import: the transfer file holds no password, the imported settings a mask at most.
      const transfer = join(fx, 'einstellungen.json');
      await h.control('dialog', [transfer]);
      await openSettings(page);
      await page.click('#set-export');
      await until(() => existsSync(transfer), 'the transfer file');
      const exported = readFileSync(transfer, 'utf8');
      assert.ok(!exported.includes('dpapi:') && !exported.includes(typed));
      await h.control('dialog', [transfer]);
      await page.click('#set-import');
      await waitFor(page, () => !document.getElementById('settings').open);
      await waitToast(page, 'Einstellungen importiert. Kennwörter bitte bei Bedarf neu eingeben.');

      // A file naming another mail program: the local path stays and the message says so.
      const foreign = JSON.parse(exported);
      foreign.settings.mail.thunderbird = join(fx, 'fremd', 'thunderbird');
      writeFileSync(transfer, JSON.stringify(foreign));
      const localProgram = stored(h).mail.thunderbird;
      await h.control('dialog', [transfer]);
      await openSettings(page);
      await page.click('#set-import');
      await waitFor(page, () => !document.getElementById('settings').open);
      await waitToast(page, 'Einstellungen importiert. Nicht übernommen: Pfad zu Thunderbird. Kennwörter bitte bei Bedarf neu eingeben.');
      assert.equal(stored(h).mail.thunderbird, localProgram);

      for (const a of answers) {
        assert.ok(!a.includes(typed), 'an answer holds the typed password');
        assert.ok(!a.includes('dpapi:'), 'an answer holds the sealed password');
      }
      for (const r of requests.slice(afterSave)) assert.ok(!r.includes(typed), 'a later call carries the typed password');

      await openSettings(page, 'mail');
      await page.fill('#smtp-pass', 'neu-1');
      await saveDialog(page);
      assert.match(stored(h).mail.smtp.password, /^dpapi:/);
      await openSettings(page, 'mail');
      await page.fill('#smtp-pass', '');
      await saveDialog(page);
      assert.equal(stored(h).mail.smtp.password, undefined);
    }, { rest: page });

    await check('a failed SMTP test shows an error message that stays', async () => {
      await openSettings(page, 'mail');
      await page.fill('#smtp-port', '1');
      await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      await page.click('#smtp-test');
      await waitFor(page, () => document.querySelector('#toasts .toast.error') !== null);
      assert.equal(await page.$eval('#smtp-test', (b) => b.disabled), false);
      await page.clock.runFor(120000);
      const text = await page.$eval('#toasts .toast.error .msg', (m) => m.textContent);
      assert.match(text, /^SMTP-Test: /);
      await page.click('#settings-cancel');
    }, { rest: page });
    if (smtp) smtp.stop();

    await h.quit();
    await page.close();
  }

  // ---- stamp, mail and upload panes ----
  {
    const bin = join(fx, 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, 'thunderbird'), '#!/bin/sh\necho "$@" >> "$0.args"\n');
    chmodSync(join(bin, 'thunderbird'), 0o755);
    const h = await startHost([], settings({}), { PATH: `${bin}:${process.env.PATH}` });
    const page = await openPage(browser, h);
    await ready(page);

    await check('the field kind decides what a stamp row offers', async () => {
      await openSettings(page, 'stamp');
      await page.click('#stamp-kind button[data-key="quotation"]');
      await page.click('#stamp-add');
      const row = '#stamp-fields .sfield:last-child';
      // [kind, value enabled, prefill source shown, required shown, options shown]
      const rows = [['sign', false, false, false, false], ['select', true, true, true, true], ['check', true, false, true, false], ['text', true, true, true, false]];
      for (const [kind, value, source, required, options] of rows) {
        await page.selectOption(`${row} .sline select`, kind);
        const got = await page.$eval(row, (r) => [
          !r.querySelectorAll('.sline input')[1].disabled,
          !!r.querySelector('.ssource'), !!r.querySelector('.sreq'), !!r.querySelector('.sopts'),
        ]);
        assert.deepEqual(got, [value, source, required, options], kind);
      }
      await page.selectOption(`${row} .sline select`, 'select');
      await page.fill(`${row} .sopts`, ' 100 Vertrieb;;200 Technik ; ');
      const opts = await app(page, () => document.querySelector('#stamp-fields .sfield:last-child .sopts').value);
      assert.equal(opts, ' 100 Vertrieb;;200 Technik ; ');
      await page.fill(`${row} .sline input`, 'Kostenstelle');
      await saveDialog(page);
      const field = stored(h).stamps.quotation.fields.find((f) => f.label === 'Kostenstelle');
      assert.deepEqual(field.options, ['100 Vertrieb', '200 Technik']);
      assert.equal(field.kind, 'select');
    }, { rest: page });

    await check('the 16th field disables "Feld hinzufügen", removing one enables it again', async () => {
      await openSettings(page, 'stamp');
      while (await page.$$eval('#stamp-fields .sfield', (r) => r.length) < 16) {
        assert.equal(await page.$eval('#stamp-add', (b) => b.disabled), false);
        await page.click('#stamp-add');
      }
      assert.equal(await page.$eval('#stamp-add', (b) => b.disabled), true);
      await page.click('#stamp-fields .sfield:last-child .sbtns button:last-child');
      assert.equal(await page.$eval('#stamp-add', (b) => b.disabled), false);
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('the stamp preview changes after an edit', async () => {
      await openSettings(page, 'stamp');
      await waitFor(page, () => (document.getElementById('stamp-preview').getAttribute('src') || '').startsWith('data:image/png;base64,'));
      const first = await page.$eval('#stamp-preview', (i) => i.getAttribute('src'));
      await page.fill('#stamp-title', 'Ganz andere Überschrift');
      await waitFor(page, (old) => document.getElementById('stamp-preview').getAttribute('src') !== old, first);
      await page.click('#stamp-cols button[data-cols="2"]');
      await waitFor(page, () => document.getElementById('stamp-preview').getAttribute('width') === '470');
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('a logo chosen in the dialog shows beside its remove button and goes into the template', async () => {
      await openSettings(page, 'stamp');
      assert.equal(await page.isVisible('#stamp-logo-clear'), false);
      await h.control('dialog', [join(testdata, 'images', 'fuzz-seeds', 'rgba.png')]);
      await page.click('#stamp-logo');
      await waitFor(page, () => !document.getElementById('stamp-logo-img').hidden);
      assert.match(await page.$eval('#stamp-logo-img', (i) => i.getAttribute('src')), /^data:image\/png;base64,/);
      assert.equal(await page.isVisible('#stamp-logo-clear'), true);
      await saveDialog(page);
      assert.match(stored(h).stamps.invoice.logo, /^data:image\/png;base64,/);
      await openSettings(page, 'stamp');
      await page.click('#stamp-logo-clear');
      assert.equal(await page.isVisible('#stamp-logo-img'), false);
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('choosing Thunderbird with an empty path finds it at once', async () => {
      await openSettings(page, 'mail');
      await page.click('#mail-method button[data-method="thunderbird"]');
      await waitFor(page, () => document.getElementById('tb-path').value !== '');
      assert.equal(await page.$eval('#tb-path', (e) => e.value), join(bin, 'thunderbird'));
      assert.equal(await page.isVisible('#smtp-host'), false);
      await waitToast(page, 'Thunderbird gefunden.');
      await saveDialog(page);
      assert.equal(stored(h).mail.method, 'thunderbird');
      assert.equal(stored(h).mail.thunderbird, join(bin, 'thunderbird'));
    }, { rest: page });

    await check('SMTP encryption sets the usual port unless another one was typed', async () => {
      await openSettings(page, 'mail');
      await page.click('#mail-method button[data-method="smtp"]');
      // [port before, encryption, port after]
      const rows = [['587', 'tls', '465'], ['465', 'none', '25'], ['', 'starttls', '587'], ['2525', 'tls', '2525']];
      for (const [before, sec, after] of rows) {
        await page.fill('#smtp-port', before);
        await page.selectOption('#smtp-sec', sec);
        assert.equal(await page.$eval('#smtp-port', (e) => e.value), after, `${before} → ${sec}`);
      }
      await page.click('#settings-cancel');
    }, { rest: page });

    await check('upload targets are listed with their description and show the fields of their kind', async () => {
      await openSettings(page, 'upload');
      await page.click('#up-add');
      await page.fill('#up-name', 'Kanzlei');
      await page.selectOption('#up-kind', 'sftp');
      await page.fill('#up-target', 'sftp.kanzlei.test');
      await page.fill('#up-port', '2222');
      await page.fill('#up-user', 'beleg');
      assert.equal(await page.$eval('#up-list .up-item.on .up-desc', (e) => e.textContent),
        'SFTP · beleg@sftp.kanzlei.test:2222 / {Jahr}/{Monat} {Monatsname} · Original');
      assert.equal(await page.$eval('#up-pass-label', (e) => e.textContent), 'Kennwort bzw. Passphrase des Schlüssels');
      await page.selectOption('#up-kind', 'webdav');
      assert.equal(await page.$eval('#up-target-label', (e) => e.textContent), 'WebDAV-Adresse');
      assert.equal(await page.isVisible('#up-port'), false);
      assert.equal(await page.isVisible('#up-key'), false);
      assert.equal(await page.isVisible('#up-insecure'), true);
      await page.click('#settings-cancel');
    }, { rest: page });

    const sshd = await startSshd();
    if (!sshd) {
      note('skip the SFTP first contact: no sshd can start here (openssh-server)');
    } else {
      await check('the SFTP test takes the server fingerprint over, stored only when the dialog is saved', async () => {
        const hint = 'Verbindung in Ordnung. Fingerabdruck des Servers übernommen – bitte mit dem Betreiber abgleichen: ';
        for (const save of [false, true]) {
          await openSettings(page, 'upload');
          await page.click('#up-add');
          await page.fill('#up-name', 'Kanzlei-SFTP');
          await page.selectOption('#up-kind', 'sftp');
          await page.fill('#up-target', '127.0.0.1');
          await page.fill('#up-port', String(sshd.port));
          await page.fill('#up-user', 'beleg');
          await page.click('#up-test');
          await waitFor(page, () => !document.getElementById('up-test').disabled && document.getElementById('up-hint').textContent !== 'Verbinde …');
          const text = await page.$eval('#up-hint', (e) => e.textContent);
          assert.ok(text.startsWith(hint), text);
          const key = await page.$eval('#up-hostkey', (e) => e.value);
          assert.ok(key.includes(sshd.fingerprint), `${key} lacks ${sshd.fingerprint}`);
          assert.equal(text, hint + key);
          assert.deepEqual(stored(h).uploads || [], [], 'nothing stored before saving');
          if (!save) {
            await page.click('#settings-cancel');
            continue;
          }
          await saveDialog(page);
          const [p] = stored(h).uploads;
          assert.equal(p.hostKey, key);
          assert.equal(p.kind, 'sftp');
        }
        // A kind change drops the stored key.
        await openSettings(page, 'upload');
        await page.click('#up-list .up-item');
        assert.notEqual(await page.$eval('#up-hostkey', (e) => e.value), '');
        await page.selectOption('#up-kind', 'webdav');
        await page.fill('#up-target', 'https://dav.example.com/belege/');
        await saveDialog(page);
        const [p] = stored(h).uploads;
        assert.equal(p.kind, 'webdav');
        assert.ok(!p.hostKey, `host key ${p.hostKey}`);
      });
      sshd.stop();
    }

    await check('"Ziel entfernen" removes only on a second click', async () => {
      await openSettings(page, 'upload');
      const n = await page.$$eval('#up-list .up-item', (is) => is.length);
      await page.click('#up-add');
      await page.click('#up-del');
      assert.equal(await page.$eval('#up-del', (b) => b.textContent), 'Wirklich entfernen?');
      assert.equal(await page.$$eval('#up-list .up-item', (is) => is.length), n + 1);
      await page.click('#up-del');
      assert.equal(await page.$$eval('#up-list .up-item', (is) => is.length), n);
      assert.equal(await page.isVisible('#up-edit'), false);
      await page.click('#settings-cancel');
    }, { rest: page });

    await h.quit();
    await page.close();
  }

  // ---- the receipt stamp follows the document language ----
  {
    const h = await startHost([rich], settings({ language: 'de', docLanguage: 'ui', showStamp: true }));
    const page = await openPage(browser, h);
    await ready(page);
    await docsReady(page, 1);
    const stamp = () => page.$eval('#frames iframe', (f) => {
      const field = f.contentDocument.querySelector('.stamp .sf');
      return [field.querySelector('.sl').textContent, field.querySelector('.sv').textContent];
    });

    await check('switching to English writes the stamp\'s label and its date value in English', async () => {
      const [deLabel, deDate] = await stamp();
      assert.equal(deLabel, 'Eingegangen am');
      assert.match(deDate, /^\d{2}\.\d{2}\.\d{4}$/);
      const src = await frameSources(page);
      await openSettings(page);
      await page.selectOption('#set-lang', 'en');
      await page.click('#settings-save');
      await waitToast(page, 'Settings saved.');
      await waitFor(page, (old) => document.querySelector('#frames iframe').getAttribute('src') !== old[0], src);
      await docsReady(page, 1);
      const [d, m, y] = deDate.split('.');
      const month = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'][Number(m) - 1];
      assert.deepEqual(await stamp(), ['Received on', `${Number(d)} ${month} ${y}`]);
    }, { rest: page });

    await h.quit();
    await page.close();
  }
} finally {
  await done();
}
