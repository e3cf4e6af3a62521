// The page's first road: subscribe, call Ready, show each opened document in a frame of its own
// and name the window after the document shown.
import { call, on } from '/_shell/runtime.js';

const docs = document.getElementById('docs');
const messages = document.getElementById('messages');

function message(text) {
  const li = document.createElement('li');
  li.textContent = text;
  messages.append(li);
}

function subject(info) {
  return info.summary?.title || info.fileName || info.id;
}

function show(info) {
  for (const old of docs.querySelectorAll(`iframe[data-id="${CSS.escape(info.id)}"]`)) old.remove();
  for (const frame of docs.querySelectorAll('iframe')) frame.hidden = true;
  const frame = document.createElement('iframe');
  frame.dataset.id = info.id;
  frame.title = subject(info);
  frame.src = `/doc/${encodeURIComponent(info.id)}`;
  docs.append(frame);
  document.title = `${subject(info)} – Belvaro`;
}

function opened(event) {
  for (const info of event.docs ?? []) show(info);
  for (const text of event.errors ?? []) message(text);
}

on('ovn:open', opened);
on('ovn:batch', () => {});
on('ovn:upload', () => {});
on('ovn:watch', () => {});

try {
  const start = await call('main.Service.Ready');
  document.documentElement.lang = start.lang || 'de';
  for (const text of start.notices ?? []) message(text);
  for (const event of start.pending ?? []) opened(event);
} catch (e) {
  message(e.message);
}
