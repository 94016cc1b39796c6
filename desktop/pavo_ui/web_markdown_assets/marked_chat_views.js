// The conversation page's message views: what the page may load (media
// addresses, pictures and their bounds), where a text is cut into the blocks
// the renderer draws, and the view of each message (its
// text, event rows, media, approval card and token count, and the note that
// stands where a long text leaves out its middle).
"use strict";
// ---- what the page may load ----
// The view's own media server (its origin and token), data: and file:
// records. Nothing else: no other loopback port, no plain http, nothing of
// the web. An https picture an answer names is fetched by the media server
// (within the widget view's bounds) when the view announced its address
// with the message; the page only ever asks the server for it.
var meta = document.querySelector('meta[name="pavo-media"]');
var OWN = meta ? String(meta.getAttribute("content") || "") : "";
function loopbackHost(h) {
  h = h.toLowerCase().replace(/^\[|\]$/g, "");
  return h === "localhost" || /\.localhost$/.test(h) || /^127\./.test(h) || h === "0.0.0.0" || h === "::1" ||
    h === "::" || /^::ffff:127\./.test(h) || /^0x7f/i.test(h) || /^0*177\./.test(h) || /^\d+$/.test(h);
}
// A data: picture gets the bounds of one from the web: 20 MiB of bytes (its
// Base64 text a third longer) here, 40 million pixels once decoded.
var DATA_PICTURE_MAX = Math.ceil(20 * 1024 * 1024 / 3) * 4 + 64;
function allowedSource(url, kind) {
  url = String(url || "").trim();
  if (!url) return false;
  if (OWN && url.indexOf(OWN) === 0) return true;
  var lower = url.slice(0, 64).toLowerCase(); // a data: text may be megabytes long
  if (lower.indexOf("file:") === 0) return true;
  if (lower.indexOf("data:") === 0) {
    if (kind === "image") return url.length <= DATA_PICTURE_MAX && /^data:image\/(png|jpe?g|gif|webp|bmp)[;,]/.test(lower);
    return /^data:(video|audio)\//.test(lower);
  }
  return false;
}
var pictures = new Map(); // an announced https address (as the page writes it) -> the server's URL for it
function canonical(url) { try { return new URL(url).href; } catch (e) { return ""; } }
function learnPictures(announced) {
  if (!announced || typeof announced !== "object") return;
  Object.keys(announced).forEach(function (address) {
    var via = String(announced[address] || ""), key = canonical(address);
    if (key && OWN && via.indexOf(OWN) === 0 && !pictures.has(key)) pictures.set(key, via);
  });
}
// The media server's URL of an https picture the view announced; "" for
// any other address, and for one on this machine.
function remotePicture(url) {
  url = String(url || "").trim();
  if (!/^https:\/\//i.test(url)) return "";
  try { if (loopbackHost(new URL(url).hostname)) return ""; } catch (e) { return ""; }
  return pictures.get(canonical(url)) || "";
}
function mediaKind(el) { return el.localName === "img" ? "image" : "media"; }
function placeholder(img) {
  var span = document.createElement("span");
  span.className = "blocked";
  span.textContent = "🖼️ [" + (img.getAttribute("alt") || "") + "]";
  img.replaceWith(span);
}
// A picture far larger than its box (the media server's URL for it ends in
// "oversized-WxH" and is never served here) is not drawn: its text and size
// stand in its place with a button that opens it outside the page.
function tooLarge(url) {
  url = String(url || "").trim();
  return !!OWN && url.indexOf(OWN) === 0 && /\/oversized-\d+x\d+$/.test(url);
}
function oversized(img) {
  var url = String(img.getAttribute("src")).trim(), size = /oversized-(\d+)x(\d+)$/.exec(url);
  var box = document.createElement("span");
  box.className = "blocked oversized";
  box.textContent = "🖼️ [" + (img.getAttribute("alt") || "") + "] 图片过大（" + size[1] + " × " + size[2] + "）";
  box.appendChild(button("打开", "open-picture", function () { post({ kind: "open-picture", url: url }); }));
  img.replaceWith(box);
}
// A picture from the web gets the widget view's bounds (the media server
// fetches it within them and refuses what exceeds them): shown within
// PICTURE_MS and of at most PICTURE_PIXELS, else its text stands instead.
var PICTURE_MS = 10000, PICTURE_PIXELS = 40000000;
function boundPixels(img, timer) {
  img.addEventListener("load", function () {
    clearTimeout(timer);
    if (img.naturalWidth * img.naturalHeight > PICTURE_PIXELS) { img.removeAttribute("src"); placeholder(img); }
  });
  img.addEventListener("error", function () { clearTimeout(timer); placeholder(img); });
}
function boundRemote(img) {
  boundPixels(img, setTimeout(function () { if (!img.complete) { img.removeAttribute("src"); placeholder(img); } }, PICTURE_MS));
}
// Applied to everything an answer brings, after the sanitiser or in its place.
function enforce(rootNode) {
  rootNode.querySelectorAll("[src], [poster], [href], [srcset], [ping], [background]").forEach(function (el) {
    var name = el.localName;
    el.removeAttribute("srcset"); el.removeAttribute("ping"); el.removeAttribute("background");
    if (name === "a") { // clicks go to the program, which opens web and mail addresses only
      if (!/^(https?:|mailto:|#)/i.test(String(el.getAttribute("href") || "").trim())) el.removeAttribute("href");
      el.rel = "noreferrer";
      return;
    }
    el.removeAttribute("href");
    if (el.hasAttribute("poster")) {
      var poster = el.getAttribute("poster"), posterVia = remotePicture(poster);
      if (posterVia) el.setAttribute("poster", posterVia);
      else if (!allowedSource(poster, "image")) el.removeAttribute("poster");
    }
    if (!el.hasAttribute("src")) return;
    if (name === "img" && tooLarge(el.getAttribute("src"))) { oversized(el); return; }
    var via = name === "img" ? remotePicture(el.getAttribute("src")) : "";
    if (via || allowedSource(el.getAttribute("src"), mediaKind(el))) {
      if (name === "img") {
        el.loading = "lazy"; el.decoding = "async"; el.referrerPolicy = "no-referrer";
        // Fetched at once, as the widget view does, so its time bound is the fetch's own.
        if (via) { el.setAttribute("src", via); el.loading = "eager"; boundRemote(el); }
        else if (/^data:/i.test(el.getAttribute("src").slice(0, 8).trim())) boundPixels(el, 0);
      }
      else if (name === "video" || name === "audio") el.preload = "metadata";
      return;
    }
    if (name === "img") placeholder(el); else el.removeAttribute("src");
  });
  // What the sanitiser left with nothing to load: a picture whose only
  // address was its srcset shows its text, as a refused one does (not the
  // engine's boxed alt text); a video or a sound without a source of its
  // own, and an embedded frame, go (each kept an empty box of 150 pixels).
  rootNode.querySelectorAll("img:not([src])").forEach(placeholder);
  rootNode.querySelectorAll("video, audio").forEach(function (el) {
    if (!el.hasAttribute("src") && !el.querySelector("source[src]")) el.remove();
  });
  rootNode.querySelectorAll("iframe, frame, object, embed").forEach(function (el) { el.remove(); });
}
var PURIFY = {
  FORBID_TAGS: ["style", "form", "input", "iframe", "frame", "frameset", "object", "embed", "link", "meta", "base",
                "svg", "math", "portal", "picture"],
  FORBID_ATTR: ["style", "srcset", "ping", "background", "formaction", "action", "xlink:href", "lowsrc", "dynsrc",
                "data", "manifest", "longdesc"],
  RETURN_DOM_FRAGMENT: true
};

// ---- message views ----
function button(label, cls, onClick) {
  var b = document.createElement("button");
  b.textContent = label;
  if (cls) b.className = cls;
  b.addEventListener("click", function (e) { e.preventDefault(); e.stopPropagation(); onClick(b); });
  return b;
}
function copyButton(text) {
  var b = button("⧉", "copy", function () {
    var what = text();
    post(what && typeof what === "object" ? what : { kind: "copy", text: String(what || "") });
    b.textContent = "✓";
    clearTimeout(b.timer);
    b.timer = setTimeout(function () { b.textContent = "⧉"; }, 1500);
  });
  b.title = "复制";
  b.tabIndex = -1; // Tab goes to the page's actions (approvals, media)
  return b;
}
// A text longer than the page holds comes as its head and its end with a
// line of OMITTED_MARK between them: the note of what was left out stands
// there, with a control that has the program open the whole text. The
// count is the message's "--omitted" once it is finished, whether or not
// the note is in the document then; a text still streaming says "部分"
// (a property of the message changed at every update restyled all of it).
var OMITTED_MARK = "<!--pavo-omitted-->", OMITTED_LINE = "\n\n" + OMITTED_MARK + "\n\n";

// ---- a text's blocks ----
// Where the renderer cuts a message's text into the blocks it draws: at a
// blank line, around the note of a left-out middle, within a long run at a
// line; never inside a code fence.
function fenceOpen(line) {
  var m = /^ {0,3}(`{3,}|~{3,})/.exec(line);
  if (!m || (m[1][0] === "`" && line.indexOf("`", m[0].length) >= 0)) return null;
  return m[1];
}
// The block ranges of text[from..]: [start, end) pairs.
function splitBlocks(text, from) {
  var out = [], start = from, pos = from, n = text.length, fence = null, blank = false;
  while (pos < n) {
    var nl = text.indexOf("\n", pos), end = nl < 0 ? n : nl + 1;
    var line = text.slice(pos, nl < 0 ? n : nl);
    if (fence) {
      var close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length) fence = null;
    } else if (/^\s*$/.test(line)) {
      blank = true;
    } else if (line === OMITTED_MARK) { // a block of its own, whatever follows
      if (pos > start) out.push([start, pos]);
      out.push([pos, end]);
      start = end;
      blank = true;
    } else {
      if ((blank && !/^[ \t]/.test(line)) || pos - start > CHUNK_MAX) {
        if (pos > start) out.push([start, pos]);
        start = pos;
      }
      blank = false;
      fence = fenceOpen(line);
    }
    pos = end;
  }
  if (n > start) out.push([start, n]);
  return out;
}
function isOmittedMark(src) { return src.trim() === OMITTED_MARK; }
function omittedCount(n) { return n ? " " + Number(n).toLocaleString("zh-CN") + " 字" : "部分"; }
function omittedText(n) { return "…… 回答过长，中间" + omittedCount(n) + "未在此显示 ……"; }
function omittedNote() {
  var note = document.createElement("div");
  note.className = "omitted";
  var count = document.createElement("span");
  count.className = "omitted-count";
  note.append("…… 回答过长，中间", count, "未在此显示 ……");
  note.appendChild(button("打开全文", "open-text", function (b) {
    var box = b.closest("[data-id]"), row = b.closest(".event");
    post({ kind: "open-text", messageId: box ? box.dataset.id : "", row: row && row.dataset.row || "" });
  }));
  return note;
}
function mediaEntry(m) {
  var fig = document.createElement("figure");
  var src = String(m.location || ""), el = null, via = remotePicture(src);
  if (m.type === "image" && (via || allowedSource(src, "image"))) {
    el = document.createElement("img");
    el.alt = m.title || "";
    el.src = via || src;
    if (via) boundRemote(el);
    else if (/^data:/i.test(src.slice(0, 8))) boundPixels(el, 0);
  } else if ((m.type === "video" || m.type === "audio") && allowedSource(src, "media")) {
    el = document.createElement(m.type);
    el.controls = true;
    el.preload = "metadata";
    var posterVia = remotePicture(m.poster), poster = posterVia || (allowedSource(m.poster, "image") ? m.poster : "");
    if (m.type === "video" && poster) {
      el.poster = poster;
      // A video the machine cannot play (no decoder for its format) shows
      // its poster, not a black box: 打开 still plays it elsewhere.
      el.addEventListener("error", function () {
        if (!el.parentNode) return;
        var still = document.createElement("img");
        still.className = "poster";
        still.alt = m.title || "";
        still.src = poster;
        if (posterVia) boundRemote(still);
        el.parentNode.replaceChild(still, el);
      });
    }
    el.src = src;
  }
  if (el) fig.appendChild(el);
  var cap = document.createElement("figcaption");
  cap.textContent = m.title || "";
  fig.appendChild(cap);
  fig.appendChild(button("打开", "open-media", function () { post({ kind: "open-media", messageId: m.messageId, index: m.index }); }));
  fig.appendChild(button("位置", "open-location", function () { post({ kind: "open-location", messageId: m.messageId, index: m.index }); }));
  return fig;
}
function approvalCard(request) {
  var card = document.createElement("div");
  card.className = "approval";
  var title = document.createElement("div");
  title.textContent = String(request.title || request.message || request.reason || "需要你的确认");
  card.appendChild(title);
  var detail = request.command || request.detail || "";
  if (detail) { var pre = document.createElement("pre"); pre.textContent = typeof detail === "string" ? detail : JSON.stringify(detail); card.appendChild(pre); }
  var id = String(request.id || "");
  card.appendChild(button("允许", "accept", function () { post({ kind: "native-approval", requestId: id, decision: "accept" }); }));
  card.appendChild(button("拒绝", "deny", function () { post({ kind: "native-approval", requestId: id, decision: "decline" }); }));
  return card;
}
// Makes parent's children exactly `nodes`, moving as few as it can: a node
// taken out and put back is laid out again, which costs a long answer dear.
function syncChildren(parent, nodes) {
  var want = new Set(nodes);
  for (var c = parent.firstChild; c;) { var next = c.nextSibling; if (!want.has(c)) parent.removeChild(c); c = next; }
  for (var i = 0; i < nodes.length; i++) {
    var at = parent.childNodes[i];
    if (at !== nodes[i]) parent.insertBefore(nodes[i], at || null);
  }
}
function slot(view, name, cls) {
  if (!view[name]) { view[name] = document.createElement("div"); view[name].className = cls; }
  return view[name];
}
// The groups of a text that was drawn on the screen and may be skipped from
// now on (a streamed answer that stopped, its blocks handed to the finished
// body) stay drawn until they are off the screen: WebKit shows a group
// that turns to content-visibility: auto empty until it has judged it on
// the screen, and on a busy page that took longer than the two frames of
// data-fresh (the finished answer's column stood empty for a moment).
var pinned = window.IntersectionObserver ? new IntersectionObserver(function (entries) {
  entries.forEach(function (e) {
    if (e.isIntersecting && e.target.isConnected) return;
    e.target.classList.remove("pinned");
    pinned.unobserve(e.target);
  });
}) : null;
function pinWhileShown(el) {
  drawnWholeAwhile(el);
  if (!pinned) return;
  for (var g = el.firstElementChild; g; g = g.nextElementSibling)
    if (g.classList.contains("group")) pin(g);
}
// The page's own moves to the end (following it, End) land where the
// engine has not yet judged what is on the screen: a group that may be
// skipped off screen showed empty in the move's first frame, a placeholder
// until it came near, and a following reader's column went blank for a
// frame when the end of an answer still drawn in steps was caught up with
// (a finished row's end, between its close and the turn's end). What such a
// move brings onto the screen is drawn in its first frame: its placeholders
// get their blocks, and its groups stay drawn while they are on the screen
// (a streaming row's are drawn whole anyway); a message box hit where no
// group is, one the engine skipped whole, is drawn so and looked at again.
// Found by hit tests down the column's middle over the part of the screen
// the move uncovered, from one group's bottom to the next, every
// LANDED_STEP pixels between them (less than a block's height): a skipped
// group is hit as a box of its own. Every hit is read before anything
// changes (a hit after a change laid the page out again). (A move up keeps
// the reader's place by the groups that settle above the screen, which a
// group drawn at once across the screen's top would move.)
var LANDED_STEP = 24;
function pin(el) {
  el.classList.add("pinned");
  if (pinned) pinned.observe(el);
}
function drawLanded(from) {
  var moved = scroller().scrollTop - from, h = innerHeight;
  if (!pinned || !document.elementFromPoint || Math.abs(moved) < 1) return;
  var top = moved > 0 && moved < h ? h - moved : 0, bottom = moved < 0 && -moved < h ? -moved : h;
  var box = root.getBoundingClientRect(), x = box.left + box.width / 2;
  for (var pass = 0; pass < 2; pass++) {
    var groups = [], boxes = [], any = false;
    for (var y = top; y < bottom;) {
      var hit = document.elementFromPoint(x, y), g = hit && hit.closest ? hit.closest(".group, .msg") : null;
      if (!g || !root.contains(g) || g.classList.contains("msg")) {
        if (g && root.contains(g) && !g.classList.contains("pinned")) boxes.push(g);
        y += LANDED_STEP;
        continue;
      }
      any = true;
      if (!g.classList.contains("pinned") && !g.parentNode.classList.contains("streaming")) groups.push(g);
      y = Math.max(y + LANDED_STEP, g.getBoundingClientRect().bottom + 1);
    }
    groups.forEach(function (g) { if (g.frag) attach(g); pin(g); });
    if (any || !boxes.length) return;
    boxes.forEach(pin);
  }
}
function terminal(status) { return /^(completed|done|failed|declined|cancelled|canceled|interrupted|stopped|aborted|error)$/.test(String(status || "")); }
function streamedText(view) {
  var parts = [];
  view.rows.forEach(function (r) { if (r.markdown && r.markdown.text.trim()) parts.push(r.markdown.text.trim()); });
  return parts.join("\n\n");
}
function rowId(row, i) { return String(row && typeof row === "object" && row.id || "row-" + i); }
// Whether a row among `rows` shows `text` as Markdown.
function drawnIn(rows, text) {
  var found = false;
  rows.forEach(function (r) { if (r.markdown && r.markdown.text === text) found = true; });
  return found;
}
function updateEvents(view, record) {
  var rows = Array.isArray(record.events) ? record.events : [];
  var box = slot(view, "eventsEl", "events"), seen = new Map(), nodes = [];
  rows.forEach(function (row, i) {
    var id = rowId(row, i);
    row = row && typeof row === "object" ? row : { text: String(row) };
    var kind = String(row.type || ""), status = String(row.status || "");
    var r = view.rows.get(id);
    if (!r || r.kind !== kind) { r = { el: document.createElement("div"), kind: kind }; }
    r.el.className = "event " + kind + " " + status;
    r.el.dataset.row = id;
    var text = String(row.text || ""), streaming = !!record.running && !terminal(status);
    // The turn's end brings the answer once more, a finished row of its own
    // beside the one that streamed it: the page shows it once. Drawn, the
    // copy stood below the answer until the finished message came, and its
    // whole shown text was parsed and laid out again (the parsing workers
    // started for it) at the stream's end, where the page's process was at
    // its peak.
    var repeat = kind === "agentMessage" && !streaming && !r.markdown && text.trim() !== "" && drawnIn(seen, text);
    r.el.hidden = repeat;
    if (repeat) {
      r.el.textContent = "";
    } else if (kind === "agentMessage") {
      if (!r.markdown) { r.el.textContent = ""; r.markdown = new MarkdownState(r.el); }
      // The answer an agent streams in its row is drawn whole whenever the
      // page is: the engine skips a group it takes to be off screen, and as
      // the reader followed the end, groups came into view still skipped and
      // the row showed only its rule for a frame or more. Once it stops, its
      // groups may be skipped again, but not in its first frames: those
      // under the reader were shown empty until the engine had judged them.
      if (r.streaming && !streaming) pinWhileShown(r.el);
      r.streaming = streaming;
      r.el.classList.toggle("streaming", streaming);
      if (canRender()) r.markdown.update(text, streaming, row.keep, row.gained);
      else if (r.el.textContent !== text) r.el.textContent = text;
    } else {
      var label = String(row.label || row.text || row.title || row.type || "");
      if (r.el.textContent !== label) r.el.textContent = label;
    }
    seen.set(id, r);
    nodes.push(r.el);
  });
  view.rows = seen;
  syncChildren(box, nodes);
  return nodes.length > 0;
}
// A running answer's update brings what its texts gained over what the
// page has ("contentFrom", a row's "textFrom": the length it has); joined
// here to what came before. False when the page lacks that length.
function joinGained(view, record) {
  var had = view.sent || { content: "", rows: new Map() }, rows = new Map();
  var content = String(record.content || ""), keep = 0;
  if (record.contentFrom != null) {
    if (had.content.length !== record.contentFrom) return false;
    keep = record.contentFrom;
    record.gained = content;
    content = had.content + content;
  }
  var list = Array.isArray(record.events) ? record.events : [];
  var joined = [];
  for (var i = 0; i < list.length; i++) {
    var row = list[i];
    if (!row || typeof row !== "object") continue;
    var id = String(row.id || "row-" + i), text = String(row.text || "");
    if (row.textFrom != null) {
      var base = had.rows.get(id);
      if (base == null || base.length !== row.textFrom) return false;
      joined.push([row, base + text, row.textFrom, text]);
      text = base + text;
    }
    rows.set(id, text);
  }
  joined.forEach(function (j) { j[0].text = j[1]; j[0].keep = j[2]; j[0].gained = j[3]; });
  record.content = content;
  record.keep = keep;
  view.sent = { content: content, rows: rows };
  return true;
}
// An answer streamed in a row of its own comes, once finished, as the
// message's text, the row gone: the body takes over the row's drawn text
// (its blocks, parsed and laid out), and the finished text's update then
// changes only what differs. Drawing it anew parsed and laid out the whole
// shown text a second time, a quarter of a megabyte of Markdown for a long
// answer, with the page's process at its peak for it.
function adoptStreamedRow(view, record, content) {
  if (view.markdown || record.role === "user" || !content) return;
  var staying = new Set((Array.isArray(record.events) ? record.events : []).map(rowId)), from = null;
  view.rows.forEach(function (r, id) {
    if (r.markdown && !staying.has(id) && (!from || r.markdown.text.length > from.markdown.text.length)) from = r;
  });
  if (!from || !from.markdown.text) return;
  var body = slot(view, "bodyEl", "body");
  body.textContent = "";
  drawnWholeAwhile(body); // as the row drew it: the first frame showed the moved groups empty
  while (from.el.firstChild) body.appendChild(from.el.firstChild);
  pinWhileShown(body);
  view.markdown = from.markdown;
  view.markdown.el = body;
  from.markdown = null;
}
function setOmitted(el, state, n) {
  n = Number(n) || 0;
  if (el.omitted !== n) { el.omitted = n; el.style.setProperty("--omitted", JSON.stringify(omittedCount(n))); }
  if (state) state.omitted = n;
}
// A question is plain text; a windowed one gets the note between its head and its end.
function userText(body, content, omitted) {
  if (body.shownText === content) return;
  body.shownText = content;
  var at = omitted ? content.indexOf(OMITTED_LINE) : -1;
  if (at < 0) { body.textContent = content; return; }
  body.textContent = "";
  body.append(content.slice(0, at), omittedNote(), content.slice(at + OMITTED_LINE.length));
}
function updateView(view, record) {
  if (!joinGained(view, record)) return false;
  learnPictures(record.pictures);
  var box = view.box;
  var user = record.role === "user";
  box.className = "msg " + (user ? "user" : "assistant");
  box.running = !!record.running;
  // What a stopped answer streamed stays on the page.
  var content = String(record.content || "");
  var streamed = !user && !record.running && view.rows ? streamedText(view) : "";
  if (!user && !record.running && streamed && !(record.events && record.events.length) &&
      (!content.trim() || STOP_TEXTS.some(function (t) { return content.indexOf(t) === 0; })) &&
      content.indexOf(streamed) < 0)
    content = streamed + (content.trim() ? "\n\n" + content : "");
  view.windowed = !!record.omitted;
  setOmitted(box, view.markdown, record.running ? 0 : record.omitted);
  var parts = [];
  adoptStreamedRow(view, record, content);
  if (updateEvents(view, record)) parts.push(view.eventsEl);
  if (content) {
    var body = slot(view, "bodyEl", "body");
    if (user) userText(body, content, record.omitted);
    else if (canRender()) { if (!view.markdown) view.markdown = new MarkdownState(body); view.markdown.omitted = record.running ? 0 : Number(record.omitted) || 0; view.markdown.update(content, !!record.running, record.keep, record.gained); }
    else if (body.textContent !== content) plainInto(body, content);
    parts.push(body);
  } else if (view.markdown) { view.markdown.update("", false); }
  var approvalSig = record.approval && typeof record.approval === "object" ? JSON.stringify(record.approval) : "";
  if (approvalSig !== view.approvalSig) { view.approvalSig = approvalSig; view.approvalEl = approvalSig ? approvalCard(record.approval) : null; }
  if (view.approvalEl) parts.push(view.approvalEl);
  var mediaSig = JSON.stringify(record.media || []);
  if (mediaSig !== view.mediaSig) {
    view.mediaSig = mediaSig;
    view.mediaEl = null;
    if (record.media && record.media.length) {
      view.mediaEl = document.createElement("div");
      view.mediaEl.className = "media";
      record.media.forEach(function (m) { view.mediaEl.appendChild(mediaEntry(m)); });
    }
  }
  if (view.mediaEl) parts.push(view.mediaEl);
  view.copyText = record.running ? "" : content || streamedText(view); // no copy button while it runs
  var showCopy = !user && !record.running && view.copyText.trim() !== "";
  if (record.tokens || showCopy) {
    var foot = slot(view, "footEl", "foot");
    var want = [];
    if (showCopy) { if (!view.copyEl) view.copyEl = copyButton(function () {
      // A windowed text is copied whole by the program.
      return view.windowed ? { kind: "copy-whole", messageId: view.box.dataset.id } : view.copyText;
    }); want.push(view.copyEl); }
    if (record.tokens) {
      if (!view.tokensEl) { view.tokensEl = document.createElement("span"); view.tokensEl.className = "tokens"; }
      view.tokensEl.textContent = "Tokens: " + record.tokens;
      want.push(view.tokensEl);
    }
    syncChildren(foot, want);
    parts.push(foot);
  }
  syncChildren(box, parts);
  // An answer with nothing to show (a steered run's empty first part) takes no room.
  box.hidden = !user && !content && !view.eventsEl?.childNodes.length && !view.approvalEl && !view.mediaEl;
  return true;
}
// A message box skips its layout while off screen, but not in its first
// frames: whether it is on screen is known only after a frame, and the
// first one would show an empty box of the estimated height where it is.
function makeView(record) {
  var box = document.createElement("div");
  box.dataset.id = record.id;
  drawnWholeAwhile(box);
  return { box: box, rows: new Map() };
}
