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
  // The bottom edge of a new sheet's text area: every new sheet holds a copy of the same footer,
  // so the first one's measure holds for all, and a new sheet costs no layout of its own.
  var newBottom = null;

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
    if (newBottom === null) {
      setBottom(cur);
      newBottom = cur.body.style.bottom;
    } else {
      cur.body.style.bottom = newBottom;
    }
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
    var next = 0; // the first item of the queue not yet placed
    var shown = 0; // how many items from next on stand in the part on trial
    var out = null; // the outgoing carry row in the part

    function startPart() {
      part = doc.createElement('table');
      part.className = src.className;
      if (src.tHead) part.appendChild(src.tHead.cloneNode(true));
      if (broke && carryOn) part.appendChild(carryRow(fill(tCarryFrom, [fromPage]), total, true, cols));
      items = [];
      shown = 0;
      out = null;
      cur.body.appendChild(part);
    }

    function setCarry(cents) {
      if (out) part.removeChild(out);
      out = cents === null ? null : part.appendChild(carryRow(tCarry, cents, false, cols));
    }

    // Lets the part hold the placed items and the next n items of the queue, without carry row.
    function show(n) {
      setCarry(null);
      var k;
      if (n > shown) {
        var frag = doc.createDocumentFragment();
        for (k = shown; k < n; k++) frag.appendChild(queue[next + k]);
        part.appendChild(frag);
      } else {
        for (k = shown - 1; k >= n; k--) part.removeChild(queue[next + k]);
      }
      shown = n;
    }

    // From the layout just measured, without laying out again: how many of the items on trial
    // end inside the text area, judged by their bottom edges and what stands below the last one,
    // and how many more of their mean height the free room would take. Only a guess that picks
    // the next trial; every decision rests on fits().
    function estimate() {
      var body = cur.body;
      var box = body.getBoundingClientRect();
      var scale = body.clientHeight > 0 ? box.height / body.clientHeight : 0;
      if (shown === 0 || !(scale > 0)) return null;
      var room = (body.clientHeight + 1) * scale;
      var bottom = function (k) {
        return queue[next + k].getBoundingClientRect().bottom - box.top;
      };
      var last = bottom(shown - 1);
      var tail = body.scrollHeight * scale - last;
      // Bottom edges grow with the item's index: the first one outside by halving.
      var inside = 0, outside = shown;
      while (inside < outside) {
        var mid = (inside + outside) >> 1;
        if (bottom(mid) + tail <= room) inside = mid + 1;
        else outside = mid;
      }
      var mean = (last - (queue[next].getBoundingClientRect().top - box.top)) / shown;
      var more = mean > 0 ? Math.floor((room - last - tail) / mean) : 0;
      return { inside: inside, more: more > 0 && isFinite(more) ? more : 0 };
    }

    // Places as many of the next items as fit: the trials bracket their count between one that
    // fits (lo) and one that does not (hi), each trial measured once, and the measured rows pick
    // the next count, so that a sheet mostly takes two layouts: the last sheet's count plus one,
    // then the count that fits. With the carry switch on, the count just below one that did not
    // fit is tried together with its outgoing carry row; since rows only add height, the items
    // fit when both fit, and the carry row is settled at once. A part only grows as items join
    // it, so this places exactly the items that appending and measuring one by one would place.
    // Returns "fits" when the part ends with its outgoing carry row and fits, "over" when that
    // row was found not to fit under these items, else "" (the row still to be tried).
    function takeFitting(guess) {
      var remaining = queue.length - next;
      var lo = 0, hi = remaining + 1, want = guess + 1;
      var carryOverAt = -1, withCarry = false;
      while (hi - lo > 1) {
        var n = Math.min(Math.max(want, lo + 1), hi - 1);
        var tryCarry = carryOn && hi <= remaining && n === hi - 1 && carryOverAt !== n;
        show(n);
        if (tryCarry) {
          var cents = total;
          for (var k = 0; k < n; k++) cents += netOf(queue[next + k]);
          setCarry(cents);
        }
        var est;
        if (fits()) {
          lo = n;
          withCarry = tryCarry;
          est = hi <= remaining ? null : estimate();
          want = lo + 1 + (est ? est.more : 0);
        } else if (tryCarry) {
          carryOverAt = n; // the same count is tried next without the row
          want = n;
        } else {
          hi = n;
          est = estimate();
          want = est && est.inside > lo ? est.inside : lo + ((hi - lo) >> 1);
        }
      }
      if (!withCarry) show(lo);
      for (var i = 0; i < lo; i++) {
        items.push(queue[next + i]);
        total += netOf(queue[next + i]);
      }
      next += lo;
      shown = 0;
      return withCarry ? 'fits' : carryOverAt === lo ? 'over' : '';
    }

    startPart();
    var guess = 1;
    while (next < queue.length) {
      var carried = takeFitting(guess);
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
      if (carryOn && carried !== 'fits') {
        setCarry(total);
        var over = carried === 'over' || !fits();
        while (over && items.length > 1) {
          setCarry(null);
          var last = items.pop();
          part.removeChild(last);
          total -= netOf(last);
          next--;
          setCarry(total);
          over = !fits();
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
    var blocks = Array.prototype.slice.call(flow.children);
    // The column is laid out only now, with the fonts there and the zoom the page was given, and
    // only with the blocks whose lines are fitted: the others wait outside the document, as they
    // are laid out on the sheets anyway.
    var waiting = doc.createDocumentFragment();
    for (i = 0; i < blocks.length; i++) {
      var fitted = blocks[i].querySelector('.sender-name, .sender-lines, .legal-line');
      if (!fitted && !blocks[i].classList.contains('lines')) waiting.appendChild(blocks[i]);
    }
    flow.style.display = 'block';
    var name = flow.querySelector('.sender-name');
    if (name) fitLine(name, 12);
    var lines = flow.querySelectorAll('.sender-lines, .legal-line');
    for (i = 0; i < lines.length; i++) fitLine(lines[i], 8);
    // The column is measured no more: out of the layout, it costs nothing when blocks and items
    // leave it (a laid-out source table would be laid out anew for every item taken from it).
    flow.style.display = 'none';

    newSheet();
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
  // Every face of the page is loaded before measuring, whether the column uses it or not; the
  // readiness promise then holds until they are there. The column stays out of the layout until
  // then: laid out earlier, it would be laid out with substitute faces and then again.
  if (doc.fonts && typeof doc.fonts.forEach === 'function') {
    doc.fonts.forEach(function (f) {
      f.load().catch(function () {});
    });
  }
  if (doc.fonts && doc.fonts.ready && typeof doc.fonts.ready.then === 'function') {
    doc.fonts.ready.then(start, start);
  } else {
    window.addEventListener('load', start);
  }
})();
