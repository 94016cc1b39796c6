// The conversation page's side of the bridge to the program: scrolling and its
// reports, the reader's keys, selection and copy, the program's messages
// (reset, upsert, remove, scroll commands), links, and the first answer's
// warm-up; "ready" goes out last, once everything above stands.
"use strict";
// ---- scrolling ----
// The page follows the bottom while the reader is there; a reader who
// scrolls up keeps the place until back at the bottom.
// `left`: the reader moved away from the end (a key, the wheel, Home); no
// move of the page's own (a placeholder filled, a height corrected) takes
// them back there, only the reader's own way down to it or End.
var following = true, left = false;
function scroller() { return document.scrollingElement || document.documentElement; }
function atBottom() { var el = scroller(); return el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_PX; }
// Whose a move of the view was is told by where it started, not by when its
// event came: `pageTop` is the offset the page last set or took in. A move
// from there is the reader's only where something of theirs asked for it:
// a key that way (the next move), the wheel turned that way (as far as it
// turned), a button held on the scroll bar or dragged across the text.
// Any other (the offset cut back to a page grown shorter, however late its
// event comes) is the page's own: the view follows the end again or is put
// back on the lines the reader had.
var pageTop = 0, keyUp = false, keyDown = false, wheelUp = 0, wheelDown = 0, buttonDown = false;
// How far the view can still go up (or down).
function room(up) { var el = scroller(); return up ? el.scrollTop : el.scrollHeight - el.clientHeight - el.scrollTop; }
// A key asks for the next move that way, unless the view is as far as it goes.
function keyMove(up) {
  if (up) keyUp = room(true) > 0;
  else keyDown = room(false) > 1;
}
// Takes in where the view went since the page last looked; true when the
// reader moved it (the page then follows the end only when they went down
// to it, and keeps their new place otherwise).
function takeMove() {
  var el = scroller(), top = el.scrollTop, from = pageTop;
  pageTop = top;
  if (Math.abs(top - from) <= 1) return false;
  var up = top < from, moved = Math.abs(top - from);
  var reader = buttonDown || (up ? keyUp || wheelUp > 0 : keyDown || wheelDown > 0);
  if (up) { keyUp = false; wheelUp = Math.max(0, wheelUp - moved); }
  else { keyDown = false; wheelDown = Math.max(0, wheelDown - moved); }
  if (!reader) return false;
  following = !up && atBottom();
  left = !following;
  markPlace();
  return true;
}
// The page's own move of the view; what decides it (following the end, the
// reader's place) has taken in the reader's moves before it.
function setTop(top) {
  var el = scroller();
  el.scrollTop = top;
  pageTop = el.scrollTop;
}
function toBottom() {
  var from = scroller().scrollTop;
  setTop(scroller().scrollHeight);
  drawLanded(from);
}
// The reader's place while away from the end: the blocks down the top of
// the screen and where each stood. WebKit keeps no scroll anchor, and a
// long answer's window drops, above the reader, the blocks its moving end
// passed: the page is put back by these blocks after every change, so the
// line read stays where it was. A block that left the text (the end went
// on past it) takes the reader to the note of what the text leaves out,
// where that text now goes on; never to some later part of it.
var place = null, PLACE_BLOCKS = 3;
// The block of a text the column's middle shows at `y` (a message shown
// without blocks counts as one); not the open end of a text still
// streaming, which every update draws anew.
function blockAt(x, y) {
  var hit = document.elementFromPoint(x, y);
  var b = hit && hit.closest ? hit.closest(".chunk, .msg") : null;
  if (!b || !root.contains(b)) return null;
  var msg = b.closest(".msg");
  if (b === msg) return msg.querySelector(".chunk") ? null : msg;
  if (!b.nextElementSibling && !b.parentNode.nextElementSibling && (b.closest(".streaming") || msg.running)) return null;
  return b;
}
function markPlace() {
  place = null;
  if (following || !document.elementFromPoint) return;
  var box = root.getBoundingClientRect(), x = box.left + box.width / 2, blocks = [];
  for (var y = 1; y < innerHeight && blocks.length < PLACE_BLOCKS; y += LANDED_STEP) {
    var b = blockAt(x, y);
    if (!b || blocks.some(function (p) { return p.el === b; })) continue;
    var msg = b.closest(".msg"), note = noteOf(msg);
    // A block after the note lies in the text's moving end: once gone, the
    // end went past it.
    blocks.push({ el: b, src: b.src, top: b.getBoundingClientRect().top, msg: msg, moves: b.moves || 0,
                  bottom: msg.getBoundingClientRect().bottom,
                  inEnd: !!note && note !== b && !!(note.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) });
  }
  if (blocks.length) place = { blocks: blocks };
}
function moveBy(delta) {
  if (Math.abs(delta) < 0.5) return;
  setTop(scroller().scrollTop + delta);
}
// The note of what the text of message box `msg` leaves out, as the page
// shows it: a group that holds it out of the document takes its blocks back.
function noteOf(msg) {
  var view = msg && msg.isConnected ? views.get(msg.dataset.id || "") : null, found = null;
  if (!view) return null;
  var states = [view.markdown];
  view.rows.forEach(function (r) { states.push(r.markdown); });
  states.forEach(function (state) {
    if (!state || found) return;
    for (var i = 0; i < state.chunks.length && !found; i++) {
      var c = state.chunks[i];
      if (!c.el || !isOmittedMark(c.src)) continue;
      if (c.el.group && c.el.group.frag && c.el.group.isConnected) attach(c.el.group);
      if (c.el.isConnected) found = c.el;
    }
  });
  return found;
}
// The shown block of message `p.msg` with the words of the block `p` once
// stood for, when the text shows them once only.
function onlyBlockOf(p) {
  var view = p.src && p.msg.isConnected ? views.get(p.msg.dataset.id || "") : null, found = null, count = 0;
  if (!view) return null;
  var states = [view.markdown];
  view.rows.forEach(function (r) { states.push(r.markdown); });
  states.forEach(function (state) {
    if (!state) return;
    for (var i = 0; i < state.chunks.length && count < 2; i++) {
      var c = state.chunks[i];
      if (c.src !== p.src) continue;
      count++;
      if (c.el && c.el.isConnected && c.el.src !== null) found = c.el;
    }
  });
  return count === 1 ? found : null;
}
function keepPlace() {
  if (takeMove()) return;
  if (following) { place = null; return; }
  if (!place) { markPlace(); return; }
  // At the note of what a text leaves out, the reader stays at the note
  // (made anew as its text goes on or finishes), wherever the rest moves.
  if (place.note) {
    var shown = noteOf(place.note);
    if (shown) moveBy(shown.getBoundingClientRect().top - place.top);
    return;
  }
  // The first block still where the text had it (not left out, not taken
  // to another place of the text that repeats its words).
  for (var i = 0; i < place.blocks.length; i++) {
    var p = place.blocks[i];
    if (p.el.isConnected && p.el.src !== null && (p.el.moves || 0) === p.moves) {
      moveBy(p.el.getBoundingClientRect().top - p.top);
      return;
    }
  }
  // A text drawn anew under the reader (cut into its head and its end, say):
  // the block of the same words, where the text has it once, is theirs.
  for (var j = 0; j < place.blocks.length; j++) {
    var again = onlyBlockOf(place.blocks[j]);
    if (!again) continue;
    moveBy(again.getBoundingClientRect().top - place.blocks[j].top);
    markPlace();
    return;
  }
  // Otherwise they stay as far from the message's end as they were. Lines
  // of a windowed text's moving end go to its note instead: while the note
  // is not drawn again yet, the view waits where it is rather than go along
  // with the end.
  var first = place.blocks[0], inEnd = first.el.passed || first.inEnd;
  var note = inEnd ? noteOf(first.msg) : null;
  if (!note) {
    if (!inEnd && first.msg.isConnected) moveBy(first.msg.getBoundingClientRect().bottom - first.bottom);
    return;
  }
  var at = Math.round(innerHeight / 3);
  moveBy(note.getBoundingClientRect().top - at);
  place = { note: first.msg, top: at };
}
// At the end of each task that changes the page under a reader away from
// the end: their next click, key or wheel step then acts on the lines they
// see, not on a page the frame would still have put back.
function keepPlaceNow() { if (!following && place) keepPlace(); }
var keepQueued = false;
function keepPlaceSoon() {
  if (following || keepQueued) return;
  keepQueued = true;
  requestAnimationFrame(function () { keepQueued = false; keepPlace(); });
}
// Once a frame: reading the page's height lays it out, which a long answer
// should pay once a frame, not once an update.
var followQueued = false;
var FOLLOW_STEP_MS = 250, lastFollow = 0;
function follow() {
  takeMove();
  if (!following) return;
  if (passingOver() && now() - lastFollow < FOLLOW_STEP_MS) return;
  lastFollow = now();
  toBottom();
}
function followIfNeeded() {
  if (!following || followQueued) return;
  followQueued = true;
  requestAnimationFrame(function () { followQueued = false; follow(); });
}
var reportQueued = false;
function report() {
  if (reportQueued) return;
  reportQueued = true;
  requestAnimationFrame(function () {
    reportQueued = false;
    post({ kind: "scroll", nearBottom: following || atBottom(), top: scroller().scrollTop });
  });
}
// Only the reader leaves the bottom. A click on the text moves nothing: the
// button counts once held on the scroll bar or dragged across the text.
var pressed = false, LINE_PX = 40, SCROLL_BAR_PX = 16; // the width an overlay scroll bar takes at the right edge
window.addEventListener("mousedown", function (e) {
  pressed = e.button === 0;
  buttonDown = pressed && e.clientX >= document.documentElement.clientWidth - SCROLL_BAR_PX;
}, true);
window.addEventListener("mousemove", function (e) {
  if (!(e.buttons & 1)) pressed = buttonDown = false;
  else if (pressed) buttonDown = true;
}, true);
window.addEventListener("mouseup", function () { takeMove(); pressed = buttonDown = false; }, true);
window.addEventListener("blur", function () { pressed = buttonDown = false; });
window.addEventListener("wheel", function (e) {
  if (!e.deltaY) return;
  var up = e.deltaY < 0, px = Math.abs(e.deltaY) * (e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? innerHeight : 1);
  if (up) wheelUp += px; else wheelDown += px;
  // An engine that scrolls off the page's thread has moved the view before
  // it tells the page of the wheel: that move is taken in as the reader's.
  takeMove();
  if (up) wheelUp = Math.min(wheelUp, room(true));
  else wheelDown = Math.min(wheelDown, Math.max(0, room(false)));
  if (up) { following = false; left = true; }
}, { passive: true });
// End and Ctrl+End reach the last line in one press, Home and Ctrl+Home the
// first: the end of a text still being drawn is drawn first, and the page
// follows the end while what is above it settles to its real height.
function toEnd() {
  takeMove();
  following = true;
  left = false;
  views.forEach(function (v) {
    if (v.markdown && !v.markdown.running) showTail(v.markdown);
    v.rows.forEach(function (r) { if (r.markdown && !r.markdown.running) showTail(r.markdown); });
  });
  writeSizes();
  toBottom();
  report();
}
function toStart() {
  takeMove();
  following = false;
  left = true;
  setTop(0);
  markPlace();
  report();
}
// Select all marks the whole conversation without selecting its nodes: a
// selection makes every group it covers lay out, seconds for a long answer
// (and a 5 MB one never came back). Copying then sends the texts of every
// message in parts ("copy-part", then "copy-end"), which the program joins
// for the clipboard; a click or another key ends the mark.
var allSelected = false;
function selectAll(on) {
  if (on === allSelected) return;
  allSelected = on;
  root.classList.toggle("all-selected", on);
}
// The text a message shows, buttons left out; blocks kept out of the
// document until they near the screen count too, and blocks not drawn yet
// are made now (and kept for their turn). Reading text nodes needs no layout.
function shownText(node, out) {
  var walk = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, { acceptNode: function (n) {
    return n.nodeType === 1 && n.localName === "button" ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
  } });
  for (var n = walk.nextNode(); n; n = walk.nextNode()) if (n.nodeType === 3) out.push(n.data);
}
function markdownText(state, out) {
  state.chunks.forEach(function (c) {
    if (!c.done) { c.pending = false; c.el = renderBlock(c); c.done = true; }
    // A block without buttons is read whole: walking its nodes one by one
    // gave each a script object, some 500 MB for a 5 MB answer.
    if (c.el.omittedNote) out.push("\n" + omittedText(state.omitted) + "\n\n");
    else if (c.el.hollow) out.push(c.el.shown);
    else if (!c.el.querySelector("button")) out.push(c.el.textContent);
    else shownText(c.el, out);
  });
}
function messageText(view) {
  var out = [];
  for (var part = view.box.firstElementChild; part; part = part.nextElementSibling) {
    if (part === view.footEl) continue;
    if (part === view.bodyEl && view.markdown) markdownText(view.markdown, out);
    else if (part === view.eventsEl) view.rows.forEach(function (r) {
      if (r.markdown) markdownText(r.markdown, out); else shownText(r.el, out);
      out.push("\n");
    });
    else shownText(part, out);
  }
  return trimPieces(out);
}
// The pieces of a text without the white space at its two ends.
function trimPieces(out) {
  while (out.length && !(out[0] = out[0].trimStart())) out.shift();
  while (out.length && !(out[out.length - 1] = out[out.length - 1].trimEnd())) out.pop();
  return out;
}
// The conversation's text, messages apart by a blank line, in parts of
// COPY_PART characters or so: neither the page nor the program's helper
// holds it whole.
var COPY_PART = 1 << 18;
function copyConversation() {
  var part = [], size = 0, any = false;
  function add(piece) {
    part.push(piece);
    size += piece.length;
    if (size < COPY_PART) return;
    post({ kind: "copy-part", text: part.join("") });
    part = [];
    size = 0;
  }
  for (var box = root.firstElementChild; box; box = box.nextElementSibling) {
    var view = views.get(box.dataset.id || "");
    var pieces = view && !box.hidden ? messageText(view) : [];
    if (!pieces.length) continue;
    if (any) add("\n\n");
    any = true;
    pieces.forEach(add);
  }
  post({ kind: "copy-end", text: part.join("") });
}
// The same, whole, for the clipboard event of the page's own copy.
function conversationText() {
  var texts = [];
  for (var box = root.firstElementChild; box; box = box.nextElementSibling) {
    var view = views.get(box.dataset.id || "");
    var text = view && !box.hidden ? messageText(view).join("") : "";
    if (text) texts.push(text);
  }
  return texts.join("\n\n");
}
window.addEventListener("mousedown", function () { selectAll(false); }, true);
document.addEventListener("copy", function (e) {
  if (!allSelected || !e.clipboardData) return;
  e.preventDefault();
  e.clipboardData.setData("text/plain", conversationText());
});
// The keys that move the view a step, and which way: up for true. End and
// Home move it the page's own way (toEnd, toStart).
var STEP_KEYS = { PageUp: true, ArrowUp: true, PageDown: false, ArrowDown: false, " ": false };
window.addEventListener("keydown", function (e) {
  if (!e.altKey && !e.metaKey && !e.ctrlKey && e.key in STEP_KEYS) keyMove(STEP_KEYS[e.key] !== (e.key === " " && e.shiftKey));
  keyFrame = true;
  var key = String(e.key || "").toLowerCase();
  if (e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && key === "a") {
    e.preventDefault();
    var sel = window.getSelection();
    if (sel) sel.removeAllRanges();
    selectAll(true);
    return;
  }
  if (allSelected && e.ctrlKey && (key === "c" || key === "insert")) {
    e.preventDefault();
    copyConversation();
    return;
  }
  if (!/^(control|shift|alt|meta)$/.test(key)) selectAll(false);
  if (e.altKey || e.metaKey || e.shiftKey) return;
  if (e.key === "End") { e.preventDefault(); toEnd(); }
  else if (e.key === "Home") { e.preventDefault(); toStart(); }
  else if (!e.ctrlKey && /^(PageUp|ArrowUp)$/.test(e.key)) { following = false; left = true; }
}, true);
// A reader's move up never means "back to the end": the first steps of a
// Page Up or a wheel turn still lie within NEAR_PX of the bottom, and
// taking them for the bottom snapped the page back (the key then needed a
// second press).
// A page grown shorter under the view (a windowed text's blocks dropped
// above, its end drawn anew) cuts the offset back without any input: the
// reader at the end is still there, one away from it keeps the place.
window.addEventListener("scroll", function () {
  releaseLater();
  if (takeMove()) { report(); return; }
  if (atBottom() && !left) following = true;
  else if (following) followIfNeeded();
  else keepPlace();
  report();
}, { passive: true });
window.addEventListener("resize", function () { followIfNeeded(); report(); });
// Blocks drawn for the first time (a group off screen had only an estimate
// of its height) and pictures that arrive change the page's height after
// the step that caused them: the bottom is followed there too, before the
// frame is painted.
// A reader away from the end keeps the place (keepPlace) there.
if (window.ResizeObserver) new ResizeObserver(function () { follow(); keepPlace(); }).observe(root);

function dropView(id) {
  var view = views.get(id);
  if (!view) return;
  if (view.box.parentNode) view.box.parentNode.removeChild(view.box);
  forgetGroups(view.box);
  views.delete(id);
}
function reset(m) {
  takeMove();
  pictures.clear();
  forgetGroups(root);
  root.textContent = "";
  views.clear();
  queue.length = 0;
  place = null;
  following = !!m.scrollToBottom;
  left = false;
  (m.messages || []).forEach(function (r) {
    if (!r || !r.id) return;
    var view = makeView(r);
    views.set(String(r.id), view);
    root.appendChild(view.box);
    updateView(view, r);
  });
  if (m.scrollToBottom) toBottom(); else if (atBottom()) following = true;
  report();
}
function upsert(m) {
  var r = m.message;
  if (!r || !r.id) return;
  if (m.scrollToBottom) { takeMove(); following = true; left = false; }
  var view = views.get(String(r.id)), made = !view;
  if (made) { view = makeView(r); views.set(String(r.id), view); root.appendChild(view.box); }
  if (!updateView(view, r)) { // the page lacks what the update goes on from: the whole message comes
    if (made) dropView(String(r.id));
    post({ kind: "resync", id: String(r.id) });
    return;
  }
  followIfNeeded();
  keepPlaceNow();
  keepPlaceSoon();
  report();
}
// A running answer's update is said to be drawn once its frame is painted
// (the next comes only then, so the reader's keys and the screen's frames
// come between updates, never behind a queue of them); a page that draws
// no frames (hidden) says it a moment later all the same.
function applied(ack) {
  afterFrame(function () { post({ kind: "applied", ack: ack }); }, 250);
}
// `fn` once the next frame is painted, or after `ms` when none is.
function afterFrame(fn, ms) {
  var done = false;
  function once() { if (!done) { done = true; fn(); } }
  requestAnimationFrame(function () { setTimeout(once, 0); });
  setTimeout(once, ms);
}
var handlers = {
  "reset": reset,
  "upsert": upsert,
  "remove": function (m) { dropView(String(m.messageId || "")); report(); },
  "scroll-bottom": toEnd,
  "scroll-to": function (m) { takeMove(); setTop(Number(m.top) || 0); following = atBottom(); left = !following; markPlace(); report(); }
};
if (host) host.addEventListener("message", function (e) {
  var m = e.data;
  if (typeof m === "string") { try { m = JSON.parse(m); } catch (err) { return; } }
  if (m && handlers[m.kind]) { handlers[m.kind](m); warmOnFirstQuestion(); }
  if (m && m.ack) applied(m.ack);
});

// Links never navigate the page: the program decides what opens.
document.addEventListener("click", function (e) {
  var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
  if (!a) return;
  e.preventDefault();
  post({ kind: "open-url", url: a.getAttribute("href") || "" });
}, true);
// The first answer's costs are paid once the first question is on the
// page, while the agent starts, one step at a time (each a task of its
// own, none once a text was drawn): the parser and the highlighter run
// once, then the sanitiser (their code is compiled then, not in the
// answer's first step), and the result is laid out unseen (its fonts, the
// CJK fallback among them, are found then). Not at load: what they leave
// (compiled code, the parser's tables, the fonts' pages) held some 15 MB of
// a page that may never get a question. The parsing workers are not
// started before they are needed: they would hold some 35 MB of an empty
// page for a first answer that is no faster for it where it counts (its
// longest task).
var WARM_TEXT = "# 标题\n\n段落 **粗体** *斜体* `代码` [链接](#a) <b>标记</b>\n\n- 项\n- 项\n\n1. 一\n2. 二\n\n" +
  "> 引用\n\n| 列 | 列 |\n| --- | --- |\n| 1 | 2 |\n\n```js\nfunction f(x) { return x + 1; }\n```\n\n```\nplain text\n```\n";
var idle = window.requestIdleCallback ? function (f) { requestIdleCallback(f, { timeout: 2000 }); } : function (f) { setTimeout(f, 50); };
function warmStep(step) { idle(function () { if (!drawnOnce) step(); }); }
function warm() {
  if (!canRender()) return;
  var html = toHtml(WARM_TEXT);
  warmStep(function () {
    var box = document.createElement("div");
    box.className = "msg assistant";
    box.setAttribute("aria-hidden", "true");
    box.style.cssText = "position:absolute;left:0;top:0;width:100%;visibility:hidden;pointer-events:none;content-visibility:visible";
    try { box.appendChild(renderBlock({ src: WARM_TEXT, html: html })); } catch (e) { return; }
    drawnOnce = false; // only the sample was
    warmStep(function () {
      document.body.appendChild(box);
      void box.offsetHeight;
      box.remove();
    });
  });
}
var warming = false;
function warmOnFirstQuestion() {
  if (warming || drawnOnce || !document.querySelector(".msg.user")) return;
  warming = true;
  warmStep(warm);
}
post({ kind: "ready" });
