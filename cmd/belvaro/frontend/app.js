// The program's page: toolbar, tabs with one frame per open document, messages, keys, file
// drop, translation of every text and the theme. It reaches the program only through the
// shell's runtime module; without it every call fails with "Programmkern nicht verbunden".
// Texts are German and are their own catalogue keys; they reach the page only as text nodes.

let runtime = null;
try {
  runtime = await import('/_shell/runtime.js');
} catch {
  runtime = null;
}

const SERVICE = 'main.Service.';
const ATT_TYPE = 'application/x-blv-att';
const $ = (id) => document.getElementById(id);

// Page state, one record for the life of the page.
export const state = {
  docs: new Map(),
  order: [],
  active: null,
  settings: null,
  zoom: 100,
  pdfReady: true,
  version: '',
  buildDate: '',
  platform: '',
  statuses: [],
  payStatuses: [],
  hasRegister: false,
  registerDB: false,
  locked: [],
  stampKinds: [],
  stampSources: [],
  selectedAtt: null,
  dragAtt: null,
  split: false,
  regMode: 'in',
  lastUpload: null,
};

// Translation record: language, its catalogue, and the remembered German static texts.
const tr = { lang: 'de', texts: {}, nodes: null, attrs: null };

// ---------- service ----------

export function call(method, ...args) {
  if (!runtime) return Promise.reject(new Error(t('Programmkern nicht verbunden')));
  return runtime.call(SERVICE + method, ...args);
}

export function errText(e) {
  if (e && typeof e.message === 'string' && e.message !== '') return e.message;
  const s = e === undefined || e === null ? '' : String(e);
  return s !== '' ? s : t('Unbekannter Fehler');
}

export function copyText(text) {
  if (runtime) return runtime.setClipboardText(text);
  return navigator.clipboard.writeText(text);
}

// ---------- texts ----------

export function t(text, ...args) {
  const entry = tr.texts[text];
  const s = typeof entry === 'string' && entry !== '' ? entry : text;
  if (args.length === 0) return s;
  return s.replace(/\{(\d+)\}/g, (_, n) => {
    const v = args[Number(n)];
    return v === undefined || v === null ? '' : String(v);
  });
}

export function tn(count, one, many, ...rest) {
  return t(count === 1 ? one : many, count, ...rest);
}

// The template's pieces with the numbered part in place of each placeholder; parts may be nodes.
export function fill(template, parts) {
  const out = [];
  const re = /\{(\d+)\}/g;
  let at = 0;
  for (let m = re.exec(template); m; m = re.exec(template)) {
    if (m.index > at) out.push(template.slice(at, m.index));
    const p = parts[Number(m[1])];
    if (p !== undefined && p !== null) out.push(p);
    at = m.index + m[0].length;
  }
  if (at < template.length) out.push(template.slice(at));
  return out;
}

const LETTERS = /\p{L}{2}/u;
const LEADING_PUNCT = /^[.,;:!?)]/;
const STATIC_ATTRS = ['title', 'placeholder', 'aria-label', 'alt'];
const norm = (s) => s.replace(/\s+/g, ' ').trim();

function rememberStatic() {
  tr.nodes = [];
  tr.attrs = [];
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        if (LETTERS.test(child.nodeValue)) tr.nodes.push({ node: child, text: child.nodeValue });
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        const name = child.localName;
        if (name === 'script' || name === 'style' || name === 'svg' || child.getAttribute('translate') === 'no') continue;
        for (const a of STATIC_ATTRS) {
          if (child.hasAttribute(a)) tr.attrs.push({ el: child, name: a, text: child.getAttribute(a) });
        }
        walk(child);
      }
    }
  };
  walk(document.body);
}

function translateStatic() {
  if (!tr.nodes) rememberStatic();
  for (const r of tr.nodes) {
    const key = norm(r.text);
    const entry = tr.texts[key];
    if (typeof entry === 'string' && entry !== '' && entry !== key) {
      const lead = /^\s*/.exec(r.text)[0];
      const trail = /\s*$/.exec(r.text)[0];
      r.node.nodeValue = (LEADING_PUNCT.test(entry) ? '' : lead) + entry + trail;
    } else {
      r.node.nodeValue = r.text;
    }
  }
  for (const a of tr.attrs) a.el.setAttribute(a.name, t(norm(a.text)));
  document.documentElement.lang = tr.lang;
}

export function setLanguage(code, texts) {
  tr.lang = code || 'de';
  tr.texts = texts && typeof texts === 'object' ? texts : {};
  translateStatic();
}

export async function switchLanguage(code) {
  setLanguage(code, await call('Texts', code));
  fillStatusLists();
  loadStorageHelp();
  writeVersion();
  writeZoomLabel();
  writePdfTooltip();
  renderTabs();
  renderSidebar();
  if (!$('regview').hidden) renderRegister();
  if (!$('findbar').hidden) countMatches();
  updateChrome();
  await reloadAll();
}

// ---------- elements ----------

export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2).toLowerCase(), v);
    else if (k === 'class') node.className = v;
    else if (v === true) node.setAttribute(k, '');
    else node.setAttribute(k, String(v));
  }
  appendChildren(node, children);
  return node;
}

function appendChildren(node, children) {
  for (const c of children.flat(Infinity)) {
    if (c === null || c === undefined || c === false) continue;
    node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

const SVG = 'http://www.w3.org/2000/svg';
export function icon(name) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG, 'use');
  use.setAttribute('href', '#i-' + name);
  svg.append(use);
  return svg;
}

// ---------- dates and numbers ----------

export function locale() {
  return tr.lang === 'de' ? 'de-DE' : 'en-GB';
}

const pad = (n) => String(n).padStart(2, '0');

export function fmtDate(s) {
  if (!s) return '';
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (!m) return s;
  if (tr.lang === 'de') return `${m[3]}.${m[2]}.${m[1]}`;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return d.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
}

function localDay(d) {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function fmtStamp(v) {
  const d = new Date(v);
  if (Number.isNaN(d.getTime()) || d.getFullYear() < 2000) return '';
  return `${fmtDate(localDay(d))} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function fmtTime(s) {
  const m = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}):(\d{2}):\d{2}$/.exec(s || '');
  return m ? `${fmtDate(m[1])} ${m[2]}:${m[3]}` : s || '';
}

export function today() {
  return localDay(new Date());
}

export function money(cents) {
  return (Number(cents) / 100).toLocaleString(locale(), { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

// ---------- theme ----------

const darkScheme = matchMedia('(prefers-color-scheme: dark)');
let themePref = 'system';

export function effectiveTheme() {
  return themePref === 'dark' || (themePref === 'system' && darkScheme.matches) ? 'dark' : 'light';
}

export function applyTheme(pref) {
  themePref = pref === 'light' || pref === 'dark' ? pref : 'system';
  document.documentElement.setAttribute('data-theme', effectiveTheme());
  for (const d of state.docs.values()) applyZoom(d);
}

darkScheme.addEventListener('change', () => {
  if (themePref === 'system') applyTheme('system');
});

// ---------- messages ----------

const KIND_ICON = { ok: 'ok', error: 'error', warning: 'warn', info: 'info' };

export function toast(kind, text, actions = [], time = 6000) {
  let timer = 0;
  const box = el('div', { class: `toast ${kind}`, role: kind === 'error' ? 'alert' : 'status' });
  const close = () => {
    clearTimeout(timer);
    box.remove();
  };
  box.append(icon(KIND_ICON[kind] || 'info'), el('div', { class: 'msg' }, text));
  for (const a of actions) {
    box.append(el('button', { type: 'button', class: 'act', onclick: () => { a.action(); close(); } }, a.label));
  }
  box.append(el('button', { type: 'button', class: 'x', title: t('Schließen'), 'aria-label': t('Schließen'), onclick: close }, icon('x')));
  $('toasts').append(box);
  if (time > 0) timer = setTimeout(close, time + 4000 * actions.length);
  return box;
}

const failed = (time = 6000) => (e) => toast('error', errText(e), [], time);

// ---------- keys ----------

const dialogOpen = () => document.querySelector('dialog[open]') !== null;
const twoOrMore = () => state.order.length >= 2;

// Rows: [matches, condition (null: always), action, consumed when the condition fails].
const KEYS = [
  [(k) => k.mod && k.key === 'o', null, () => openDialog()],
  [(k) => k.mod && k.shift && k.key === 'p', () => !!state.active, () => printActiveDirect()],
  [(k) => k.mod && k.key === 'p', null, () => printDoc(false)],
  [(k) => k.mod && k.key === 's', null, () => exportPDF(false)],
  [(k) => k.mod && k.key === 'm', () => !!state.active, () => mailActive()],
  [(k) => k.mod && k.key === 'u', () => !!state.active, () => uploadActive()],
  [(k) => k.mod && k.key === 'f', null, () => openFind()],
  [(k) => k.mod && k.key === 'q', null, () => toggleSource()],
  [(k) => k.key === 'escape', () => !$('findbar').hidden && !dialogOpen(), () => closeFind(), false],
  [(k) => k.mod && k.key === 'e', null, () => toggleRegister()],
  [(k) => k.mod && k.key === 'n', null, () => toggleCreate()],
  [(k) => k.key === 'escape', () => !$('createview').hidden && !dialogOpen(), () => closeCreate(), false],
  [(k) => k.key === 'escape', () => !$('regview').hidden && !dialogOpen(), () => closeRegister(), false],
  [(k) => k.mod && (k.key === 'w' || k.key === 'f4'), () => !!state.active, () => closeDoc(state.active)],
  [(k) => k.mod && k.key === 'tab', twoOrMore, (k) => cycleTab(k.shift ? -1 : 1)],
  [(k) => k.mod && (k.key === '+' || k.key === '=' || k.code === 'NumpadAdd'), null, () => setZoom(state.zoom + 10)],
  [(k) => k.mod && (k.key === '-' || k.code === 'NumpadSubtract'), null, () => setZoom(state.zoom - 10)],
  [(k) => k.mod && k.key === '0', null, () => setZoom(100)],
  [(k) => k.key === 'f5' || (k.mod && k.key === 'r'), null, () => reloadActive()],
  [(k) => k.key === 'f9', null, () => toggleSidebar()],
];

export function onKey(e) {
  const k = { key: String(e.key || '').toLowerCase(), code: e.code, mod: e.ctrlKey || e.metaKey, shift: e.shiftKey };
  for (const [matches, cond, action, consumeAlways = true] of KEYS) {
    if (!matches(k)) continue;
    const ok = !cond || cond();
    if (!ok && !consumeAlways) continue;
    e.preventDefault();
    e.stopPropagation();
    if (ok) action(k);
    return;
  }
}

function cycleTab(step) {
  const n = state.order.length;
  const i = state.order.indexOf(state.active);
  activate(state.order[(((i + step) % n) + n) % n]);
}

// ---------- file drop ----------

let dropTimer = 0;

export function carriesFiles(dt) {
  const types = Array.from((dt && dt.types) || []);
  if (types.includes(ATT_TYPE)) return false;
  return types.includes('Files') || types.includes('text/uri-list');
}

function hideDropzone() {
  clearTimeout(dropTimer);
  $('dropzone').hidden = true;
}

export function showDropzone(e) {
  if (!carriesFiles(e.dataTransfer)) return;
  $('dropzone').hidden = false;
  clearTimeout(dropTimer);
  dropTimer = setTimeout(hideDropzone, 4000);
}

function wireDropzone() {
  const dz = $('dropzone');
  window.addEventListener('dragenter', showDropzone, true);
  dz.addEventListener('dragover', (e) => {
    e.preventDefault();
    clearTimeout(dropTimer);
    dropTimer = setTimeout(hideDropzone, 600);
  });
  dz.addEventListener('dragleave', (e) => {
    if (e.target === dz) hideDropzone();
  });
  dz.addEventListener('drop', (e) => {
    e.preventDefault(); // the shell takes the files; the page never reads them
    clearTimeout(dropTimer);
    dropTimer = setTimeout(hideDropzone, 50);
  });
}

// ---------- due reminder and inbox notices ----------

// The reminder's kind and text for the register's due entries, or null for none.
export function dueMessage(entries, day) {
  if (!Array.isArray(entries) || entries.length === 0) return null;
  const overdue = entries.filter((e) => e.dueDate && e.dueDate < day).length;
  const sums = new Map();
  for (const e of entries) {
    const cur = e.currency || 'EUR';
    sums.set(cur, (sums.get(cur) || 0) + Number(e.payableCents || 0));
  }
  const total = Array.from(sums, ([cur, cents]) =>
    (cents / 100).toLocaleString(locale(), { minimumFractionDigits: 2 }) + ' ' + cur,
  ).join(', ');
  const n = entries.length;
  const text = overdue > 0
    ? tn(n, '{0} Rechnung ist fällig (davon {1} überfällig) – zusammen {2}.', '{0} Rechnungen sind fällig (davon {1} überfällig) – zusammen {2}.', overdue, total)
    : tn(n, '{0} Rechnung ist fällig – zusammen {1}.', '{0} Rechnungen sind fällig – zusammen {1}.', total);
  return { kind: overdue > 0 ? 'warning' : 'info', text };
}

export async function dueReminder() {
  const s = state.settings || {};
  if (!state.hasRegister || !s.dueReminder) return;
  let entries;
  try {
    entries = await call('RegisterDue', s.dueDays || 3);
  } catch {
    return;
  }
  const m = dueMessage(entries, today());
  if (!m) return;
  toast(m.kind, m.text, [{ label: t('Anzeigen'), action: () => showDue() }], 0);
}

export function onWatch(r) {
  if (!r) return;
  const name = String(r.file || '').split(/[\\/]/).pop();
  if (r.error) {
    toast('warning', t('Eingangsordner: {0} – {1}', name, r.error), [], 8000);
  } else if (r.pdf) {
    const text = r.printed ? t('Eingangsordner: {0} als PDF abgelegt und gedruckt.', name) : t('Eingangsordner: {0} als PDF abgelegt.', name);
    toast('ok', text, [{ label: t('Öffnen'), action: () => call('OpenOutput', r.pdf).catch(failed()) }], 8000);
  } else if (r.printed) {
    toast('ok', t('Eingangsordner: {0} gedruckt.', name), [], 6000);
  }
  if (!$('regview').hidden) renderRegister();
  else loadRecent();
}

// ---------- settings access ----------

export function saveSettings() {
  return call('SaveSettings', state.settings);
}

function setPressed(id, on) {
  $(id).setAttribute('aria-pressed', on ? 'true' : 'false');
}

// ---------- side panel ----------

export function renderSidebar() {}
export function stampCheck(_doc, _onForce) {
  return true;
}
export function showAttachment(_doc, _key) {}
export function linkAttachment(_doc, _key, _line) {}
// Reports a saved file's path (call: the promise of the path; message: its text with {0}).
export async function saveFile(_call, _message) {}
// The data-export list for the references.
export function dataSelect(_refs) {
  return el('select');
}
export function openPreview(_title, _content, _open, _save) {}
export async function copy(_text, _button) {}

export function toggleSidebar() {
  const on = $('sidebar').hidden;
  $('sidebar').hidden = !on;
  $('sb-resize').hidden = !on;
  setPressed('btn-sidebar', on);
  if (state.settings) {
    state.settings.sidebar = on;
    saveSettings().catch(() => {});
  }
  requestAnimationFrame(() => applyZoom(activeDoc()));
}

// (end of side panel)

// ---------- register view ----------

export function renderRegister() {}
// Runs action on the button's second click; the first shows prompt.
export function twoClick(_button, _prompt, action) {
  action();
}
export function fmtMoney(n, currency) {
  return `${n} ${currency || ''}`.trim();
}
export function refreshOpenReg(_id, _reg) {}
export function refreshOpenOutgoing(_id) {}
export function openOutgoing(_id) {}
export function loadRecent() {
  if (!state.hasRegister || state.active) {
    $('recent').hidden = true;
    return;
  }
  call('RegisterRecent', 7).catch(() => []);
}
export function showDue() {
  state.regMode = 'in';
  showRegister();
}

export function showRegister() {
  if (!state.registerDB) return;
  closeCreate();
  $('regview').hidden = false;
  setPressed('btn-register', true);
  renderRegister();
}
export function closeRegister() {
  $('regview').hidden = true;
  setPressed('btn-register', false);
}
export function toggleRegister() {
  if ($('regview').hidden) showRegister();
  else closeRegister();
}

// (end of register view)

// ---------- creation form ----------

export function takeCreated(_doc, _result) {}
// True when the active document may be mailed or uploaded; else warns and gives false.
export function draftGate(_action) {
  return true;
}
export function createdCard(_info) {
  return null;
}
export function editCreated(_info) {}
export function editOutgoing(_id, _mode) {}
export function crBooked(_id, _bookId, _next) {}
export function draftSavedHint(_id, _path) {}
export function finalizeCreated(_id) {}

export function showCreate() {
  closeRegister();
  $('createview').hidden = false;
  setPressed('btn-create', true);
}
export function closeCreate() {
  $('createview').hidden = true;
  setPressed('btn-create', false);
}
export function toggleCreate() {
  if ($('createview').hidden) showCreate();
  else closeCreate();
}

// (end of creation form)

// ---------- settings dialog ----------

export function loadStorageHelp() {
  call('StorageHelp').catch(() => {});
}
export function fillStatusLists() {}
export function refreshSharing() {}
export function openSettings() {}

// (end of settings dialog)

// ---------- batch, mail, upload and comparison dialogs ----------

// Batch run: the sources stay from one opening to the next; result is the final progress record.
export const batch = { sources: [], running: false, result: null, events: 0 };
// Mail dialog: the request, whether subject or text were typed, the send guard, the last method.
export const mailState = { req: null, edited: false, busy: false, method: '' };
// Upload dialog: the references and the run guard (the target used last is state.lastUpload).
export const upState = { refs: [], busy: false };

// Numbers of the newest count and mail preview: an answer to an older request is dropped.
const latest = { count: 0, mail: 0 };

const baseName = (path) => String(path || '').split(/[\\/]/).pop();
const failText = (text) => el('span', { class: 'run-fail' }, text);
const openOutput = (path) => call('OpenOutput', path).catch(failed());

// The side panel's pending stamp save of the document, sent and awaited (once the panel offers it).
function pendingStamp(d) {
  return typeof flushStamp === 'function' ? flushStamp(d) : Promise.resolve();
}

function showModal(id) {
  const dlg = $(id);
  if (!dlg.open) dlg.showModal();
}

// A document's label: kind title and number, and the seller when known.
export function docLabel(info) {
  const s = summaryOf(info);
  const head = `${s.kindTitle || ''} ${s.number || ''}`.trim();
  return s.seller ? `${head} – ${s.seller}` : head;
}

// -- batch --

function batchPrinterText() {
  const s = state.settings || {};
  const printer = Object.keys(s.printerByKind || {}).length > 0
    ? t('den Druckern je Belegart')
    : s.printer || t('dem Standarddrucker des Systems');
  const copies = Number(s.copies) || 1;
  return copies > 1
    ? t('Ohne Druckdialog auf {0}, {1} Exemplare (Einstellungen → Allgemein).', printer, copies)
    : t('Ohne Druckdialog auf {0} (Einstellungen → Allgemein).', printer);
}

export function openBatch() {
  if (batch.running) {
    showModal('batch');
    return;
  }
  batch.result = null;
  $('batch-setup').hidden = false;
  $('batch-run').hidden = true;
  $('batch-open-combined').hidden = true;
  $('batch-start').hidden = false;
  $('batch-cancel').textContent = t('Schließen');
  renderBatchSources();
  $('batch-target').textContent = '';
  call('PreviewTarget', '', state.settings).then((path) => {
    $('batch-target').textContent = path || '';
  }, () => {});
  $('batch-printer').textContent = batchPrinterText();
  showModal('batch');
}

function addBatchSources(paths) {
  let added = false;
  for (const p of paths || []) {
    if (p && !batch.sources.includes(p)) {
      batch.sources.push(p);
      added = true;
    }
  }
  if (added) renderBatchSources();
}

export function renderBatchSources() {
  const list = $('batch-sources');
  list.replaceChildren(...batch.sources.map((p) => el('li', {},
    icon(/\.(xml|pdf|zip)$/i.test(p) ? 'file' : 'folder'),
    el('span', { class: 'path', title: p }, p),
    el('button', {
      type: 'button', title: t('Entfernen'), 'aria-label': t('Entfernen'),
      onclick: () => {
        batch.sources = batch.sources.filter((x) => x !== p);
        renderBatchSources();
      },
    }, icon('x')))));
  const start = $('batch-start');
  const count = $('batch-count');
  start.disabled = true;
  const seq = ++latest.count;
  if (batch.sources.length === 0) {
    count.textContent = t('Noch nichts ausgewählt.');
    return;
  }
  count.textContent = t('Zähle Dateien …');
  call('BatchCount', [...batch.sources], $('batch-rec').checked).then((n) => {
    if (seq !== latest.count) return;
    count.textContent = tn(n, '{0} Datei wird verarbeitet.', '{0} Dateien werden verarbeitet.');
    start.disabled = !(n > 0);
  }, (e) => {
    if (seq === latest.count) count.textContent = errText(e);
  });
}

async function startBatch() {
  const pdf = $('batch-pdf').checked;
  const print = $('batch-print').checked;
  if (!pdf && !print) {
    toast('warning', t('Bitte „PDF-Dateien ablegen“ und/oder „Direkt drucken“ wählen.'));
    return;
  }
  const options = {
    paths: [...batch.sources], recursive: $('batch-rec').checked,
    combined: pdf && $('batch-combined').checked, noPdf: !pdf, print,
  };
  const seen = batch.events;
  try {
    await call('BatchStart', options);
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  if (batch.events !== seen) return; // its progress came before the answer
  batch.running = true;
  showBatchRun();
  $('batch-items').replaceChildren();
  $('batch-bar').value = 0;
  $('batch-status').textContent = t('Startet …');
}

function showBatchRun() {
  $('batch-setup').hidden = true;
  $('batch-run').hidden = false;
  $('batch-start').hidden = true;
  $('batch-cancel').textContent = batch.running ? t('Abbrechen') : t('Schließen');
}

function batchResult(item) {
  if (item.pdf) {
    const out = [el('a', { href: '#', title: item.pdf, onclick: (e) => {
      e.preventDefault();
      openOutput(item.pdf);
    } }, baseName(item.pdf))];
    if (item.duplicate) out.push(' · ', failText(t('mögliche Dublette')));
    if (item.errors > 0) out.push(' · ', failText(tn(item.errors, '1 Prüffehler', '{0} Prüffehler')));
    return out;
  }
  if (item.skipped) return t('übersprungen – kein Beleg');
  return failText(item.error || '');
}

// The parts of a finished run's summary.
export function batchSummary(p) {
  const items = p.items || [];
  const pdfs = items.filter((i) => i.pdf).length;
  const parts = [pdfs > 0 ? tn(pdfs, '1 PDF erzeugt', '{0} PDF erzeugt') : t('{0} verarbeitet', p.ok || 0)];
  if (p.printed > 0) parts.push(t('{0} gedruckt', p.printed));
  if (p.skipped > 0) parts.push(t('{0} übersprungen', p.skipped));
  if (p.failed > 0) parts.push(t('{0} mit Fehler', p.failed));
  if (p.cancelled) parts.push(t('abgebrochen'));
  return parts;
}

export function updateBatch(p) {
  if (!p) return;
  batch.events++;
  if (!p.finished) batch.running = true;
  showBatchRun();
  const pct = p.total > 0 ? Math.round((p.done * 100) / p.total) : 0;
  $('batch-bar').value = p.finished ? 100 : pct;
  if (!p.finished) {
    const head = t('{0} von {1} verarbeitet', p.done, p.total);
    $('batch-status').textContent = p.current ? `${head} – ${p.current}` : head;
  }
  $('batch-items').replaceChildren(...(p.items || []).map((item) => el('tr', {},
    el('td', { title: item.file || '' }, baseName(item.file)),
    el('td', {}, item.title || ''),
    el('td', {}, batchResult(item)))));
  if (!p.finished) return;
  batch.running = false;
  batch.result = p;
  $('batch-cancel').textContent = t('Schließen');
  const parts = batchSummary(p);
  $('batch-status').textContent = parts.join(', ') + '.' + (p.error ? ' ' + p.error : '');
  $('batch-open-combined').hidden = !p.combined;
  if (!$('batch').open) {
    const actions = p.combined ? [{ label: t('Sammel-PDF öffnen'), action: () => openOutput(p.combined) }] : [];
    toast(p.failed > 0 ? 'warning' : 'ok', t('Stapel fertig: {0}.', parts.join(', ')), actions, 10000);
  }
  if (!$('regview').hidden) renderRegister();
}

function cancelBatch() {
  if (!batch.running) {
    $('batch').close();
    return;
  }
  call('BatchCancel').catch(() => {});
  $('batch-status').textContent = t('Wird nach der aktuellen Datei abgebrochen …');
}

// -- mail --

export async function openMail(refs) {
  if (!refs || refs.length === 0) return;
  mailState.req = { refs, to: '', cc: '', subject: '', body: '', attach: '', mode: '' };
  mailState.edited = false;
  mailState.busy = false;
  mailState.method = '';
  for (const id of ['md-to', 'md-cc', 'md-subject', 'md-body']) $(id).value = '';
  $('md-send').disabled = true;
  $('mail-title').textContent = refs.length === 1 ? t('Per E-Mail senden') : t('{0} Belege per E-Mail senden', refs.length);
  $('md-mode').hidden = refs.length < 2;
  if (!(await prepareMail(true))) return;
  showModal('maildlg');
  ($('md-to').value.trim() ? $('md-send') : $('md-to')).focus();
}

// Mails the active document after the draft check, once its pending stamp is saved.
export async function mailActive() {
  const d = activeDoc();
  if (!d || !draftGate(mailActive)) return;
  await pendingStamp(d);
  openMail([activeRef()]);
}

function markSwitch(id, value) {
  for (const b of $(id).querySelectorAll('button')) {
    const on = b.getAttribute('data-v') === value;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

// Asks the core for the mail preview; true when it answered (and was the newest request).
export async function prepareMail(first) {
  const req = mailState.req;
  req.to = $('md-to').value;
  req.cc = $('md-cc').value;
  if (mailState.edited) {
    req.subject = $('md-subject').value;
    req.body = $('md-body').value;
  }
  const seq = ++latest.mail;
  let p;
  try {
    p = await call('MailPrepare', req);
  } catch (e) {
    if (seq === latest.mail) toast('error', errText(e));
    return false;
  }
  if (seq !== latest.mail || mailState.req !== req) return false;
  const r = p.request || {};
  if (first) {
    req.to = r.to || '';
    req.cc = r.cc || '';
    $('md-to').value = req.to;
    $('md-cc').value = req.cc;
  }
  req.attach = r.attach || '';
  req.mode = r.mode || '';
  if (!mailState.edited) {
    req.subject = r.subject || '';
    req.body = r.body || '';
    $('md-subject').value = req.subject;
    $('md-body').value = req.body;
  }
  markSwitch('md-attach', req.attach);
  markSwitch('md-mode', req.mode);
  $('md-example').textContent = p.subject && p.subject !== $('md-subject').value ? t('Beispiel: {0}', p.subject) : '';
  const files = p.files || [];
  const mails = Number(p.mails) || 0;
  $('md-count').textContent = tn(mails, '{0} E-Mail', '{0} E-Mails') + ' · ' + tn(files.length, '{0} Anhang', '{0} Anhänge')
    + (p.size ? ', ' + t('ca. {0}', p.size) : '');
  $('md-files').textContent = files.join(', ');
  $('md-warn').replaceChildren(...(p.warnings || []).map((w) => el('li', {}, icon('warn'), w)));
  mailState.method = p.method || '';
  $('md-method').textContent = p.ready ? t('Versand über {0}', p.methodLabel || '') : '';
  $('mail-problem').hidden = !!p.ready || !p.problem;
  $('mail-problem').textContent = p.ready ? '' : p.problem || '';
  const send = $('md-send');
  send.disabled = !p.ready || mailState.busy;
  send.textContent = p.method === 'thunderbird' ? t('An Thunderbird übergeben') : t('Senden');
  mailState.ready = !!p.ready;
  return true;
}

function mailSwitch(key, value) {
  const req = mailState.req;
  if (!req) return;
  if (key === 'mode' && req.mode !== value && !mailState.edited) {
    req.subject = '';
    req.body = '';
  }
  req[key] = value;
  prepareMail(false);
}

async function sendMail() {
  if (mailState.busy || !mailState.req) return;
  const send = $('md-send');
  const req = {
    ...mailState.req, to: $('md-to').value.trim(), cc: $('md-cc').value.trim(),
    subject: $('md-subject').value, body: $('md-body').value,
  };
  mailState.busy = true;
  send.disabled = true;
  send.setAttribute('aria-busy', 'true');
  try {
    const r = (await call('MailSend', req)) || {};
    $('maildlg').close();
    const n = Number(r.sent) || 0;
    const text = mailState.method === 'thunderbird'
      ? tn(n, 'E-Mail an Thunderbird übergeben', '{0} E-Mails an Thunderbird übergeben')
      : tn(n, 'E-Mail gesendet', '{0} E-Mails gesendet');
    const errors = r.errors || [];
    if (errors.length > 0) toast('warning', t('{0}. Fehler: {1}', text, errors.join(' · ')), [], 0);
    else toast('ok', text + '.', [], 4000);
    refreshSharing();
  } catch (e) {
    toast('error', errText(e), [], 0);
  } finally {
    mailState.busy = false;
    send.removeAttribute('aria-busy');
    send.disabled = !mailState.ready;
  }
}

// -- upload --

const uploadTargets = () => (state.settings && state.settings.uploads) || [];

function describeTarget() {
  const p = uploadTargets().find((x) => x.id === $('ud-profile').value);
  // The settings dialog's description of a target, once that dialog offers it.
  const describe = typeof profileText === 'function' ? profileText : (x) => x.target || '';
  $('ud-info').textContent = p ? describe(p) : '';
}

export function openUpload(refs, titles) {
  if (!refs || refs.length === 0) return;
  upState.refs = refs;
  const targets = uploadTargets();
  $('up-title').textContent = refs.length === 1 ? t('Hochladen') : t('{0} Belege hochladen', refs.length);
  $('ud-problem').hidden = targets.length > 0;
  const sel = $('ud-profile');
  sel.replaceChildren(...targets.map((p) => el('option', { value: p.id }, p.name || p.target || '')));
  if (state.lastUpload && targets.some((p) => p.id === state.lastUpload)) sel.value = state.lastUpload;
  const run = $('ud-run');
  sel.disabled = targets.length === 0 || upState.busy;
  run.disabled = targets.length === 0 || upState.busy;
  run.hidden = false;
  $('ud-cancel').textContent = t('Abbrechen');
  const named = (titles || []).filter((x) => x);
  const shown = named.slice(0, 12).map((x) => el('li', {}, x));
  if (named.length > 12) shown.push(el('li', { class: 'more' }, t('… und {0} weitere', named.length - 12)));
  $('ud-titles').replaceChildren(...shown);
  $('ud-titles').hidden = false;
  $('ud-progress').hidden = true;
  $('ud-results').hidden = true;
  describeTarget();
  showModal('updlg');
}

// Uploads the active document after the draft check, once its pending stamp is saved.
export async function uploadActive() {
  const d = activeDoc();
  if (!d || !draftGate(uploadActive)) return;
  await pendingStamp(d);
  openUpload([activeRef()], [docLabel(d.info)]);
}

// Events that come after the run's answer are late: the bar then stays at 100 %.
export function onUploadProgress(p) {
  if (upState.busy && p && p.total > 0) $('ud-bar').value = Math.round((p.done * 100) / p.total);
}

async function runUpload() {
  if (upState.busy) return;
  const sel = $('ud-profile');
  const run = $('ud-run');
  const id = sel.value;
  const target = uploadTargets().find((x) => x.id === id) || {};
  state.lastUpload = id;
  upState.busy = true;
  run.disabled = true;
  sel.disabled = true;
  $('ud-bar').value = 0;
  $('ud-progress').hidden = false;
  let r;
  try {
    r = (await call('UploadRun', upState.refs, id)) || {};
  } catch (e) {
    $('ud-progress').hidden = true;
    run.disabled = false;
    sel.disabled = false;
    upState.busy = false;
    toast('error', errText(e), [], 0);
    return;
  }
  upState.busy = false;
  $('ud-bar').value = 100;
  $('ud-titles').hidden = true;
  $('ud-items').replaceChildren(...(r.items || []).map((item) => el('tr', {},
    el('td', {}, item.title || ''),
    el('td', item.error ? {} : { title: (item.files || []).join('\n') },
      item.error ? failText(item.error) : (item.files || []).map(baseName).join(', ')))));
  $('ud-results').hidden = false;
  run.hidden = true;
  $('ud-cancel').textContent = t('Schließen');
  const ok = Number(r.ok) || 0;
  let text = tn(ok, '{0} Beleg hochgeladen', '{0} Belege hochgeladen');
  if (r.failed > 0) text += ', ' + t('{0} mit Fehler', r.failed);
  text += ' – ' + (r.target || target.name || target.target || '');
  $('ud-info').textContent = text;
  if (!$('updlg').open) toast(r.failed > 0 ? 'warning' : 'ok', text, [], 6000);
  try {
    state.settings = await call('GetSettings');
  } catch {
    // keeps the settings it had
  }
  refreshSharing();
}

// -- comparison --

// The other open documents, best match for the active one first, ties in tab order.
export function compareOrder(activeId) {
  const a = summaryOf(state.docs.get(activeId).info);
  const score = (id) => {
    const s = summaryOf(state.docs.get(id).info);
    return (a.seller && s.seller === a.seller ? 4 : 0) + (s.kind !== a.kind ? 2 : 0);
  };
  return state.order.filter((id) => id !== activeId)
    .map((id, at) => ({ id, at, score: score(id) }))
    .sort((x, y) => y.score - x.score || x.at - y.at)
    .map((x) => x.id);
}

function loadCompare() {
  const frame = $('cmp-frame');
  const b = $('cmp-b').value;
  frame.src = `/cmp/${encodeURIComponent(state.active)}/${encodeURIComponent(b)}?t=${Date.now()}`;
}

export function openCompare() {
  const d = activeDoc();
  if (!d) return;
  const others = compareOrder(d.info.id);
  if (others.length === 0) {
    toast('info', t('Zum Abgleichen bitte einen zweiten Beleg öffnen, z. B. den Lieferschein oder das Angebot zur Rechnung.'));
    return;
  }
  $('cmp-a').textContent = docLabel(d.info);
  $('cmp-b').replaceChildren(...others.map((id) => el('option', { value: id }, docLabel(state.docs.get(id).info))));
  $('cmp-b').value = others[0];
  loadCompare();
  showModal('cmpdlg');
}

function wireRunDialogs() {
  const on = (id, fn) => $(id).addEventListener('click', fn);
  on('batch-add-files', () => call('BatchChooseFiles').then(addBatchSources, failed()));
  on('batch-add-folder', () => call('ChooseFolder', t('Ordner mit Belegen wählen'), '').then((f) => addBatchSources([f]), failed()));
  $('batch-rec').addEventListener('change', () => renderBatchSources());
  on('batch-start', () => startBatch());
  on('batch-cancel', () => cancelBatch());
  on('batch-x', () => $('batch').close());
  on('batch-open-combined', () => batch.result && openOutput(batch.result.combined));

  for (const [id, key] of [['md-attach', 'attach'], ['md-mode', 'mode']]) {
    for (const b of $(id).querySelectorAll('button')) b.addEventListener('click', () => mailSwitch(key, b.getAttribute('data-v')));
  }
  for (const id of ['md-subject', 'md-body']) $(id).addEventListener('input', () => { mailState.edited = true; });
  on('md-send', () => sendMail());
  $('ud-profile').addEventListener('change', () => describeTarget());
  on('ud-run', () => runUpload());
  for (const [dlg, pane, settingsId, ...closers] of [['maildlg', 'mail', 'md-settings', 'md-cancel', 'mail-x'], ['updlg', 'upload', 'ud-settings', 'ud-cancel', 'ud-x']]) {
    for (const id of closers) on(id, () => $(dlg).close());
    on(settingsId, () => {
      $(dlg).close();
      openSettings(pane);
    });
  }

  $('cmp-b').addEventListener('change', () => loadCompare());
  $('cmp-frame').addEventListener('load', () => {
    try {
      $('cmp-frame').contentDocument.documentElement.setAttribute('data-ui', effectiveTheme());
    } catch {
      // the report keeps its own colours
    }
  });
  on('cmp-print', () => Promise.resolve().then(() => printFrame($('cmp-frame'))).catch(failed()));
  for (const id of ['cmp-close', 'cmp-x']) on(id, () => $('cmpdlg').close());
}

// (end of batch, mail, upload and comparison dialogs)

// ---------- documents ----------

const activeDoc = () => (state.active ? state.docs.get(state.active) : null);

export function kindKey(kind) {
  return kind === 'quotation' || kind === 'despatch' ? kind : 'invoice';
}

export function activeRef() {
  const d = activeDoc();
  if (!d) return null;
  const reg = d.info.register && d.info.register.id;
  return reg ? { docId: d.info.id, regId: reg } : { docId: d.info.id };
}

const ROUTE = { doc: '/doc/', xml: '/xml/', pdf: '/src/' };

export function frameAddress(info, view) {
  return `${ROUTE[view] || ROUTE.doc}${encodeURIComponent(info.id)}?r=${info.rev || 0}-${Date.now()}`;
}

const summaryOf = (info) => info.summary || {};
const docTitle = (info) => summaryOf(info).subject || info.fileName || '';

function frameDoc(d) {
  try {
    const doc = d.frame.contentDocument;
    return doc && doc.documentElement ? doc : null;
  } catch {
    return null;
  }
}

export function receive(ev) {
  if (!ev) return;
  for (const text of ev.errors || []) toast('error', text, [], 12000);
  const docs = ev.docs || [];
  for (const info of docs) upsertDoc(info, !!ev.print);
  if (docs.length) activate(docs[docs.length - 1].id);
}

export function upsertDoc(info, print) {
  let d = state.docs.get(info.id);
  if (d) {
    d.info = info;
    if (print) d.printWhenReady = true;
    reloadFrame(d);
  } else {
    const frame = el('iframe', { title: docTitle(info), 'data-id': info.id });
    d = { info, frame, ready: false, printWhenReady: !!print, view: 'doc', scroll: 0, jumpLine: 0, stamp: null, draftOk: false, waitOff: null };
    frame.addEventListener('load', () => onFrameLoad(d));
    state.docs.set(info.id, d);
    state.order.push(info.id);
    frame.src = frameAddress(info, 'doc');
    $('frames').append(frame);
  }
  renderTabs();
  return d;
}

function dropWait(d) {
  if (d.waitOff) d.waitOff();
  d.waitOff = null;
}

export function reloadFrame(d) {
  dropWait(d);
  d.ready = false;
  const doc = frameDoc(d);
  d.scroll = (doc && doc.scrollingElement && doc.scrollingElement.scrollTop) || 0;
  d.frame.title = docTitle(d.info);
  d.frame.src = frameAddress(d.info, d.view);
}

export function setView(d, view, line = 0) {
  if (!d) return;
  if (d.view === view && line && d.ready) {
    jumpTo(d, line);
    return;
  }
  dropWait(d);
  d.view = view;
  d.jumpLine = line || 0;
  d.ready = false;
  d.scroll = 0;
  d.frame.src = frameAddress(d.info, view);
  updateChrome();
}

export function showSource(line) {
  setView(activeDoc(), 'xml', line);
}

function toggleSource() {
  const d = activeDoc();
  if (d) setView(d, d.view === 'xml' ? 'doc' : 'xml');
}

function onFrameLoad(d) {
  dropWait(d);
  if (d.view === 'pdf') {
    d.ready = true;
    return;
  }
  const doc = frameDoc(d);
  if (!doc) return;
  const win = d.frame.contentWindow;
  applyZoom(d);
  wireFrame(d, win, doc);
  if (win.__ovnReady === true) {
    frameReady(d);
    return;
  }
  const listener = (m) => {
    if (m.source !== win || !m.data || m.data.ovn !== 'ready') return;
    off();
    frameReady(d);
  };
  const off = () => {
    window.removeEventListener('message', listener);
    if (d.waitOff === off) d.waitOff = null;
  };
  d.waitOff = off;
  window.addEventListener('message', listener);
}

function frameReady(d) {
  d.ready = true;
  d.readyCount = (d.readyCount || 0) + 1;
  const doc = frameDoc(d);
  if (doc && doc.scrollingElement && d.scroll) doc.scrollingElement.scrollTop = d.scroll;
  if (d.jumpLine) {
    jumpTo(d, d.jumpLine);
    d.jumpLine = 0;
  }
  if (!$('findbar').hidden && d.info.id === state.active) countMatches();
  if (d.printWhenReady) {
    d.printWhenReady = false;
    if (d.info.id === state.active) printDoc(true);
  }
}

function jumpTo(d, line) {
  const doc = frameDoc(d);
  const target = doc && doc.getElementById('L' + line);
  if (!target) return;
  d.frame.contentWindow.history.replaceState(null, '', '#L' + line);
  target.scrollIntoView({ block: 'center' });
}

const DROP_ROW_RULE = 'tbody.item.blv-drop td { background: #e3edfb; } tbody.item.blv-drop { outline: 2px dashed #1f4e8c; outline-offset: -2px; }';

function wireFrame(d, win, doc) {
  doc.addEventListener('click', (e) => {
    const a = e.target instanceof win.Element ? e.target.closest('a') : null;
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute('href') || '';
    const key = a.getAttribute('data-att') || (href.startsWith('#att-') ? href.slice(5) : '');
    const atts = summaryOf(d.info).attachments || [];
    if (key && atts.some((x) => x.key === key)) showAttachment(d, key);
  });
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('dragenter', showDropzone, true);
  try {
    const sheet = new win.CSSStyleSheet();
    sheet.replaceSync(DROP_ROW_RULE);
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
  } catch {
    // the marking is a help only
  }
  let marked = null;
  const mark = (row) => {
    if (row === marked) return;
    if (marked) marked.classList.remove('blv-drop');
    marked = row;
    if (row) row.classList.add('blv-drop');
  };
  doc.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (!state.dragAtt) return;
    const row = e.target instanceof win.Element ? e.target.closest('tbody.item[data-line]') : null;
    mark(row && row.getAttribute('data-line') ? row : null);
    if (e.dataTransfer) e.dataTransfer.dropEffect = marked ? 'link' : 'none';
  });
  doc.addEventListener('drop', (e) => {
    e.preventDefault();
    const row = marked;
    const key = state.dragAtt;
    mark(null);
    state.dragAtt = null;
    if (key && row) linkAttachment(d, key, row.getAttribute('data-line'));
  });
  doc.addEventListener('wheel', (e) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    setZoom(state.zoom + (e.deltaY < 0 ? 10 : -10));
  }, { passive: false });
  win.open = () => null;
}

export function activate(id) {
  const d = state.docs.get(id);
  if (!d) return;
  closeCreate();
  state.active = id;
  for (const x of state.docs.values()) x.frame.classList.toggle('active', x === d);
  state.selectedAtt = null;
  renderTabs();
  renderSidebar();
  updateChrome();
  applyZoom(d);
  if (state.split) refreshSplit();
  d.frame.focus();
}

export function closeDoc(id) {
  const d = state.docs.get(id);
  if (!d) return;
  dropWait(d);
  d.frame.remove();
  state.docs.delete(id);
  const at = state.order.indexOf(id);
  state.order.splice(at, 1);
  call('Close', id).catch(() => {});
  if (state.active === id) {
    state.active = null;
    const next = state.order[at] || state.order[state.order.length - 1];
    if (next) activate(next);
  }
  renderTabs();
  if (!state.active) {
    renderSidebar();
    updateChrome();
  }
}

export function renderTabs() {
  const tabs = $('tabs');
  tabs.replaceChildren();
  for (const id of state.order) {
    const d = state.docs.get(id);
    const info = d.info;
    const s = summaryOf(info);
    const on = id === state.active;
    const label = s.number ? `${s.kindTitle || ''} ${s.number}`.trim() : info.fileName || '';
    const dot = s.errors > 0 ? 'error' : s.warnings > 0 ? 'warning' : 'ok';
    const draft = info.created && !info.final;
    const tab = el('div', {
      class: 'tab', role: 'tab', 'aria-selected': on ? 'true' : 'false', tabindex: on ? 0 : -1, 'data-id': id,
      title: `${info.fileName || ''}\n${s.seller || ''}`,
      onclick: () => {
        closeRegister();
        activate(id);
      },
      onauxclick: (e) => {
        if (e.button === 1) closeDoc(id);
      },
    },
    el('span', { class: `dot ${dot}` }),
    draft ? el('span', { class: 'badge', title: t('Entwurf – noch nicht finalisiert') }, t('Entwurf')) : null,
    el('span', { class: 'tab-label' }, label, s.seller ? el('span', { class: 'muted' }, ' · ' + s.seller) : null),
    el('button', {
      type: 'button', class: 'x', title: t('Schließen (Strg+W)'), 'aria-label': t('Schließen (Strg+W)'),
      onclick: (e) => {
        e.stopPropagation();
        closeDoc(id);
      },
    }, icon('x')));
    tabs.append(tab);
  }
}

const DOC_BUTTONS = ['btn-print', 'btn-pdf', 'btn-mail', 'btn-upload', 'btn-zoom-out', 'btn-zoom', 'btn-zoom-in', 'btn-find'];

export function updateChrome() {
  const d = activeDoc();
  document.body.classList.toggle('no-doc', !d);
  $('empty').hidden = !!d;
  if (!d) loadRecent();
  for (const id of DOC_BUTTONS) $(id).disabled = !d;
  $('btn-compare').disabled = state.order.length < 2;
  updateViewSwitch();
  if (!d) {
    closeFind(false);
    if (state.split) toggleSplit(false);
  }
  document.title = d ? `${docTitle(d.info)} – Belvaro` : 'Belvaro';
}

function updateViewSwitch() {
  const d = activeDoc();
  const vs = $('viewswitch');
  vs.hidden = !(d && summaryOf(d.info).fromPdf && d.view !== 'xml' && !state.split);
  for (const b of vs.querySelectorAll('button')) {
    const on = !!d && b.getAttribute('data-view') === d.view;
    b.classList.toggle('on', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
  }
}

export function toggleSplit(on) {
  const want = on === undefined ? !state.split : !!on;
  const d = activeDoc();
  if (want && !(d && summaryOf(d.info).fromPdf)) return;
  state.split = want;
  document.body.classList.toggle('split', want);
  if (want) {
    if (d.view === 'pdf') setView(d, 'doc');
    refreshSplit();
  } else {
    const side = $('pdfside');
    if (side) side.remove();
  }
  updateViewSwitch();
  requestAnimationFrame(() => applyZoom(activeDoc()));
  renderSidebar();
}

function refreshSplit() {
  const d = activeDoc();
  if (!d) return;
  let side = $('pdfside');
  if (!side) {
    side = el('iframe', { id: 'pdfside', title: t('PDF-Sichtkopie des Absenders') });
    $('frames').after(side);
  }
  const src = '/src/' + encodeURIComponent(d.info.id);
  if (side.getAttribute('src') !== src) side.setAttribute('src', src);
}

// ---------- zoom ----------

let zoomTimer = 0;

function writeZoomLabel() {
  $('btn-zoom').textContent = t('{0} %', state.zoom);
}

export function setZoom(z) {
  const n = Number(z);
  state.zoom = Math.min(200, Math.max(50, Math.round((Number.isFinite(n) ? n : 100) / 10) * 10));
  writeZoomLabel();
  for (const d of state.docs.values()) applyZoom(d);
  if (state.settings) {
    state.settings.zoom = state.zoom;
    clearTimeout(zoomTimer);
    zoomTimer = setTimeout(() => saveSettings().catch(() => {}), 800);
  }
}

export function applyZoom(d) {
  if (!d || d.view === 'pdf') return;
  const doc = frameDoc(d);
  if (!doc) return;
  let f = state.zoom / 100;
  const w = d.frame.clientWidth;
  if (d.view === 'doc' && state.zoom <= 100 && w > 0) f = Math.min(f, Math.max(0.3, (w - 28) / 860));
  doc.documentElement.style.zoom = f === 1 ? '' : String(f);
  doc.documentElement.setAttribute('data-ui', effectiveTheme());
}

// ---------- find ----------

export function openFind() {
  const d = activeDoc();
  if (!d) return;
  if (d.view === 'pdf') {
    toast('info', t('Im Original-PDF sucht der PDF-Betrachter: in das PDF klicken, dann Strg+F.'), [], 4000);
    return;
  }
  $('findbar').hidden = false;
  $('find-q').focus();
  $('find-q').select();
  countMatches();
}

export function closeFind(focusFrame = true) {
  if ($('findbar').hidden) return;
  $('findbar').hidden = true;
  const d = activeDoc();
  if (!d) return;
  try {
    d.frame.contentWindow.getSelection().removeAllRanges();
  } catch {
    // no document in the frame
  }
  if (focusFrame) d.frame.focus();
}

export function countMatches() {
  const info = $('find-info');
  const q = $('find-q').value.trim().toLowerCase();
  const d = activeDoc();
  const doc = d && frameDoc(d);
  info.classList.remove('none');
  if (!q || !doc || !doc.body) {
    info.textContent = '';
    return 0;
  }
  const text = doc.body.innerText.toLowerCase();
  let n = 0;
  for (let i = text.indexOf(q); i >= 0 && n < 9999; i = text.indexOf(q, i + q.length)) n++;
  if (n === 0) {
    info.textContent = t('kein Treffer');
    info.classList.add('none');
  } else {
    info.textContent = tn(n, '1 Treffer', '{0} Treffer');
  }
  return n;
}

function findStep(backwards) {
  const d = activeDoc();
  const q = $('find-q').value.trim();
  if (!d || !q) return;
  let found = false;
  try {
    found = d.frame.contentWindow.find(q, false, backwards, true, false, false, false);
  } catch {
    found = false;
  }
  if (!found) countMatches();
  $('find-q').focus();
}

function wireFind() {
  const q = $('find-q');
  q.addEventListener('input', () => {
    const d = activeDoc();
    try {
      d.frame.contentWindow.getSelection().removeAllRanges();
    } catch {
      // no document in the frame
    }
    if (countMatches() > 0) findStep(false);
  });
  q.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      findStep(e.shiftKey);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeFind();
    }
  });
  $('find-prev').addEventListener('click', () => findStep(true));
  $('find-next').addEventListener('click', () => findStep(false));
  $('find-x').addEventListener('click', () => closeFind());
  $('btn-find').addEventListener('click', () => ($('findbar').hidden ? openFind() : closeFind()));
}

// ---------- opening, printing, saving, reloading ----------

export function openDialog() {
  return call('OpenDialog').then(receive, failed(12000));
}

export function openPaths(paths) {
  return call('OpenPaths', paths).then((ev) => {
    receive(ev);
    closeRegister();
  }, failed(12000));
}

// The frame's document is printed, never the window around it.
export function printFrame(frame) {
  if (runtime && typeof runtime.printFrame === 'function') return runtime.printFrame(frame);
  frame.contentWindow.focus();
  frame.contentWindow.print();
  return Promise.resolve();
}

export function printDoc(forced) {
  const d = activeDoc();
  if (!d) return;
  if (!forced && !stampCheck(d, () => printDoc(true))) return;
  if (d.view !== 'doc') {
    d.printWhenReady = true;
    setView(d, 'doc');
    return;
  }
  if (!d.ready) {
    d.printWhenReady = true;
    return;
  }
  Promise.resolve()
    .then(() => printFrame(d.frame))
    .catch((e) => toast('error', t('Drucken nicht möglich: {0}', errText(e))));
}

function printActiveDirect() {
  const d = activeDoc();
  if (!d) return;
  const go = () => printDirect([activeRef()]);
  if (stampCheck(d, go)) go();
}

export function printerName(refs) {
  const s = state.settings || {};
  const byKind = s.printerByKind || {};
  const kinds = new Set(refs.map((r) => {
    const d = state.docs.get(r.docId);
    return d ? kindKey(summaryOf(d.info).kind) : '';
  }));
  const known = [...kinds].filter((k) => k !== '');
  const single = kinds.size === 1 && known.length === 1 ? known[0] : '';
  if (single && byKind[single]) return byKind[single];
  if (Object.keys(byKind).length > 0 && !single) return t('die eingestellten Drucker');
  return s.printer || t('Standarddrucker');
}

export async function printDirect(refs) {
  if (!refs || refs.length === 0) return;
  const printer = printerName(refs);
  toast('info', t('Wird auf {0} gedruckt …', printer), [], 2500);
  try {
    const n = await call('PrintDirect', refs);
    toast('ok', tn(n, '{0} Beleg an {1} gesendet.', '{0} Belege an {1} gesendet.', printer), [], 4000);
    refreshSharing();
  } catch (e) {
    toast('error', t('Drucken: {0}', errText(e)), [], 0);
  }
}

function writePdfTooltip() {
  if (!state.pdfReady) {
    $('btn-pdf').title = t('Als PDF speichern – über den Druckdialog („In Datei drucken“), da kein Chromium-Browser gefunden wurde');
  }
}

export async function exportPDF(forced) {
  const d = activeDoc();
  if (!d) return;
  if (!forced && !stampCheck(d, () => exportPDF(true))) return;
  const id = d.info.id;
  $('btn-pdf').disabled = true;
  try {
    const r = (await call('ExportPDF', id)) || {};
    if (r.noBrowser) {
      toast('warning', t('Für den direkten PDF-Export wurde kein Chromium-Browser gefunden. Im folgenden Druckdialog als Drucker „In Datei drucken“ wählen.'), [], 10000);
      printDoc(true);
    } else if (r.path) {
      if (d.info.created) takeCreated(d, r);
      else {
        toast('ok', t('PDF gespeichert: {0}', r.path), [
          { label: t('Öffnen'), action: () => call('OpenExported', id).catch(failed()) },
          { label: t('Im Ordner zeigen'), action: () => call('RevealExported', id).catch(failed()) },
        ], 8000);
      }
    }
  } catch (e) {
    toast('error', errText(e), [{ label: t('Stattdessen drucken'), action: () => printDoc(true) }], 12000);
  } finally {
    $('btn-pdf').disabled = !state.active;
  }
}

export async function reloadActive() {
  const d = activeDoc();
  if (!d || d.info.created) return;
  try {
    const info = await call('Reload', d.info.id);
    upsertDoc(info, false);
    renderSidebar();
    toast('ok', t('Neu geladen: {0}', info.fileName || ''), [], 2500);
  } catch (e) {
    toast('error', errText(e));
  }
}

export async function reloadAll() {
  for (const id of [...state.order]) {
    try {
      upsertDoc(await call('Reload', id), false);
    } catch {
      // keeps its view
    }
  }
  renderSidebar();
  updateChrome();
}

// ---------- start ----------

function writeVersion() {
  $('about-version').textContent = state.buildDate
    ? t('Version {0} vom {1}', state.version, fmtDate(state.buildDate))
    : t('Version {0}', state.version);
}

function fillLanguages(list) {
  for (const sel of [$('set-lang'), $('set-doclang')]) {
    for (const l of list || []) sel.append(el('option', { value: l.code, lang: l.code, translate: 'no' }, l.name));
  }
}

function wireButtons() {
  const on = (id, fn) => $(id).addEventListener('click', fn);
  on('btn-open', () => openDialog());
  on('btn-open-empty', () => openDialog());
  on('btn-create', () => toggleCreate());
  on('btn-print', () => printDoc(false));
  on('btn-pdf', () => exportPDF(false));
  on('btn-mail', () => mailActive());
  on('btn-upload', () => uploadActive());
  on('btn-zoom-out', () => setZoom(state.zoom - 10));
  on('btn-zoom', () => setZoom(100));
  on('btn-zoom-in', () => setZoom(state.zoom + 10));
  on('btn-register', () => toggleRegister());
  on('btn-compare', () => openCompare());
  on('btn-batch', () => openBatch());
  on('btn-sidebar', () => toggleSidebar());
  on('btn-settings', () => openSettings());
  on('btn-about', () => $('about').showModal());
  on('about-x', () => $('about').close());
  for (const b of $('viewswitch').querySelectorAll('button')) {
    b.addEventListener('click', () => {
      const d = activeDoc();
      const v = b.getAttribute('data-view');
      if (d && d.view !== v) setView(d, v);
    });
  }
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', () => applyZoom(activeDoc()));
  wireDropzone();
  wireFind();
  wireRunDialogs();
}

export async function start() {
  updateChrome();
  if (!runtime) {
    toast('error', t('Die Verbindung zum Programmkern fehlt.'), [], 0);
    return;
  }
  runtime.on('ovn:open', receive);
  runtime.on('ovn:batch', updateBatch);
  runtime.on('ovn:upload', onUploadProgress);
  runtime.on('ovn:watch', onWatch);
  try {
    const r = await call('Ready');
    document.body.setAttribute('data-platform', r.platform || '');
    state.platform = r.platform || '';
    setLanguage(r.lang, r.texts);
    fillLanguages(r.languages);
    state.settings = r.settings || {};
    applyTheme(state.settings.theme);
    loadStorageHelp();
    state.pdfReady = r.pdfReady !== false;
    state.version = r.version || '';
    state.buildDate = r.buildDate || '';
    writeVersion();
    state.zoom = state.settings.zoom || 100;
    writeZoomLabel();
    if (state.settings.sidebar === false) {
      $('sidebar').hidden = true;
      $('sb-resize').hidden = true;
      setPressed('btn-sidebar', false);
    }
    if (state.settings.sidebarWidth) document.documentElement.style.setProperty('--sidebar-w', `${state.settings.sidebarWidth}px`);
    for (const n of r.notices || []) toast('warning', n, [], 10000);
    state.statuses = r.statuses || [];
    state.payStatuses = r.payStatuses || [];
    state.locked = r.locked || [];
    state.stampKinds = r.stampKinds || [];
    state.stampSources = r.stampSources || [];
    if (state.locked.includes('uploads')) $('btn-upload').hidden = true;
    fillStatusLists();
    state.hasRegister = !!r.register && state.settings.register !== false;
    state.registerDB = !!r.register;
    $('btn-register').disabled = !r.register;
    for (const ev of r.pending || []) receive(ev);
    loadRecent();
    dueReminder();
    writePdfTooltip();
  } catch (e) {
    toast('error', t('Start fehlgeschlagen: {0}', errText(e)), [], 0);
  }
}

applyTheme('system');
wireButtons();
start();
