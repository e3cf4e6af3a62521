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
  [(k) => k.mod && k.key === 'm', () => !!state.active, () => openMail()],
  [(k) => k.mod && k.key === 'u', () => !!state.active, () => openUpload()],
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
  hideCreate();
  $('regview').hidden = false;
  setPressed('btn-register', true);
  renderRegister();
}
export function hideRegister() {
  $('regview').hidden = true;
  setPressed('btn-register', false);
}
export function toggleRegister() {
  if ($('regview').hidden) showRegister();
  else hideRegister();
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
  $('cr-saved').textContent = cr.inv && cr.inv.bookId
    ? t('Entwurf im Rechnungsbuch – änderbar bis zum Finalisieren')
    : cr.remembered ? t('Entwurf gemerkt') : '';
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
    if (key === 'quantity' || key === 'price' || key === 'vatRate') crTotals();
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

// A typed number: white space dropped; with a comma, points are group marks and the first comma
// the decimal point. null for empty text or anything else.
export function crNum(text) {
  let s = String(text ?? '').replace(/\s+/g, '');
  if (s === '') return null;
  if (s.includes(',')) s = s.replace(/\./g, '').replace(',', '.');
  return /^-?\d*\.?\d+$/.test(s) ? Number(s) : null;
}

// Two places, half away from zero, after a nudge of one double step away from zero.
export function crRound(v) {
  if (!Number.isFinite(v) || v === 0) return v;
  const b = new DataView(new ArrayBuffer(8));
  b.setFloat64(0, v);
  b.setBigUint64(0, b.getBigUint64(0) + 1n);
  const n = b.getFloat64(0);
  return (Math.sign(n) * Math.round(Math.abs(n) * 100)) / 100 + 0;
}

const crAmount = (v) => (v === null || !Number.isFinite(v)
  ? '–'
  : v.toLocaleString(locale(), { minimumFractionDigits: 2, maximumFractionDigits: 2 }));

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

// The shown totals; the binding ones are the core's.
export function crTotals() {
  const inv = cr.inv;
  const standard = (inv.taxMode || 'standard') === 'standard';
  const cur = inv.currency || '';
  const rows = $('cr-lines').tBodies[0].rows;
  let net = 0;
  const byRate = new Map();
  inv.lines.forEach((l, i) => {
    const q = crNum(l.quantity);
    const p = crNum(l.price);
    const amount = q !== null && p !== null ? crRound(q * p) : null;
    const cell = rows[i] && rows[i].querySelector('.amt');
    if (cell) cell.textContent = crAmount(amount);
    if (amount === null) return;
    net = crRound(net + amount);
    const rate = standard ? crNum(l.vatRate) ?? 0 : 0;
    byRate.set(rate, crRound((byRate.get(rate) || 0) + amount));
  });
  const money = (v) => `${crAmount(v)} ${cur}`.trim();
  const out = [[t('Summe netto'), money(net)]];
  let tax = 0;
  for (const rate of [...byRate.keys()].sort((a, b) => b - a)) {
    const basis = byRate.get(rate);
    const v = crRound((basis * rate) / 100);
    tax = crRound(tax + v);
    if (standard) out.push([t('USt {0} %, Basis {1}', String(rate).replace('.', ','), crAmount(basis)), money(v)]);
  }
  if (!standard) out.push([t('Umsatzsteuer'), money(0)]);
  const gross = crRound(net + tax);
  out.push([t('Rechnungsbetrag'), money(gross)]);
  const prepaid = crNum(inv.prepaid);
  if (prepaid !== null && prepaid !== 0) {
    out.push([t('bereits gezahlt'), money(-prepaid)]);
    out.push([t('Zahlbetrag'), money(crRound(gross - prepaid))]);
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

function crNew() {
  const keepSeller = !(profile().seller && profile().seller.name);
  const inv = newInvoice();
  if (keepSeller) inv.seller = clone(cr.inv.seller || {});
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
  const card = el('section', { class: 'card created-card' }, el('h3', {}, t('Ihre erstellte Rechnung')));
  if (info.final) {
    card.append(
      el('p', {}, t('Finalisiert am {0} – unveränderlich. Korrekturen nur über eine korrigierte Rechnung oder Gutschrift.', fmtTime(info.finalized)), ' ', t(ZF_TEXT)),
      el('div', { class: 'buttons' }, xml, pdf,
        button(t('Als neue Rechnung kopieren'), () => editOutgoing(info.bookId, 'copy')),
        button(t('Korrigierte Rechnung erstellen'), () => editOutgoing(info.bookId, 'correct'))));
    return card;
  }
  const fin = button(t('Jetzt finalisieren …'), () => twoClick(fin, t('Nochmals klicken: Rechnung finalisieren (danach nicht mehr änderbar)'), () => finalizeCreated(id)),
    { class: 'primary', title: t('Speichert die Rechnung im Rechnungsbuch und schreibt sie fest – danach nicht mehr änderbar') });
  const standard = summaryOf(info).standard;
  card.append(
    el('div', { class: 'banner warning' }, icon('warn'), t('Entwurf – noch nicht finalisiert')),
    el('p', {}, info.bookId ? t('Als Entwurf in den Ausgangsrechnungen gespeichert.') : t('Noch nicht im Rechnungsbuch gespeichert.'), ' ',
      t('Ansicht, Ausdruck und PDF tragen den Vermerk „ENTWURF“. Erst nach dem Finalisieren ist die Rechnung fertig zum Versand – danach lässt sie sich nicht mehr ändern.')),
    el('div', { class: 'buttons' }, fin),
    el('p', {}, standard ? [t('Erzeugt als {0}.', standard), ' '] : null, t(ZF_TEXT)),
    el('div', { class: 'buttons' }, button(t('Bearbeiten'), () => editCreated(info)), xml, pdf));
  return card;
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

export function loadStorageHelp() {
  call('StorageHelp').catch(() => {});
}
export function fillStatusLists() {}
export function refreshSharing() {}
export function openSettings() {}

// (end of settings dialog)

// ---------- batch, mail, upload and comparison dialogs ----------

export function openMail() {}
export function openUpload() {}
export function openBatch() {}
export function openCompare() {}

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
  hideCreate();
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
  on('btn-mail', () => openMail());
  on('btn-upload', () => openUpload());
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
}

export async function start() {
  updateChrome();
  if (!runtime) {
    toast('error', t('Die Verbindung zum Programmkern fehlt.'), [], 0);
    return;
  }
  runtime.on('ovn:open', receive);
  runtime.on('ovn:batch', () => {});
  runtime.on('ovn:upload', () => {});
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
wireCreate();
start();
