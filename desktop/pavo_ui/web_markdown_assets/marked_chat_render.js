// The conversation page's renderer: Markdown parsed block by block (here or
// in parsing workers), sanitised and drawn in steps, a long text held as its
// head and its end. The first of the page's own scripts: it stands right
// after the parser, the sanitiser and the highlighter, whose text it hands
// to the workers. The page's scripts share their top-level names.
"use strict";
var root = document.getElementById("conversation");
var host = window.chrome && window.chrome.webview;
var views = new Map(); // record id -> the message's view
var NEAR_PX = 48;
var CHUNK_MAX = 16384;      // a block longer than this is cut at a line
var SLICE_MS = 20;          // one rendering step
var FIRST_MS = 20;          // what an update renders at once
var FIRST_CHARS = 6000;     // and what of it this thread parses itself
var HIGHLIGHT_MAX = 100000; // larger code blocks stay plain
var AUTODETECT_MAX = 2000;  // code without a language is guessed only when short
var GUESS = ["bash", "shell", "python", "javascript", "typescript", "json", "cpp", "c", "java", "go", "rust", "sql",
             "yaml", "xml", "css", "diff", "ini", "markdown"];
var STOP_TEXTS = ["已停止", "已暂停", "Generation stopped", "Generation paused"];
var now = function () { return performance.now(); };

function post(message) { if (host) host.postMessage(message); }

// ---- Markdown, block by block ----
// A block ends at a blank line outside a code fence when the next line is
// not indented (so list items and indented code stay whole), and a block
// longer than CHUNK_MAX outside a fence ends at its next line. Every block
// is parsed on its own: the cost of an answer is the sum of its blocks.
//
// The same renderer runs here and in the parsing workers (its source is
// handed to them): it must not reach outside its own body.
function makeRenderer(markdownit, hljs, limits) {
  var md = markdownit({ html: true, linkify: true, breaks: true });
  // Script addresses go; the page's own rules decide every other link and
  // picture once the block is in the page.
  md.validateLink = function (url) { return !/^\s*(javascript|vbscript):/i.test(url); };
  function escapeHtml(s) { return s.replace(/[&<>"]/g, function (c) { return c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;"; }); }
  md.set({ highlight: function (code, lang) {
    if (!hljs || code.length > limits.highlightMax) return "";
    try {
      if (lang) {
        if (!/^[\w+#.-]+$/.test(lang) || !hljs.getLanguage(lang)) return "";
        return '<pre><code class="language-' + lang + ' hljs">' +
          hljs.highlight(code, { language: lang, ignoreIllegals: true }).value + "</code></pre>";
      }
      if (code.length > limits.autodetectMax) return "";
      return '<pre><code class="hljs">' + hljs.highlightAuto(code, limits.guess).value + "</code></pre>";
    } catch (e) { return ""; }
  } });
  return function (src) {
    try { return md.render(src); } catch (e) { return "<p>" + escapeHtml(src) + "</p>"; }
  };
}
var LIMITS = { highlightMax: HIGHLIGHT_MAX, autodetectMax: AUTODETECT_MAX, guess: GUESS };
var toHtml = null;
function canRender() {
  if (toHtml) return true;
  if (!(typeof window.markdownit === "function" && window.DOMPurify && typeof window.DOMPurify.sanitize === "function")) return false;
  toHtml = makeRenderer(window.markdownit, window.hljs, LIMITS);
  return true;
}
// The page's scripts: the parser, the sanitiser and the highlighter stand
// right before this one.
var libraries = [];
for (var s = document.currentScript && document.currentScript.previousElementSibling;
     s && s.localName === "script"; s = s.previousElementSibling) libraries.unshift(s.textContent);

// ---- parsing workers ----
// A long text is parsed (and its code highlighted) by a few workers while
// this thread only puts the finished blocks in place; a short one, or any
// text when no worker can be had, is parsed here.
var WORKER_MIN = 24000;  // characters of pending blocks worth the workers
var BATCH = 12000;       // characters a worker gets at a time
var IDLE_MS = 1000;      // idle workers are ended (their memory comes back)
var pool = { workers: [], failed: !window.Worker || !window.Blob || !window.URL, jobs: [], next: 1, timer: 0, starting: false };
function workerSource() {
  return libraries.map(function (t) { return "try {\n" + t + "\n} catch (e) {}\n"; }).join("") +
    "var render = self.markdownit ? (" + makeRenderer.toString() + ")(self.markdownit, self.hljs, " + JSON.stringify(LIMITS) + ") : null;\n" +
    "self.onmessage = function (e) { var d = e.data;" +
    " if (!render) { self.postMessage({ id: d.id, failed: true }); return; }" +
    " self.postMessage({ id: d.id, html: d.srcs.map(function (s) { return render(s); }) }); };\n";
}
function startWorkers() {
  if (pool.workers.length || pool.failed) return !pool.failed;
  try {
    var url = URL.createObjectURL(new Blob([workerSource()], { type: "text/javascript" }));
    var n = Math.max(1, Math.min(3, (navigator.hardwareConcurrency || 2) - 1));
    for (var i = 0; i < n; i++) {
      var w = new Worker(url);
      w.busy = null;
      w.onmessage = workerDone;
      w.onerror = function () { workersFailed(); };
      pool.workers.push(w);
    }
    URL.revokeObjectURL(url);
  } catch (e) { workersFailed(); }
  return !pool.failed;
}
// The blocks given to workers that had not come back are parsed here.
function workersFailed() {
  pool.failed = true;
  pool.workers.forEach(function (w) { if (w.busy) pool.jobs.unshift(w.busy); w.terminate(); });
  pool.workers = [];
  pool.jobs.forEach(function (job) { job.chunks.forEach(function (c) { c.pending = false; }); });
  pool.jobs = [];
  schedule();
}
function workerDone(e) {
  var w = e.target, job = w.busy, d = e.data;
  w.busy = null;
  if (!job || d.id !== job.id) return;
  if (d.failed) { pool.jobs.unshift(job); workersFailed(); return; }
  for (var i = 0; i < job.chunks.length; i++) {
    if (!job.chunks[i].done) job.chunks[i].html = d.html[i];
    job.chunks[i].pending = false;
  }
  feedWorkers();
  schedule();
}
function feedWorkers() {
  clearTimeout(pool.timer);
  pool.workers.forEach(function (w) {
    while (!w.busy && pool.jobs.length) {
      var job = pool.jobs.shift();
      // Blocks no longer waited for (the text changed) are skipped.
      job.chunks = job.chunks.filter(function (c) { return c.pending && c.wanted; });
      if (!job.chunks.length) continue;
      w.busy = job;
      w.postMessage({ id: job.id, srcs: job.chunks.map(function (c) { return c.src; }) });
    }
  });
  if (pool.workers.length && !pool.jobs.length && pool.workers.every(function (w) { return !w.busy; }))
    pool.timer = setTimeout(function () { pool.workers.forEach(function (w) { w.terminate(); }); pool.workers = []; }, IDLE_MS);
}
// Hands the state's blocks from `from` on that still need parsing to the
// workers when they are many.
function parseAhead(state, from) {
  var size = 0, want = [];
  for (var i = from; i < state.chunks.length; i++) {
    var c = state.chunks[i];
    if (!c.done && !c.pending && c.html == null) { want.push(c); size += c.src.length; }
  }
  // A text the page saw streaming is parsed on this thread to its end: it
  // came a piece at a time, and once finished what is left of it is at most
  // its shown window. The workers (each a script engine of its own with the
  // libraries) held some 40 MB of the page's process at a streamed 5 MB
  // answer's peak (its anonymous memory 103-109 MB with them, 65-68 MB
  // without), for no time the reader saw.
  if (size < WORKER_MIN || pool.failed || state.streamed) return;
  // The workers start in a task of their own (each compiles the libraries'
  // text): an update's task stays short, and the blocks go to them after.
  if (!pool.workers.length) {
    if (!pool.starting) {
      pool.starting = true;
      setTimeout(function () { pool.starting = false; if (startWorkers()) parseAhead(state, state.next); }, 0);
    }
    return;
  }
  for (var k = 0, job = null; k < want.length; k++) {
    if (!job || job.size >= BATCH) { job = { id: pool.next++, chunks: [], size: 0 }; pool.jobs.push(job); }
    want[k].pending = true;
    want[k].job = job;
    job.chunks.push(want[k]);
    job.size += want[k].src.length;
  }
  feedWorkers();
}

var template = document.createElement("template");
function fragmentOf(src, html) {
  var frag;
  if (src.indexOf("<") < 0) { template.innerHTML = html; frag = template.content; } // only the parser's own tags
  else frag = window.DOMPurify.sanitize(html, PURIFY);
  enforce(frag);
  return frag;
}
var drawnOnce = false; // a text of the conversation was drawn as Markdown
function fillBlock(box, src, html) {
  if (isOmittedMark(src)) { box.omittedNote = true; box.appendChild(omittedNote()); return; }
  box.appendChild(fragmentOf(src, html != null ? html : toHtml(src)));
  box.querySelectorAll("pre").forEach(function (pre) {
    var code = pre.querySelector("code");
    pre.insertBefore(copyButton(function () { return (code || pre).textContent; }), pre.firstChild);
  });
}
function renderBlock(c) {
  drawnOnce = true;
  var box = document.createElement("div");
  box.className = "chunk";
  box.src = c.src;
  fillBlock(box, c.src, c.html);
  c.html = null;
  return box;
}
// A block released far from the screen keeps only the text it shows (for
// a copy) and its source; its nodes are made again when it comes back.
function hollowBlock(box) {
  if (box.hollow || !box.src) return;
  box.querySelectorAll("button").forEach(function (b) { b.remove(); });
  box.shown = box.textContent;
  emptyBlock(box);
  box.hollow = true;
}
// A code block's copy control holds its block in its handler: a block's
// nodes emptied with the code blocks left whole stayed until a full
// collection, which a stream seldom gets.
function emptyBlock(box) {
  box.querySelectorAll("pre").forEach(function (pre) { pre.textContent = ""; });
  box.textContent = "";
}
// A block that left its text for good gives its nodes back now: taken out
// of the page it still held its whole subtree for as long as its script
// object lived, until a full collection. A streamed long answer's shown end
// moves on at nearly every update.
function discardBlock(box) {
  if (!box || box.isConnected) return;
  emptyBlock(box);
  box.src = null;
  box.shown = null;
  box.hollow = false;
}
function refillBlock(box) {
  if (!box.hollow) return;
  box.hollow = false;
  box.shown = null;
  fillBlock(box, box.src, null);
}
// A copy of a block's text that holds on to nothing else: a slice of a
// message's text keeps the whole text alive, and a streamed answer's blocks,
// each cut from the update it first came in, kept every one of those texts
// (hundreds of megabytes after a long answer). Joining to a fresh string
// and reading it makes the engine write the characters out on their own.
function ownCopy(text) {
  var joined = " " + text;
  joined.charCodeAt(joined.length - 1);
  return joined.slice(1);
}
// ---- rendering in steps ----
// A text's blocks stand in groups of GROUP. A group off screen is neither
// laid out nor painted (content-visibility) and counts with an estimate of
// its height until it has been drawn once; a block added at the end lays
// out only its own group, and only when that is on screen. The groups a
// finished text is drawn into in steps keep their blocks out of the
// document (a placeholder of the estimated height stands there) until they
// come near the screen, or until the page has nothing else to do: a block
// in the document costs its style even off screen.
var GROUP = 32;
var queue = [], scheduled = false;
function schedule() {
  if (scheduled || !queue.length) return;
  scheduled = true;
  setTimeout(runSlice, 0);
}
// What `el` holds is drawn whole in its first frames (CSS: data-fresh):
// whether a group that may be skipped off screen is on screen is known only
// after a frame, and the engine showed the groups under the reader empty
// until it had judged them (a group new there, groups moved, a row that
// stopped streaming).
function drawnWholeAwhile(el) {
  var mark = el.freshMark = (el.freshMark || 0) + 1;
  el.dataset.fresh = "1";
  requestAnimationFrame(function () { requestAnimationFrame(function () { if (el.freshMark === mark) delete el.dataset.fresh; }); });
}
var lazy = new Set();
var near = window.IntersectionObserver ? new IntersectionObserver(function (entries) {
  entries.forEach(function (e) { if (e.isIntersecting) attach(e.target); });
  keepPlaceNow();
}, { rootMargin: "1200px 0px" }) : null;
// WebKit keeps no scroll anchor: a group above the screen drawn for the
// first time (its estimate becomes its height) would move what the reader
// sees. The view moves by the difference instead, before it is painted.
var sizes = window.ResizeObserver ? new ResizeObserver(function (entries) {
  var shift = 0;
  entries.forEach(function (e) {
    var g = e.target, h = e.contentRect.height;
    // What a group in front of a text's placeholder gained by its blocks'
    // estimates, the placeholder gave up: only the rest moved the view.
    var offset = g.offset || 0;
    g.offset = 0;
    if (g.h != null && g.isConnected && g.getBoundingClientRect().bottom <= 0) shift += h - g.h - offset;
    g.h = h;
  });
  if (takeMove() || following) return;
  if (place) keepPlace(); // by the blocks the reader sees, whatever moved above them
  else if (shift) moveBy(shift);
}) : null;
function forgetGroups(box) {
  box.querySelectorAll(".group").forEach(function (g) {
    if (sizes) sizes.unobserve(g);
    if (near) near.unobserve(g);
    lazy.delete(g);
    released.delete(g);
  });
}
// Puts a placeholder group's blocks in the document.
function attach(g) {
  if (!g.frag) return;
  for (var b = g.frag.firstChild; b; b = b.nextSibling) refillBlock(b);
  g.appendChild(g.frag);
  g.frag = null;
  g.className = "group";
  g.style.height = "";
  g.style.containIntrinsicSize = "auto " + Math.round(g.estimate) + "px";
  lazy.delete(g);
  released.delete(g);
  if (near) near.unobserve(g);
  releaseLater();
}
// Groups far from the screen give their nodes, boxes and styles back:
// once the page has been still for a while, a drawn group more than a few
// screens away keeps its blocks, emptied to their shown text, in a fragment
// behind a box of its measured height (class `released`), and makes them
// again as it nears the screen, as a placeholder does. Not while the reader
// holds a selection, nor the last group of a text (it may still grow). The
// work goes in steps: the reader's input comes between them.
var released = new Set(), releaseTimer = 0, RELEASE_IDLE_MS = 2000, FAR_PX = 4000;
var releasing = [], releaseAt = 0; // the far groups found, with their places, and the next of them
function releaseLater() {
  clearTimeout(releaseTimer);
  releasing = [];
  releaseTimer = setTimeout(releaseFar, RELEASE_IDLE_MS);
}
// A page that streams is never still: while a text streams its far groups
// go every RELEASE_STREAM_MS all the same, beside the drawing of a running
// text's next blocks. A long answer's whole shown text stayed drawn while it
// streamed, 250 MB and more of nodes, boxes and styles in the page's process
// for the 256 KB a windowed answer shows, most of it screens away.
var RELEASE_STREAM_MS = 1000, streamRelease = 0;
function releaseWhileStreaming() {
  if (streamRelease) return;
  streamRelease = setTimeout(function () { streamRelease = 0; releaseFar(true); }, RELEASE_STREAM_MS);
}
function onlyRunning(job) { return job.state.running; }
function releaseFar(streaming) {
  releaseTimer = 0;
  var drawing = queue.length && !(streaming && queue.every(onlyRunning));
  if (!near || drawing || lazy.size || filling) return releaseLater();
  var sel = window.getSelection();
  if (sel && sel.rangeCount && !sel.isCollapsed) return releaseLater();
  // Every place is read before any group changes: a read after a change
  // lays the page out again, and a 5 MB answer's 2000 groups took the page
  // a minute and a half that way. A released group keeps its height, so
  // the places read stay true while the others go; the reader's input (or
  // a group drawn again) starts the search anew.
  if (!releasing.length) {
    releaseAt = 0;
    root.querySelectorAll(".group").forEach(function (g) {
      // The note of a windowed text stays, so that Tab reaches its button.
      if (g.frag || !g.nextElementSibling || g.querySelector(".omitted")) return;
      // While a text streams only what lies above goes: the end the reader
      // may go back to (End) grows below, and groups released there were
      // made again all at once on that key.
      var r = g.getBoundingClientRect();
      if (r.bottom <= -FAR_PX || (!streaming && r.top >= innerHeight + FAR_PX)) releasing.push([g, r]);
    });
  }
  for (var t0 = now(); releaseAt < releasing.length && now() - t0 < SLICE_MS; releaseAt++) {
    var g = releasing[releaseAt][0], r = releasing[releaseAt][1];
    if (g.frag || !g.isConnected) continue;
    g.estimate = r.height;
    g.style.height = r.height + "px";
    g.frag = document.createDocumentFragment();
    while (g.firstChild) g.frag.appendChild(g.firstChild);
    for (var b = g.frag.firstChild; b; b = b.nextSibling) hollowBlock(b);
    g.className = "group released";
    released.add(g);
    near.observe(g);
  }
  if (releaseAt < releasing.length) releaseTimer = setTimeout(function () { releaseFar(streaming); }, 0);
  else releasing = [];
}
// Draws the next block of a state in order (blocks kept from before are
// put back as they are): the page only ever grows at the end of a text.
// False when the block is still with a worker.
function renderNext(state) {
  var c = state.chunks[state.next];
  if (!c.done) {
    if (c.pending) {
      // A batch no worker has taken yet is parsed here instead of waited
      // for; so is one a worker has when the reader waits for it.
      var at = pool.jobs.indexOf(c.job);
      if (at < 0 && !state.hurry) return false;
      if (at >= 0) {
        pool.jobs.splice(at, 1);
        c.job.chunks.forEach(function (x) { x.pending = false; });
      }
      c.pending = false;
    }
    c.el = renderBlock(c);
    c.done = true;
  }
  refillBlock(c.el);
  var before = state.tail ? state.tail.rest : null;
  var g = before ? before.previousSibling : state.el.lastChild;
  // A released group left last (the blocks after it went) takes its blocks
  // back before the text goes on in it: what follows is drawn at once.
  if (g && released.has(g)) attach(g);
  if (!g || g.count >= GROUP || (state.inSteps && near && !g.frag)) {
    g = document.createElement("div");
    g.className = "group";
    g.estimate = 0;
    g.count = 0;
    g.chars = 0;
    g.frag = null;
    if (state.inSteps && near) { g.frag = document.createDocumentFragment(); g.className = "group lazy"; lazy.add(g); }
    state.el.insertBefore(g, before);
    if (g.frag) near.observe(g);
    if (sizes) sizes.observe(g);
  }
  (g.frag || g).appendChild(c.el);
  c.el.group = g;
  g.count++;
  c.el.chars = c.src.length;
  g.chars += c.el.chars;
  c.el.estimate = estimateOf(c);
  sizeGroup(g, c.el.estimate);
  state.placed.push(c.el);
  state.next++;
  if (state.tail) {
    g.offset = (g.offset || 0) + c.el.estimate;
    sizeGroup(state.tail.rest, -c.el.estimate);
    if (state.next >= state.tail.from) joinTail(state);
  }
  return true;
}
function estimateOf(c) { if (c.estimate == null) c.estimate = estimateHeight(c.src); return c.estimate; }
// The end of a long finished text is drawn first when the reader is at the
// end (an answer that just came, a conversation opened, End): what the
// reader sees is the text's last blocks, with a placeholder of the height
// estimated for the blocks still to come above them. The blocks then come
// in order in front of the placeholder, which shrinks by what each adds, so
// the page keeps its height and the end stays where it is.
var TAIL_MIN = 24000;  // characters still to draw that are worth it
var TAIL_CHARS = 4000; // what is drawn of the end at once: more than a screen
function showTail(state) {
  if (state.tail || state.running || state.next >= state.chunks.length) return;
  var from = state.chunks.length, seen = 0, rest = 0;
  while (from > state.next && seen < TAIL_CHARS) seen += state.chunks[--from].src.length;
  for (var i = state.next; i < from; i++) rest += state.chunks[i].src.length;
  if (rest < TAIL_MIN) return;
  var g = document.createElement("div");
  g.className = "group";
  g.estimate = 0; g.count = 0; g.chars = 0; g.frag = null;
  drawnWholeAwhile(g); // the reader is taken to it at once
  for (var k = from; k < state.chunks.length; k++) {
    var c = state.chunks[k];
    if (!c.done) { c.pending = false; c.el = renderBlock(c); c.done = true; }
    refillBlock(c.el);
    g.appendChild(c.el);
    c.el.group = g;
    c.el.chars = c.src.length;
    c.el.estimate = estimateOf(c);
    g.count++;
    g.chars += c.el.chars;
    g.estimate += c.el.estimate;
  }
  var holder = document.createElement("div");
  holder.className = "rest";
  holder.rest = true;
  holder.estimate = 0;
  for (var r = state.next; r < from; r++) holder.estimate += estimateOf(state.chunks[r]);
  holder.style.height = Math.round(holder.estimate) + "px";
  g.style.containIntrinsicSize = "auto " + Math.round(g.estimate) + "px";
  state.el.appendChild(holder);
  state.el.appendChild(g);
  if (sizes) sizes.observe(g);
  holder.state = state;
  if (restNear) restNear.observe(holder);
  state.tail = { from: from, group: g, rest: holder };
}
// A reader who goes into the part still to come (a scroll, a jump) waits
// for it: the blocks up to there are drawn in longer steps, on this thread.
var HURRY_MS = 40, JUMP_MS = 1500;
// What lies on the screen is drawn at once: the placeholder moves down by
// each block's estimate, so the blocks that reach the screen's end are known
// without laying anything out.
var restNear = window.IntersectionObserver ? new IntersectionObserver(function (entries) {
  entries.forEach(function (e) {
    var state = e.target.state;
    if (!state) return;
    state.hurry = e.isIntersecting;
    if (!e.isIntersecting || !state.tail || state.tail.rest !== e.target) return;
    // Only a placeholder the reader sees is worth a long task; one just
    // near the screen gets the shorter steps.
    var box = e.boundingClientRect, seen = box.bottom > 0 && box.top < innerHeight;
    var need = innerHeight + 600 - box.top, t0 = now(), budget = seen ? JUMP_MS : HURRY_MS;
    while (state.tail && need > 0 && now() - t0 < budget) {
      var est = estimateOf(state.chunks[state.next]);
      if (!renderNext(state)) break;
      need -= est;
    }
    writeSizes();
  });
  keepPlaceNow();
  schedule();
}, { rootMargin: "600px 0px" }) : null;
function endTail(state) {
  var t = state.tail;
  state.tail = null;
  state.hurry = false;
  if (restNear) restNear.unobserve(t.rest);
  t.rest.remove();
  resized.delete(t.rest);
  return t;
}
// Every block before the tail is drawn: the tail's blocks count as placed.
function joinTail(state) {
  var t = endTail(state);
  for (var i = t.from; i < state.chunks.length; i++) state.placed.push(state.chunks[i].el);
  state.next = state.chunks.length;
}
// Takes a tail out of the page again (its text changed); its blocks stay made.
function dropTail(state) {
  if (!state.tail) return;
  var t = endTail(state);
  if (sizes) sizes.unobserve(t.group);
  t.group.remove();
  for (var i = t.from; i < state.chunks.length; i++) if (state.chunks[i].el) state.chunks[i].el.group = null;
}
// What a block is taken to measure until its group has been drawn.
function estimateHeight(src) {
  var lines = 1;
  for (var at = src.indexOf("\n"); at >= 0 && at < src.length - 1; at = src.indexOf("\n", at + 1)) lines++;
  return 16 + 22 * lines;
}
// A group's estimate is written once a step, not once a block.
var resized = new Set();
function sizeGroup(g, delta) {
  g.estimate += delta;
  resized.add(g);
}
function writeSizes() {
  resized.forEach(function (g) {
    if (g.frag || g.rest) g.style.height = Math.max(0, Math.round(g.estimate)) + "px";
    else g.style.containIntrinsicSize = "auto " + Math.round(g.estimate) + "px";
  });
  resized.clear();
}
// With nothing left to draw, the placeholders get their blocks one group a
// step, so the whole text is in the document (select all, copy) soon after.
var filling = 0, FILL_CHARS = 6000;
function fillSoon() {
  if (filling || !lazy.size) return;
  filling = setTimeout(function fill() {
    filling = 0;
    if (drawingInSteps()) return;
    // What a step attaches costs its style and layout in the next frame.
    for (var it = lazy.values(), n = it.next(), size = 0; !n.done && size < FILL_CHARS; n = it.next()) {
      if (n.value.isConnected) { size += n.value.chars; attach(n.value); } else lazy.delete(n.value);
    }
    keepPlaceNow();
    if (lazy.size) filling = setTimeout(fill, 16);
  }, 100);
}
// While a finished text is drawn in steps the page follows the bottom only
// now and then: what it passes over is never laid out.
function drawingInSteps() {
  return queue.some(function (j) { return !j.state.running && j.state.gen === j.gen && j.state.next < j.state.chunks.length; });
}
// The same, but only for texts drawn from their start on: one drawn with
// its end first keeps the page's height, and following it costs nothing.
function passingOver() {
  return queue.some(function (j) { return !j.state.running && !j.state.tail && j.state.gen === j.gen && j.state.next < j.state.chunks.length; });
}
function live(job) { return job.state.gen === job.gen && job.state.next < job.state.chunks.length; }
// A key of the reader's (the page's keys set it) is painted before the next
// step: a long answer's steps follow at once, and its frame came a step late.
var keyFrame = false;
function runSlice() {
  if (keyFrame) { keyFrame = false; afterFrame(runSlice, 100); return; }
  scheduled = false;
  releaseLater();
  var t0 = now(), waiting = [];
  var budget = queue.some(function (j) { return j.state.hurry; }) ? HURRY_MS : SLICE_MS;
  while (queue.length && now() - t0 < budget) {
    if (!live(queue[0])) { queue.shift(); continue; }
    if (!renderNext(queue[0].state)) waiting.push(queue.shift()); // back when its worker is
  }
  queue = waiting.concat(queue).filter(live);
  writeSizes();
  followIfNeeded();
  keepPlaceNow();
  keepPlaceSoon();
  report();
  fillSoon();
  if (queue.some(function (j) { return !j.state.chunks[j.state.next].pending; })) schedule();
}
// The body of one Markdown text; update() draws what changed.
function MarkdownState(el) {
  this.el = el; this.text = ""; this.stable = 0; this.chunks = []; this.gen = 0; this.next = 0; this.placed = [];
  this.running = false; this.tail = null; this.open = null;
}
// Takes the blocks from index i on (up to j when given) off the page, and
// empty groups with them.
// A group all of whose blocks go is taken out whole, its blocks left in it:
// taking hundreds of blocks out one by one (a windowed text whose end moved
// on) made the update's task long.
MarkdownState.prototype.unplace = function (i, j) {
  var gone = j == null ? this.placed.splice(i) : this.placed.splice(i, j - i), leaving = new Map(), whole = new Set();
  gone.forEach(function (b) { if (b.group) leaving.set(b.group, (leaving.get(b.group) || 0) + 1); });
  leaving.forEach(function (n, g) { if (n >= g.count) whole.add(g); });
  for (var k = gone.length - 1; k >= 0; k--) {
    var g = gone[k].group;
    if (!g || !whole.has(g)) {
      gone[k].remove();
      if (!g) continue;
      g.count--;
      g.chars -= gone[k].chars || 0;
      sizeGroup(g, -(gone[k].estimate || 0));
      continue;
    }
    if (!g.count) continue; // taken out with an earlier block of it
    g.count = 0;
    g.chars = 0;
    g.remove(); resized.delete(g); lazy.delete(g); released.delete(g);
    if (near) near.unobserve(g);
    if (sizes) sizes.unobserve(g);
  }
};
// The blocks a text drawn anew (not only grown) keeps of those it had, for
// the sources `srcs`: in their order first, each at most once, the rest by
// their source alone. Matched by source alone, a block the text repeats (a
// list, a rule) came from another place of it: every block after it was
// put in the page anew (a long answer's end laid out again, some 100 ms at
// each step of a windowed text), and one taken twice left its place empty.
var RUN = 4, SEARCH = 20000; // blocks in order for a match further on; places looked at (bounded time)
function blocksAgain(old, srcs) {
  var out = new Array(srcs.length), places = new Map(), budget = { left: SEARCH };
  old.forEach(function (c, i) {
    var list = places.get(c.src);
    if (!list) places.set(c.src, list = { at: [], next: 0 });
    list.at.push(i);
  });
  for (var k = 0, o = 0; k < srcs.length; k++) {
    if (o < old.length && old[o].src === srcs[k]) { out[k] = old[o++]; continue; }
    var j = placeAhead(places.get(srcs[k]), old, o, srcs, k, budget);
    if (j >= 0) { out[k] = old[j]; o = j + 1; }
  }
  var used = new Set(out), reuse = new Map();
  old.forEach(function (c) {
    if (used.has(c) || !(c.done || c.pending)) return;
    if (!reuse.has(c.src)) reuse.set(c.src, []);
    reuse.get(c.src).push(c);
  });
  for (var m = 0; m < srcs.length; m++) {
    var spare = out[m] ? null : reuse.get(srcs[m]);
    if (!spare || !spare.length) continue;
    out[m] = spare.shift();
    // Another place of the text now: no reader's place is kept by it.
    if (out[m].el) out[m].el.moves = (out[m].el.moves || 0) + 1;
  }
  return out;
}
// The first place from `from` on holding srcs[k] and the RUN - 1 after it.
function placeAhead(list, old, from, srcs, k, budget) {
  if (!list) return -1;
  while (list.next < list.at.length && list.at[list.next] < from) list.next++;
  for (var n = list.next; n < list.at.length && budget.left-- > 0; n++) {
    var j = list.at[n], run = 1;
    while (run < RUN && k + run < srcs.length && j + run < old.length && old[j + run].src === srcs[k + run]) run++;
    if (run === RUN || k + run === srcs.length || j + run === old.length) return j;
  }
  return -1;
}
// The blocks shown from `i` on that the text still has a little further on
// stay: the end of a windowed text that moved on (text_window.h) starts at
// a block shown further down, and only those it passed go; a text just
// windowed gets the note of what it left out in before its end's blocks.
// True when anything changed.
var INSERT_MAX = 4;
MarkdownState.prototype.keepShown = function (i) {
  for (var q = i; q < this.chunks.length && q - i <= INSERT_MAX; q++) {
    var c = this.chunks[q], at = c.done && c.el.parentNode ? this.placed.indexOf(c.el, i) : -1;
    if (at < 0) continue;
    if (at === i && q === i) return false;
    // The blocks the end went past: a reader there is taken to the note.
    for (var k0 = i; k0 < at; k0++) this.placed[k0].passed = true;
    if (at > i) this.unplace(i, at);
    for (var k = i; k < q; k++) this.placeBefore(k, c.el);
    return true;
  }
  return false;
};
// A group kept out of the document (released, or a placeholder) takes its
// blocks back before one goes in among them: put in its fragment, the note
// of a text just windowed stayed out of the page, where no reader's place
// found it and no Tab reached its button.
MarkdownState.prototype.placeBefore = function (k, before) {
  var c = this.chunks[k], g = before.group;
  if (g && g.frag) attach(g);
  if (!c.done) { c.pending = false; c.el = renderBlock(c); c.done = true; }
  refillBlock(c.el);
  before.parentNode.insertBefore(c.el, before);
  c.el.group = g;
  c.el.chars = c.src.length;
  c.el.estimate = estimateOf(c);
  if (g) { g.count++; g.chars += c.el.chars; sizeGroup(g, c.el.estimate); }
  this.placed.splice(k, 0, c.el);
};
// `keep`: the length of a start the text is known to share with the
// shown one (a running answer's update that brought only what it gained),
// which then is not compared again; `gained`: what came after that start.
MarkdownState.prototype.update = function (text, running, keep, gained) {
  // A text that comes again as it is (its message changed elsewhere: a row's
  // status, the turn's other rows) stays as drawn. Drawn anew, a finished
  // long answer's end, drawn first, left the page at every such update and
  // came again in a group of its own, the engine showing it empty for a
  // frame; once what was left to draw before it was short, it came only in
  // steps, off the screen, while the reader was at the end.
  var unchanged = keep > 0 && keep === this.text.length ? text.length === keep : text === this.text;
  if (unchanged && !running === this.finished) return;
  var t0 = now(), kept = [], from = 0, whole = true;
  dropTail(this);
  var known = keep > 0 && keep === this.text.length && keep >= this.stable;
  if (this.stable && text.length >= this.stable && (known || text.slice(0, this.stable) === this.text.slice(0, this.stable))) {
    for (var i = 0; i < this.chunks.length && this.chunks[i].stable; i++) kept.push(this.chunks[i]);
    from = this.stable;
    whole = false;
  }
  // Only the open end (from the stable blocks on) is searched: a streamed text searched whole was
  // joined from its pieces into a full copy at every update, left for the collector.
  var open = !whole && known && this.open != null && typeof gained === "string" && keep + gained.length === text.length ? this.open + gained : text.slice(from);
  var old = this.chunks.slice(kept.length), ranges = splitBlocks(open, 0), srcs = new Array(ranges.length);
  for (var r = 0; r < ranges.length; r++) srcs[r] = open.slice(ranges[r][0], ranges[r][1]);
  old.forEach(function (c) { c.wanted = false; });
  var fresh = whole ? blocksAgain(old, srcs) : srcs.map(function (src, k) { return old[k] && old[k].src === src ? old[k] : null; });
  for (var k = 0; k < fresh.length; k++) {
    var c = fresh[k] || { src: ownCopy(srcs[k]), el: null, done: false, pending: false, html: null };
    c.stable = k < fresh.length - 1 || !running;
    c.wanted = true;
    fresh[k] = c;
  }
  this.chunks = kept.concat(fresh);
  this.stable = from;
  for (var s = kept.length; s < this.chunks.length && this.chunks[s].stable; s++)
    this.stable = from + ranges[s - kept.length][1];
  this.open = open.slice(this.stable - from);
  this.text = text;
  this.finished = !running;
  this.running = running;
  if (running) this.streamed = true;
  this.gen++;
  this.inSteps = false;
  // The page keeps the leading blocks it shows that are still the same.
  var i2 = 0;
  var same = function (state) {
    while (i2 < state.placed.length && i2 < state.chunks.length && state.chunks[i2].done && state.placed[i2] === state.chunks[i2].el) i2++;
  };
  same(this);
  for (var tries = 0; tries < INSERT_MAX && this.keepShown(i2); tries++) {
    same(this);
    // The page grew shorter above the reader: not a move of theirs. The
    // end is followed once the frame lays the page out, not here (reading
    // its height now would lay out the whole text in the update's task).
    if (following) followIfNeeded();
  }
  this.unplace(i2);
  this.next = i2;
  var still = new Set(this.chunks);
  old.forEach(function (c) { if (!still.has(c)) discardBlock(c.el); });
  // The first screen at once (all of it while the text still streams: only
  // its open tail is new), within one step's time from the update's start;
  // the rest in steps, parsed by the workers when it is long.
  if (!running && following) showTail(this);
  for (var f = this.next, seen = 0; f < this.chunks.length && seen < FIRST_CHARS; f++) seen += this.chunks[f].src.length;
  parseAhead(this, f);
  // With its end drawn first, the text's start waits for the steps: the
  // update's task stays short.
  var firstMs = this.tail ? 0 : FIRST_MS;
  while (this.next < this.chunks.length &&
         ((running && this.chunks.length - this.next <= 2) || this.chunks[this.next].done || now() - t0 < firstMs))
    if (!renderNext(this)) break;
  writeSizes();
  this.inSteps = !running;
  if (running) releaseWhileStreaming();
  if (this.next < this.chunks.length) {
    parseAhead(this, this.next);
    queue.push({ state: this, gen: this.gen });
    schedule();
  }
};
function plainInto(el, text) { el.className += " plain"; el.textContent = text; }
