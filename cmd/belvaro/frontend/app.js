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
  fillStatusSelects();
  loadStorageHelp();
  writeVersion();
  writeZoomLabel();
  writePdfTooltip();
  renderTabs();
  renderSidebar();
  if (!$('regview').hidden) renderRegister();
  if (!$('findbar').hidden) countMatches();
  updateChrome();
  await relabelCreate();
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

// Whole cents (a number or a BigInt) with two decimals in the interface's number form; exact at
// any size.
export function money(cents) {
  const c = typeof cents === 'bigint' ? cents : Math.round(Number(cents));
  if (typeof c === 'number' && !Number.isSafeInteger(c)) {
    return (c / 100).toLocaleString(locale(), { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  }
  const n = BigInt(c);
  const a = n < 0n ? -n : n;
  const whole = new Intl.NumberFormat(locale()).format(a / 100n);
  const frac = String(a % 100n).padStart(2, '0');
  // Sign, decimal mark and their order as the locale writes them.
  return new Intl.NumberFormat(locale(), { minimumFractionDigits: 2 }).formatToParts(n < 0n ? -1 : 1)
    .map((p) => (p.type === 'integer' ? whole : p.type === 'fraction' ? frac : p.value)).join('');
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

// Messages stand above modal dialogs: the message stack moves into the topmost open modal
// dialog (which keeps everything outside it inert) and back to the body when none is open.
const modals = [];

function placeToasts() {
  for (let i = modals.length - 1; i >= 0; i--) if (!modals[i].open) modals.splice(i, 1);
  const host = modals.at(-1) || document.body;
  const box = $('toasts');
  if (box.parentElement !== host) host.append(box);
}

function watchModals() {
  const seen = new MutationObserver((records) => {
    for (const r of records) {
      const dlg = r.target;
      if (dlg.open && dlg.matches(':modal') && !modals.includes(dlg)) modals.push(dlg);
    }
    placeToasts();
  });
  for (const dlg of document.querySelectorAll('dialog')) seen.observe(dlg, { attributes: true, attributeFilter: ['open'] });
}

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
  [(k) => k.key === 'escape', () => !$('createview').hidden && !dialogOpen(), () => hideCreate(), false],
  [(k) => k.key === 'escape', () => !$('regview').hidden && !dialogOpen(), () => hideRegister(), false],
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

const DEFAULT_SIDEBAR_W = 360;
const FINDINGS_SHOWN = 30;
const ACTIONS_SHOWN = 30;
const STAMP_DELAY = 700;
const BANK_WAIT = 5000;
const LEVEL_ORDER = { error: 0, warning: 1, info: 2 };
const SEVERITY_ICON = { error: 'error', warning: 'warn', info: 'info' };
const ACTION_ICON = { mail: 'mail', eingang: 'mail', upload: 'upload', pdf: 'pdf', zahlung: 'euro', druck: 'print', status: 'ok', bank: 'warn' };
const PAID_STATES = ['bezahlt', 'teilbezahlt', 'verrechnet'];
const NO_STAMP_VALUE = ['sign', 'fixed'];

// The document the panel shows, and its register fields as typed (kept through a rebuild).
const panel = { doc: null, docId: null };
// Register saves per register id, run one after another.
const regQueue = new Map();
let widthTimer = 0;

const attAddress = (id, key) => `/att/${encodeURIComponent(id)}/${encodeURIComponent(key)}`;
const srcAddress = (id) => '/src/' + encodeURIComponent(id);
const isOpen = (d) => !!d && state.docs.get(d.info.id) === d;

function card(cls, title, ...children) {
  return el('section', { class: `card ${cls}` }, title === null ? null : el('h3', {}, title), ...children);
}

function pairs(rows) {
  const dl = el('dl', { class: 'pairs' });
  for (const [label, value] of rows) {
    if (value === null || value === undefined || value === '' || value === 0) continue;
    dl.append(el('dt', {}, label), el('dd', {}, value));
  }
  return dl;
}

function button(label, onclick, attrs = {}) {
  return el('button', { type: 'button', class: 'btn', onclick, ...attrs }, label);
}

// The panel for the active document: rebuilt from its Info. Fields being edited keep their text,
// focus and caret; register fields typed into the document the panel leaves are saved first.
export function renderSidebar() {
  const sb = $('sidebar');
  const d = activeDoc();
  if (panel.doc && panel.doc !== d) saveRegisterFields(panel.doc);
  const focus = focusOf(sb);
  panel.doc = d;
  panel.docId = d ? d.info.id : null;
  if (!d) {
    sb.replaceChildren();
    return;
  }
  const info = d.info;
  const grid = el('div', { class: 'sb-grid' });
  if (info.created) {
    grid.append(...[createdCard(info), statusCard(d), glanceCard(d), paymentCard(d), attachmentsCard(d), findingsCard(d)].filter(Boolean));
  } else {
    grid.append(...[dupBanner(d), bankBanner(d), statusCard(d), pdfCheckCard(d), glanceCard(d), registerCard(d), stampCard(d),
      paymentCard(d), attachmentsCard(d), findingsCard(d), fileCard(d)].filter(Boolean));
  }
  sb.replaceChildren(grid);
  if (focus && focus.docId === panel.docId) restoreFocus(sb, focus);
}

function focusOf(root) {
  const a = document.activeElement;
  if (!a || !root.contains(a) || !a.dataset.focus) return null;
  const f = { docId: panel.docId, key: a.dataset.focus, start: null, end: null };
  try {
    f.start = a.selectionStart;
    f.end = a.selectionEnd;
  } catch {
    // inputs without a caret
  }
  return f;
}

function restoreFocus(root, f) {
  const target = [...root.querySelectorAll('[data-focus]')].find((x) => x.dataset.focus === f.key);
  if (!target) return;
  target.focus({ preventScroll: true });
  if (f.start !== null && typeof target.setSelectionRange === 'function') {
    try {
      target.setSelectionRange(f.start, f.end);
    } catch {
      // inputs without a caret
    }
  }
}

// ---- check status, glance, PDF check, findings ----

function statusCard(d) {
  const s = summaryOf(d.info);
  const errors = s.errors || 0;
  const warnings = s.warnings || 0;
  const level = errors > 0 ? 'error' : warnings > 0 ? 'warning' : 'ok';
  let head;
  let text;
  if (level === 'error') {
    head = tn(errors, '1 Fehler', '{0} Fehler') + (warnings > 0 ? ', ' + tn(warnings, '{0} Hinweis', '{0} Hinweise') : '');
    text = t('Die Datei weicht vom Standard ab. Bitte die Prüfhinweise beachten.');
  } else if (level === 'warning') {
    head = tn(warnings, '{0} Hinweis zur Datei', '{0} Hinweise zur Datei');
    text = t('Der Beleg ist lesbar; einzelne Angaben weichen ab oder fehlen.');
  } else {
    head = t('Datei ist in Ordnung');
    text = t('Keine Abweichungen vom Standard gefunden.');
  }
  return el('div', {
    class: `status ${level}`,
    onclick: () => {
      const f = $('sidebar').querySelector('.findings');
      if (f) f.scrollIntoView({ behavior: 'smooth', block: 'start' });
    },
  }, icon(SEVERITY_ICON[level] || 'ok'), el('div', {}, el('strong', {}, head), el('div', {}, text), s.standard ? el('div', { class: 'muted' }, s.standard) : null));
}

function glanceCard(d) {
  const s = summaryOf(d.info);
  return card('glance', s.kindTitle || t('Beleg'),
    s.payable ? el('div', { class: 'big' }, s.payable) : null,
    pairs([[t('Nummer'), s.number], [t('Datum'), fmtDate(s.issueDate)], [t('Fällig'), fmtDate(s.dueDate)],
      [t('Von'), s.seller], [t('An'), s.buyer], [t('Positionen'), s.lineCount > 0 ? String(s.lineCount) : '']]));
}

function pdfCheckCard(d) {
  const c = summaryOf(d.info).pdfCheck;
  if (!c) return null;
  const items = c.items || [];
  const bad = c.checked && items.some((i) => !i.found);
  const rows = [];
  let hint = '';
  if (c.checked) {
    hint = bad ? t('Die PDF-Sichtkopie weicht von den maßgeblichen XML-Daten ab.') : t('Die PDF-Sichtkopie passt zu den XML-Daten.');
    for (const i of items) {
      const level = i.found ? 'ok' : i.other ? 'error' : 'warning';
      rows.push(el('li', { class: level }, icon(SEVERITY_ICON[level] || 'ok'), el('span', {}, i.label), ' ', el('span', { class: 'mono' }, i.value),
        i.found ? null : el('div', { class: 'muted' }, i.other ? t('Im PDF steht stattdessen: {0}', i.other) : t('Im PDF nicht gefunden'))));
    }
  } else {
    rows.push(el('li', {}, c.note || ''));
  }
  return card(bad ? 'pdfcheck bad' : 'pdfcheck', t('Abgleich PDF ↔ XML'), el('p', { class: 'hint' }, hint), el('ul', { class: 'rows' }, rows),
    button(state.split ? t('Nebeneinander beenden') : t('Nebeneinander anzeigen'), () => toggleSplit()));
}

function findingsCard(d) {
  const list = (summaryOf(d.info).findings || [])
    .map((f, i) => ({ f, i }))
    .sort((a, b) => (LEVEL_ORDER[a.f.severity] ?? 3) - (LEVEL_ORDER[b.f.severity] ?? 3) || a.i - b.i)
    .map((x) => x.f);
  if (list.length === 0) return null;
  const ul = el('ul', { class: 'rows' });
  const item = (f) => {
    const meta = [f.rule ? el('code', {}, f.rule) : null, f.line ? t('Zeile {0}', f.line) : null, f.path || null]
      .filter(Boolean).flatMap((x, i) => (i === 0 ? [x] : [' · ', x]));
    return el('li', { class: `finding ${f.severity}` }, icon(SEVERITY_ICON[f.severity] || 'info'),
      el('div', {}, el('div', {}, f.message), meta.length ? el('div', { class: 'meta' }, meta) : null,
        f.line ? button(t('Im Quelltext zeigen'), () => showSource(f.line), { class: 'btn link' }) : null));
  };
  ul.append(...list.slice(0, FINDINGS_SHOWN).map(item));
  if (list.length > FINDINGS_SHOWN) {
    const more = button(t('Alle {0} anzeigen', list.length), () => more.replaceWith(...list.slice(FINDINGS_SHOWN).map(item)), { class: 'btn more' });
    ul.append(more);
  }
  return card('findings', el('span', {}, t('Prüfhinweise'), ' ', el('span', { class: 'count' }, String(list.length))), ul);
}

// ---- payment ----

function copyRow(label, shown, value, attrs = {}) {
  const b = el('button', { type: 'button', class: 'copy', title: t('{0} kopieren', label), 'aria-label': t('{0} kopieren', label) }, icon('copy'));
  b.addEventListener('click', () => copy(value, b));
  return el('div', { class: 'copyrow', ...attrs }, el('span', { class: 'label' }, label), el('span', { class: 'value' }, shown), b);
}

export async function copy(text, btn) {
  try {
    await copyText(text);
    if (!btn) return;
    btn.replaceChildren(icon('ok'));
    btn.classList.add('done');
    setTimeout(() => {
      btn.replaceChildren(icon('copy'));
      btn.classList.remove('done');
    }, 1400);
  } catch (e) {
    toast('error', t('Kopieren fehlgeschlagen: {0}', errText(e)));
  }
}

function paymentCard(d) {
  const s = summaryOf(d.info);
  const p = s.payment;
  if (!p) return null;
  const bank = d.info.register && d.info.register.bank;
  const isNew = !!bank && bank.status === 'neu';
  const recipient = p.accountName || s.seller || '';
  const rows = [];
  if (recipient) rows.push(copyRow(t('Empfänger'), recipient, recipient));
  if (p.iban) {
    rows.push(copyRow(t('IBAN'), el('span', { class: 'mono' }, p.iban), p.ibanRaw || p.iban,
      isNew ? { class: 'copyrow suspect', title: t('Neue Bankverbindung – vor der Zahlung prüfen') } : {}));
  }
  if (p.bic) rows.push(copyRow(t('BIC'), el('span', { class: 'mono' }, p.bic), p.bic));
  if (p.amount) rows.push(copyRow(t('Betrag'), `${p.amount} ${s.currency || ''}`.trim(), p.amount));
  if (p.reference) rows.push(copyRow(t('Verwendungszweck'), p.reference, p.reference));
  const extras = [];
  if (p.means && rows.length === 0) extras.push(p.means);
  if (p.directDebit) extras.push(t('Der Betrag wird per Lastschrift eingezogen – keine Überweisung nötig.'));
  for (const k of p.skonto || []) extras.push(k);
  if (bank && bank.status === 'geprueft') {
    extras.push(bank.confirmed ? t('Neue Bankverbindung geprüft am {0}.', bank.confirmed) : t('Neue Bankverbindung geprüft.'));
  }
  if (rows.length === 0 && extras.length === 0) return null;
  let giro = null;
  if (p.giroCode) {
    if (isNew) {
      giro = el('p', { class: 'giro-note' }, t('GiroCode erst nach Prüfung der Bankverbindung.'));
    } else {
      const big = () => openPreview(t('GiroCode – ') + recipient,
        el('div', { class: 'giro-big' }, el('img', { src: p.giroCode, alt: t('GiroCode'), class: 'giro' }),
          el('p', {}, t('{0} {1} an {2}', p.amount, s.currency || '', p.iban))));
      giro = el('div', { class: 'giro-box' },
        el('img', { src: p.giroCode, alt: t('GiroCode'), title: t('Vergrößern'), class: 'giro', onclick: big }),
        el('div', {}, el('strong', {}, t('GiroCode')),
          el('p', { class: 'muted' }, t('Mit der Banking-App scannen: Empfänger, IBAN, Betrag und Verwendungszweck werden übernommen. Vor dem Freigeben bitte prüfen.'))));
    }
  }
  return card('payment', t('Zahlung'), rows, extras.map((x) => el('p', { class: 'extra' }, x)), giro);
}

// ---- file card, data export, saved files, preview ----

function fileCard(d) {
  const info = d.info;
  const s = summaryOf(info);
  const id = info.id;
  return card('filecard', t('Datei'),
    el('div', { class: 'fname', title: info.fileName || null }, info.fileName || ''),
    el('div', { class: 'path muted', title: info.path || null }, info.path || ''),
    pairs([[t('Format'), s.standard], [t('Kennung'), s.version], [t('Geändert'), info.fileStamp], [t('Geöffnet'), info.openedAt]]),
    el('div', { class: 'btns' },
      button(t('Im Ordner zeigen'), () => call('RevealSource', id).catch(failed())),
      button(t('Neu laden'), () => reloadActive()),
      s.fromPdf ? button(t('PDF-Ansicht des Absenders'), () => openPreview(t('PDF-Ansicht des Absenders · {0}', info.fileName || ''),
        el('iframe', { src: srcAddress(id), title: t('PDF-Ansicht') }))) : null),
    el('div', { class: 'btns' }, dataSelect([{ docId: id }]),
      button(t('Anonymisiert speichern'), () => saveFile(call('AnonExport', { docId: id }), 'Anonymisierte Kopie gespeichert: {0}'),
        { title: t('Kopie der XML ohne Namen, Anschriften, Kontakt- und Bankdaten – zum Weitergeben an den Support. Beträge und Belegnummern bleiben erhalten.') })));
}

// Reports a saved file's path (call: the promise of the path; message: its text with {0}).
export async function saveFile(pending, message) {
  let path;
  try {
    path = await pending;
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  if (!path) return;
  toast('ok', t(message, path), [{ label: t('Im Ordner zeigen'), action: () => call('RevealOutput', path).catch(failed()) }], 6000);
}

// The data-export list for the references.
export function dataSelect(refs) {
  const sel = el('select', { class: 'dataexport', 'aria-label': t('Belegdaten exportieren') },
    el('option', { value: '' }, t('Belegdaten exportieren …')),
    el('option', { value: 'ods' }, t('als ODS-Tabelle')),
    el('option', { value: 'csv' }, t('als CSV (Positionen)')),
    el('option', { value: 'json' }, t('als JSON')));
  sel.addEventListener('change', () => {
    const format = sel.value;
    sel.value = '';
    if (format) saveFile(call('ExportData', refs, format), 'Belegdaten gespeichert: {0}');
  });
  return sel;
}

const previewActions = { open: null, save: null };

export function openPreview(title, content, open, save) {
  const dlg = $('preview');
  $('preview-title').textContent = title;
  $('preview-body').replaceChildren(content);
  previewActions.open = open || null;
  previewActions.save = save || null;
  $('preview-open').hidden = !open;
  $('preview-save').hidden = !save;
  if (!dlg.open) dlg.showModal();
}

function wirePreview() {
  const dlg = $('preview');
  $('preview-close').addEventListener('click', () => dlg.close());
  $('preview-open').addEventListener('click', () => previewActions.open && previewActions.open());
  $('preview-save').addEventListener('click', () => previewActions.save && previewActions.save());
  dlg.addEventListener('close', () => {
    $('preview-body').replaceChildren();
    previewActions.open = null;
    previewActions.save = null;
  });
}

// ---- duplicate and bank banners ----

function dupBanner(d) {
  const reg = d.info.register;
  const dups = (reg && reg.duplicates) || [];
  if (dups.length === 0) return null;
  const s = summaryOf(d.info);
  const text = s.seller
    ? t('{0} {1} von {2} wurde bereits als andere Datei geöffnet. Bitte vor der Zahlung prüfen.', s.kindTitle, s.number, s.seller)
    : t('{0} {1} von diesem Absender wurde bereits als andere Datei geöffnet. Bitte vor der Zahlung prüfen.', s.kindTitle, s.number);
  return el('div', { class: 'dup', role: 'alert' }, el('h3', {}, icon('warn'), t('Mögliche Dublette')), el('p', {}, text),
    el('ul', {}, dups.map((x) => el('li', {},
      t('{0} – zuerst am {1}, Status: {2}', x.fileName, x.firstSeen, x.statusLabel) + (x.payable ? ', ' + x.payable : ''),
      x.fileExists ? button(t('Öffnen'), () => openPaths([x.path]), { class: 'btn link' }) : ' ' + t('(Datei nicht mehr vorhanden)')))));
}

function bankBanner(d) {
  const reg = d.info.register;
  const bank = reg && reg.bank;
  if (!bank || bank.status !== 'neu') return null;
  const s = summaryOf(d.info);
  const iban = el('span', { class: 'mono' }, bank.iban);
  const sentence = s.seller
    ? fill(t('Diese Rechnung nennt die IBAN {0}. Bisher hat {1} eine andere Bankverbindung angegeben:'), [iban, s.seller])
    : fill(t('Diese Rechnung nennt die IBAN {0}. Bisher hat dieser Absender eine andere Bankverbindung angegeben:'), [iban]);
  const known = (bank.known || []).map((k) => el('li', {}, el('span', { class: 'mono' }, k.iban), ' – ',
    tn(k.count, '{0} Beleg', '{0} Belege'), k.lastDate ? ', ' + t('zuletzt vom {0}', k.lastDate) : '',
    k.numbers ? ' ' + t('(Nr. {0})', k.numbers) : ''));
  const label = t('Bankverbindung ist geprüft');
  const confirm = el('button', { type: 'button', class: 'btn primary confirm' }, label);
  confirm.addEventListener('click', () => confirmByText(confirm, t('Wirklich beim Lieferanten bestätigt? Nochmals klicken'), BANK_WAIT, () => {
    confirm.disabled = true;
    confirmBank(reg.id).finally(() => {
      confirm.disabled = false;
    });
  }));
  return el('div', { class: 'dup bankwarn', role: 'alert' }, el('h3', {}, icon('warn'), t('Neue Bankverbindung – bitte vor der Zahlung prüfen')),
    el('p', {}, sentence), el('ul', {}, known),
    el('p', { class: 'warnline' }, t('Betrüger fälschen gern Rechnungen mit „geänderter Bankverbindung“. Fragen Sie beim Lieferanten unter einer Ihnen bekannten Telefonnummer nach – nicht über Kontaktdaten aus dieser Rechnung oder E-Mail.')),
    confirm);
}

async function confirmBank(regId) {
  let reg;
  try {
    reg = await call('RegisterConfirmBank', regId);
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  // Other documents of the partner may now print their code: fresh Info and a reloaded frame.
  const stale = [...state.docs.values()].filter((x) => x.info.register && x.info.register.bank && x.info.register.bank.status === 'neu');
  await Promise.all(stale.map(async (x) => {
    try {
      const info = await call('DocInfo', x.info.id);
      if (isOpen(x)) replaceInfo(x, info);
    } catch {
      // keeps its view
    }
  }));
  mergeRegister(regId, reg);
  toast('ok', t('Bankverbindung als geprüft vermerkt.'), [], 3000);
}

// ---- register card ----

// Merges a register answer into every open document of that row, then shows it.
function mergeRegister(regId, reg) {
  refreshOpenReg(regId, reg);
  if (!$('regview').hidden) renderRegister();
}

// A new Info for an open document; the old register record stays when the new one has none.
function replaceInfo(d, info) {
  if (!info.register && d.info.register) info.register = d.info.register;
  upsertDoc(info, false);
}

function queueRegister(regId, job) {
  const prev = regQueue.get(regId) || Promise.resolve();
  const next = prev.then(job, job);
  regQueue.set(regId, next);
  next.finally(() => {
    if (regQueue.get(regId) === next) regQueue.delete(regId);
  });
  return next;
}

const fieldsOf = (d) => d.regFields || (d.regFields = { note: null, amount: null });

function saveStatus(d, status) {
  const regId = d.info.register.id;
  const f = fieldsOf(d);
  if (status !== undefined) f.status = status;
  return queueRegister(regId, async () => {
    const reg = d.info.register;
    const want = f.status ?? reg.status;
    const note = (f.note ?? reg.note ?? '').trim();
    if (want === reg.status && note === (reg.note || '')) {
      f.status = undefined;
      return;
    }
    let r;
    try {
      r = await call('RegisterSetStatus', regId, want, note);
    } catch (e) {
      toast('error', errText(e));
      return; // the typed values stay, so the next change or blur tries again
    }
    const before = reg.payStatus;
    f.status = undefined;
    if (f.note !== null && f.note.trim() === (r.note || '')) f.note = null;
    mergeRegister(regId, r);
    toast('ok', t('Bearbeitung: {0}', t(r.statusLabel)) + (r.payStatus !== before ? ' · ' + t('Zahlung: {0}', t(r.payStatusLabel)) : ''), [], 2200);
  });
}

function savePayment(d, changes = {}) {
  const regId = d.info.register.id;
  const f = fieldsOf(d);
  if (changes.pay !== undefined) f.pay = changes.pay;
  if (changes.date !== undefined) f.date = changes.date;
  return queueRegister(regId, async () => {
    const reg = d.info.register;
    const pay = f.pay ?? reg.payStatus ?? '';
    let date = f.date ?? reg.paidDate ?? '';
    const amount = (f.amount ?? reg.paidAmount ?? '').trim();
    if (pay === (reg.payStatus || '') && date === (reg.paidDate || '') && amount === (reg.paidAmount || '')) {
      f.pay = undefined;
      f.date = undefined;
      return;
    }
    if (pay === 'bezahlt' && !date) date = today();
    let r;
    try {
      r = await call('RegisterSetPayment', regId, pay, date, amount);
    } catch (e) {
      toast('error', errText(e));
      return;
    }
    const before = reg.status;
    f.pay = undefined;
    f.date = undefined;
    if (f.amount !== null && f.amount.trim() === (r.paidAmount || '')) f.amount = null;
    mergeRegister(regId, r);
    toast('ok', t('Zahlung: {0}', t(r.payStatusLabel)) + (r.status !== before ? ' · ' + t('Bearbeitung: {0}', t(r.statusLabel)) : ''), [], 2200);
  });
}

// Saves the note and the paid amount as a blur would (the panel leaves the document).
function saveRegisterFields(d) {
  const f = d.regFields;
  if (!f || !d.info.register) return;
  if (f.note !== null) saveStatus(d);
  if (f.amount !== null) savePayment(d);
}

function statusOptions(list, current) {
  return list.map((x) => el('option', { value: x.key, selected: x.key === (current || '') }, t(x.label)));
}

function registerCard(d) {
  const reg = d.info.register;
  if (!reg) return null;
  const s = summaryOf(d.info);
  const f = fieldsOf(d);
  const status = el('select', { 'data-focus': 'reg-status', 'aria-label': t('Bearbeitung') }, statusOptions(state.statuses, f.status ?? reg.status));
  status.addEventListener('change', () => saveStatus(d, status.value));
  const note = el('textarea', { 'data-focus': 'reg-note', maxlength: 2000, rows: 2, placeholder: t('z. B. Rückfrage bei Frau Berg, Buchungsnr. 4711') });
  note.value = f.note ?? reg.note ?? '';
  note.addEventListener('input', () => {
    f.note = note.value;
  });
  note.addEventListener('blur', () => {
    if (f.note !== null) saveStatus(d);
  });
  const body = [el('label', {}, el('span', {}, t('Bearbeitung')), status), el('label', {}, el('span', {}, t('Notiz')), note)];
  if (s.kind === 'invoice' || s.kind === 'creditnote') {
    const pay = el('select', { 'data-focus': 'reg-pay', 'aria-label': t('Zahlung') }, statusOptions(state.payStatuses, f.pay ?? reg.payStatus));
    pay.addEventListener('change', () => savePayment(d, { pay: pay.value }));
    body.push(el('label', {}, el('span', {}, t('Zahlung')), pay));
    if (PAID_STATES.includes(reg.payStatus)) {
      const date = el('input', { type: 'date', 'data-focus': 'reg-date', value: f.date ?? reg.paidDate ?? '' });
      date.addEventListener('change', () => savePayment(d, { date: date.value }));
      const amount = el('input', { type: 'text', 'data-focus': 'reg-amount', placeholder: (s.payment && s.payment.amount) || '' });
      amount.value = f.amount ?? reg.paidAmount ?? '';
      amount.addEventListener('input', () => {
        f.amount = amount.value;
      });
      amount.addEventListener('blur', () => {
        if (f.amount !== null) savePayment(d);
      });
      body.push(el('div', { class: 'paid' }, el('label', {}, el('span', {}, t('Bezahlt am')), date), el('label', {}, el('span', {}, t('Betrag')), amount)));
    }
  }
  if (reg.lastSent) body.push(el('p', { class: 'sent' }, '✓ ' + reg.lastSent));
  body.push(el('p', { class: 'muted' }, t('Zuerst geöffnet {0}', reg.firstSeen) + (reg.openCount > 1 ? ' · ' + t('{0}× geöffnet', reg.openCount) : '')));
  const list = el('ul', { class: 'history' });
  body.push(el('details', { class: 'history' }, el('summary', {}, t('Verlauf')), list));
  call('RegisterActions', reg.id).then((actions) => {
    if (!list.isConnected) return;
    list.replaceChildren(...(actions || []).slice(0, ACTIONS_SHOWN).map(actionItem));
  }, () => {});
  return card('regcard', t('Rechnungsbuch'), body);
}

export function actionText(a) {
  const detail = a.detail || '';
  switch (a.kind) {
    case 'mail': return detail ? t('E-Mail an {0} ({1})', a.target, detail) : t('E-Mail an {0}', a.target);
    case 'upload': return detail ? t('Hochgeladen nach {0}: {1}', a.target, detail) : t('Hochgeladen nach {0}', a.target);
    case 'pdf': return t('PDF gespeichert: {0}', a.target);
    case 'zahlung': return t('Zahlung: {0}', detail);
    case 'druck': return detail ? t('Gedruckt auf {0} ({1})', a.target, detail) : t('Gedruckt auf {0}', a.target);
    case 'eingang': return detail
      ? t('Aus Thunderbird übernommen – E-Mail von {0}: „{1}“', a.target, detail)
      : t('Aus Thunderbird übernommen – E-Mail von {0}', a.target);
    case 'bank':
    case 'status': return detail;
    default: return detail || a.kind;
  }
}

function actionItem(a) {
  return el('li', { class: a.ok === false ? 'failed' : null, title: a.ok === false ? a.error : a.detail },
    icon(ACTION_ICON[a.kind] || 'history'), el('span', { class: 'when' }, a.when), ' ', el('span', {}, actionText(a)),
    a.ok === false && a.error ? el('div', { class: 'err' }, a.error) : null);
}

// ---- receipt stamp ----

// The stamp template of a document, or null when it has none.
function stampTemplate(d) {
  const s = state.settings || {};
  if (!d || d.info.created || !s.showStamp) return null;
  const tpl = (s.stamps || {})[kindKey(summaryOf(d.info).kind)];
  return tpl && Array.isArray(tpl.fields) && tpl.fields.length > 0 ? tpl : null;
}

const todayDots = () => {
  const [y, m, day] = today().split('-');
  return `${day}.${m}.${y}`;
};

// Per-document stamp state: values as edited, values last sent, the save timer and the save
// under way.
const stampOf = (d) => d.stamp || (d.stamp = { edited: {}, sent: null, timer: 0, busy: null, again: false });

// Current value of each stamp field with a label (neither signature nor fixed text).
export function stampValues(d, tpl = stampTemplate(d)) {
  const out = {};
  if (!tpl) return out;
  const st = stampOf(d);
  const stored = d.info.register ? d.info.register.stamp || {} : st.sent || {};
  const prefill = d.info.stampPrefill || {};
  for (const f of tpl.fields) {
    if (!f.label || NO_STAMP_VALUE.includes(f.kind)) continue;
    if (Object.hasOwn(st.edited, f.label)) out[f.label] = st.edited[f.label];
    else if (Object.hasOwn(stored, f.label)) out[f.label] = stored[f.label];
    else if (st.sent && Object.hasOwn(st.sent, f.label)) out[f.label] = st.sent[f.label];
    else if (prefill[f.label]) out[f.label] = prefill[f.label];
    else out[f.label] = String(f.value || '').replaceAll('{heute}', todayDots());
  }
  return out;
}

function missingFields(d, tpl) {
  const values = stampValues(d, tpl);
  return tpl.fields.filter((f) => f.label && f.required && !NO_STAMP_VALUE.includes(f.kind) && String(values[f.label] || '').trim() === '');
}

function dotsToISO(v) {
  const m = /^(\d{2})\.(\d{2})\.(\d{4})$/.exec(v || '');
  return m ? `${m[3]}-${m[2]}-${m[1]}` : '';
}
function isoToDots(v) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v || '');
  return m ? `${m[3]}.${m[2]}.${m[1]}` : '';
}

function stampCard(d) {
  const tpl = stampTemplate(d);
  if (!tpl) return null;
  const values = stampValues(d, tpl);
  const rows = [];
  for (const [i, f] of tpl.fields.entries()) {
    if (!f.label) continue;
    const key = `stamp-${i}`;
    if (f.kind === 'fixed') {
      rows.push(el('div', { class: 'srow fixed' }, f.label));
      continue;
    }
    const label = el('span', {}, t(f.label), f.required ? el('span', { class: 'req', title: t('Pflichtfeld') }, '*') : null);
    if (f.kind === 'sign') {
      rows.push(el('div', { class: 'srow sign' }, label, el('span', { class: 'muted' }, t('Unterschrift von Hand'))));
      continue;
    }
    const v = values[f.label] || '';
    let input;
    if (f.kind === 'check') {
      input = el('input', { type: 'checkbox', checked: v !== '' });
    } else if (f.kind === 'date') {
      input = el('input', { type: 'date', value: dotsToISO(v) });
    } else if (f.kind === 'select') {
      const options = f.options || [];
      const extra = v && !options.includes(v) ? [v] : [];
      input = el('select', {}, el('option', { value: '' }, '–'), [...extra, ...options].map((o) => el('option', { value: o, selected: o === v }, o)));
    } else {
      input = el('input', { type: 'text', maxlength: 80 });
      input.value = v;
    }
    input.dataset.focus = key;
    const row = el('label', { class: 'srow', 'data-label': f.label }, label, input);
    const read = () => (f.kind === 'check' ? (input.checked ? 'x' : '') : f.kind === 'date' ? isoToDots(input.value) : input.value);
    const edited = () => {
      stampOf(d).edited[f.label] = read();
      markMissing(d, tpl);
      scheduleStamp(d);
    };
    input.addEventListener(f.kind === 'check' || f.kind === 'date' || f.kind === 'select' ? 'change' : 'input', edited);
    rows.push(row);
  }
  const body = el('div', { class: 'stampcard-body' }, rows);
  const c = card('stampcard', tpl.title ? t(tpl.title) : t('Prüfstempel'), body,
    el('p', { class: 'hint' }, d.info.register ? t('Wird mit dem Beleg im Rechnungsbuch gespeichert und gedruckt.') : t('Wird gedruckt (ohne Rechnungsbuch nur bis zum Schließen).')));
  markMissing(d, tpl, c);
  return c;
}

function markMissing(d, tpl, root = $('sidebar')) {
  const missing = new Set(missingFields(d, tpl).map((f) => f.label));
  for (const row of root.querySelectorAll('.stampcard .srow[data-label]')) row.classList.toggle('missing', missing.has(row.dataset.label));
}

function scheduleStamp(d) {
  const st = stampOf(d);
  clearTimeout(st.timer);
  st.timer = setTimeout(() => {
    st.timer = 0;
    sendStamp(d);
  }, STAMP_DELAY);
}

// Sends the document's current stamp values; one save at a time, the newest values after it.
function sendStamp(d) {
  const st = stampOf(d);
  if (st.busy) {
    st.again = true;
    return st.busy;
  }
  const values = stampValues(d);
  st.sent = values;
  const id = d.info.id;
  st.busy = call('SetStamp', id, values).then((info) => {
    if (isOpen(d)) {
      replaceInfo(d, info);
      if (state.active === id) renderSidebar();
    }
  }, (e) => toast('error', errText(e))).finally(() => {
    st.busy = null;
    if (st.again) {
      st.again = false;
      return sendStamp(d);
    }
    return undefined;
  });
  return st.busy;
}

// Sends a pending stamp save at once and waits until none is under way.
export async function flushStamp(d) {
  if (!d || !d.stamp) return;
  const st = d.stamp;
  if (st.timer) {
    clearTimeout(st.timer);
    st.timer = 0;
    sendStamp(d);
  }
  while (st.busy) await st.busy;
}

const stampPending = (d) => !!d.stamp && (!!d.stamp.timer || !!d.stamp.busy);

// The stamp check before printing, direct printing and saving as PDF: true when the action may
// go on now. Missing required fields warn; a pending save is sent first and the action forced
// after it.
export function stampCheck(d, onForce) {
  const tpl = stampTemplate(d);
  if (!tpl) return true;
  const missing = missingFields(d, tpl);
  if (missing.length > 0) {
    toast('warning', t('Im Prüfstempel fehlen Pflichtangaben: {0}', missing.map((f) => t(f.label)).join(', ')), [
      { label: t('Ausfüllen'), action: () => fillStamp(d) },
      { label: t('Trotzdem fortfahren'), action: () => flushStamp(d).then(onForce) },
    ], 15000);
    return false;
  }
  if (stampPending(d)) {
    flushStamp(d).then(onForce);
    return false;
  }
  return true;
}
export const stampGate = stampCheck;

function fillStamp(d) {
  if (document.body.classList.contains('no-sidebar')) toggleSidebar(true);
  requestAnimationFrame(() => {
    if (state.active !== d.info.id) return;
    const c = $('sidebar').querySelector('.stampcard');
    if (!c) return;
    const target = c.querySelector('.srow.missing input, .srow.missing select') || c.querySelector('input, select');
    if (!target) return;
    target.scrollIntoView({ block: 'center' });
    target.focus();
  });
}

// ---- attachments ----

function attachmentsCard(d) {
  const atts = summaryOf(d.info).attachments || [];
  if (atts.length === 0) return null;
  return card('attcard', el('span', {}, t('Anhänge'), ' ', el('span', { class: 'count' }, String(atts.length))),
    el('ul', { class: 'atts' }, atts.map((a) => attItem(d, a))),
    el('p', { class: 'hint' }, t('Tipp: Einen Anhang auf eine Position im Beleg ziehen, um ihn ihr zuzuordnen.')));
}

const isWeb = (uri) => /^https?:\/\//i.test(String(uri || '').trim());

function attItem(d, a) {
  const id = d.info.id;
  const chips = (a.lineIds || []).map((line, i) => {
    const manual = (a.manual || []).includes(line);
    const pos = (a.positions || [])[i] || line;
    const chip = button(t('Pos. {0}', pos), () => jumpToLine(d, line), {
      class: `chip${a.auto ? ' auto' : ''}`,
      title: manual ? t('Von Hand zugeordnet – zur Position springen') : a.auto ? t('Zuordnung über den Dateinamen erkannt') : t('Zur Position springen'),
    });
    if (!manual) return chip;
    return el('span', { class: 'chips-joined' }, chip,
      el('button', { type: 'button', class: 'chip unlink', title: t('Zuordnung lösen'), 'aria-label': t('Zuordnung lösen'), onclick: () => linkAttachment(d, a.key, line, false) }, icon('x')));
  });
  const btns = [];
  if (a.preview) btns.push(button(t('Ansehen'), () => showAttachment(d, a.key)));
  if (a.bytes > 0) {
    btns.push(button(t('Öffnen'), () => openAtt(d, a.key)));
    btns.push(button(t('Speichern'), () => saveAtt(d, a.key)));
  } else if (isWeb(a.uri)) {
    btns.push(button(t('Verweis öffnen'), () => call('OpenLink', a.uri).catch(failed()), { title: a.uri }));
  }
  const item = el('li', {
    class: `att${state.selectedAtt === a.key ? ' selected' : ''}`, 'data-key': a.key, draggable: 'true',
    title: t('Auf eine Position im Beleg ziehen, um den Anhang ihr zuzuordnen'),
  },
  el('div', { class: 'att-head' }, el('span', { class: 'key' }, a.key), ' ', el('span', { class: 'name' }, a.name)),
  el('div', { class: 'meta muted' }, [a.size, a.mime === 'url' ? '' : a.mime].filter(Boolean).join(' · ')),
  a.desc ? el('div', { class: 'desc' }, a.desc) : null,
  a.bytes > 0 ? null : a.uri ? el('div', { class: 'uri mono' }, a.uri) : null,
  a.preview === 'image' ? el('img', { class: 'thumb', loading: 'lazy', alt: a.name, src: attAddress(id, a.key), onclick: () => showAttachment(d, a.key) }) : null,
  chips.length ? el('div', { class: 'chips' }, chips) : null,
  el('div', { class: 'btns' }, btns));
  item.addEventListener('dragstart', (e) => {
    state.dragAtt = a.key;
    e.dataTransfer.setData(ATT_TYPE, a.key);
    e.dataTransfer.setData('text/plain', t('Anhang {0}', a.key));
    e.dataTransfer.effectAllowed = 'link';
  });
  item.addEventListener('dragend', () => {
    state.dragAtt = null;
    const doc = frameDoc(d);
    if (doc) for (const r of doc.querySelectorAll('.blv-drop')) r.classList.remove('blv-drop');
  });
  return item;
}

function openAtt(d, key) {
  call('OpenAttachment', d.info.id, key).catch((e) => {
    toast('warning', errText(e), [{ label: t('Speichern unter …'), action: () => saveAtt(d, key) }]);
  });
}

async function saveAtt(d, key) {
  try {
    const path = await call('SaveAttachment', d.info.id, key);
    if (path) toast('ok', t('Anhang gespeichert: {0}', path));
  } catch (e) {
    toast('error', errText(e));
  }
}

function jumpToLine(d, line) {
  const doc = frameDoc(d);
  const row = doc && [...doc.querySelectorAll('tbody.item[data-line]')].find((r) => r.getAttribute('data-line') === line);
  if (!row) {
    toast('info', t('Position {0} wurde im Beleg nicht gefunden.', line), [], 4000);
    return;
  }
  row.scrollIntoView({ behavior: 'smooth', block: 'center' });
  row.classList.remove('flash');
  void row.offsetWidth;
  row.classList.add('flash');
}

export function showAttachment(d, key, fromDoc = false) {
  const a = (summaryOf(d.info).attachments || []).find((x) => x.key === key);
  if (!a) return;
  if (fromDoc && document.body.classList.contains('no-sidebar')) toggleSidebar(true);
  state.selectedAtt = key;
  for (const item of $('sidebar').querySelectorAll('.att')) {
    item.classList.toggle('selected', item.dataset.key === key);
    if (item.dataset.key === key) item.scrollIntoView({ block: 'nearest' });
  }
  if (!a.preview) {
    if (fromDoc && !(a.bytes > 0) && a.uri) {
      toast('info', t('Der Anhang ist ein Verweis: {0}', a.uri), [{ label: t('Verweis öffnen'), action: () => call('OpenLink', a.uri).catch(failed()) }]);
    }
    return;
  }
  const src = attAddress(d.info.id, key);
  const content = a.preview === 'image'
    ? el('img', { src, alt: a.name, class: 'preview-img' })
    : el('iframe', { src, title: a.name });
  openPreview(`${key} · ${a.name}`, content, () => openAtt(d, key), () => saveAtt(d, key));
}

// Links (add) or unlinks an attachment and a line of the document.
export async function linkAttachment(d, key, line, add = true) {
  let info;
  try {
    info = await call('LinkAttachment', d.info.id, key, line, add);
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  if (!isOpen(d)) return;
  replaceInfo(d, info);
  renderSidebar();
  if (add) {
    const a = (summaryOf(info).attachments || []).find((x) => x.key === key);
    const positions = (a && a.positions) || [];
    toast('ok', t('Anhang {0} der Position {1} zugeordnet.', key, positions.length ? positions[positions.length - 1] : line), [], 3000);
  } else {
    toast('ok', t('Zuordnung von Anhang {0} gelöst.', key), [], 3000);
  }
}

// ---- showing, hiding and width ----

export function toggleSidebar(show) {
  const on = show === undefined ? document.body.classList.contains('no-sidebar') : !!show;
  document.body.classList.toggle('no-sidebar', !on);
  setPressed('btn-sidebar', on);
  if (state.settings && state.settings.sidebar !== on) {
    state.settings.sidebar = on;
    saveSettings().catch(() => {});
  }
  requestAnimationFrame(() => applyZoom(activeDoc()));
}

export function setSidebarWidth(width, save) {
  const main = $('viewer').parentElement.clientWidth;
  const most = Math.max(320, Math.min(1200, main - 380));
  const n = Number(width) || 0;
  const w = n === 0 ? 0 : Math.min(most, Math.max(300, Math.round(n)));
  document.documentElement.style.setProperty('--sidebar-w', `${w || DEFAULT_SIDEBAR_W}px`);
  if (save && state.settings && (state.settings.sidebarWidth || 0) !== w) {
    state.settings.sidebarWidth = w;
    clearTimeout(widthTimer);
    widthTimer = setTimeout(() => saveSettings().catch(() => {}), 500);
  }
  applyZoom(activeDoc());
}

function wireSidebar() {
  const grip = $('sb-resize');
  let drag = null;
  grip.addEventListener('pointerdown', (e) => {
    drag = { x: e.clientX, w: $('sidebar').getBoundingClientRect().width, pointer: e.pointerId };
    grip.setPointerCapture(e.pointerId);
    document.body.classList.add('resizing');
    e.preventDefault();
  });
  grip.addEventListener('pointermove', (e) => {
    if (drag) setSidebarWidth(drag.w + (drag.x - e.clientX), false);
  });
  const end = () => {
    if (!drag) return;
    if (grip.hasPointerCapture(drag.pointer)) grip.releasePointerCapture(drag.pointer);
    drag = null;
    document.body.classList.remove('resizing');
    setSidebarWidth($('sidebar').getBoundingClientRect().width, true);
  };
  grip.addEventListener('pointerup', end);
  grip.addEventListener('pointercancel', end);
  grip.addEventListener('dblclick', () => setSidebarWidth(0, true));
  window.addEventListener('resize', () => {
    if (state.settings && state.settings.sidebarWidth) setSidebarWidth(state.settings.sidebarWidth, false);
  });
  // Last effort for stamp edits not yet sent when the page goes away.
  window.addEventListener('pagehide', () => {
    for (const d of state.docs.values()) if (d.stamp && d.stamp.timer) flushStamp(d);
  });
  wirePreview();
}

// (end of side panel)

// ---------- register view ----------

// Payment states after which nothing is left to pay.
const SETTLED = new Set(['bezahlt', 'lastschrift', 'verrechnet', 'entfaellt']);
const PAYABLE_KINDS = new Set(['invoice', 'creditnote']);
const REG_FILTERS = ['reg-kind', 'reg-status', 'reg-pay', 'reg-from', 'reg-to', 'reg-issues', 'reg-order'];

// The lists last loaded, the selection (register ids) and the reload timers. A list answer whose
// sequence number is no longer the newest belongs to an older query and is dropped.
export const reg = { list: [], sel: new Set(), out: [], seq: 0, outSeq: 0, recentSeq: 0, timer: 0, outTimer: 0 };

const regShown = () => !$('regview').hidden;

// The local day n days after today as YYYY-MM-DD.
function dayAfter(n) {
  const d = new Date();
  return localDay(new Date(d.getFullYear(), d.getMonth(), d.getDate() + n));
}

// The search the incoming filters describe.
export function regQuery() {
  const pay = $('reg-pay').value;
  return {
    text: $('reg-q').value,
    kind: $('reg-kind').value,
    status: $('reg-status').value,
    from: $('reg-from').value,
    to: $('reg-to').value,
    issues: $('reg-issues').checked,
    order: $('reg-order').value,
    limit: 1000,
    pay: pay.startsWith('@') ? '' : pay,
    unpaid: pay === '@unpaid' || pay === '@due',
    bank: pay === '@bank',
    dueTo: pay === '@due' ? dayAfter(Number((state.settings || {}).dueDays) || 0) : '',
  };
}

export function outQuery() {
  return { text: $('out-q').value, status: $('out-status').value, from: $('out-from').value, to: $('out-to').value };
}

export function fmtMoney(n, currency) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '–';
  const s = n.toLocaleString(tr.lang === 'en' ? 'en-GB' : 'de-DE', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return currency ? `${s} ${currency}` : s;
}

// Marks the button for ms; a second click within that time runs action.
const armed = new WeakMap();
function confirmClick(button, prompt, ms, tell, action) {
  const wait = armed.get(button);
  if (wait) {
    clearTimeout(wait.timer);
    wait.restore();
    action();
    return;
  }
  const title = button.getAttribute('title');
  const restore = () => {
    armed.delete(button);
    button.classList.remove('armed');
    if (title === null) button.removeAttribute('title');
    else button.setAttribute('title', title);
  };
  button.classList.add('armed');
  button.setAttribute('title', prompt);
  if (tell) toast('info', prompt, [], ms);
  armed.set(button, { restore, timer: setTimeout(restore, ms) });
}

// The button's second click within ms runs action; the first shows prompt as the button's text.
function confirmByText(button, prompt, ms, action) {
  if (button.dataset.armed) {
    clearTimeout(Number(button.dataset.armed));
    delete button.dataset.armed;
    button.textContent = button.dataset.label;
    button.classList.remove('armed');
    action();
    return;
  }
  button.dataset.label = button.textContent;
  button.textContent = prompt;
  button.classList.add('armed');
  button.dataset.armed = String(setTimeout(() => {
    delete button.dataset.armed;
    button.textContent = button.dataset.label;
    button.classList.remove('armed');
  }, ms));
}

// Runs action on the button's second click within 4 s; the first shows prompt.
export function twoClick(button, prompt, action) {
  confirmClick(button, t(prompt), 4000, true, action);
}

// Takes a changed register record into every open document of that register row.
export function refreshOpenReg(id, info) {
  if (!info) return;
  let hit = false;
  for (const d of state.docs.values()) {
    if (!d.info.register || d.info.register.id !== id) continue;
    d.info.register = { ...d.info.register, ...info };
    hit = true;
  }
  if (hit) renderSidebar();
}

// Replaces the open created documents of an outgoing invoice with a fresh copy; a form attached
// to one of them lets go of it and starts a new invoice.
export async function refreshOpenOutgoing(id) {
  const open = [...state.docs.values()].filter((d) => d.info.created && d.info.bookId === id);
  if (open.some((d) => d.info.id === cr.docId)) crStartNew();
  if (open.length > 0) {
    try {
      upsertDoc(await call('OutgoingOpen', id), false);
    } catch {
      // the open copy keeps its view
    }
  }
  if (state.active) renderSidebar();
}

export async function openOutgoing(id) {
  try {
    const info = await call('OutgoingOpen', id);
    hideRegister();
    upsertDoc(info, false);
    activate(info.id);
  } catch (e) {
    toast('error', errText(e));
  }
}

// ---- showing ----

export function showRegister(mode) {
  if (!state.registerDB) {
    toast('warning', t('Das Rechnungsbuch ist nicht verfügbar oder in den Einstellungen abgeschaltet.'));
    return;
  }
  hideCreate();
  if (mode === 'in' || mode === 'out') state.regMode = mode;
  const view = $('regview');
  view.setAttribute('data-mode', state.regMode);
  for (const b of $('reg-mode').querySelectorAll('button')) {
    const on = b.getAttribute('data-mode') === state.regMode;
    b.classList.toggle('on', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
  }
  view.hidden = false;
  setPressed('btn-register', true);
  if (state.regMode === 'out') {
    loadOutgoing();
    $('out-q').focus();
  } else {
    loadIncoming();
    $('reg-q').focus();
  }
}

export function hideRegister() {
  $('regview').hidden = true;
  setPressed('btn-register', false);
}

export function toggleRegister() {
  if (regShown()) hideRegister();
  else showRegister();
}

// The due reminder's "Anzeigen": open and due invoices.
export function showDue() {
  $('reg-pay').value = '@due';
  showRegister('in');
}

// Reloads the list shown; the other parts of the page call it after changing register rows.
export function renderRegister() {
  if (regShown()) loadRegister();
}

export function loadRegister() {
  return state.regMode === 'out' ? loadOutgoing() : loadIncoming();
}

// ---- status lists ----

export function fillStatusSelects() {
  const keep = (sel, fill) => {
    const v = sel.value;
    fill();
    sel.value = v;
    if (sel.selectedIndex < 0) sel.selectedIndex = 0;
  };
  const pay = $('reg-pay');
  keep(pay, () => {
    for (const o of [...pay.options]) if (o.value !== '' && !o.value.startsWith('@')) o.remove();
    for (const p of state.payStatuses) if (p.key) pay.append(el('option', { value: p.key }, t(p.label)));
  });
  const status = $('reg-status');
  keep(status, () => {
    while (status.options.length > 1) status.options[1].remove();
    for (const s of state.statuses) status.append(el('option', { value: s.key }, t(s.label)));
  });
  const sel = $('sel-pay');
  const first = sel.options.length === 0;
  keep(sel, () => sel.replaceChildren(...state.payStatuses.map((p) =>
    el('option', { value: p.key }, p.key ? t(p.label) : t('Zahlung zurücksetzen')))));
  if (first) sel.value = 'bezahlt';
}

// ---- incoming list ----

async function loadIncoming() {
  clearTimeout(reg.timer);
  const seq = ++reg.seq;
  let list;
  try {
    list = await call('RegisterSearch', regQuery());
  } catch (e) {
    if (seq === reg.seq) toast('error', errText(e));
    return;
  }
  if (seq !== reg.seq) return;
  reg.list = Array.isArray(list) ? list : [];
  const listed = new Set(reg.list.map((e) => e.id));
  for (const id of [...reg.sel]) if (!listed.has(id)) reg.sel.delete(id);
  renderIncoming();
}

// Rows shown at once; the rest follow in batches, one per frame, so the first screen appears
// without waiting for the rest of a long list. Rows stand in blocks of BLOCK_ROWS.
const FIRST_ROWS = 80;
const ROWS_PER_FRAME = 150;
const BLOCK_ROWS = 25;

function renderIncoming() {
  const day = today();
  showRows($('reg-rows'), reg.list, regRow, (e) => `${tr.lang}|${day}|${reg.sel.has(e.id)}|${JSON.stringify(e)}`, fillRegRow);
  if (state.regMode === 'in') $('reg-count').textContent = tn(reg.list.length, '{0} Eintrag', '{0} Einträge');
  $('reg-empty').hidden = reg.list.length > 0;
  updateSelbar();
  renderRegFoot();
}

// Shows list as the rows of box, a list of row blocks (see rowBlock). Rows are kept where they
// stand: a row whose key is unchanged since it was shown, and whose controls the user has not
// changed since, stays untouched; any other row is filled with its new entry (fill(row, e) returns
// false when it cannot, and the row is built anew, as it is without fill). Rows past the end of a
// shorter list go at once; the rows in view come at once, the others a batch per frame. A newer
// call ends the batches.
function showRows(box, list, build, keyOf, fill) {
  const run = (box.__run || 0) + 1;
  box.__run = run;
  const blocks = box.children;
  const rowAt = (i) => blocks[Math.floor(i / BLOCK_ROWS)]?.__rows.children[i % BLOCK_ROWS];
  const from = Math.min(firstRowInView(box, rowAt), Math.max(0, list.length - FIRST_ROWS));
  const keep = Math.ceil(list.length / BLOCK_ROWS);
  while (blocks.length > keep) box.lastElementChild.remove();
  if (keep > 0 && blocks.length === keep) {
    const rows = box.lastElementChild.__rows;
    while (rows.children.length > list.length - (keep - 1) * BLOCK_ROWS) rows.lastElementChild.remove();
  }
  const make = (e) => {
    const node = build(e);
    node.setAttribute('role', 'row');
    for (const cell of node.cells) cell.setAttribute('role', 'cell');
    const touched = () => { node.__touched = true; };
    node.addEventListener('change', touched);
    node.addEventListener('input', touched);
    return node;
  };
  const show = (i) => {
    const e = list[i];
    const key = keyOf ? keyOf(e) : undefined;
    let row = rowAt(i);
    if (!row) {
      row = make(e);
      let last = box.lastElementChild;
      if (!last || last.__rows.children.length === BLOCK_ROWS) box.append(last = rowBlock(box));
      last.__rows.append(row);
    } else if (key === undefined || row.__key !== key || row.__touched) {
      if (fill && !row.contains(document.activeElement) && fill(row, e)) {
        row.__touched = false;
      } else {
        const node = make(e);
        row.replaceWith(node);
        row = node;
      }
    }
    row.__key = key;
  };
  const end = Math.min(list.length, from + FIRST_ROWS);
  for (let i = from; i < end; i++) show(i);
  const rest = function* () {
    for (let i = 0; i < from; i++) yield show(i);
    for (let i = end; i < list.length; i++) yield show(i);
  }();
  const more = () => {
    if (box.__run !== run) return;
    for (let n = 0; n < ROWS_PER_FRAME; n++) if (rest.next().done) return;
    requestAnimationFrame(more);
  };
  // The first batch waits for the frame after the one that shows the first rows.
  requestAnimationFrame(() => requestAnimationFrame(more));
}

// A block of rows: a table of its own with the columns of the list's head.
function rowBlock(box) {
  const rows = el('tbody');
  const block = el('div', { class: 'reg-block' },
    el('table', { class: 'reg-table', role: 'presentation' }, box.parentElement.querySelector('colgroup').cloneNode(true), rows));
  block.__rows = rows;
  return block;
}

// The index of the first row in view of box's scrolling list (0 at the top). Reads the layout
// before anything changes, so after a frame it costs nothing; only blocks in view are asked.
function firstRowInView(box, rowAt) {
  const list = box.closest('.reg-list');
  if (!list || list.scrollTop <= 0) return 0;
  const top = list.getBoundingClientRect().top;
  const blocks = [...box.children];
  const b = blocks.findIndex((x) => x.getBoundingClientRect().bottom > top);
  if (b < 0) return 0;
  let lo = b * BLOCK_ROWS;
  let hi = lo + blocks[b].__rows.children.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rowAt(mid).getBoundingClientRect().bottom <= top) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const isOverdue = (e, day) => e.kind === 'invoice' && !!e.dueDate && e.dueDate < day && !SETTLED.has(e.payStatus) && e.status !== 'abgelehnt';
const onControl = (ev) => ev.target instanceof Element && ev.target.closest('select, input, button, textarea, label') !== null;

// A shown time stamp as date and time, each kept on one line.
function stampParts(text) {
  const at = text.lastIndexOf(' ');
  return at < 0 ? text : [el('span', {}, text.slice(0, at)), ' ', el('span', {}, text.slice(at + 1))];
}

// A register row's cells and controls; their handlers act on the entry the row shows (row.__e),
// which fillRegRow sets.
function regRow(e) {
  const row = el('tr', {
    ondblclick: (ev) => {
      if (!onControl(ev) && row.__e.fileExists) openPaths([row.__e.path]);
    },
  });
  const box = el('input', {
    type: 'checkbox', 'aria-label': t('Auswählen'), title: t('Auswählen'),
    onchange: (ev) => {
      if (ev.target.checked) reg.sel.add(row.__e.id);
      else reg.sel.delete(row.__e.id);
      row.classList.toggle('sel', ev.target.checked);
      updateSelbar();
    },
  });
  const status = el('select', { 'aria-label': t('Bearbeitung'), onchange: (ev) => setRowStatus(row.__e, ev.target.value) },
    state.statuses.map((s) => el('option', { value: s.key }, t(s.label))));
  const del = el('button', {
    type: 'button', class: 'small del', title: t('Aus dem Rechnungsbuch entfernen (die Datei bleibt erhalten)'),
    'aria-label': t('Aus dem Rechnungsbuch entfernen (die Datei bleibt erhalten)'),
    onclick: () => {
      const id = row.__e.id;
      confirmClick(del, t('Nochmals klicken zum Entfernen'), 3000, false, () => deleteRow(id));
    },
  }, icon('trash'));
  const open = el('button', { type: 'button', class: 'small', onclick: () => openPaths([row.__e.path]) }, t('Öffnen'));
  const cells = Array.from({ length: 13 }, () => el('td'));
  cells[0].className = 'c-sel';
  cells[0].append(box);
  cells[7].append(pickBox(status));
  cells[12].className = 'nowrap acts';
  cells[12].append(open, del);
  row.append(...cells);
  row.__parts = { box, status, del, open, pay: null, lang: tr.lang, statuses: state.statuses };
  fillRegRow(row, e);
  return row;
}

// Sets a cell's class, tooltip and content; the content is built anew only when its form changed.
function setCell(td, cls, title, form, content = () => form) {
  if (td.className !== cls) td.className = cls;
  if (title) {
    if (td.title !== title) td.title = title;
  } else if (td.hasAttribute('title')) {
    td.removeAttribute('title');
  }
  if (td.__form === form) return;
  td.__form = form;
  td.replaceChildren();
  appendChildren(td, [content()]);
}

// Makes a register row show e; false when the row cannot be filled (built for another language or
// status list, or its delete button waits for the second click) and must be built anew.
function fillRegRow(row, e) {
  const p = row.__parts;
  if (p.lang !== tr.lang || p.statuses !== state.statuses || armed.has(p.del)) return false;
  const day = today();
  const picked = reg.sel.has(e.id);
  row.__e = e;
  row.setAttribute('data-id', e.id);
  row.className = [picked ? 'sel' : '', e.fileExists ? '' : 'missing'].filter(Boolean).join(' ');
  if (!row.className) row.removeAttribute('class');
  p.box.checked = picked;
  const dot = e.errors > 0 ? 'error' : e.warnings > 0 ? 'warning' : 'ok';
  const dotTitle = e.errors > 0 || e.warnings > 0
    ? `${tn(e.errors, '1 Fehler', '{0} Fehler')}, ${tn(e.warnings, '{0} Hinweis', '{0} Hinweise')}`
    : t('Datei in Ordnung');
  const c = row.cells;
  setCell(c[1], 'nowrap', null, `${dot}|${dotTitle}|${e.issueDate}`, () => [el('span', { class: `dot ${dot}`, title: dotTitle }), ' ', fmtDate(e.issueDate)]);
  setCell(c[2], 'cut', e.kindTitle, e.kindTitle || '');
  setCell(c[3], 'strong cut', e.number, e.number || '');
  setCell(c[4], 'cut', e.sellerVat ? `${e.seller || ''} · ${e.sellerVat}` : e.seller || '', e.seller || '');
  const bankNew = e.bankStatus === 'neu';
  const amount = e.payable ? `${e.payable} ${e.currency || ''}`.trim() : '';
  // The warning icon goes above an amount too wide to stand beside it.
  setCell(c[5], bankNew ? 'num bankalert' : 'num nowrap', bankNew ? t('Neue Bankverbindung – noch nicht geprüft') : null,
    `${bankNew}|${amount}`, () => (bankNew ? [icon('warn'), ' ', el('span', { class: 'nowrap' }, amount)] : amount));
  const overdue = isOverdue(e, day);
  setCell(c[6], overdue ? 'nowrap overdue' : 'nowrap', overdue ? t('Fällig und noch nicht bezahlt') : null, fmtDate(e.dueDate));
  setChoice(p.status, e.status);
  if (PAYABLE_KINDS.has(e.kind)) {
    p.pay ||= el('select', { 'aria-label': t('Zahlung'), onchange: (ev) => setRowPayment(row.__e, ev.target.value) },
      state.payStatuses.map((s) => el('option', { value: s.key }, t(s.label))));
    p.payBox ||= pickBox(p.pay);
    setChoice(p.pay, e.payStatus || '');
    const on = e.paidDate ? t('am {0}', fmtDate(e.paidDate)) : '';
    const paid = on ? [el('span', {}, on), e.paidAmount ? [' · ', el('span', {}, e.paidAmount)] : null] : null;
    setCell(c[8], 'pay', null, `pay|${on}|${on && e.paidAmount}`, () => [p.payBox, paid ? el('span', { class: 'paid' }, paid) : null]);
  } else {
    setCell(c[8], 'pay', null, '');
  }
  setCell(c[9], 'cut note', e.note, e.note || '');
  setCell(c[10], 'nowrap', null, e.sentCount > 0 ? `${e.sentCount}|${e.lastSent || ''}` : '',
    () => (e.sentCount > 0 ? el('span', { title: e.lastSent || null }, icon('ok'), ' ', `${e.sentCount}×`) : ''));
  const stamp = fmtStamp(e.lastOpened);
  setCell(c[11], 'stamp', t('{0}× geöffnet, zuerst {1}', e.openCount, fmtStamp(e.firstSeen)), stamp, () => stampParts(stamp));
  p.open.disabled = !e.fileExists;
  p.open.title = e.fileExists ? e.path : t('Datei nicht mehr vorhanden: {0}', e.path);
  return true;
}

// Chooses value in a row's list; a value it does not offer shows its first entry.
function setChoice(select, value) {
  select.value = value;
  if (select.selectedIndex < 0) select.selectedIndex = 0;
  showPick(select);
}

// A row's list in a box that shows the chosen entry as text, wrapped between words when the column
// is narrow; the list itself lies unseen over the box and opens on a click, as a list does.
function pickBox(select) {
  select.addEventListener('change', () => showPick(select));
  return el('span', { class: 'pick' }, el('span', { class: 'pick-v', 'aria-hidden': 'true' }), select);
}

function showPick(select) {
  const shown = select.parentElement && select.parentElement.querySelector('.pick-v');
  if (shown) setText(shown, select.selectedOptions[0] ? select.selectedOptions[0].textContent : '');
}

function setRowStatus(e, status) {
  call('RegisterSetStatus', e.id, status, e.note || '')
    .then((info) => refreshOpenReg(e.id, info), failed())
    .finally(() => loadIncoming());
}

function setRowPayment(e, pay) {
  const date = pay === 'bezahlt' && !e.paidDate ? today() : e.paidDate || '';
  call('RegisterSetPayment', e.id, pay, date, e.paidAmount || '')
    .then((info) => refreshOpenReg(e.id, info), failed())
    .finally(() => loadIncoming());
}

function deleteRow(id) {
  call('RegisterDelete', id).then(() => loadIncoming(), failed());
}

// Sums per currency of the listed invoices less credit notes, and what is still to pay.
export function regSums(list) {
  const sums = new Map();
  for (const e of list) {
    if (!PAYABLE_KINDS.has(e.kind)) continue;
    const cur = e.currency || 'EUR';
    const s = sums.get(cur) || { total: 0, open: 0 };
    const cents = Math.round(Number(e.payableCents) || 0);
    if (e.kind === 'creditnote') {
      s.total -= cents;
    } else {
      s.total += cents;
      if (!SETTLED.has(e.payStatus) && e.status !== 'abgelehnt') s.open += cents;
    }
    sums.set(cur, s);
  }
  return [...sums].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

function renderRegFoot() {
  const lines = regSums(reg.list).map(([cur, s]) => el('div', { class: 'reg-sum' },
    fill(t('Summe (Rechnungen − Gutschriften): {0}'), [el('b', {}, `${money(s.total)} ${cur}`)]),
    s.open !== 0 ? [' · ', fill(t('davon noch zu zahlen: {0}'), [el('b', {}, `${money(s.open)} ${cur}`)])] : null));
  lines.push(el('div', { class: 'hint' }, t('Doppelklick öffnet den Beleg · Häkchen für Versand, Upload und Zahlung mehrerer Belege.')));
  $('reg-foot').replaceChildren(...lines);
}

// ---- selection ----

const selEntries = () => reg.list.filter((e) => reg.sel.has(e.id));
const selRefs = () => [...reg.sel].map((id) => ({ regId: id }));

function updateSelbar() {
  const n = reg.sel.size;
  $('reg-selbar').hidden = n === 0;
  $('reg-selcount').textContent = t('{0} ausgewählt', n);
  const all = $('reg-all');
  all.checked = reg.list.length > 0 && reg.list.every((e) => reg.sel.has(e.id));
  all.indeterminate = n > 0 && !all.checked;
  $('sel-upload').hidden = state.locked.includes('uploads');
  $('sel-data').replaceChildren(...(n > 0 ? [dataSelect(selRefs())] : []));
}

function selAsPDF() {
  const paths = selEntries().filter((e) => e.fileExists).map((e) => e.path);
  if (paths.length === 0) {
    toast('warning', t('Keine der ausgewählten Dateien ist mehr vorhanden.'));
    return;
  }
  openBatch(paths);
}

async function selPayment() {
  const button = $('sel-payset');
  const pay = $('sel-pay').value;
  const date = $('sel-paydate').value || (pay === 'bezahlt' ? today() : '');
  button.disabled = true;
  let done = 0;
  try {
    for (const e of selEntries()) {
      if (!PAYABLE_KINDS.has(e.kind)) continue;
      try {
        refreshOpenReg(e.id, await call('RegisterSetPayment', e.id, pay, date, ''));
        done++;
      } catch (err) {
        toast('error', errText(err));
      }
    }
  } finally {
    button.disabled = false;
  }
  toast('ok', tn(done, 'Zahlung bei {0} Beleg gesetzt.', 'Zahlung bei {0} Belegen gesetzt.'), [], 2500);
  loadIncoming();
}

async function exportRegister(format) {
  const q = regQuery();
  if (reg.sel.size > 0) q.ids = [...reg.sel];
  try {
    const path = await call('RegisterExport', q, format);
    if (path) toast('ok', t('Gespeichert: {0}', path), [], 5000);
  } catch (e) {
    toast('error', errText(e));
  }
}

// ---- outgoing list ----

export async function loadOutgoing() {
  clearTimeout(reg.outTimer);
  const seq = ++reg.outSeq;
  let list;
  try {
    list = await call('OutgoingList', outQuery());
  } catch (e) {
    if (seq === reg.outSeq) toast('error', errText(e));
    return;
  }
  if (seq !== reg.outSeq) return;
  reg.out = Array.isArray(list) ? list : [];
  if (state.regMode === 'out') $('reg-count').textContent = tn(reg.out.length, '{0} Eintrag', '{0} Einträge');
  $('out-empty').hidden = reg.out.length > 0;
  showRows($('out-rows'), reg.out, outRow);
}

function outTypeLabel(code) {
  const labels = {
    380: t('Rechnung'), 381: t('Gutschrift'), 384: t('Korrigierte Rechnung'), 326: t('Teilrechnung'),
    875: t('Teilrechnung für Bauleistungen'), 876: t('Teilschlussrechnung für Bauleistungen'), 877: t('Schlussrechnung für Bauleistungen'),
  };
  return labels[code] || code || '';
}

function outRow(o) {
  const final = o.status === 'final';
  const files = [o.xmlPath, o.pdfPath].filter(Boolean);
  const amount = o.payable === undefined || o.payable === null || o.payable === '' ? '' : fmtMoney(Number(o.payable), o.currency);
  const overdue = !final && !!o.dueDate && o.dueDate < today();
  const act = (label, attrs, onclick) => el('button', { type: 'button', class: 'small', ...attrs, onclick }, label);
  const finalize = act(t('Finalisieren'), { title: t('Rechnung festschreiben – danach nicht mehr änderbar') }, () =>
    twoClick(finalize, t('Nochmals klicken: Rechnung finalisieren (danach nicht mehr änderbar)'), () => finalizeOutgoing(o.id)));
  const del = act(icon('trash'), { class: 'small del', title: t('Entwurf löschen'), 'aria-label': t('Entwurf löschen') }, () =>
    twoClick(del, t('Nochmals klicken zum Löschen des Entwurfs'), () => deleteOutgoing(o.id)));
  return el('tr', {
    'data-id': o.id,
    class: final ? 'final' : 'draft',
    ondblclick: (ev) => {
      if (!(ev.target instanceof Element && ev.target.closest('button'))) openOutgoing(o.id);
    },
  },
  el('td', { class: 'nowrap' }, fmtDate(o.issueDate)),
  el('td', {}, outTypeLabel(o.typeCode), el('span', { class: 'muted nowrap' }, ' ', String(o.syntax || '').toUpperCase())),
  el('td', { class: 'strong' }, o.number || ''),
  el('td', { class: 'cut', title: o.buyer || null }, o.buyer || ''),
  el('td', { class: 'num nowrap' }, amount),
  el('td', { class: overdue ? 'nowrap overdue' : 'nowrap' }, fmtDate(o.dueDate)),
  el('td', {}, final
    ? el('span', { class: 'badge final', title: t('Finalisiert am {0}', fmtTime(o.finalized)) }, t('Finalisiert'))
    : el('span', { class: 'badge draft' }, t('Entwurf'))),
  el('td', { class: 'stamp' }, stampParts(fmtTime(o.updated)), files.length ? [' ', el('span', { class: 'files', title: files.join('\n') }, icon('file'))] : null),
  el('td', { class: 'nowrap acts' },
    act(t('Öffnen'), {}, () => openOutgoing(o.id)),
    final ? null : act(t('Bearbeiten'), {}, () => {
      hideRegister();
      editOutgoing(o.id, '');
    }),
    final ? null : finalize,
    act(icon('copy'), { title: t('Als neue Rechnung kopieren'), 'aria-label': t('Als neue Rechnung kopieren') }, () => {
      hideRegister();
      editOutgoing(o.id, 'copy');
    }),
    final ? null : del));
}

async function finalizeOutgoing(id) {
  try {
    await call('OutgoingFinalize', id);
  } catch (e) {
    toast('error', errText(e), [], 10000);
    return;
  }
  loadOutgoing();
  refreshOpenOutgoing(id);
}

function deleteOutgoing(id) {
  call('OutgoingDelete', id).then(() => loadOutgoing(), failed());
}

// ---- recent list of the start view ----

export async function loadRecent() {
  const box = $('recent');
  const seq = ++reg.recentSeq;
  if (!state.hasRegister || state.active) {
    box.hidden = true;
    return;
  }
  const list = await call('RegisterRecent', 7).catch(() => []);
  if (seq !== reg.recentSeq) return;
  if (!Array.isArray(list) || list.length === 0 || state.active) {
    box.hidden = true;
    return;
  }
  box.replaceChildren(
    el('h2', {}, t('Zuletzt geöffnet')),
    ...list.map((e) => el('button', {
      type: 'button', class: 'recent-item', disabled: !e.fileExists,
      title: e.fileExists ? e.path : t('Datei nicht mehr vorhanden: {0}', e.path),
      onclick: () => openPaths([e.path]),
    },
    el('span', { class: 'r-head' },
      el('span', { class: 'r-title' }, `${e.kindTitle || ''} ${e.number || ''}`.trim() || e.fileName || ''),
      el('span', { class: 'r-amount' }, e.payable ? `${e.payable} ${e.currency || ''}`.trim() : '')),
    el('span', { class: 'r-sub' }, [e.seller, e.fileName].filter(Boolean).join(' · ')),
    el('span', { class: 'r-date' }, fmtDate(e.issueDate)))),
    el('button', { type: 'button', id: 'recent-all', class: 'link', onclick: () => showRegister('in') }, t('Ganzes Rechnungsbuch')),
  );
  box.hidden = false;
}

function wireRegister() {
  const later = () => {
    clearTimeout(reg.timer);
    reg.timer = setTimeout(() => loadIncoming(), 200);
  };
  $('reg-q').addEventListener('input', later);
  for (const id of REG_FILTERS) $(id).addEventListener('change', later);
  $('out-q').addEventListener('input', () => {
    clearTimeout(reg.outTimer);
    reg.outTimer = setTimeout(() => loadOutgoing(), 250);
  });
  for (const id of ['out-status', 'out-from', 'out-to']) $(id).addEventListener('change', () => loadOutgoing());
  for (const b of $('reg-mode').querySelectorAll('button')) b.addEventListener('click', () => showRegister(b.getAttribute('data-mode')));
  const on = (id, fn) => $(id).addEventListener('click', fn);
  on('reg-close', () => hideRegister());
  on('reg-csv', () => exportRegister('csv'));
  on('reg-ods', () => exportRegister('ods'));
  $('reg-all').addEventListener('change', (ev) => {
    if (ev.target.checked) {
      for (const e of reg.list) reg.sel.add(e.id);
      renderIncoming();
    } else {
      reg.sel.clear();
      loadIncoming();
    }
  });
  on('sel-mail', () => openMail(selRefs()));
  on('sel-upload', () => openUpload(selRefs(), selEntries().map((e) => `${e.kindTitle || ''} ${e.number || ''} – ${e.seller || ''}`)));
  on('sel-pdf', () => selAsPDF());
  on('sel-print', () => printDirect(selRefs()));
  on('sel-payset', () => selPayment());
  on('sel-none', () => {
    reg.sel.clear();
    loadIncoming();
  });
  on('out-new', () => crNewFromList());
}

// (end of register view)

// ---------- creation form ----------

// The form's state: the creation setup (loaded once), the invoice being edited, the created
// document it belongs to ('' for none), the draft timer and whether the draft was remembered.
export const cr = { setup: null, inv: null, docId: '', timer: 0, remembered: false, loading: null };

const crView = () => $('createview');
const clone = (v) => JSON.parse(JSON.stringify(v ?? null));

function pathGet(obj, path) {
  let o = obj;
  for (const k of path.split('.')) {
    if (o === null || o === undefined || typeof o !== 'object') return undefined;
    o = o[k];
  }
  return o;
}

function pathSet(obj, path, value) {
  const keys = path.split('.');
  let o = obj;
  for (const k of keys.slice(0, -1)) {
    if (o[k] === null || typeof o[k] !== 'object') o[k] = {};
    o = o[k];
  }
  o[keys[keys.length - 1]] = value;
}

// The calendar day n days after day (YYYY-MM-DD); counted on dates, so summer time cannot shift it.
export function addDays(day, n) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day || '');
  if (!m) return '';
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + Number(n)));
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

const profile = () => (cr.setup && cr.setup.profile) || {};
const dueDays = () => Number(profile().dueDays) || 0;

export function emptyLine() {
  const p = profile();
  return { name: '', description: '', articleNo: '', quantity: '1', unit: p.defaultUnit || 'C62', price: '', vatRate: p.defaultRate || '19' };
}

export function newInvoice() {
  const p = profile();
  const day = today();
  const seller = clone(p.seller || {});
  return {
    syntax: p.syntax || 'cii', typeCode: '380', number: (cr.setup && cr.setup.nextNumber) || '',
    issueDate: day, dueDate: dueDays() > 0 ? addDays(day, dueDays()) : '', deliveryDate: day,
    periodStart: '', periodEnd: '', buyerReference: '', orderRef: '', contractRef: '', projectRef: '',
    precedingNumber: '', precedingDate: '', currency: p.currency || 'EUR', note: '',
    seller, buyer: { country: seller.country || 'DE' }, lines: [emptyLine()],
    taxMode: p.taxMode || 'standard', exemptReason: p.exemptReason || '', payment: clone(p.payment || {}),
    prepaid: '', attachments: [],
  };
}

function fillChoices(sel, list) {
  sel.replaceChildren(...(list || []).map((c) => el('option', { value: c.code }, c.label)));
}

// Loads the creation setup once; false (with an error message) when it cannot be had.
export function ensureCreateSetup() {
  if (cr.setup) return Promise.resolve(true);
  if (!cr.loading) {
    cr.loading = call('CreateInit').then((s) => {
      cr.setup = s || {};
      fillChoices($('cr-type'), cr.setup.typeCodes);
      fillChoices($('cr-taxmode'), cr.setup.taxModes);
      fillChoices($('cr-means'), cr.setup.means);
      crAdopt(cr.setup.draft || newInvoice(), '');
      return true;
    }, (e) => {
      toast('error', errText(e));
      return false;
    }).finally(() => {
      cr.loading = null;
    });
  }
  return cr.loading;
}

// After a change of language: the form's lists come again from the core and the form is filled
// anew from its invoice; a default exemption reason becomes the new language's.
export async function relabelCreate() {
  if (!cr.setup || !cr.inv) return;
  let fresh;
  try {
    fresh = await call('CreateInit');
  } catch {
    return; // the form keeps its lists
  }
  const before = cr.setup.reasons || {};
  for (const k of ['typeCodes', 'taxModes', 'means', 'units', 'reasons']) if (fresh && fresh[k]) cr.setup[k] = fresh[k];
  const mode = cr.inv.taxMode || 'standard';
  if (cr.inv.exemptReason && cr.inv.exemptReason === before[mode]) cr.inv.exemptReason = (cr.setup.reasons || {})[mode] || '';
  fillChoices($('cr-type'), cr.setup.typeCodes);
  fillChoices($('cr-taxmode'), cr.setup.taxModes);
  fillChoices($('cr-means'), cr.setup.means);
  fillCreate();
}

// Makes inv the form's invoice, belonging to the created document docId ('' for none).
function crAdopt(inv, docId) {
  cr.inv = inv && typeof inv === 'object' ? inv : newInvoice();
  if (!Array.isArray(cr.inv.lines) || cr.inv.lines.length === 0) cr.inv.lines = [emptyLine()];
  if (!Array.isArray(cr.inv.attachments)) cr.inv.attachments = [];
  cr.docId = docId;
  fillCreate();
}

// The form takes inv (detached unless docId), clears its problems, remembers and shows it.
function crStart(inv, docId, show) {
  crAdopt(inv, docId);
  showProblems([]);
  crChanged();
  if (show) showCreate();
}

// Detaches the form and starts a new invoice from the profile (for the outgoing list as well).
export function crStartNew() {
  crStart(newInvoice(), '', false);
}

// "Neue Rechnung" of the outgoing list.
export async function crNewFromList() {
  hideRegister();
  if (!(await ensureCreateSetup())) return;
  crStart(newInvoice(), '', true);
}

export async function showCreate() {
  hideRegister();
  if (!(await ensureCreateSetup())) return;
  crView().hidden = false;
  setPressed('btn-create', true);
  const seller = crField('seller.name');
  const target = seller.value ? crField('buyer.name') : seller;
  if (target && !target.value) target.focus();
}

export function hideCreate() {
  crView().hidden = true;
  setPressed('btn-create', false);
}

export function toggleCreate() {
  if (crView().hidden) showCreate();
  else hideCreate();
}

export function fillCreate() {
  const inv = cr.inv;
  for (const x of crView().querySelectorAll('[data-f]')) {
    const v = pathGet(inv, x.getAttribute('data-f'));
    x.value = x.type === 'number' ? (v ? String(v) : '') : v === undefined || v === null ? '' : String(v);
  }
  $('cr-duedays').value = dueDays() ? String(dueDays()) : '';
  renderSyntax();
  renderLines();
  renderAtts();
  crVisibility();
  crTotals();
  crSavedLine();
}

function renderSyntax() {
  for (const b of $('cr-syntax').querySelectorAll('button')) {
    const on = b.getAttribute('data-syntax') === (cr.inv.syntax || 'cii');
    b.classList.toggle('on', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
  }
}

export function crVisibility() {
  const inv = cr.inv;
  const show = (cls, on) => {
    for (const n of crView().querySelectorAll(`label.${cls}, p.${cls}`)) n.hidden = !on;
  };
  show('cr-prec', inv.typeCode === '381' || inv.typeCode === '384' || !!inv.precedingNumber);
  const standard = (inv.taxMode || 'standard') === 'standard';
  show('cr-reason', !standard);
  $('cr-lines').classList.toggle('no-vat', !standard);
  const means = (inv.payment && inv.payment.means) || '';
  show('cr-bank', means === '58' || means === '30');
  show('cr-dd', means === '59');
}

function crSavedLine() {
  setText($('cr-saved'), cr.inv && cr.inv.bookId
    ? t('Entwurf im Rechnungsbuch – änderbar bis zum Finalisieren')
    : cr.remembered ? t('Entwurf gemerkt') : '');
}

// Sets node's text only when it differs, so an unchanged text is not drawn again.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Remembers the draft 800 ms after the last change, with the last state and without attachments.
export function crChanged() {
  crSavedLine();
  clearTimeout(cr.timer);
  cr.timer = setTimeout(() => {
    const draft = clone(cr.inv);
    delete draft.attachments;
    call('CreateSaveDraft', draft).then(() => {
      if (cr.inv.bookId) return;
      cr.remembered = true;
      crSavedLine();
    }, () => {});
  }, 800);
}

// The form's state: a copy of the invoice as the core gets it.
export function crState() {
  return clone(cr.inv);
}

function crInput(e) {
  const x = e.target;
  if (!(x instanceof HTMLElement) || !crView().contains(x)) return;
  x.classList.remove('invalid');
  const marked = x.closest('.invalid');
  if (marked) marked.classList.remove('invalid');
  const inv = cr.inv;
  const f = x.getAttribute('data-f');
  if (f) {
    const before = pathGet(inv, f);
    let v = x.value;
    if (x.type === 'number') {
      const n = Number(v);
      v = v.trim() !== '' && Number.isFinite(n) ? Math.trunc(n) : 0;
    } else if (x.classList.contains('upper')) {
      v = v.toUpperCase();
    }
    pathSet(inv, f, v);
    if (f === 'issueDate' && dueDays() > 0 && v) {
      inv.dueDate = addDays(v, dueDays());
      crField('dueDate').value = inv.dueDate;
    }
    if (f === 'taxMode') {
      const reasons = (cr.setup && cr.setup.reasons) || {};
      const r = inv.exemptReason || '';
      if (r === '' || Object.values(reasons).includes(r) || r === (reasons[before] || '')) {
        inv.exemptReason = reasons[v] || '';
        $('cr-reason').value = inv.exemptReason;
      }
    }
    if (['typeCode', 'taxMode', 'payment.means', 'precedingNumber'].includes(f)) crVisibility();
    if (['taxMode', 'prepaid', 'currency'].includes(f)) crTotals();
  } else if (x.hasAttribute('data-l')) {
    const row = x.closest('tr[data-i]');
    const line = row && inv.lines[Number(row.getAttribute('data-i'))];
    if (!line) return;
    const key = x.getAttribute('data-l');
    line[key] = x.value;
    if (key === 'quantity' || key === 'price' || key === 'vatRate') crTotalsSoon();
  } else if (x.hasAttribute('data-a')) {
    const item = x.closest('li[data-i]');
    const att = item && inv.attachments[Number(item.getAttribute('data-i'))];
    if (!att) return;
    att.description = x.value;
  } else if (x.id === 'cr-duedays') {
    const n = Number(x.value);
    profile().dueDays = x.value.trim() !== '' && Number.isFinite(n) ? Math.trunc(n) : 0;
    if (dueDays() > 0 && inv.issueDate) {
      inv.dueDate = addDays(inv.issueDate, dueDays());
      crField('dueDate').value = inv.dueDate;
    }
  } else {
    return;
  }
  crChanged();
}

// ---- lines and totals ----

// A typed decimal read as the core reads it, exactly: blanks dropped and surrounding white space
// trimmed; with a comma, points are group marks and the first comma the decimal point; then an
// optional sign, digits and an optional point. { u, s }: the value u / 10^s with u a BigInt; null
// for empty text or anything else.
export function crDec(text) {
  let s = String(text ?? '').replace(/ /g, '').replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');
  if (s.includes(',')) s = s.replace(/\./g, '').replace(',', '.');
  const m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(s);
  if (!m || (m[2] === '' && !m[3])) return null;
  const digits = m[2] + (m[3] || '');
  return { u: (m[1] === '-' ? -1n : 1n) * BigInt(digits || '0'), s: (m[3] || '').length };
}

// u / 10^k as a whole number, rounded half away from zero.
function crShift(u, k) {
  if (k <= 0) return u * 10n ** BigInt(-k);
  const d = 10n ** BigInt(k);
  const a = u < 0n ? -u : u;
  const q = a / d + (2n * (a % d) >= d ? 1n : 0n);
  return u < 0n ? -q : q;
}

// A decimal in whole cents, rounded half away from zero.
export const crCents = (x) => crShift(x.u, x.s - 2);

// A line's VAT rate as the core reads it: one trailing "%" allowed; 0 when none.
function crRate(text) {
  const r = crDec(String(text ?? '').trim().replace(/%$/, ''));
  if (!r) return { u: 0n, s: 0 };
  while (r.s > 0 && r.u % 10n === 0n) {
    r.u /= 10n;
    r.s--;
  }
  return r;
}

// A rate as plain text with a decimal comma (7,5).
function crRateText(r) {
  const a = (r.u < 0n ? -r.u : r.u).toString().padStart(r.s + 1, '0');
  const whole = a.slice(0, a.length - r.s);
  return `${r.u < 0n ? '-' : ''}${whole}${r.s ? `,${a.slice(a.length - r.s)}` : ''}`;
}

const crAmount = (cents) => (cents === null ? '–' : money(cents));

function renderLines() {
  const body = $('cr-lines').tBodies[0];
  const units = (cr.setup && cr.setup.units) || [];
  const lines = cr.inv.lines;
  const rows = lines.map((l, i) => {
    const input = (key, max, label, extra = {}) => {
      const x = el('input', { type: 'text', 'data-l': key, maxlength: max, title: label, 'aria-label': label, autocomplete: 'off', ...extra });
      x.value = l[key] || '';
      return x;
    };
    const name = input('name', 200, t('Bezeichnung'), { placeholder: t('Bezeichnung') });
    const desc = el('textarea', { 'data-l': 'description', maxlength: 1000, rows: 1, placeholder: t('Beschreibung (optional)'), 'aria-label': t('Beschreibung (optional)') });
    desc.value = l.description || '';
    const unit = el('select', { 'data-l': 'unit', title: t('Einheit'), 'aria-label': t('Einheit') },
      units.map((u) => el('option', { value: u.code }, u.label)));
    if (l.unit && !units.some((u) => u.code === l.unit)) unit.append(el('option', { value: l.unit }, l.unit));
    unit.value = l.unit || '';
    return el('tr', { 'data-i': i },
      el('td', { class: 'pos' }, String(i + 1)),
      el('td', { class: 'name' }, name, desc),
      el('td', {}, input('articleNo', 100, t('Artikelnummer'))),
      el('td', { class: 'num' }, input('quantity', 20, t('Menge'), { inputmode: 'decimal' })),
      el('td', {}, unit),
      el('td', { class: 'num' }, input('price', 20, t('Einzelpreis netto'), { placeholder: '0,00', inputmode: 'decimal' })),
      el('td', { class: 'num cr-vat' }, input('vatRate', 6, t('USt %'), { list: 'cr-rates', inputmode: 'decimal' })),
      el('td', { class: 'num amt' }, '–'),
      el('td', { class: 'acts' },
        el('button', { type: 'button', class: 'x', title: t('Position nach oben'), 'aria-label': t('Position nach oben'), disabled: i === 0, onclick: () => crLineUp(i) }, icon('up')),
        el('button', { type: 'button', class: 'x', title: t('Position entfernen'), 'aria-label': t('Position entfernen'), onclick: () => crLineRemove(i) }, icon('trash'))));
  });
  body.replaceChildren(...rows);
}

function crLinesChanged() {
  renderLines();
  crTotals();
  crChanged();
}

function crLineUp(i) {
  const ls = cr.inv.lines;
  if (i <= 0 || i >= ls.length) return;
  [ls[i - 1], ls[i]] = [ls[i], ls[i - 1]];
  crLinesChanged();
}

function crLineRemove(i) {
  cr.inv.lines.splice(i, 1);
  if (cr.inv.lines.length === 0) cr.inv.lines.push(emptyLine());
  crLinesChanged();
}

function crLineAdd() {
  cr.inv.lines.push(emptyLine());
  crLinesChanged();
  const rows = $('cr-lines').tBodies[0].rows;
  rows[rows.length - 1].querySelector('[data-l="name"]').focus();
}

// Typing in a line: the line's amount and the totals once, at the next frame.
let totalsFrame = 0;
function crTotalsSoon() {
  if (totalsFrame) return;
  totalsFrame = requestAnimationFrame(() => {
    totalsFrame = 0;
    crTotals();
  });
}

// The shown totals; the binding ones are the core's. Only texts that changed are written, and the
// totals' rows are built anew only when their number changes.
export function crTotals() {
  cancelAnimationFrame(totalsFrame);
  totalsFrame = 0;
  const inv = cr.inv;
  const standard = (inv.taxMode || 'standard') === 'standard';
  const cur = inv.currency || '';
  const rows = $('cr-lines').tBodies[0].rows;
  // Whole cents as BigInt, exact for every number the form takes, as the core's totals are.
  let net = 0n;
  const byRate = new Map();
  inv.lines.forEach((l, i) => {
    const q = crDec(l.quantity);
    const p = crDec(l.price);
    const amount = q && p ? crShift(q.u * p.u, q.s + p.s - 2) : null;
    const cell = rows[i] && rows[i].querySelector('.amt');
    if (cell) setText(cell, crAmount(amount));
    if (amount === null) return;
    net += amount;
    const rate = standard ? crRate(l.vatRate) : { u: 0n, s: 0 };
    const key = crRateText(rate);
    const group = byRate.get(key) || { rate, basis: 0n };
    group.basis += amount;
    byRate.set(key, group);
  });
  const sum = (v) => `${crAmount(v)} ${cur}`.trim();
  const out = [[t('Summe netto'), sum(net)]];
  let tax = 0n;
  const scaled = (r, k) => r.u * 10n ** BigInt(k - r.s);
  const groups = [...byRate.values()].sort((a, b) => {
    const k = Math.max(a.rate.s, b.rate.s);
    const d = scaled(b.rate, k) - scaled(a.rate, k);
    return d > 0n ? 1 : d < 0n ? -1 : 0;
  });
  for (const { rate, basis } of groups) {
    const v = crShift(basis * rate.u, rate.s + 2);
    tax += v;
    if (standard) out.push([t('USt {0} %, Basis {1}', crRateText(rate), crAmount(basis)), sum(v)]);
  }
  if (!standard) out.push([t('Umsatzsteuer'), sum(0n)]);
  const gross = net + tax;
  out.push([t('Rechnungsbetrag'), sum(gross)]);
  const prepaid = crDec(inv.prepaid);
  if (prepaid && prepaid.u !== 0n) {
    out.push([t('bereits gezahlt'), sum(-crCents(prepaid))]);
    out.push([t('Zahlbetrag'), sum(gross - crCents(prepaid))]);
  }
  const body = $('cr-totals').tBodies[0];
  if (body && body.rows.length === out.length) {
    out.forEach(([label, value], i) => {
      setText(body.rows[i].cells[0], label);
      setText(body.rows[i].cells[1], value);
    });
    return;
  }
  $('cr-totals').replaceChildren(el('tbody', {}, out.map(([label, value], i) =>
    el('tr', { class: i === out.length - 1 ? 'sum' : null }, el('td', {}, label), el('td', { class: 'num' }, value)))));
}

// ---- attachments ----

export function fmtSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1048576) {
    const mb = (n / 1048576).toFixed(1);
    return t('{0} MB', tr.lang === 'en' ? mb : mb.replace('.', ','));
  }
  return t('{0} KB', Math.max(1, Math.round(n / 1024)));
}

function renderAtts() {
  const atts = cr.inv.attachments;
  $('cr-atts').replaceChildren(...atts.map((a, i) => {
    const desc = el('input', { type: 'text', 'data-a': 'description', maxlength: 200, placeholder: t('Beschreibung (optional)'), 'aria-label': t('Beschreibung (optional)'), autocomplete: 'off' });
    desc.value = a.description || '';
    return el('li', { 'data-i': i, tabindex: -1 }, icon('clip'), el('span', { class: 'name' }, a.name || ''),
      el('span', { class: 'size' }, fmtSize(a.size)), desc,
      el('button', { type: 'button', class: 'x', title: t('Anhang entfernen'), 'aria-label': t('Anhang entfernen'), onclick: () => {
        cr.inv.attachments.splice(i, 1);
        renderAtts();
        crChanged();
      } }, icon('x')));
  }));
  $('cr-atts-empty').hidden = atts.length > 0;
}

async function crAddAttachments() {
  let r;
  try {
    r = (await call('CreateAddAttachments')) || {};
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  for (const text of r.errors || []) toast('error', text, [], 10000);
  if (!r.attachments || r.attachments.length === 0) return;
  cr.inv.attachments.push(...r.attachments);
  renderAtts();
  crChanged();
}

// ---- company data, new invoice, problems ----

const PROFILE_PAYMENT = ['means', 'iban', 'bic', 'accountName', 'creditorId', 'terms', 'skontoDays', 'skontoPercent'];

async function crSaveProfile() {
  const inv = cr.inv;
  const payment = {};
  for (const k of PROFILE_PAYMENT) if (inv.payment && inv.payment[k] !== undefined) payment[k] = inv.payment[k];
  const p = {
    ...clone(profile()), seller: clone(inv.seller), payment,
    syntax: inv.syntax, currency: inv.currency, taxMode: inv.taxMode, exemptReason: inv.exemptReason,
  };
  try {
    await call('CreateSaveProfile', p);
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  cr.setup.profile = p;
  toast('ok', t('Ihre Unternehmensdaten sind gespeichert und werden für neue Rechnungen übernommen.'), [], 5000);
}

// The payment fields that stand in the seller card.
const SELLER_BANK = ['iban', 'bic', 'accountName', 'creditorId'];

function crNew() {
  const keepSeller = !(profile().seller && profile().seller.name);
  const inv = newInvoice();
  if (keepSeller) {
    // The whole seller card: company, address, contact and its bank fields.
    inv.seller = clone(cr.inv.seller || {});
    const pay = cr.inv.payment || {};
    for (const k of SELLER_BANK) if (pay[k] !== undefined) inv.payment[k] = pay[k];
  }
  crStart(inv, '', false);
  crField('buyer.name').focus();
}

function crField(path) {
  return crView().querySelector(`[data-f="${CSS.escape(path)}"]`);
}

// The element a problem's field path names, or null.
function problemTarget(path) {
  const p = String(path || '');
  let m = /^lines\.(\d+)\.(\w+)$/.exec(p);
  if (m) return $('cr-lines').querySelector(`tbody tr[data-i="${m[1]}"] [data-l="${m[2]}"]`);
  m = /^attachments\.(\d+)$/.exec(p);
  if (m) return $('cr-atts').querySelector(`li[data-i="${m[1]}"]`);
  if (p === 'lines') return $('cr-line-add');
  return p ? crField(p) : null;
}

export function showProblems(list) {
  const view = crView();
  for (const n of view.querySelectorAll('.invalid')) n.classList.remove('invalid');
  const box = $('cr-problems');
  const problems = Array.isArray(list) ? list : [];
  if (problems.length === 0) {
    box.replaceChildren();
    box.hidden = true;
    return;
  }
  const items = problems.map((p) => {
    const target = problemTarget(p.field);
    if (target) target.classList.add('invalid');
    return el('li', {}, el('a', { href: '#', onclick: (e) => {
      e.preventDefault();
      if (!target) return;
      target.scrollIntoView({ block: 'center' });
      target.focus();
    } }, p.msg || ''));
  });
  box.replaceChildren(el('p', {}, tn(problems.length, 'Bitte {0} Angabe ergänzen oder korrigieren:', 'Bitte {0} Angaben ergänzen oder korrigieren:')), el('ul', {}, items));
  box.hidden = false;
  view.scrollTop = 0;
}

// ---- preview, XML, booking ----

// Checks the form and makes or refreshes its created document; its id, or '' on problems or failure.
export async function crBuild(show) {
  const buttons = [$('cr-preview'), $('cr-xml')];
  for (const b of buttons) b.disabled = true;
  try {
    const r = (await call('CreatePreview', crState(), cr.docId)) || {};
    if (r.problems && r.problems.length > 0) {
      showProblems(r.problems);
      return '';
    }
    showProblems([]);
    cr.docId = r.info.id;
    upsertDoc(r.info, false);
    if (show) activate(r.info.id);
    else {
      renderTabs();
      if (state.active === r.info.id) renderSidebar();
    }
    return r.info.id;
  } catch (e) {
    toast('error', errText(e), [], 10000);
    return '';
  } finally {
    for (const b of buttons) b.disabled = false;
  }
}

const bookErrorToast = (r) => {
  if (r && r.bookError) toast('error', r.bookError, [], 10000);
};

export async function crSaveXML(id) {
  let r;
  try {
    r = (await call('CreateSaveXML', id)) || {};
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  if (!r.path) return;
  crBooked(id, r.bookId, r.nextNumber);
  const d = state.docs.get(id);
  if (d && !d.info.final) draftSavedHint(id, r.path);
  else toast('ok', t('XRechnung gespeichert: {0}', r.path), [{ label: t('Vorschau anzeigen'), action: () => activate(id) }], 8000);
  bookErrorToast(r);
}

export async function crSave() {
  const b = $('cr-save');
  b.disabled = true;
  try {
    const r = (await call('CreateSave', crState(), cr.docId)) || {};
    if (r.problems && r.problems.length > 0) {
      showProblems(r.problems);
      return;
    }
    showProblems([]);
    const id = r.info.id;
    cr.docId = id;
    const bookId = r.bookId || r.info.bookId || 0;
    if (bookId) cr.inv.bookId = bookId;
    upsertDoc(r.info, false);
    renderTabs();
    if (state.active === id) renderSidebar();
    if (r.nextNumber) cr.setup.nextNumber = r.nextNumber;
    crChanged();
    toast('ok', t('Rechnung {0} in den Ausgangsrechnungen gespeichert – änderbar, bis sie finalisiert wird.', cr.inv.number), [
      { label: t('Vorschau anzeigen'), action: () => activate(id) },
      { label: t('Rechnungsbuch'), action: () => {
        state.regMode = 'out';
        showRegister('out');
      } },
    ], 8000);
  } catch (e) {
    toast('error', errText(e), [], 10000);
  } finally {
    b.disabled = false;
  }
}

// Takes over the register id and next number after the XML or PDF of a created invoice was saved.
export function crBooked(id, bookId, next) {
  if (next && cr.setup) cr.setup.nextNumber = next;
  const d = state.docs.get(id);
  if (d && bookId && d.info.bookId !== bookId) {
    d.info.bookId = bookId;
    if (state.active === id) renderSidebar();
  }
  if (bookId && cr.inv && cr.docId === id && !cr.inv.bookId) {
    cr.inv.bookId = bookId;
    crChanged();
  }
  if (!$('regview').hidden) renderRegister();
}

// The PDF save's report for a created invoice; true when it told the user about the file.
export function takeCreated(d, r) {
  crBooked(d.info.id, r.bookId, r.nextNumber);
  bookErrorToast(r);
  if (d.info.final) return false;
  draftSavedHint(d.info.id, r.path);
  return true;
}

export function draftSavedHint(id, path) {
  toast('warning', t('Als Entwurf gespeichert: {0} – die Rechnung ist noch nicht finalisiert.', path),
    [{ label: t('Jetzt finalisieren'), action: () => finalizeCreated(id) }], 12000);
}

// True when the active document may be mailed or uploaded; else warns and gives false.
export function draftGate(action) {
  const d = activeDoc();
  if (!d || !d.info.created || d.info.final || d.draftOk) return true;
  toast('warning', t('Diese Rechnung ist ein Entwurf und noch nicht finalisiert. Bitte vor dem Versand finalisieren.'), [
    { label: t('Jetzt finalisieren'), action: () => finalizeCreated(d.info.id) },
    { label: t('Trotzdem fortfahren'), action: () => {
      d.draftOk = true;
      try {
        action();
      } finally {
        d.draftOk = false;
      }
    } },
  ], 15000);
  return false;
}

export async function finalizeCreated(id) {
  let info;
  try {
    info = await call('CreateFinalize', id);
  } catch (e) {
    toast('error', errText(e), [], 10000);
    return;
  }
  upsertDoc(info, false);
  renderSidebar();
  const number = summaryOf(info).number || '';
  if (cr.setup && number && cr.setup.nextNumber === number) {
    // Finalising booked it under the proposed number: the proposal moves on.
    const s = await call('CreateInit').catch(() => null);
    if (s && s.nextNumber) cr.setup.nextNumber = s.nextNumber;
  }
  if (cr.inv && cr.docId === id) crStartNew();
  toast('ok', t('Rechnung {0} finalisiert. XML und PDF jetzt ohne Entwurfsvermerk speichern:', number), [
    { label: t('PDF (ZUGFeRD) …'), action: () => {
      activate(id);
      exportPDF(false);
    } },
    { label: t('XML speichern …'), action: () => crSaveXML(id) },
  ], 12000);
  if (!$('regview').hidden) renderRegister();
}

// ---- the created invoice's card and loading stored invoices ----

const ZF_TEXT = 'Das PDF wird als ZUGFeRD-Rechnung (PDF/A-3, Profil XRECHNUNG) mit eingebetteter XML gespeichert.';

export function createdCard(info) {
  const id = info.id;
  const button = (label, action, attrs = {}) => el('button', { type: 'button', ...attrs, onclick: action }, label);
  const xml = button(t('XML speichern …'), () => crSaveXML(id));
  const pdf = button(t('PDF (ZUGFeRD) …'), () => {
    if (state.active !== id) activate(id);
    exportPDF(false);
  });
  const box = card('created-card', t('Ihre erstellte Rechnung'));
  if (info.final) {
    box.append(
      el('p', {}, t('Finalisiert am {0} – unveränderlich. Korrekturen nur über eine korrigierte Rechnung oder Gutschrift.', fmtTime(info.finalized)), ' ', t(ZF_TEXT)),
      el('div', { class: 'buttons' }, xml, pdf,
        button(t('Als neue Rechnung kopieren'), () => editOutgoing(info.bookId, 'copy')),
        button(t('Korrigierte Rechnung erstellen'), () => editOutgoing(info.bookId, 'correct'))));
    return box;
  }
  const fin = button(t('Jetzt finalisieren …'), () => twoClick(fin, t('Nochmals klicken: Rechnung finalisieren (danach nicht mehr änderbar)'), () => finalizeCreated(id)),
    { class: 'primary', title: t('Speichert die Rechnung im Rechnungsbuch und schreibt sie fest – danach nicht mehr änderbar') });
  const standard = summaryOf(info).standard;
  box.append(
    el('div', { class: 'banner warning' }, icon('warn'), t('Entwurf – noch nicht finalisiert')),
    el('p', {}, info.bookId ? t('Als Entwurf in den Ausgangsrechnungen gespeichert.') : t('Noch nicht im Rechnungsbuch gespeichert.'), ' ',
      t('Ansicht, Ausdruck und PDF tragen den Vermerk „ENTWURF“. Erst nach dem Finalisieren ist die Rechnung fertig zum Versand – danach lässt sie sich nicht mehr ändern.')),
    el('div', { class: 'buttons' }, fin),
    el('p', {}, standard ? [t('Erzeugt als {0}.', standard), ' '] : null, t(ZF_TEXT)),
    el('div', { class: 'buttons' }, button(t('Bearbeiten'), () => editCreated(info)), xml, pdf));
  return box;
}

export async function editCreated(info) {
  if (!(await ensureCreateSetup())) return;
  if (cr.docId !== info.id) {
    let inv;
    try {
      inv = await call('CreateEditDoc', info.id);
    } catch (e) {
      toast('error', errText(e));
      return;
    }
    crStart(inv, info.id, false);
  } else if (info.bookId && !cr.inv.bookId) {
    cr.inv.bookId = info.bookId;
    crSavedLine();
  }
  showCreate();
}

// Loads a stored outgoing invoice: to edit (mode ''), or as a copy or a correction of it.
export async function editOutgoing(id, mode) {
  if (!(await ensureCreateSetup())) return;
  const asNew = mode === 'copy' || mode === 'correct';
  let inv;
  try {
    inv = await call('OutgoingLoad', id, asNew);
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  if (asNew) {
    const day = today();
    inv.issueDate = day;
    inv.deliveryDate = day;
    inv.dueDate = dueDays() > 0 ? addDays(day, dueDays()) : '';
    inv.number = cr.setup.nextNumber || inv.number;
    if (mode === 'correct') {
      const list = await call('OutgoingList', { text: '', status: '' }).catch(() => []);
      const o = (list || []).find((x) => x.id === id);
      if (o) {
        inv.typeCode = '384';
        inv.precedingNumber = o.number;
        inv.precedingDate = o.issueDate;
      }
    }
  }
  crStart(inv, '', true);
}

function wireCreate() {
  const view = crView();
  view.addEventListener('input', crInput);
  // Lists report reliably only through change: passed on as input when the value is new.
  view.addEventListener('change', (e) => {
    const x = e.target;
    if (!(x instanceof HTMLSelectElement)) return;
    const f = x.getAttribute('data-f');
    if (f && pathGet(cr.inv, f) === x.value) return;
    if (x.hasAttribute('data-l')) {
      const row = x.closest('tr[data-i]');
      const line = row && cr.inv.lines[Number(row.getAttribute('data-i'))];
      if (line && line[x.getAttribute('data-l')] === x.value) return;
    }
    x.dispatchEvent(new Event('input', { bubbles: true }));
  });
  for (const b of $('cr-syntax').querySelectorAll('button')) {
    b.addEventListener('click', () => {
      cr.inv.syntax = b.getAttribute('data-syntax');
      renderSyntax();
      crChanged();
    });
  }
  const on = (id, fn) => $(id).addEventListener('click', fn);
  on('cr-close', () => hideCreate());
  on('cr-new', () => crNew());
  on('cr-save', () => crSave());
  on('cr-preview', () => crBuild(true));
  on('cr-xml', async () => {
    const id = await crBuild(false);
    if (id) await crSaveXML(id);
  });
  on('cr-line-add', () => crLineAdd());
  on('cr-att-add', () => crAddAttachments());
  on('cr-profile-save', () => crSaveProfile());
}

// (end of creation form)

// ---------- settings dialog ----------

// The dialog edits draft, a deep copy of the settings, and hands it to the service on "Speichern".
let draft = null;
let storageHelp = { placeholders: [], presets: [] };
let lastTemplateField = null;
let stampKey = 'invoice';
let upSel = -1;
const timers = { preview: 0, stamp: 0 };
// Request counters: only the newest answer of each repeated request is shown.
const seq = { preview: 0, stamp: 0, printers: 0, datadir: 0, help: 0 };

const MASK = '********';
const MAX_STAMP_FIELDS = 16;
const CHECKS = ['carry', 'showStamp', 'extras', 'pdfEmbedSource', 'pdfAppendAttach', 'colorPrint', 'giroPrint', 'register', 'pdfAskPath'];
const CHECK_DEFAULT_ON = new Set(['carry', 'showStamp', 'extras', 'register', 'pdfEmbedSource', 'pdfAppendAttach', 'pdfAskPath']);
const PRINTER_KINDS = ['invoice', 'quotation', 'despatch'];
const SMTP_PORTS = { starttls: 587, tls: 465, none: 25 };
const UP_KINDS = { folder: 'Ordner/SMB', webdav: 'WebDAV', ftp: 'FTP', sftp: 'SFTP' };
const UP_WHAT = { original: 'Original', pdf: 'PDF', both: 'Original und PDF' };
const FIELD_KINDS = [{ key: 'text', label: 'Text' }, { key: 'check', label: 'Ankreuzfeld' }, { key: 'sign', label: 'Unterschrift' }];

const dlgEl = () => $('settings');
const checkBox = (name) => dlgEl().querySelector(`input[type="checkbox"][name="${name}"]`);
const wholeNumber = (v, fallback) => {
  const n = Number.parseInt(String(v).trim(), 10);
  return Number.isFinite(n) ? n : fallback;
};
const clamp = (n, lo, hi) => Math.min(hi, Math.max(lo, n));

// Elements of the dialog that each locked settings key disables.
const LOCK_TARGETS = {
  register: ['input[name="register"]'],
  dueReminder: ['input[name="dueReminder"]', '#dueDays'],
  theme: ['#theme-seg button'],
  showStamp: ['input[name="showStamp"]'],
  colorPrint: ['input[name="colorPrint"]'],
  giroPrint: ['input[name="giroPrint"]'],
  pdfEmbedSource: ['input[name="pdfEmbedSource"]'],
  pdfAskPath: ['input[name="pdfAskPath"]'],
  stamps: ['#stamp-title', '#stamp-fields input', '#stamp-fields select', '#stamp-fields button', '#stamp-add', '#stamp-reset',
    '#stamp-cols button', '#stamp-logo', '#stamp-logo-clear'],
  printer: ['#dp-printer'],
  copies: ['#dp-copies'],
  'printerByKind.invoice': ['#dp-printer-invoice'],
  'printerByKind.quotation': ['#dp-printer-quotation'],
  'printerByKind.despatch': ['#dp-printer-despatch'],
  language: ['#set-lang'],
  docLanguage: ['#set-doclang'],
  proxy: ['#up-proxy'],
  pdfEngine: ['#engine-seg button'],
  pdfBaseDir: ['#pdf-base-choose', '#pdf-base-clear'],
  pdfSubdirs: ['#pdf-subdirs', '#pdf-preset'],
  pdfFileName: ['#pdf-filename'],
  mailMethod: ['#mail-method button'],
  mailTo: ['#mail-to'],
  mailCc: ['#mail-cc'],
  smtpHost: ['#smtp-host'],
  smtpPort: ['#smtp-port'],
  smtpSecurity: ['#smtp-sec'],
  smtpFrom: ['#smtp-from'],
  uploads: ['#up-add', '#up-edit input', '#up-edit select', '#up-edit button'],
  watchEnabled: ['input[name="watchEnabled"]'],
  watchDir: ['#watch-choose'],
  watchAction: ['#watch-seg button'],
};

export function isLocked(key) {
  return (state.locked || []).includes(key);
}

export function applyLocks() {
  const dlg = dlgEl();
  $('policy-note').hidden = (state.locked || []).length === 0;
  for (const key of state.locked || []) {
    for (const sel of LOCK_TARGETS[key] || []) {
      for (const e of dlg.querySelectorAll(sel)) {
        e.disabled = true;
        e.classList.add('locked');
        e.title = t('Durch Richtlinie festgelegt');
        const row = e.closest('label.check');
        if (row) row.classList.add('locked');
      }
    }
  }
  // A locked upload list also hides the toolbar's and the register selection's upload buttons.
  if (isLocked('uploads')) {
    for (const id of ['btn-upload', 'sel-upload']) if ($(id)) $(id).hidden = true;
  }
}

// Marks the switch button whose data attribute equals value.
export function markSeg(container, attr, value) {
  for (const b of $(container).querySelectorAll(`button[data-${attr}]`)) {
    const on = b.getAttribute(`data-${attr}`) === value;
    b.classList.toggle('on', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
  }
}

export function showPane(name) {
  const dlg = dlgEl();
  const known = dlg.querySelector(`.pane[data-pane="${name}"]`) ? name : 'general';
  for (const b of $('settings-tabs').querySelectorAll('button')) b.classList.toggle('on', b.dataset.pane === known);
  for (const p of dlg.querySelectorAll('.pane')) p.hidden = p.dataset.pane !== known;
}

const hasOption = (select, value) => [...select.options].some((o) => o.value === value);

export function openSettings(pane) {
  const dlg = dlgEl();
  if (dlg.open) {
    if (typeof pane === 'string') showPane(pane);
    return;
  }
  draft = structuredClone(state.settings || {});
  dlg.returnValue = '';
  const lang = draft.language || 'auto';
  $('set-lang').value = hasOption($('set-lang'), lang) ? lang : 'auto';
  const docLang = draft.docLanguage || 'ui';
  $('set-doclang').value = hasOption($('set-doclang'), docLang) ? docLang : 'ui';
  $('up-proxy').value = draft.proxy || '';
  for (const name of CHECKS) {
    checkBox(name).checked = CHECK_DEFAULT_ON.has(name) ? draft[name] !== false : draft[name] === true;
  }
  markSeg('theme-seg', 'theme', draft.theme || 'system');
  markSeg('engine-seg', 'engine', draft.pdfEngine || 'builtin');
  markSeg('date-seg', 'basis', draft.pdfDateBasis || 'doc');
  $('pdf-base').value = draft.pdfBaseDir || '';
  $('pdf-subdirs').value = draft.pdfSubdirs || '';
  $('pdf-filename').value = draft.pdfFileName || '';
  fillHelp();
  const d = activeDoc();
  stampKey = d ? kindKey(summaryOf(d.info).kind) : 'invoice';
  lastTemplateField = null;
  renderStamp();
  fillGeneral();
  fillMail();
  upSel = -1;
  renderUploads();
  editUpload(-1);
  applyLocks();
  showPane(typeof pane === 'string' ? pane : 'general');
  dlg.showModal();
  updatePreview();
}

// The general pane's printers, register, inbox folder and data folder.
function fillGeneral() {
  fillPrinters(null);
  const my = ++seq.printers;
  call('Printers').catch(() => []).then((list) => {
    if (my === seq.printers && draft) fillPrinters(Array.isArray(list) ? list : []);
  });
  $('dp-copies').value = draft.copies || 1;
  checkBox('dueReminder').checked = draft.dueReminder === true;
  $('dueDays').value = draft.dueDays ?? 3;
  if (!draft.watch) draft.watch = { enabled: false, dir: '', action: 'open', moveDone: false, interval: 30 };
  $('watch-dir').value = draft.watch.dir || '';
  checkBox('watchEnabled').checked = !!draft.watch.enabled;
  checkBox('watchMove').checked = !!draft.watch.moveDone;
  markSeg('watch-seg', 'action', draft.watch.action || 'open');
  const myDir = ++seq.datadir;
  call('DataDir').then((r) => {
    if (myDir !== seq.datadir) return;
    $('data-dir').value = (r && r.dir) || '';
    $('data-src').textContent = r ? t('Datenbank, Einstellungen und Posteingang des Thunderbird-Add-ons. Festgelegt: {0}.', r.source || '') : '';
  }, () => {
    $('data-dir').value = '';
    $('data-src').textContent = '';
  });
}

// Fills the printer lists; printers null: only the stored choices, until the list arrives.
function fillPrinters(printers) {
  const list = printers || [];
  const names = list.map((p) => p.name);
  const options = (select, stored, first) => {
    select.replaceChildren(el('option', { value: '' }, first));
    for (const n of names) select.append(el('option', { value: n }, n));
    if (stored && !names.includes(stored)) {
      select.append(el('option', { value: stored }, printers ? `${stored} ${t('(nicht gefunden)')}` : stored));
    }
    select.value = stored || '';
  };
  const def = list.find((p) => p.default);
  options($('dp-printer'), draft.printer || '', t('Standarddrucker des Systems') + (def ? ` (${def.name})` : ''));
  const byKind = draft.printerByKind || {};
  for (const k of PRINTER_KINDS) options($(`dp-printer-${k}`), byKind[k] || '', t('wie oben'));
  if (isLocked('printer') || PRINTER_KINDS.some((k) => isLocked(`printerByKind.${k}`))) applyLocks();
}

function collectGeneral() {
  draft.printer = $('dp-printer').value;
  const byKind = {};
  for (const k of PRINTER_KINDS) {
    const v = $(`dp-printer-${k}`).value;
    if (v) byKind[k] = v;
  }
  draft.printerByKind = byKind;
  draft.copies = clamp(wholeNumber($('dp-copies').value, 1), 1, 20);
  draft.dueDays = clamp(wholeNumber($('dueDays').value, 0), 0, 60);
  draft.dueReminder = checkBox('dueReminder').checked;
  draft.watch.enabled = checkBox('watchEnabled').checked && !!draft.watch.dir;
  draft.watch.moveDone = checkBox('watchMove').checked;
}

// The output-relevant settings: a change reloads every document.
const outputKey = (s) => JSON.stringify([s.carry, s.showStamp, s.extras, s.stamps, s.colorPrint, s.giroPrint]);

async function onSettingsClosed() {
  const dlg = dlgEl();
  clearTimeout(timers.preview);
  clearTimeout(timers.stamp);
  seq.preview++;
  seq.stamp++;
  const old = state.settings;
  if (dlg.returnValue !== 'ok' || !draft) {
    draft = null;
    applyTheme(old && old.theme);
    return;
  }
  for (const name of CHECKS) draft[name] = checkBox(name).checked;
  draft.pdfSubdirs = $('pdf-subdirs').value;
  draft.pdfFileName = $('pdf-filename').value;
  draft.language = $('set-lang').value || 'auto';
  draft.docLanguage = $('set-doclang').value || 'ui';
  collectGeneral();
  collectMail();
  collectUpload();
  draft.proxy = $('up-proxy').value.trim();
  draft.zoom = state.zoom;
  draft.sidebar = !document.body.classList.contains('no-sidebar');
  const next = draft;
  draft = null;
  const langChanged = ((old && old.language) || 'auto') !== next.language;
  const docLangChanged = ((old && old.docLanguage) || 'ui') !== next.docLanguage;
  // Choosing the language already shown changes no document.
  const langReload = langChanged && next.language !== tr.lang;
  const reload = !old || outputKey(old) !== outputKey(next) || docLangChanged || (langReload && next.docLanguage === 'ui');
  let saved;
  try {
    saved = await call('SaveSettings', next);
  } catch (e) {
    applyTheme(old && old.theme);
    toast('error', t('Einstellungen nicht gespeichert: {0}', errText(e)), [], 0);
    return;
  }
  state.settings = saved;
  state.hasRegister = !$('btn-register').disabled && saved.register !== false;
  applyTheme(saved.theme);
  let switched = false;
  if (langChanged) {
    if ((saved.language || 'auto') === 'auto') {
      toast('info', t('Die Sprache „Wie das System“ gilt nach dem nächsten Programmstart.'), [], 8000);
    } else if (saved.language !== tr.lang) {
      switched = true;
      await switchLanguage(saved.language).catch(failed());
    }
  }
  if (!switched) {
    if (reload) for (const d of state.docs.values()) reloadFrame(d);
    if (JSON.stringify((old && old.stamps) || null) !== JSON.stringify(saved.stamps || null)) await refreshInfos();
    renderSidebar();
  }
  toast('ok', t('Einstellungen gespeichert.'), [], 2500);
}

// A fresh Info for every open document, so that the stamp prefill matches the new fields.
async function refreshInfos() {
  for (const id of [...state.order]) {
    let info;
    try {
      info = await call('DocInfo', id);
    } catch {
      continue;
    }
    const d = state.docs.get(id);
    if (!d || !info) continue; // closed meanwhile
    if (!info.register && d.info.register) info.register = d.info.register;
    d.info = info;
  }
  renderTabs();
}

// ---- storage pane and templates ----

// The help is kept for the dialog, whose lists are filled when it opens.
export function loadStorageHelp() {
  const my = ++seq.help;
  return call('StorageHelp').then((h) => {
    if (my !== seq.help) return;
    storageHelp = {
      placeholders: Array.isArray(h && h.placeholders) ? h.placeholders : [],
      presets: Array.isArray(h && h.presets) ? h.presets : [],
    };
    if (dlgEl().open) fillHelp();
  }, () => {});
}

function fillHelp() {
  const { placeholders, presets } = storageHelp;
  const preset = $('pdf-preset');
  preset.replaceChildren(...presets.map((p, i) => el('option', { value: String(i) }, p.label)), el('option', { value: 'custom' }, t('Eigene Vorlage')));
  $('ph-list').replaceChildren(...placeholders.map((p) => el('button', {
    type: 'button', class: 'ph', title: t('Beispiel: {0}', p.example), onclick: () => insertPlaceholder(p.name),
  }, el('code', { translate: 'no' }, p.name), el('span', {}, p.meaning))));
  $('up-preset').replaceChildren(el('option', { value: '' }, t('Vorlage wählen …')), ...presets.map((p, i) => el('option', { value: String(i) }, p.label)));
  $('up-ph').replaceChildren(...placeholders.map((p) => el('button', {
    type: 'button', class: 'chip', title: `${p.meaning} – ${t('Beispiel: {0}', p.example)}`,
    onclick: () => {
      lastTemplateField = $('up-subdirs');
      insertPlaceholder(p.name);
    },
  }, p.name)));
  syncPreset();
}

function syncPreset() {
  const v = $('pdf-subdirs').value.trim();
  const i = storageHelp.presets.findIndex((p) => p.template === v);
  $('pdf-preset').value = i >= 0 ? String(i) : 'custom';
}

export function insertPlaceholder(name) {
  const f = lastTemplateField && lastTemplateField.isConnected ? lastTemplateField : $('pdf-subdirs');
  if (f.disabled) return;
  const v = f.value;
  const start = f.selectionStart ?? v.length;
  const end = f.selectionEnd ?? start;
  f.value = v.slice(0, start) + name + v.slice(end);
  f.focus();
  const at = start + name.length;
  f.setSelectionRange(at, at);
  f.dispatchEvent(new Event('input', { bubbles: true }));
}

export function updatePreview() {
  clearTimeout(timers.preview);
  timers.preview = setTimeout(() => {
    if (!draft) return;
    const my = ++seq.preview;
    const id = state.active || '';
    call('PreviewTarget', id, draft).then((p) => {
      if (my !== seq.preview) return;
      $('pdf-preview').textContent = id ? String(p) : `${p}   ${t('(Musterbeleg)')}`;
    }, (e) => {
      if (my === seq.preview) $('pdf-preview').textContent = errText(e);
    });
  }, 150);
}

async function chooseBase() {
  try {
    const dir = await call('ChooseFolder', t('Standardspeicherort für PDF-Dateien'), draft.pdfBaseDir || '');
    if (!dir || !draft) return;
    draft.pdfBaseDir = dir;
    $('pdf-base').value = dir;
    updatePreview();
  } catch (e) {
    toast('error', errText(e));
  }
}

// ---- stamp pane ----

const stampKinds = () => (state.stampKinds && state.stampKinds.length ? state.stampKinds : FIELD_KINDS);

function draftStamp() {
  if (!draft.stamps) draft.stamps = {};
  if (!draft.stamps[stampKey]) draft.stamps[stampKey] = { title: '', fields: [] };
  const s = draft.stamps[stampKey];
  if (!Array.isArray(s.fields)) s.fields = [];
  return s;
}

function renderStamp() {
  const s = draftStamp();
  markSeg('stamp-kind', 'key', stampKey);
  $('stamp-title').value = s.title || '';
  markSeg('stamp-cols', 'cols', s.columns === 2 ? '2' : '1');
  $('stamp-logo-img').hidden = !s.logo;
  $('stamp-logo-clear').hidden = !s.logo;
  if (s.logo) $('stamp-logo-img').src = s.logo;
  else $('stamp-logo-img').removeAttribute('src');
  const n = s.fields.length;
  const rows = s.fields.map((f, i) => stampRow(s, f, i, n));
  $('stamp-fields').replaceChildren(
    el('div', { class: 'shead' }, el('span', {}, t('Bezeichnung')), el('span', {}, t('Art')), el('span', {}, t('Vorgabewert'))),
    ...rows,
  );
  $('stamp-add').disabled = n >= MAX_STAMP_FIELDS;
  if (isLocked('stamps')) applyLocks();
  scheduleStampPreview();
}

function stampRow(s, f, i, n) {
  const kind = f.kind || '';
  const noValue = kind === 'sign' || kind === 'fixed';
  const rerender = () => renderStamp();
  const label = el('input', {
    type: 'text', maxlength: 60, value: f.label || '',
    'aria-label': kind === 'fixed' ? t('Text') : t('Bezeichnung'),
    placeholder: kind === 'fixed' ? t('z. B. Bitte an die Buchhaltung weiterleiten') : null,
    oninput: (e) => { f.label = e.target.value; },
  });
  const kinds = el('select', {
    'aria-label': t('Art'),
    onchange: (e) => {
      const k = e.target.value === 'text' ? '' : e.target.value;
      f.kind = k;
      if (k === 'sign' || k === 'fixed') {
        f.value = '';
        delete f.required;
      }
      if (!['', 'date', 'select'].includes(k)) delete f.source;
      if (k === 'select' && !Array.isArray(f.options)) f.options = [];
      rerender();
    },
  }, stampKinds().map((k) => el('option', { value: k.key }, t(k.label))));
  kinds.value = kind === '' ? 'text' : kind;
  const valuePlaceholder = kind === 'check' ? t('leer = nicht angekreuzt') : kind === 'date' ? t('{heute} oder leer') : noValue ? null : t('Vorgabe, z. B. {heute}');
  const value = el('input', {
    type: 'text', maxlength: 80, value: noValue ? '' : f.value || '', 'aria-label': t('Vorgabewert'),
    disabled: noValue, placeholder: valuePlaceholder,
    oninput: (e) => { f.value = e.target.value; },
  });
  const move = (to) => {
    s.fields.splice(i, 1);
    s.fields.splice(to, 0, f);
    rerender();
  };
  const buttons = el('span', { class: 'sbtns' },
    el('button', { type: 'button', class: 'btn', title: t('Nach oben'), 'aria-label': t('Nach oben'), disabled: i === 0, onclick: () => move(i - 1) }, icon('up')),
    el('button', { type: 'button', class: 'btn', title: t('Nach unten'), 'aria-label': t('Nach unten'), disabled: i === n - 1, onclick: () => move(i + 1) }, icon('down')),
    el('button', { type: 'button', class: 'btn', title: t('Entfernen'), 'aria-label': t('Entfernen'), onclick: () => { s.fields.splice(i, 1); rerender(); } }, icon('trash')));
  const extra = el('div', { class: 'sextra' });
  if (kind === 'select') {
    extra.append(el('label', { class: 'inline' }, t('Auswahl'), el('input', {
      type: 'text', class: 'sopts', value: (f.options || []).join('; '), placeholder: t('Einträge mit ; trennen, z. B. 100 Vertrieb; 200 Technik'),
      oninput: (e) => { f.options = e.target.value.split(';').map((o) => o.trim()).filter((o) => o !== ''); },
    })));
  }
  if (kind === '' || kind === 'date' || kind === 'select') {
    const src = el('select', {
      class: 'ssource',
      onchange: (e) => {
        if (e.target.value) f.source = e.target.value;
        else delete f.source;
      },
    }, el('option', { value: '' }, t('keine')), (state.stampSources || []).map((o) => el('option', { value: o.key }, t(o.label))));
    src.value = f.source || '';
    extra.append(el('label', { class: 'inline' }, t('Vorbelegung aus dem Beleg'), src));
  }
  if (!noValue) {
    extra.append(el('label', { class: 'inline' }, el('input', {
      type: 'checkbox', class: 'sreq', checked: !!f.required,
      onchange: (e) => {
        if (e.target.checked) f.required = true;
        else delete f.required;
      },
    }), t('Pflichtfeld')));
  }
  return el('div', { class: 'sfield' }, el('div', { class: 'sline' }, label, kinds, value, buttons), extra.childNodes.length ? extra : null);
}

function scheduleStampPreview() {
  clearTimeout(timers.stamp);
  timers.stamp = setTimeout(() => {
    if (!draft) return;
    const my = ++seq.stamp;
    const s = draftStamp();
    const key = stampKey;
    call('StampPreview', s, key).then((png) => {
      if (my !== seq.stamp || !png) return;
      const img = $('stamp-preview');
      img.src = png;
      img.width = s.columns === 2 ? 470 : 360;
    }, () => {}); // a failed preview keeps the last image
  }, 350);
}

async function stampFactory() {
  const key = stampKey;
  try {
    const tmpl = await call('StampTemplate', key);
    if (!draft) return;
    draft.stamps[key] = tmpl;
    if (key === stampKey) renderStamp();
  } catch (e) {
    toast('error', errText(e));
  }
}

async function stampLogo() {
  try {
    const png = await call('StampLogo');
    if (!png || !draft) return;
    draftStamp().logo = png;
    renderStamp();
  } catch (e) {
    toast('error', errText(e));
  }
}

// ---- mail pane ----

function mailRecord() {
  if (!draft.mail) draft.mail = {};
  if (!draft.mail.smtp) draft.mail.smtp = {};
  return draft.mail;
}

function showMailMethod(method) {
  markSeg('mail-method', 'method', method);
  for (const e of dlgEl().querySelectorAll('.mail-smtp')) e.hidden = method !== 'smtp';
  for (const e of dlgEl().querySelectorAll('.mail-tb')) e.hidden = method !== 'thunderbird';
}

function fillMail() {
  const m = mailRecord();
  const s = m.smtp;
  showMailMethod(m.method || '');
  $('smtp-host').value = s.host || '';
  $('smtp-port').value = s.port ? String(s.port) : '';
  $('smtp-sec').value = SMTP_PORTS[s.security] ? s.security : 'starttls';
  $('smtp-user').value = s.user || '';
  $('smtp-pass').value = s.password ? MASK : '';
  $('smtp-from').value = s.from || '';
  $('smtp-fromname').value = s.fromName || '';
  $('tb-path').value = m.thunderbird || '';
  $('mail-to').value = m.to || '';
  $('mail-cc').value = m.cc || '';
  markSeg('mail-attach', 'v', m.attach || 'original');
  markSeg('mail-batch', 'v', m.batch || 'single');
  $('mail-subject').value = m.subject || '';
  $('mail-body').value = m.body || '';
  $('mail-bsubject').value = m.batchSubject || '';
  $('mail-bbody').value = m.batchBody || '';
  $('smtp-testto').value = '';
}

function collectMail() {
  const m = mailRecord();
  const s = m.smtp;
  s.host = $('smtp-host').value.trim();
  s.port = wholeNumber($('smtp-port').value, 0);
  s.security = $('smtp-sec').value;
  s.user = $('smtp-user').value.trim();
  s.password = $('smtp-pass').value;
  s.from = $('smtp-from').value.trim();
  s.fromName = $('smtp-fromname').value.trim();
  m.thunderbird = $('tb-path').value.trim();
  m.to = $('mail-to').value.trim();
  m.cc = $('mail-cc').value.trim();
  m.subject = $('mail-subject').value;
  m.body = $('mail-body').value;
  m.batchSubject = $('mail-bsubject').value;
  m.batchBody = $('mail-bbody').value;
}

function onSecurityChange() {
  const port = $('smtp-port').value.trim();
  if (port === '' || Object.values(SMTP_PORTS).includes(Number(port))) $('smtp-port').value = String(SMTP_PORTS[$('smtp-sec').value]);
}

async function mailTest() {
  const b = $('smtp-test');
  b.disabled = true;
  b.classList.add('busy');
  collectMail();
  try {
    await call('MailTest', draft.mail, $('smtp-testto').value.trim());
    toast('ok', t('Testnachricht gesendet – bitte im Postfach prüfen.'), [], 5000);
  } catch (e) {
    toast('error', t('SMTP-Test: {0}', errText(e)), [], 0);
  } finally {
    b.disabled = false;
    b.classList.remove('busy');
  }
}

async function findThunderbird() {
  let found = '';
  try {
    found = await call('ThunderbirdFind', $('tb-path').value.trim());
  } catch {
    found = '';
  }
  if (found) {
    $('tb-path').value = found;
    if (draft) mailRecord().thunderbird = found;
    toast('ok', t('Thunderbird gefunden.'), [], 2500);
  } else {
    toast('warning', t('Thunderbird wurde nicht gefunden. Bitte den Pfad zum Programm thunderbird eintragen.'), [], 6000);
  }
}

// ---- upload pane ----

const upKindLabel = (k) => t(UP_KINDS[k] || UP_KINDS.folder);
const upWhatLabel = (w) => t(UP_WHAT[w] || UP_WHAT.original);

// The target as a line of the list: kind, address, sub-folders and content.
export function profileText(p) {
  let where = p.target || '';
  if (p.kind === 'ftp' || p.kind === 'sftp') {
    where = (p.user ? `${p.user}@` : '') + where + (p.port ? `:${p.port}` : '') + (p.baseDir ? ` ${p.baseDir}` : '');
  }
  return `${upKindLabel(p.kind)} · ${where}${p.subdirs ? ` / ${p.subdirs}` : ''} · ${upWhatLabel(p.what)}`;
}

// The example sub-folder path of a template, worked out in the page from the placeholder examples.
export function uploadExample(template, dateBasis, placeholders) {
  const basis = dateBasis === 'upload' ? t('Jahr, Monat und KW nach dem Tag des Uploads') : t('Jahr, Monat und KW nach dem Belegdatum');
  if (!template || !template.trim()) return t('Ohne Unterordner: alles direkt in den Startordner.');
  const examples = new Map((placeholders || []).map((p) => [p.name, p.example]));
  const parts = template.split(/[\\/]/)
    .map((part) => part.replace(/\{[^{}]*\}/g, (m) => (examples.has(m) ? String(examples.get(m)) : m)).trim())
    .filter((part) => part !== '');
  return `${t('Beispiel: {0}', parts.join(' / '))} · ${basis}`;
}

function uploads() {
  if (!Array.isArray(draft.uploads)) draft.uploads = [];
  return draft.uploads;
}

function renderUploads() {
  const list = uploads();
  const box = $('up-list');
  if (list.length === 0) {
    box.replaceChildren(el('p', { class: 'hint' }, t('Noch kein Ziel eingerichtet. Ziele sind z. B. ein Netzlaufwerk des Steuerbüros, eine Nextcloud, ein DMS mit WebDAV oder ein FTP-/SFTP-Server.')));
  } else {
    box.replaceChildren(...list.map((p, i) => el('button', {
      type: 'button', class: i === upSel ? 'up-item on' : 'up-item', 'data-index': i,
      onclick: () => {
        collectUpload();
        editUpload(i);
        renderUploads();
      },
    }, el('span', { class: 'up-kind' }, upKindLabel(p.kind)),
    el('b', { class: 'up-name' }, p.name || t('(ohne Namen)')),
    el('span', { class: 'up-what' }, upWhatLabel(p.what)),
    el('small', { class: 'up-desc' }, profileText(p)))));
  }
  if (isLocked('uploads')) applyLocks();
}

// Refreshes the edited target's line in the list.
function refreshUploadItem() {
  const item = $('up-list').querySelector(`.up-item[data-index="${upSel}"]`);
  const p = uploads()[upSel];
  if (!item || !p) return;
  item.querySelector('.up-name').textContent = p.name || t('(ohne Namen)');
  item.querySelector('.up-desc').textContent = profileText(p);
  item.querySelector('.up-what').textContent = upWhatLabel(p.what);
}

function showUploadKind(kind) {
  const show = (cls, on) => {
    for (const e of $('up-edit').querySelectorAll(cls)) e.hidden = !on;
  };
  show('.up-net', kind === 'ftp' || kind === 'sftp');
  show('.up-ftp', kind === 'ftp');
  show('.up-cred', kind !== 'folder');
  show('.up-sftp', kind === 'sftp');
  show('.up-tls', kind === 'webdav' || kind === 'ftp');
  const labels = {
    folder: [t('Ordner oder Freigabe'), t('z. B. /mnt/steuerbuero/belege')],
    webdav: [t('WebDAV-Adresse'), 'https://cloud.example.com/remote.php/dav/files/buchhaltung/'],
    ftp: [t('Server'), 'ftp.example.com'],
    sftp: [t('Server'), 'sftp.example.com'],
  }[kind] || [t('Ordner oder Freigabe'), ''];
  $('up-target-label').textContent = labels[0];
  $('up-target').placeholder = labels[1];
  $('up-pass-label').textContent = kind === 'sftp' ? t('Kennwort bzw. Passphrase des Schlüssels') : t('Kennwort');
}

function editUpload(i) {
  upSel = i;
  const p = uploads()[i];
  $('up-edit').hidden = !p;
  if (!p) return;
  $('up-name').value = p.name || '';
  $('up-kind').value = UP_KINDS[p.kind] ? p.kind : 'folder';
  $('up-target').value = p.target || '';
  $('up-port').value = p.port ? String(p.port) : '';
  $('up-ftptls').value = ['explicit', 'implicit', 'none'].includes(p.ftpTls) ? p.ftpTls : 'explicit';
  $('up-user').value = p.user || '';
  $('up-pass').value = p.password || '';
  $('up-key').value = p.keyFile || '';
  $('up-base').value = p.baseDir || '';
  $('up-subdirs').value = p.subdirs || '';
  $('up-datebasis').value = p.dateBasis === 'upload' ? 'upload' : 'doc';
  $('up-what').value = UP_WHAT[p.what] ? p.what : 'original';
  $('up-hostkey').value = p.hostKey || '';
  $('up-insecure').checked = !!p.insecure;
  $('up-hint').textContent = '';
  $('up-del').textContent = t('Ziel entfernen');
  showUploadKind($('up-kind').value);
  writeUploadExample();
}

function collectUpload() {
  const p = draft && uploads()[upSel];
  if (!p) return;
  p.name = $('up-name').value.trim();
  p.kind = $('up-kind').value;
  p.target = $('up-target').value.trim();
  p.port = wholeNumber($('up-port').value, 0);
  p.ftpTls = $('up-ftptls').value;
  p.user = $('up-user').value.trim();
  p.password = $('up-pass').value;
  p.keyFile = $('up-key').value.trim();
  p.baseDir = $('up-base').value.trim();
  p.subdirs = $('up-subdirs').value.trim();
  p.dateBasis = $('up-datebasis').value;
  p.what = $('up-what').value;
  p.insecure = $('up-insecure').checked;
}

function writeUploadExample() {
  $('up-example').textContent = uploadExample($('up-subdirs').value, $('up-datebasis').value, storageHelp.placeholders);
}

function addUpload() {
  collectUpload();
  const list = uploads();
  list.push({
    id: 'u' + Date.now().toString(36), name: '', kind: 'folder', target: '', port: 0, user: '', password: '', baseDir: '',
    subdirs: '{Jahr}/{Monat} {Monatsname}', dateBasis: 'doc', what: 'original', ftpTls: 'explicit', keyFile: '', hostKey: '', insecure: false,
  });
  editUpload(list.length - 1);
  renderUploads();
  $('up-name').focus();
}

// The test's result beside its button, scrolled into view.
function upResult(text) {
  const hint = $('up-hint');
  hint.textContent = text;
  hint.scrollIntoView({ block: 'nearest' });
}

async function uploadTest() {
  collectUpload();
  const p = uploads()[upSel];
  if (!p) return;
  const b = $('up-test');
  b.disabled = true;
  b.classList.add('busy');
  upResult(t('Verbinde …'));
  try {
    const key = await call('UploadTest', p);
    if (p.kind === 'sftp' && !p.hostKey && key) {
      p.hostKey = key;
      if (uploads()[upSel] === p) $('up-hostkey').value = key;
      upResult(t('Verbindung in Ordnung. Fingerabdruck des Servers übernommen – bitte mit dem Betreiber abgleichen: {0}', key));
    } else {
      upResult(t('Verbindung in Ordnung.'));
    }
  } catch (e) {
    upResult(t('Fehler: {0}', errText(e)));
  } finally {
    b.disabled = false;
    b.classList.remove('busy');
  }
}


// ---- wiring ----

function onSeg(id, attr, fn) {
  $(id).addEventListener('click', (e) => {
    const b = e.target.closest(`button[data-${attr}]`);
    if (!b || b.disabled || !draft) return;
    const v = b.getAttribute(`data-${attr}`);
    markSeg(id, attr, v);
    fn(v);
  });
}

function wireSettings() {
  const dlg = dlgEl();
  const on = (id, ev, fn) => $(id).addEventListener(ev, fn);
  dlg.addEventListener('close', () => {
    onSettingsClosed().catch(failed());
  });
  // Enter in a one-line field never closes the dialog.
  dlg.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('input')) e.preventDefault();
  });
  on('settings-x', 'click', () => dlg.close('cancel'));
  on('settings-cancel', 'click', () => dlg.close('cancel'));
  on('settings-save', 'click', () => dlg.close('ok'));
  $('settings-tabs').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-pane]');
    if (b) showPane(b.dataset.pane);
  });
  onSeg('theme-seg', 'theme', (v) => {
    draft.theme = v;
    applyTheme(v);
  });
  onSeg('engine-seg', 'engine', (v) => { draft.pdfEngine = v; });
  onSeg('date-seg', 'basis', (v) => {
    draft.pdfDateBasis = v;
    updatePreview();
  });
  onSeg('watch-seg', 'action', (v) => { draft.watch.action = v; });
  onSeg('stamp-kind', 'key', (v) => {
    stampKey = v;
    renderStamp();
  });
  onSeg('stamp-cols', 'cols', (v) => {
    const s = draftStamp();
    if (v === '2') s.columns = 2;
    else delete s.columns;
    scheduleStampPreview();
  });
  onSeg('mail-method', 'method', (v) => {
    mailRecord().method = v;
    showMailMethod(v);
    if (v === 'thunderbird' && !$('tb-path').value.trim()) findThunderbird();
  });
  onSeg('mail-attach', 'v', (v) => { mailRecord().attach = v; });
  onSeg('mail-batch', 'v', (v) => { mailRecord().batch = v; });

  // Template fields: the last focused one receives placeholders; typing updates the example.
  dlg.addEventListener('focusin', (e) => {
    if (e.target.matches('[data-template]')) lastTemplateField = e.target;
  });
  dlg.addEventListener('input', (e) => {
    if (!draft) return;
    if (e.target.matches('[data-template]')) {
      draft.pdfSubdirs = $('pdf-subdirs').value;
      draft.pdfFileName = $('pdf-filename').value;
      syncPreset();
      updatePreview();
    }
  });
  on('pdf-preset', 'change', () => {
    const v = $('pdf-preset').value;
    if (v === 'custom') {
      $('pdf-subdirs').focus();
      return;
    }
    const p = storageHelp.presets[Number(v)];
    if (!p || !draft) return;
    $('pdf-subdirs').value = p.template;
    draft.pdfSubdirs = p.template;
    updatePreview();
  });
  on('pdf-base-choose', 'click', () => chooseBase());
  on('pdf-base-clear', 'click', () => {
    if (!draft) return;
    draft.pdfBaseDir = '';
    $('pdf-base').value = '';
    updatePreview();
  });

  on('reg-clear', 'click', () => confirmByText($('reg-clear'), t('Wirklich alle Einträge löschen? Nochmals klicken'), 4000, async () => {
    try {
      await call('RegisterClear');
      toast('ok', t('Das Rechnungsbuch wurde geleert.'), [], 3000);
      loadRecent();
    } catch (e) {
      toast('error', errText(e));
    }
  }));
  on('watch-choose', 'click', async () => {
    try {
      const dir = await call('ChooseFolder', t('Eingangsordner wählen'), (draft && draft.watch.dir) || '');
      if (!dir || !draft) return;
      draft.watch.dir = dir;
      $('watch-dir').value = dir;
      checkBox('watchEnabled').checked = true;
    } catch (e) {
      toast('error', errText(e));
    }
  });
  on('data-open', 'click', () => call('OpenDataDir').catch(failed()));
  on('backup-open', 'click', () => call('OpenBackups').catch(failed()));
  on('default-apps', 'click', () => call('OpenDefaultApps').catch(failed()));
  on('set-export', 'click', () => saveFile(call('SettingsExport'), t('Einstellungen gespeichert: {0}')));
  on('set-import', 'click', async () => {
    let r;
    try {
      r = await call('SettingsImport');
    } catch (e) {
      toast('error', errText(e));
      return;
    }
    if (!r) return;
    state.settings = r.settings;
    dlg.close('cancel'); // the draft is dropped; the close handler applies the imported theme
    for (const d of state.docs.values()) reloadFrame(d);
    renderSidebar();
    const left = r.leftOut || [];
    toast('ok', left.length
      ? t('Einstellungen importiert. Nicht übernommen: {0}. Kennwörter bitte bei Bedarf neu eingeben.', left.join(', '))
      : t('Einstellungen importiert. Kennwörter bitte bei Bedarf neu eingeben.'), [], 6000);
  });

  // Stamp pane: every edit renders a new preview.
  const stampPane = dlg.querySelector('.pane[data-pane="stamp"]');
  stampPane.addEventListener('input', () => scheduleStampPreview());
  stampPane.addEventListener('change', () => scheduleStampPreview());
  on('stamp-title', 'input', () => { draftStamp().title = $('stamp-title').value; });
  on('stamp-add', 'click', () => {
    const s = draftStamp();
    if (s.fields.length >= MAX_STAMP_FIELDS) return;
    s.fields.push({ label: '', value: '', kind: '' });
    renderStamp();
    const labels = $('stamp-fields').querySelectorAll('.sfield .sline input');
    const last = [...labels].filter((i) => i.maxLength === 60).pop();
    if (last) last.focus();
  });
  on('stamp-reset', 'click', () => stampFactory());
  on('stamp-logo', 'click', () => stampLogo());
  on('stamp-logo-clear', 'click', () => {
    delete draftStamp().logo;
    renderStamp();
  });

  // Mail pane.
  on('smtp-sec', 'change', onSecurityChange);
  on('smtp-test', 'click', () => mailTest());
  on('tb-find', 'click', () => findThunderbird());
  on('tb-addon', 'click', () => call('ThunderbirdAddon').catch(failed(10000)));

  // Upload pane.
  on('up-add', 'click', () => addUpload());
  for (const id of ['up-name', 'up-target', 'up-port', 'up-user', 'up-base', 'up-subdirs', 'up-key']) {
    on(id, 'input', () => {
      collectUpload();
      refreshUploadItem();
      if (id === 'up-subdirs') writeUploadExample();
    });
  }
  for (const id of ['up-ftptls', 'up-what', 'up-insecure', 'up-pass']) {
    on(id, id === 'up-pass' ? 'input' : 'change', () => {
      collectUpload();
      refreshUploadItem();
    });
  }
  on('up-kind', 'change', () => {
    collectUpload();
    const p = uploads()[upSel];
    if (!p) return;
    p.hostKey = '';
    $('up-hostkey').value = '';
    showUploadKind(p.kind);
    renderUploads();
  });
  on('up-preset', 'change', () => {
    const p = storageHelp.presets[Number($('up-preset').value)];
    $('up-preset').value = '';
    if (!p) return;
    $('up-subdirs').value = p.template;
    $('up-subdirs').dispatchEvent(new Event('input', { bubbles: true }));
  });
  on('up-datebasis', 'change', () => {
    collectUpload();
    writeUploadExample();
  });
  on('up-hostkey-clear', 'click', () => {
    const p = uploads()[upSel];
    if (!p) return;
    p.hostKey = '';
    $('up-hostkey').value = '';
  });
  on('up-test', 'click', () => uploadTest());
  on('up-del', 'click', () => confirmByText($('up-del'), t('Wirklich entfernen?'), 3000, () => {
    uploads().splice(upSel, 1);
    editUpload(-1);
    renderUploads();
  }));
}

// After printing, mailing or uploading: the register list and each open document's sending count.
export async function refreshSharing() {
  if (!$('regview').hidden) renderRegister();
  for (const d of state.docs.values()) {
    const reg = d.info.register;
    if (!reg || !reg.id) continue;
    try {
      const rows = await call('RegisterSearch', { ids: [reg.id] });
      const row = Array.isArray(rows) ? rows[0] : null;
      if (row) {
        reg.lastSent = row.lastSent;
        reg.sentCount = row.sentCount;
      }
    } catch {
      // keeps the old count
    }
  }
  renderSidebar();
}

// (end of settings dialog)

// ---------- batch, mail, upload and comparison dialogs ----------

// Batch run: the sources stay from one opening to the next; result is the final progress record.
export const batch = { sources: [], running: false, result: null, events: 0 };
// Mail dialog: the request, whether subject or text were typed, the send guard, the last method.
export const mailState = { req: null, edited: false, busy: false, method: '' };
// Upload dialog: the references and the run guard (the target used last is state.lastUpload).
export const upState = { refs: [], busy: false };

// Numbers of the newest count and mail preview: an answer to an older request is dropped.
const latest = { count: 0, mail: 0, target: 0 };

// The last element of path, without bidirectional controls that would reorder it on screen.
const baseName = (path) => String(path || '').split(/[\\/]/).pop().replace(/[\u202A-\u202E\u2066-\u2069]/g, '');
const failText = (text) => el('span', { class: 'run-fail' }, text);
const openOutput = (path) => call('OpenOutput', path).catch(failed());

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

// Opens the batch dialog; paths (the register selection's files) become its sources.
export function openBatch(paths) {
  if (batch.running) {
    showModal('batch');
    return;
  }
  if (Array.isArray(paths)) batch.sources = [...new Set(paths.filter((p) => p))];
  batch.result = null;
  $('batch-setup').hidden = false;
  $('batch-run').hidden = true;
  $('batch-open-combined').hidden = true;
  $('batch-start').hidden = false;
  $('batch-cancel').textContent = t('Schließen');
  $('batch-target').textContent = '';
  renderBatchSources();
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

// The example target: where the batch would write a sample document of the first source.
function refreshBatchTarget() {
  const seq = ++latest.target;
  const first = batch.sources[0];
  const args = first ? ['', state.settings, first] : ['', state.settings];
  call('PreviewTarget', ...args).then((path) => {
    if (seq === latest.target) $('batch-target').textContent = path || '';
  }, () => {});
}

export function renderBatchSources() {
  refreshBatchTarget();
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
    $('batch-status').textContent = p.current ? `${head} – ${baseName(p.current)}` : head;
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
  await flushStamp(d);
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
  $('md-files').textContent = files.length ? `: ${files.join(', ')}` : '';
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
  $('ud-info').textContent = p ? profileText(p) : '';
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
  await flushStamp(d);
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
    if (key && atts.some((x) => x.key === key)) showAttachment(d, key, true);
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
  hideCreate();
  state.active = id;
  for (const x of state.docs.values()) x.frame.classList.toggle('active', x === d);
  state.selectedAtt = null;
  renderTabs();
  renderSidebar();
  updateChrome();
  if (state.split) refreshSplit();
  applyZoom(d);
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
  flushStamp(d).finally(() => call('Close', id).catch(() => {}));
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
        hideRegister();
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
    if (on) requestAnimationFrame(() => tab.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
  }
}

// The tab strip draws no scroll bar over its titles: the wheel scrolls it sideways, and the shown
// tab is scrolled into view.
function wireTabStrip() {
  const tabs = $('tabs');
  tabs.addEventListener('wheel', (e) => {
    if (tabs.scrollWidth <= tabs.clientWidth || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
    tabs.scrollLeft += e.deltaY;
    e.preventDefault();
  }, { passive: false });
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
  // Over the PDF viewer the switch stands at the foot, clear of the viewer's own bar.
  vs.classList.toggle('over-pdf', !!d && d.view === 'pdf');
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

// A document not read from a PDF has no sender's PDF: while it is shown the pane stands aside and its
// frame takes the whole width; the mode stays on for the next document from a PDF.
function refreshSplit() {
  const d = activeDoc();
  if (!d) return;
  const pane = !!summaryOf(d.info).fromPdf;
  document.body.classList.toggle('split', pane);
  let side = $('pdfside');
  if (!pane) {
    if (side) side.hidden = true;
    return;
  }
  if (!side) {
    side = el('iframe', { id: 'pdfside', title: t('PDF-Sichtkopie des Absenders') });
    $('frames').after(side);
  }
  const src = '/src/' + encodeURIComponent(d.info.id);
  if (side.getAttribute('src') !== src) side.setAttribute('src', src);
  side.hidden = false;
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

// Below its full size a document page is drawn scaled as a whole, not zoomed: under a zoom below 1
// the web view raises small type to its minimum size, so the lines outgrow the sheets laid out for
// them and are cut off or drawn over the footer. On screen only; print keeps the sheets unscaled.
const SCALE_RULE = '@media screen { :root[data-scale] #pages { position: absolute; top: 0; width: 210mm;'
  + ' left: max(0px, calc(50% - 105mm * var(--blv-scale))); transform: scale(var(--blv-scale)); transform-origin: 0 0; } }';
const scaleRuled = new WeakSet();

function addScaleRule(doc) {
  if (scaleRuled.has(doc)) return true;
  try {
    const sheet = new doc.defaultView.CSSStyleSheet();
    sheet.replaceSync(SCALE_RULE);
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
  } catch {
    return false;
  }
  scaleRuled.add(doc);
  return true;
}

export function applyZoom(d) {
  if (!d || d.view === 'pdf') return;
  const doc = frameDoc(d);
  if (!doc) return;
  let f = state.zoom / 100;
  const w = d.frame.clientWidth;
  // Beside the sender's PDF the whole sheet fits the half, however narrow the window.
  const least = document.body.classList.contains('split') ? 0.05 : 0.3;
  if (d.view === 'doc' && state.zoom <= 100 && w > 0) f = Math.min(f, Math.max(least, (w - 28) / 860));
  const root = doc.documentElement;
  const scale = d.view === 'doc' && f < 1 && addScaleRule(doc);
  root.style.zoom = f === 1 || scale ? '' : String(f);
  if (scale) root.style.setProperty('--blv-scale', String(f));
  else root.style.removeProperty('--blv-scale');
  root.toggleAttribute('data-scale', scale);
  root.setAttribute('data-ui', effectiveTheme());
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
    hideRegister();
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
      if (!(d.info.created && takeCreated(d, r))) {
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
  wireRegister();
  wireSidebar();
  wireRunDialogs();
  watchModals();
  wireTabStrip();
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
    toggleSidebar(state.settings.sidebar !== false);
    setSidebarWidth(state.settings.sidebarWidth || 0, false);
    for (const n of r.notices || []) toast('warning', n, [], 10000);
    state.statuses = r.statuses || [];
    state.payStatuses = r.payStatuses || [];
    state.locked = r.locked || [];
    state.stampKinds = r.stampKinds || [];
    state.stampSources = r.stampSources || [];
    if (state.locked.includes('uploads')) $('btn-upload').hidden = true;
    fillStatusSelects();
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
wireCreate();
wireSettings();
start();
