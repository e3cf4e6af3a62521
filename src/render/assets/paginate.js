// Distributes the blocks of #flow onto A4 sheets once the fonts are ready, numbers the sheets,
// then sets window.__ovnReady and posts {ovn: "ready", pages: n} to the parent frame.
(function () {
  'use strict';
  var doc = document;
  var root = doc.documentElement;
  var flow = doc.getElementById('flow');
  var pagesEl = doc.getElementById('pages');

  function attr(el, name, dflt) {
    var v = el ? el.getAttribute(name) : null;
    return v ? v : dflt;
  }

  var locale = attr(flow, 'data-locale', 'de-DE');
  var tCarry = attr(flow, 'data-t-carry', '\u00dcbertrag');
  var tCarryFrom = attr(flow, 'data-t-carry-from', '\u00dcbertrag von Seite {0}');
  var tPage = attr(flow, 'data-t-page', 'Seite {0} von {1}');

  // {0} to {9} replaced by the texts of the arguments.
  function fill(text, args) {
    return text.replace(/\{(\d)\}/g, function (m, d) {
      var i = Number(d);
      return i < args.length ? String(args[i]) : m;
    });
  }

  var intFormat, decimalSep;
  try {
    intFormat = new Intl.NumberFormat(locale, { useGrouping: true, maximumFractionDigits: 0 });
  } catch (e) {
    locale = 'de-DE';
    intFormat = new Intl.NumberFormat(locale, { useGrouping: true, maximumFractionDigits: 0 });
  }
  decimalSep = ',';
  new Intl.NumberFormat(locale, { minimumFractionDigits: 1 }).formatToParts(1.5).forEach(function (p) {
    if (p.type === 'decimal') decimalSep = p.value;
  });

  // Amount of whole cents (a BigInt, so that sums keep every digit) with two fraction digits in
  // the page's number locale; "\u2212" for negative amounts, no currency.
  function amount(cents) {
    var neg = cents < 0n;
    var abs = neg ? -cents : cents;
    var frac = String(abs % 100n);
    if (frac.length < 2) frac = '0' + frac;
    return (neg ? '\u2212' : '') + intFormat.format(abs / 100n) + decimalSep + frac;
  }

  function netOf(item) {
    var v = item.getAttribute('data-net');
    return v && /^-?\d+$/.test(v) ? BigInt(v) : 0n;
  }

  function templateContent(id) {
    var t = doc.getElementById(id);
    return t && t.content ? t.content : null;
  }
  var shortHead = templateContent('tpl-shorthead');
  var footer = templateContent('tpl-footer');

  var pageNo = 0;
  var sheets = [];
  var cur = null; // {sec, body, foot}

  // The text area ends 10 mm above the footer's top edge (the footer stands 7 mm above the sheet's
  // edge, 3 mm stay free). Measured against the sheet, so a zoomed page gives the same result.
  function setBottom(s) {
    var footH = s.foot ? s.foot.getBoundingClientRect().height : 0;
    var sheetH = s.sec.getBoundingClientRect().height;
    var mm = sheetH > 0 ? footH * 297 / sheetH : 0;
    s.body.style.bottom = (mm + 10) + 'mm';
  }

  function newSheet() {
    pageNo++;
    var sec = doc.createElement('section');
    sec.className = pageNo > 1 ? 'page follow' : 'page';
    if (pageNo > 1 && shortHead) sec.appendChild(doc.importNode(shortHead, true));
    var body = doc.createElement('div');
    body.className = 'page-body';
    sec.appendChild(body);
    var foot = null;
    if (footer) {
      var f = doc.importNode(footer, true);
      foot = f.firstElementChild;
      sec.appendChild(f);
    }
    pagesEl.appendChild(sec);
    cur = { sec: sec, body: body, foot: foot };
    sheets.push(cur);
    setBottom(cur);
  }

  function fits() {
    return cur.body.scrollHeight <= cur.body.clientHeight + 1;
  }

  // Shrinks the element's font in half-pixel steps down to min until its content fits on one
  // line, then cuts what still overflows with an ellipsis.
  function fitLine(el, min) {
    var range = doc.createRange();
    function overflows() {
      range.selectNodeContents(el);
      var cs = getComputedStyle(el);
      var box = el.getBoundingClientRect().width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) -
        parseFloat(cs.borderLeftWidth) - parseFloat(cs.borderRightWidth);
      return range.getBoundingClientRect().width > box + 0.5;
    }
    var size = parseFloat(getComputedStyle(el).fontSize);
    while (overflows() && size > min) {
      size = Math.max(min, size - 0.5);
      el.style.fontSize = size + 'px';
    }
    if (overflows()) {
      el.style.overflow = 'hidden';
      el.style.whiteSpace = 'nowrap';
      el.style.textOverflow = 'ellipsis';
    }
  }

  function placeBlock(b) {
    cur.body.appendChild(b);
    if (!fits() && cur.body.children.length > 1) {
      cur.body.removeChild(b);
      newSheet();
      cur.body.appendChild(b);
    }
  }

  function headColumns(table) {
    var row = table.tHead && table.tHead.rows[0];
    if (!row) return 1;
    var n = 0;
    for (var i = 0; i < row.cells.length; i++) n += row.cells[i].colSpan || 1;
    return n;
  }

  function carryRow(label, cents, incoming, cols) {
    var tb = doc.createElement('tbody');
    tb.className = incoming ? 'carry in' : 'carry';
    var tr = tb.insertRow();
    var td = tr.insertCell();
    td.colSpan = Math.max(1, cols - 1);
    td.textContent = label;
    var net = tr.insertCell();
    net.className = 'c-net';
    net.textContent = amount(cents);
    return tb;
  }

  // The line table: items move from the source table into table parts, one per sheet; the head
  // is repeated, and with the carry switch on every break gets the running net total.
  function placeTable(src) {
    var carryOn = src.getAttribute('data-carry') === '1';
    var cols = headColumns(src);
    var queue = src.__items || [];
    var part = null, items = [], total = 0n, fromPage = 0, broke = false;

    function startPart() {
      part = doc.createElement('table');
      part.className = src.className;
      if (src.tHead) part.appendChild(src.tHead.cloneNode(true));
      if (broke && carryOn) part.appendChild(carryRow(fill(tCarryFrom, [fromPage]), total, true, cols));
      items = [];
      cur.body.appendChild(part);
    }

    // Takes as many of the next items as fit. A run as long as the last sheet's is appended and
    // measured at once, then one more item, then runs of growing length; a run that overflows
    // loses its last item, and if that is not enough it is narrowed by halves. A part only grows
    // as items join it, so this takes exactly the items that appending and measuring one by one
    // would take, with far fewer layouts.
    var guess = 1;
    function takeFitting() {
      var step = guess, probing = false;
      while (next < queue.length) {
        var n = Math.min(step, queue.length - next);
        var run = queue.slice(next, next + n);
        var frag = doc.createDocumentFragment();
        for (var k = 0; k < n; k++) frag.appendChild(run[k]);
        part.appendChild(frag);
        if (fits()) {
          take(run);
          step = probing ? step * 2 : 1;
          probing = true;
          continue;
        }
        // The part holds run[0..bad-1]; the first `good` items fit, the first `bad` do not.
        var good = 0, bad = n;
        if (n > 1) {
          part.removeChild(run[n - 1]);
          if (fits()) good = n - 1;
          else bad = n - 1;
        }
        while (bad - good > 1) {
          var mid = (good + bad) >> 1;
          for (k = bad - 1; k >= mid; k--) part.removeChild(run[k]);
          if (fits()) {
            good = mid;
            for (k = mid; k < bad; k++) part.appendChild(run[k]);
          } else {
            bad = mid;
          }
        }
        for (k = n - 1; k >= good; k--) {
          if (run[k].parentNode === part) part.removeChild(run[k]);
        }
        take(run.slice(0, good));
        return;
      }
    }
    function take(run) {
      for (var k = 0; k < run.length; k++) {
        items.push(run[k]);
        total += netOf(run[k]);
      }
      next += run.length;
    }

    startPart();
    var next = 0;
    while (next < queue.length) {
      takeFitting();
      if (next >= queue.length) break;
      var item = queue[next];
      if (items.length === 0) {
        if (cur.body.children.length > 1) {
          cur.body.removeChild(part);
          newSheet();
          startPart();
          continue;
        }
        // Alone on its sheet and still too tall: set anyway, clipped at the text area's edge.
        part.appendChild(item);
        items.push(item);
        total += netOf(item);
        next++;
        continue;
      }
      if (carryOn) {
        var out = carryRow(tCarry, total, false, cols);
        part.appendChild(out);
        while (!fits() && items.length > 1) {
          part.removeChild(out);
          var last = items.pop();
          part.removeChild(last);
          total -= netOf(last);
          next--;
          out = carryRow(tCarry, total, false, cols);
          part.appendChild(out);
        }
      }
      guess = Math.max(1, items.length);
      fromPage = pageNo;
      broke = true;
      newSheet();
      startPart();
    }
  }

  // The origin note: at the end of the text, else in the footer of the last sheet, else on a
  // sheet of its own.
  function placeOrigin(b) {
    cur.body.appendChild(b);
    if (fits()) return;
    cur.body.removeChild(b);
    if (cur.foot) {
      b.classList.add('in-foot');
      cur.foot.insertBefore(b, cur.foot.firstChild);
      setBottom(cur);
      if (fits()) return;
      cur.foot.removeChild(b);
      b.classList.remove('in-foot');
      setBottom(cur);
    }
    newSheet();
    cur.body.appendChild(b);
  }

  function layout() {
    var i;
    var name = flow.querySelector('.sender-name');
    if (name) fitLine(name, 12);
    var lines = flow.querySelectorAll('.sender-lines, .legal-line');
    for (i = 0; i < lines.length; i++) fitLine(lines[i], 8);
    // The column is measured no more: out of the layout, it costs nothing when blocks and items
    // leave it (a laid-out source table would be laid out anew for every item taken from it).
    flow.style.display = 'none';

    newSheet();
    var blocks = Array.prototype.slice.call(flow.children);
    for (i = 0; i < blocks.length; i++) {
      var b = blocks[i];
      if (b.tagName === 'TABLE' && b.classList.contains('lines')) placeTable(b);
      else if (b.classList.contains('source')) placeOrigin(b);
      else placeBlock(b);
    }

    for (i = 0; i < sheets.length; i++) {
      var pnum = sheets[i].sec.querySelector('.pnum');
      if (pnum) pnum.textContent = fill(tPage, [i + 1, sheets.length]);
    }
    doc.body.classList.add('paginated');
    root.setAttribute('data-pages', String(sheets.length));
    window.__ovnReady = true;
    try {
      if (window.parent && window.parent !== window) window.parent.postMessage({ ovn: 'ready', pages: sheets.length }, '*');
    } catch (e) {
      // Without a reachable parent the page simply stays as it is.
    }
  }

  var started = false;
  function start() {
    if (started) return;
    started = true;
    layout();
  }

  // The items of the line tables wait outside the document until they are placed, so the column
  // is laid out without them, once for the fitted lines; they move into the sheets' tables anyway.
  var tables = flow.querySelectorAll('table.lines');
  for (var t = 0; t < tables.length; t++) {
    var items = [];
    for (var b = 0; b < tables[t].tBodies.length; b++) {
      if (tables[t].tBodies[b].classList.contains('item')) items.push(tables[t].tBodies[b]);
    }
    for (b = 0; b < items.length; b++) tables[t].removeChild(items[b]);
    tables[t].__items = items;
  }
  // Every face of the page is loaded before measuring, whether the column uses it yet or not; the
  // readiness promise then holds until they are there.
  flow.style.display = 'block';
  if (doc.fonts && typeof doc.fonts.forEach === 'function') {
    doc.fonts.forEach(function (f) {
      f.load().catch(function () {});
    });
  }
  void flow.offsetHeight;
  if (doc.fonts && doc.fonts.ready && typeof doc.fonts.ready.then === 'function') {
    doc.fonts.ready.then(start, start);
  } else {
    window.addEventListener('load', start);
  }
})();
