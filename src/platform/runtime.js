// The page's way to the program, the same file for the window and the loopback test host:
//   call(name, ...args)   a service method by its qualified name; resolves with its result,
//                         rejects with an Error whose message is the program's translated text
//   on(event, handler)    handler(payload) for each named event; returns a function that unsubscribes
//   setClipboardText(t)   puts t on the system clipboard
//   printFrame(frame)     prints the document shown in an iframe of the page (not the page itself);
//                         resolves when printed or the print dialog was cancelled
// In the window the calls go through the "blv" message handler and events arrive through
// __blvEmit; elsewhere calls are POSTed to /_shell/call and events come as server-sent events.
const handler = globalThis.webkit?.messageHandlers?.blv;
const listeners = new Map();
let subscribed = Promise.resolve();

function deliver(name, payload) {
  for (const fn of [...(listeners.get(name) ?? [])]) {
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

function asError(e) {
  if (e instanceof Error) return e;
  return new Error(typeof e === 'string' ? e : String(e?.message ?? e));
}

if (handler) {
  // Called by the window with the event's name and its payload as JSON text.
  Object.defineProperty(globalThis, '__blvEmit', {
    value: (name, text) => deliver(String(name), JSON.parse(text)),
    writable: false,
    configurable: false,
  });
} else {
  const events = new EventSource('/_shell/events');
  // Calls wait until the event stream is open, so no event sent in answer to a call is missed.
  subscribed = new Promise((resolve) => {
    events.addEventListener('open', resolve, { once: true });
    events.addEventListener('error', resolve, { once: true });
  });
  events.onmessage = (m) => {
    const { name, payload } = JSON.parse(m.data);
    deliver(name, payload);
  };
}

async function post(path, body) {
  const r = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  const text = await r.text();
  if (!r.ok) throw new Error(text || `HTTP ${r.status}`);
  return text;
}

export async function call(name, ...args) {
  const message = JSON.stringify({ name: String(name), args });
  let text;
  try {
    await subscribed;
    text = handler ? await handler.postMessage(message) : await post('/_shell/call', message);
  } catch (e) {
    throw asError(e);
  }
  return JSON.parse(text);
}

export function on(event, fn) {
  const name = String(event);
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
  return () => listeners.get(name)?.delete(fn);
}

export async function setClipboardText(text) {
  const message = JSON.stringify({ clipboard: String(text) });
  try {
    if (handler) await handler.postMessage(message);
    else await post('/_shell/clipboard', message);
  } catch (e) {
    throw asError(e);
  }
}

// A frame's print() in the window would print the whole window, so the window loads the frame's
// address on its own and prints that.
export async function printFrame(frame) {
  if (!handler) {
    frame.contentWindow.focus();
    frame.contentWindow.print();
    return;
  }
  let address;
  try {
    address = frame.contentWindow.location.href;
  } catch {
    address = frame.src;
  }
  const message = JSON.stringify({ printFrame: new URL(address, location.href).href });
  try {
    await handler.postMessage(message);
  } catch (e) {
    throw asError(e);
  }
}
