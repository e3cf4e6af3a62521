// The page files as written: no markup from strings, no code from strings, no browser storage,
// the fixed content policy with nothing inline that it would block, and no package imports.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = join(fileURLToPath(new URL('.', import.meta.url)), '..', 'frontend');
const read = (name) => readFileSync(join(dir, name), 'utf8');
const files = ['index.html', 'app.js', 'app.css', 'icon.svg'];

const forbidden = [
  'innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval', 'new Function',
  'localStorage', 'sessionStorage', 'indexedDB', 'document.cookie',
];
const problems = [];
for (const name of files) {
  const text = read(name);
  for (const word of forbidden) {
    const re = new RegExp(`(^|[^A-Za-z0-9_$])${word.replace('.', '\\.').replace(' ', '\\s+')}([^A-Za-z0-9_$]|$)`, 'm');
    if (re.test(text)) problems.push(`${name} uses ${word}`);
  }
}

const html = read('index.html');
const csp = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html);
assert.ok(csp, 'index.html sets no content policy');
assert.equal(csp[1], "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'");
if (/<style[\s>]/.test(html)) problems.push('index.html has a style element');
if (/\sstyle\s*=/.test(html)) problems.push('index.html has a style attribute');
if (/\son[a-z]+\s*=/i.test(html)) problems.push('index.html has an event handler attribute');
for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
  if (!/\ssrc=/.test(m[1]) || m[2].trim() !== '') problems.push('index.html has an inline script');
}

const js = read('app.js');
const imports = [...js.matchAll(/\bimport\s*\(\s*'([^']*)'\s*\)|^\s*import\b[^;]*from\s*'([^']*)'/gm)].map((m) => m[1] ?? m[2]);
assert.deepEqual(imports, ['/_shell/runtime.js'], 'app.js imports something beside the runtime');
assert.ok(!/^\s*import\b[^(]/m.test(js), 'app.js imports the runtime statically');

const css = read('app.css');
for (const m of css.matchAll(/--(font|mono):\s*([^;]*);/g)) {
  const want = m[1] === 'font' ? /system-ui, sans-serif$/ : /monospace$/;
  if (!want.test(m[2].trim())) problems.push(`font stack --${m[1]} does not end with its generic family`);
}

assert.deepEqual(problems, []);
console.log('ok');
