// The conversation page in headless chromium (puppeteer-core): rendering of
// reset, upsert and remove, scroll commands and reports, the clicks it posts,
// and hostile content that stays inert. The page gets the same
// chrome.webview-style object that pavo-webview gives it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const assets = process.env.PAVO_ASSET_DIR;
const npmDir = process.env.PAVO_WEBVIEW_NPM_DIR;
const require = createRequire(path.join(npmDir, "node_modules", "x.js"));
const puppeteer = require("puppeteer-core");

// The page as the program assembles it, without the policy: every style sheet
// and script the template names (the libraries' and the page's own) inlined
// from the asset folder.
function pageHtml() {
  const read = (name) => fs.readFileSync(path.join(assets, name), "utf8");
  return read("marked_chat.html")
    .replace(/<link rel="stylesheet" href="([^"]+)">/g, (_, name) => "<style>" + read(name) + "</style>")
    .replace(/<script src="([^"]+)"><\/script>/g, (_, name) => "<script>" + read(name).split("</script").join("<\\/script") + "</script>");
}

const shim = () => {
  const listeners = [];
  window.__posted = [];
  window.chrome = { webview: {
    postMessage: (v) => window.__posted.push(JSON.parse(JSON.stringify(v))),
    addEventListener: (t, fn) => { if (t === "message") listeners.push(fn); },
  } };
  window.__pavoDeliver = (data) => listeners.forEach((fn) => fn({ data }));
};

let browser, page;
const html = pageHtml();

before(async () => {
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // A page from about:blank may load from loopback here as in the helper.
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessRespectPreflightResults"],
  });
});
after(async () => { await browser?.close(); });

async function open(...before) {
  page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  await page.evaluateOnNewDocument(shim);
  for (const script of before) await page.evaluateOnNewDocument(script);
  await page.goto("about:blank");
  await page.setContent(html, { waitUntil: "load" });
  await page.waitForFunction(() => window.__posted.some((m) => m.kind === "ready"));
  return page;
}
const send = (m) => page.evaluate((x) => window.__pavoDeliver(x), m);
const posted = () => page.evaluate(() => window.__posted);
const record = (id, role, content, extra = {}) => ({ id, role, content, ts: 1, running: false, events: [], approval: null, tokens: "", media: [], ...extra });
const frame = () => new Promise((r) => setTimeout(r, 60));
// Two frames drawn by the page (its observers have run), however busy the machine.
const drawn = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test("reset, upsert and remove change what the page shows", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", messages: [record("u1", "user", "你好"), record("a1", "assistant", "## 标题\n\n**粗体**")], scrollToBottom: false });
  assert.equal(await page.$$eval(".msg", (e) => e.length), 2);
  assert.equal(await page.$eval('[data-id="a1"] h2', (e) => e.textContent), "标题");
  await send({ kind: "upsert", message: record("a1", "assistant", "改过的回答"), scrollToBottom: false });
  await send({ kind: "upsert", message: record("a2", "assistant", "新的", { tokens: "42" }), scrollToBottom: false });
  const texts = await page.$$eval(".msg", (e) => e.map((x) => { const c = x.cloneNode(true); c.querySelectorAll("button").forEach((b) => b.remove()); return c.textContent.trim(); }));
  assert.deepEqual(texts.slice(0, 2), ["你好", "改过的回答"]);
  assert.match(texts[2], /Tokens: 42/); // as the widget view writes it
  await send({ kind: "remove", messageId: "a2" });
  assert.equal(await page.$$eval(".msg", (e) => e.length), 2);
  await send({ kind: "reset", sessionId: "t", messages: [], scrollToBottom: false });
  assert.equal(await page.$$eval(".msg", (e) => e.length), 0);
  await page.close();
});

test("inline code and quotes are marked as the widget view marks them", async () => {
  await open();
  await send({ kind: "upsert", message: record("a1", "assistant", "调用 `make build` 即可\n\n> 引用的一句话\n\n```\nblock\n```"), scrollToBottom: false });
  const look = await page.$eval('[data-id="a1"] .body', (body) => {
    const css = (e) => getComputedStyle(e);
    const inline = css(body.querySelector("p code")), block = css(body.querySelector("pre code"));
    const quote = css(body.querySelector("blockquote"));
    return { inline: inline.backgroundColor, block: block.backgroundColor, bar: quote.borderLeftWidth, barStyle: quote.borderLeftStyle, quoteBg: quote.backgroundColor, page: css(body).backgroundColor };
  });
  assert.notEqual(look.inline, "rgba(0, 0, 0, 0)", "inline code stands on a background of its own");
  assert.notEqual(look.inline, look.page);
  assert.notEqual(look.block, look.inline, "the code of a block keeps the block's own look");
  assert.equal(look.barStyle, "solid");
  assert.ok(parseFloat(look.bar) >= 2, "a quote stands behind a bar");
  assert.notEqual(look.quoteBg, "rgba(0, 0, 0, 0)");
  await page.close();
});

test("a running answer grows block by block and is drawn whole once finished", async () => {
  await open();
  let content = "";
  for (const part of ["第一段", "```js\nlet a = 1;\n\nlet b = 2;\n```", "- 一\n- 二", "结束"]) {
    content += (content ? "\n\n" : "") + part;
    await send({ kind: "upsert", message: record("r1", "assistant", content, { running: true }), scrollToBottom: false });
  }
  const running = await page.$eval('[data-id="r1"] .body', (e) => ({ text: e.textContent, pre: e.querySelectorAll("pre").length, li: e.querySelectorAll("li").length }));
  assert.match(running.text, /第一段[\s\S]*let b = 2;[\s\S]*结束/);
  assert.deepEqual([running.pre, running.li], [1, 2]); // the blank line inside the fence kept one block
  await send({ kind: "upsert", message: record("r1", "assistant", content), scrollToBottom: false });
  assert.equal(await page.$eval('[data-id="r1"] .body', (e) => e.querySelectorAll("pre").length), 1);
  assert.equal(await page.$$eval('[data-id="r1"]', (e) => e.length), 1);
  await page.close();
});

test("scroll commands move the page and it reports its state", async () => {
  await open();
  const many = Array.from({ length: 80 }, (_, i) => record("m" + i, i % 2 ? "assistant" : "user", "第 " + i + " 条\n\n" + "内容 ".repeat(40)));
  await send({ kind: "reset", sessionId: "s", messages: many, scrollToBottom: true });
  await frame();
  let last = (await posted()).filter((m) => m.kind === "scroll").pop();
  assert.equal(last.nearBottom, true);
  assert.ok(last.top > 1000);
  await send({ kind: "scroll-to", top: 0 });
  await frame();
  last = (await posted()).filter((m) => m.kind === "scroll").pop();
  assert.deepEqual([last.nearBottom, last.top], [false, 0]);
  await send({ kind: "scroll-bottom" });
  await frame();
  last = (await posted()).filter((m) => m.kind === "scroll").pop();
  assert.equal(last.nearBottom, true);
  await page.close();
});

test("link, media and approval clicks post the right messages", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: false, messages: [
    record("a1", "assistant", "见 [文档](https://example.invalid/doc)"),
    record("a2", "assistant", "", { media: [{ type: "image", location: "http://127.0.0.1:9/t/i/p.png", poster: "", title: "图", messageId: "a2", index: 0, durationMs: 0, size: 1, local: true }] }),
    record("native-approval:r1", "assistant", "", { running: true, approval: { id: "r1", title: "允许吗", command: "ls" } }),
  ] });
  await page.click('[data-id="a1"] a');
  await page.click('[data-id="a2"] button.open-media');
  await page.click('[data-id="a2"] button.open-location');
  await page.click('[data-id="native-approval:r1"] button.accept');
  await page.click('[data-id="native-approval:r1"] button.deny');
  const clicks = (await posted()).filter((m) => m.kind !== "ready" && m.kind !== "scroll");
  assert.deepEqual(clicks, [
    { kind: "open-url", url: "https://example.invalid/doc" },
    { kind: "open-media", messageId: "a2", index: 0 },
    { kind: "open-location", messageId: "a2", index: 0 },
    { kind: "native-approval", requestId: "r1", decision: "accept" },
    { kind: "native-approval", requestId: "r1", decision: "decline" },
  ]);
  assert.equal(page.url(), "about:blank");
  await page.close();
});

test("hostile content stays inert", async () => {
  await open();
  const hostile = [
    "<script>window.__pwned = 1</script>",
    '<img src="x" onerror="window.__pwned = 2">',
    "[点我](javascript:window.__pwned=3)",
    '<svg><script>window.__pwned = 4</script><a xlink:href="javascript:window.__pwned=5"><text>t</text></a></svg>',
    '<iframe src="javascript:parent.__pwned=6"></iframe>',
    '<a href="javascript:window.__pwned=7">x</a>',
  ].join("\n\n");
  await send({ kind: "reset", sessionId: "s", messages: [record("a1", "assistant", hostile), record("u1", "user", '<img src=x onerror="window.__pwned=8">')], scrollToBottom: false });
  await frame();
  for (const a of await page.$$("a")) await a.click().catch(() => {});
  await frame();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$$eval("script", (s) => s.filter((x) => x.closest(".msg")).length), 0);
  assert.equal(await page.$$eval("[onerror], iframe", (e) => e.length), 0);
  const urls = (await posted()).filter((m) => m.kind === "open-url").map((m) => m.url);
  assert.ok(urls.every((u) => !/^javascript:/i.test(u)), JSON.stringify(urls));
  assert.match(await page.$eval('[data-id="u1"]', (e) => e.textContent), /onerror/); // the user's text as text
  await page.close();
});

// ---- what an answer can make the page fetch ----
import http from "node:http";
import { execFileSync } from "node:child_process";
import zlib from "node:zlib";

// A grey picture of w x h pixels, one bit each: small to send, large to show.
function pngOf(w, h) {
  const crc = (buf) => { let c = ~0; for (const b of buf) { c ^= b; for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1)); } return ~c >>> 0; };
  const chunk = (type, data) => { const len = Buffer.alloc(4); len.writeUInt32BE(data.length); const body = Buffer.concat([Buffer.from(type), data]); const sum = Buffer.alloc(4); sum.writeUInt32BE(crc(body)); return Buffer.concat([len, body, sum]); };
  const head = Buffer.alloc(13); head.writeUInt32BE(w, 0); head.writeUInt32BE(h, 4); head[8] = 1; head[9] = 0;
  const raw = Buffer.alloc((1 + Math.ceil(w / 8)) * h);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", head), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
function server(handler) {
  return new Promise((resolve) => {
    const s = http.createServer(handler);
    s.listen(0, "127.0.0.1", () => resolve(s));
  });
}

const HUGE = pngOf(8000, 6000);
test("an answer reaches no other loopback port, no plain http and no web address; the view's own media and the pictures it announced show", async (t) => {
  const hits = [];
  const logger = await server((req, res) => { hits.push(req.url); res.writeHead(200, { "Content-Type": "image/png" }); res.end(PNG); });
  const own = await server((req, res) => {
    res.writeHead(req.url.startsWith("/tok/") ? 200 : 404, { "Content-Type": "image/png" });
    res.end(req.url === "/tok/w-huge/picture" ? HUGE : PNG);
  });
  // A failed check must not leave the servers keeping the test process alive.
  t.after(() => { logger.close(); own.close(); page?.close().catch(() => {}); });
  const L = `127.0.0.1:${logger.address().port}`, O = `http://127.0.0.1:${own.address().port}`;
  const doc = execFileSync(process.env.PAVO_PRINT_PAGE, [assets, String(own.address().port), "tok"], { maxBuffer: 1 << 26 }).toString();
  const outside = [];
  page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on("request", (r) => {
    const url = r.url();
    if (/^https?:\/\/127\.0\.0\.1:/.test(url) || url.startsWith("about:") || url.startsWith("data:")) return r.continue();
    outside.push(url);
    return r.abort();
  });
  await page.evaluateOnNewDocument(shim);
  await page.goto("about:blank");
  await page.setContent(doc, { waitUntil: "load" });
  await page.waitForFunction(() => window.__posted.some((m) => m.kind === "ready"));
  const hostile = [
    `![md](http://${L}/markdown-image)`,
    `<img src="http://${L}/img-tag" alt="标签图">`,
    `<img srcset="http://${L}/srcset 1x" alt="源集">`,
    `<video src="http://${L}/video" poster="http://${L}/poster" autoplay></video>`,
    `<audio src="http://${L}/audio" autoplay></audio>`,
    `<video><source src="http://${L}/source"><track src="http://${L}/track"></video>`,
    `<iframe src="http://${L}/iframe"></iframe>`,
    `<object data="http://${L}/object"></object><embed src="http://${L}/embed">`,
    `<div style="background:url(http://${L}/css)">样式</div>`,
    `<style>body{background:url(http://${L}/style)}</style>`,
    `<link rel="stylesheet" href="http://${L}/link">`,
    `<svg><image href="http://${L}/svg"></image></svg>`,
    `<input type="image" src="http://${L}/input">`,
    `<a href="http://${L}/link-ping" ping="http://${L}/ping">链接</a>`,
    `![https 本机](https://${L}/https-loopback) ![localhost](https://localhost:${logger.address().port}/x)`,
    `![明文](http://plain.example/picture.png)`,
    `![远程](https://pictures.example/ok.png)`,
    `![巨图](https://pictures.example/huge.png)`,
    `![未宣布](https://pictures.example/unannounced.png)`,
    `![别的端口](https://pictures.example/elsewhere.png)`,
  ].join("\n\n");
  // What the view announced: the media server's URLs of the web pictures
  // (one claimed to be on another port, which the page does not take).
  const pictures = {
    "https://pictures.example/ok.png": `${O}/tok/w-ok/picture`,
    "https://pictures.example/huge.png": `${O}/tok/w-huge/picture`,
    "https://pictures.example/elsewhere.png": `http://${L}/announced-elsewhere`,
  };
  await send({ kind: "reset", sessionId: "s", scrollToBottom: false, messages: [
    record("a1", "assistant", hostile, { pictures }),
    record("a2", "assistant", "", { media: [
      { type: "image", location: `${O}/tok/a/p.png`, poster: "", title: "生成图片", messageId: "a2", index: 0, durationMs: 0, size: 1, local: true },
      { type: "image", location: `http://${L}/record`, poster: "", title: "别处", messageId: "a2", index: 1, durationMs: 0, size: 1, local: false },
      { type: "video", location: `${O}/tok/b/v.mp4`, poster: `${O}/tok/c/poster.png`, title: "视频", messageId: "a2", index: 2, durationMs: 0, size: 1, local: true },
    ] }),
  ] });
  await page.waitForFunction((o) => [...document.images].some((i) => i.src === o + "/tok/w-ok/picture" && i.alt === "远程" && i.naturalWidth > 0), { timeout: 10000 }, O);
  await page.waitForFunction((o) => [...document.images].some((i) => i.src.startsWith(o + "/tok/a/") && i.naturalWidth > 0), { timeout: 10000 }, O);
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(hits, [], "the logger on another loopback port was reached");
  assert.deepEqual(outside, [], "the page itself asked the web for something");
  // A picture of more than 40 million pixels is refused as the widget view refuses it.
  await page.waitForFunction(() => document.querySelector('[data-id="a1"]').textContent.includes("🖼️ [巨图]"), { timeout: 10000 });
  assert.equal(await page.$$eval("img", (e) => e.filter((i) => i.src.endsWith("/w-huge/picture")).length), 0);
  const text = await page.$eval('[data-id="a1"]', (e) => e.textContent);
  assert.match(text, /🖼️ \[未宣布\]/);
  assert.match(text, /🖼️ \[别的端口\]/);
  // The video keeps its poster; one this machine cannot play has already
  // given way to that poster as a still.
  assert.equal(await page.$eval('[data-id="a2"]', (e) => {
    const v = e.querySelector("video");
    return v ? v.getAttribute("poster") : e.querySelector("img.poster")?.getAttribute("src");
  }), `${O}/tok/c/poster.png`);
  assert.match(await page.$eval('[data-id="a1"]', (e) => e.textContent), /🖼️ \[md\]/); // a refused picture leaves its text
  // A picture whose only address was its srcset shows its text too, not the
  // engine's boxed alt text; the video, sound and frame stripped of their
  // addresses leave no empty box.
  assert.match(text, /🖼️ \[源集\]/);
  assert.equal(await page.$$eval('[data-id="a1"] img:not([src])', (e) => e.length), 0);
  assert.equal(await page.$$eval('[data-id="a1"] video, [data-id="a1"] audio, [data-id="a1"] iframe', (e) => e.length), 0);
  const empty = await page.$$eval('[data-id="a1"] .body *', (all) => all
    .filter((e) => !e.textContent.trim() && !e.querySelector("img, video, audio") && !/^(img|video|audio|br|hr)$/.test(e.localName))
    .map((e) => [e.localName, Math.round(e.getBoundingClientRect().height)])
    .filter(([, h]) => h > 24));
  assert.deepEqual(empty, [], "blocks with nothing to show take no room");
});

test("a long answer shows its first blocks at once and the rest in steps; a streamed answer is drawn as Markdown as it grows", async () => {
  await open();
  let long = "";
  for (let i = 0; long.length < 300000; i++) long += `## 第 ${i} 节\n\n段落 **粗体** \`代码\`\n\n- 项 ${i}\n\n`;
  await send({ kind: "upsert", message: record("big", "assistant", long), scrollToBottom: false });
  const first = await page.$$eval('[data-id="big"] .chunk', (e) => e.length);
  const total = long.split("\n\n").filter((b) => b.trim()).length;
  assert.ok(first > 0 && first < total, `${first} of ${total} blocks at once`);
  await page.waitForFunction((n) => document.querySelectorAll('[data-id="big"] .chunk').length === n, { timeout: 60000 }, total);
  const heads = await page.$$eval('[data-id="big"] h2', (e) => e.length);
  assert.equal(heads, long.split("## ").length - 1);
  // Streaming: the stable blocks keep their nodes, the open tail becomes Markdown at once.
  let text = "";
  for (const part of ["# 长回答\n\n", "第一段 **流式**", " 继续\n\n", "```js\nlet a = 1;\n", "```\n\n结尾"]) {
    text += part;
    await send({ kind: "upsert", message: record("s1", "assistant", text, { running: true }), scrollToBottom: false });
  }
  const shown = await page.$eval('[data-id="s1"] .body', (e) => ({ h1: e.querySelectorAll("h1").length, strong: e.querySelector("strong")?.textContent, pre: e.querySelectorAll("pre").length, raw: e.textContent.includes("**") }));
  assert.deepEqual(shown, { h1: 1, strong: "流式", pre: 1, raw: false });
  const heading = await page.$('[data-id="s1"] h1');
  await send({ kind: "upsert", message: record("s1", "assistant", text + "。", { running: true }), scrollToBottom: false });
  assert.equal(await page.evaluate((h) => h.isConnected, heading), true, "a stable block is not drawn again");
  await page.close();
});

test("a long answer off screen comes into the page where the reader goes, and scrolling up over it moves the view by the scroll alone", async () => {
  await open();
  let long = "";
  for (let i = 0; long.length < 400000; i++) long += `## 第 ${i} 节\n\n段落 ${i} **粗体** \`代码\` ` + "文字 ".repeat(i % 7 * 20) + `\n\n| a | b |\n|---|---|\n| ${i} | x |\n\n`;
  long += "END-OF-ANSWER\n";
  await send({ kind: "upsert", message: record("big", "assistant", long), scrollToBottom: false });
  // Drawn to its end: the last group holds the last block (maybe not yet in the document).
  await page.waitForFunction(() => { const g = document.querySelector('[data-id="big"] .body').lastElementChild; return g && (g.frag || g).textContent.includes("END-OF-ANSWER"); }, { timeout: 60000 });
  // The first block in the document that reaches below the middle of the screen and starts on it.
  const centre = () => page.evaluate(() => {
    for (const c of document.querySelectorAll('[data-id="big"] .chunk')) {
      const r = c.getBoundingClientRect();
      if (r.bottom > 300) return r.top < 600 ? c.textContent.slice(0, 40) : null;
    }
    return null;
  });
  await send({ kind: "scroll-to", top: await page.evaluate(() => Math.round(document.scrollingElement.scrollHeight * 0.6)) });
  await drawn();
  await drawn();
  const seen = await centre();
  assert.ok(seen, "a block is drawn where the reader went, not an empty placeholder");
  assert.ok(await page.$$eval(".lazy", (e) => e.length) > 0, "groups above and below are still to come in");
  // Going up, blocks drawn for the first time above the screen leave what the
  // reader sees where the scrolling put it.
  await page.evaluate(() => {
    for (const c of document.querySelectorAll('[data-id="big"] .chunk')) if (c.getBoundingClientRect().bottom > 300) { window.__mark = c; break; }
  });
  for (let k = 0; k < 8; k++) {
    const before = await page.evaluate(() => ({ top: document.scrollingElement.scrollTop, at: window.__mark.getBoundingClientRect().top }));
    await send({ kind: "scroll-to", top: before.top - 900 });
    await drawn();
    const at = await page.evaluate(() => window.__mark.getBoundingClientRect().top);
    assert.ok(Math.abs(at - (before.at + 900)) <= 2, `step ${k}: the block moved ${at - before.at} px for 900 px of scrolling`);
  }
  await page.waitForFunction(() => !document.querySelector(".lazy"), { timeout: 60000 });
  assert.equal(await page.$$eval('[data-id="big"] h2', (e) => e.length), long.split("## ").length - 1);
  await page.close();
});

test("the page follows the bottom while the reader is there, and the wheel always scrolls", async () => {
  await open();
  let text = "";
  const grow = async (n) => {
    for (let i = 0; i < n; i++) {
      text += `第 ${text.length} 段 **流式** 内容 ` + "文字 ".repeat(30) + "\n\n";
      await send({ kind: "upsert", message: record("s", "assistant", text, { running: true }), scrollToBottom: false });
    }
  };
  const state = () => page.evaluate(() => { const el = document.scrollingElement; return { top: el.scrollTop, gap: el.scrollHeight - el.scrollTop - el.clientHeight }; });
  await grow(60);
  await frame();
  assert.ok((await state()).gap <= 48, "following the bottom");
  await page.mouse.move(400, 300);
  await page.mouse.wheel({ deltaY: -600 });
  await frame();
  const up = await state();
  assert.ok(up.gap > 400, JSON.stringify(up));
  await grow(5);
  await frame();
  assert.equal((await state()).top, up.top, "the reader keeps the place while the answer grows");
  await page.mouse.wheel({ deltaY: 100000 });
  await frame();
  await grow(5);
  await frame();
  assert.ok((await state()).gap <= 48, "back at the bottom, the page follows again");
  await page.close();
});

test("copy buttons post the message's and the code block's text", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: false, messages: [record("a1", "assistant", "说明\n\n```bash\nls -la\n```")] });
  await page.click('[data-id="a1"] pre button.copy');
  await page.click('[data-id="a1"] .foot button.copy');
  const copies = (await posted()).filter((m) => m.kind === "copy").map((m) => m.text);
  assert.deepEqual(copies, ["ls -la\n", "说明\n\n```bash\nls -la\n```"]);
  assert.equal(await page.$eval('[data-id="a1"] .foot button.copy', (b) => b.textContent), "✓");
  await page.close();
});

test("activity rows read as the widget view's, streamed commentary is Markdown, a stop keeps it and an empty entry takes no room", async () => {
  await open();
  const rows = [
    { id: "c1", type: "commandExecution", status: "completed", command: ["ls"], label: "正在运行命令：ls" },
    { id: "m1", type: "agentMessage", status: "inProgress", text: "# 长回答\n\n**流式** 文字" },
  ];
  await send({ kind: "upsert", message: record("r", "assistant", "", { running: true, events: rows }), scrollToBottom: false });
  const shown = await page.$eval('[data-id="r"] .events', (e) => ({ text: e.textContent, h1: e.querySelectorAll("h1").length, strong: e.querySelector("strong")?.textContent }));
  assert.match(shown.text, /正在运行命令：ls/);
  assert.doesNotMatch(shown.text, /commandExecution|\*\*/);
  assert.deepEqual([shown.h1, shown.strong], [1, "流式"]);
  // Stopped: the finished record has no rows and only the stop notice.
  await send({ kind: "upsert", message: record("r", "assistant", "已停止生成。"), scrollToBottom: false });
  const after = await page.$eval('[data-id="r"]', (e) => e.textContent);
  assert.match(after, /流式 文字[\s\S]*已停止生成。/);
  await send({ kind: "upsert", message: record("empty", "assistant", "", { tokens: "" }), scrollToBottom: false });
  assert.equal(await page.$eval('[data-id="empty"]', (e) => e.offsetHeight), 0);
  await page.close();
});

// The whole way of a web picture: the view's record announces the answer's
// https addresses, the page asks only the view's media server, which fetches
// from the loopback site behind TLS (a test CA) within the widget view's bounds.
test("web pictures come through the view's media server: a PNG shows; 21 MiB, an SVG and an address the view did not announce do not", async (t) => {
  const { spawn } = await import("node:child_process");
  const readline = await import("node:readline");
  const answer = [
    "![好图](https://pictures.test/ok.png)",
    "![大图](https://pictures.test/big.png)",
    "![矢量](https://pictures.test/vector.svg)",
    '<img src="https://pictures.test/tag.png" alt="标签">',
  ].join("\n\n");
  const host = spawn(process.env.PAVO_PICTURE_HOST, [assets, answer], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => { host.stdin.end(); page?.close().catch(() => {}); });
  const lines = readline.createInterface({ input: host.stdout })[Symbol.asyncIterator]();
  const first = JSON.parse((await lines.next()).value);
  const siteAsked = async () => { host.stdin.write("\n"); return JSON.parse((await lines.next()).value); };
  const outside = [];
  page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on("request", (r) => {
    const url = r.url();
    if (url.startsWith(first.media) || url.startsWith("about:") || url.startsWith("data:")) return r.continue();
    outside.push(url);
    return r.abort();
  });
  await page.evaluateOnNewDocument(shim);
  await page.goto("about:blank");
  await page.setContent(first.page, { waitUntil: "load" });
  await page.waitForFunction(() => window.__posted.some((m) => m.kind === "ready"));
  // A picture the answer names after the view announced its record: not announced.
  const rec = { ...first.record, content: first.record.content + "\n\n![未宣布](https://pictures.test/secret.png)" };
  await send({ kind: "reset", sessionId: "s", scrollToBottom: false, messages: [rec] });
  await page.waitForFunction(() => [...document.images].filter((i) => i.naturalWidth > 0).map((i) => i.alt).sort().join() === "好图,标签", { timeout: 20000 });
  await page.waitForFunction(() => ["大图", "矢量", "未宣布"].every((a) => document.querySelector('[data-id="a1"]').textContent.includes("🖼️ [" + a + "]")), { timeout: 20000 });
  assert.equal(await page.$$eval("img", (e) => e.filter((i) => !i.src.startsWith(document.querySelector('meta[name="pavo-media"]').content)).length), 0);
  assert.deepEqual(outside, [], "the page itself asked the web");
  assert.deepEqual((await siteAsked()).sort(), ["/big.png", "/ok.png", "/tag.png", "/vector.svg"]);
  // The media server fetches nothing it was not told of, for anyone.
  const target = `${first.media}w${"0".repeat(31)}/picture`;
  const status = await page.evaluate(async (u) => (await fetch(u).catch(() => ({ status: 0 }))).status, target);
  const direct = await new Promise((resolve) => http.get(target, (res) => { res.resume(); resolve(res.statusCode); }));
  assert.equal(direct, 404);
  assert.ok(status === 404 || status === 0, `${status}`); // the page's policy allows it no connection at all
  assert.ok(!(await siteAsked()).includes("/secret.png"));
});

// Counts the Markdown parsers the page makes (the parser's script sets its
// global through this).
const countParsers = () => {
  window.__parsersMade = 0;
  let made;
  Object.defineProperty(window, "markdownit", {
    configurable: true,
    get: () => made,
    set: (f) => { made = new Proxy(f, { apply: (t, self, args) => { window.__parsersMade++; return Reflect.apply(t, self, args); } }); },
  });
};

test("a fresh page makes nothing for answers until the first question, then does its first parse and layout while idle and leaves nothing of it behind", async () => {
  await open(countParsers);
  const look = () => page.evaluate(() => ({
    html: document.body.innerHTML.replace(/ data-fresh="[^"]*"/g, "").length, // a new box's first frames
    hidden: document.querySelectorAll('[aria-hidden="true"]').length,
    messages: document.querySelectorAll("#conversation > *").length,
    parsers: window.__parsersMade,
  }));
  const empty = await look();
  await new Promise((r) => setTimeout(r, 800)); // the warm-up's steps are 50 ms apart
  assert.deepEqual(await look(), { ...empty, parsers: 0 });
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= window.innerHeight), true);
  await send({ kind: "upsert", message: record("q", "user", "第一个问题"), scrollToBottom: true });
  const asked = await look();
  await new Promise((r) => setTimeout(r, 800));
  assert.deepEqual(await look(), { ...asked, hidden: 0, messages: 1, parsers: 1 });
  assert.deepEqual((await posted()).filter((m) => m.kind !== "ready" && m.kind !== "scroll"), []);
  await send({ kind: "upsert", message: record("first", "assistant", "## 第一个回答\n\n**粗体**\n\n```js\nlet x = 1;\n```"), scrollToBottom: false });
  assert.equal(await page.$eval('[data-id="first"] h2', (e) => e.textContent), "第一个回答");
  assert.equal(await page.evaluate(() => window.__parsersMade), 1);
});

// A long answer of blocks whose real heights differ from what the page
// estimates (long wrapped paragraphs, tables, code), ending in a marker.
function uneven(bytes) {
  let text = "";
  for (let i = 0; text.length < bytes; i++)
    text += `## 第 ${i} 节\n\n` + "很长的一段文字，".repeat(10 + (i % 9) * 12) + `\n\n| a | b |\n|---|---|\n| ${i} | x |\n\n\`\`\`js\nlet v${i} = ${i};\n\`\`\`\n\n`;
  return text + "END-OF-ANSWER\n";
}
// What every frame showed until the page had nothing left to draw: whether
// the marker was on screen and whether the middle of the screen held text.
const watchFrames = () => page.evaluate(() => {
  window.__frames = [];
  (function frame() {
    // Looked at after the frame was drawn.
    requestAnimationFrame(() => { const came = !!document.querySelector('[data-id="big"]'); setTimeout(() => {
      if (!came) return frame(); // the answer had not come before this frame
      const end = [...document.querySelectorAll(".chunk")].pop();
      const r = end && end.textContent.includes("END-OF-ANSWER") ? end.getBoundingClientRect() : null;
      const hit = document.elementFromPoint(200, innerHeight / 2);
      window.__frames.push({ end: !!r && r.top < innerHeight && r.bottom > 0, text: !!(hit && hit.closest(".chunk")) });
      if (window.__frames.length < 2000 && (document.querySelector(".lazy, .rest") || window.__frames.length < 10)) frame();
      else window.__framesDone = true;
    }, 0); });
  })();
});
const gap = () => page.evaluate(() => { const el = document.scrollingElement; return el.scrollHeight - el.scrollTop - el.clientHeight; });

test("a long answer that comes while the reader is at the end shows its end drawn at every frame, and stays there", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "问题")] });
  await watchFrames();
  await send({ kind: "upsert", message: record("big", "assistant", uneven(600000)), scrollToBottom: false });
  await page.waitForFunction(() => window.__framesDone, { timeout: 60000 });
  const frames = await page.evaluate(() => window.__frames);
  const missed = frames.map((f, i) => (f.end && f.text ? -1 : i)).filter((i) => i >= 0);
  assert.deepEqual(missed, [], `of ${frames.length} frames: ${JSON.stringify(missed.map((i) => frames[i]))}`);
  await drawn();
  assert.ok((await gap()) <= 48, "still at the end once every block is in");
});

test("End and Ctrl+End reach the last line in one press, Home and Ctrl+Home the first", async () => {
  await open();
  await send({ kind: "upsert", message: record("big", "assistant", uneven(400000)), scrollToBottom: false });
  await send({ kind: "scroll-to", top: 0 });
  await page.waitForFunction(() => !document.querySelector(".lazy, .rest"), { timeout: 60000 });
  await page.mouse.click(300, 300);
  const press = async (key) => {
    const [mod, name] = key.includes("+") ? key.split("+") : [null, key];
    if (mod) await page.keyboard.down(mod);
    await page.keyboard.press(name);
    if (mod) await page.keyboard.up(mod);
  };
  for (const [end, home] of [["End", "Home"], ["Control+End", "Control+Home"]]) {
    await press(end);
    for (let k = 0; k < 6; k++) await drawn(); // groups seen for the first time take their real height
    assert.ok((await gap()) <= 2, `${end}: ${await gap()} px above the end`);
    assert.ok(await page.evaluate(() => { const r = [...document.querySelectorAll(".chunk")].pop().getBoundingClientRect(); return r.bottom <= innerHeight && r.bottom > 0; }), `${end}: the last line on screen`);
    await press(home);
    await drawn();
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0, home);
  }
  // While a long answer is still being drawn from its start, End shows its end.
  await send({ kind: "upsert", message: record("big2", "assistant", uneven(800000)), scrollToBottom: false });
  await page.keyboard.press("End");
  await drawn();
  assert.ok(await page.evaluate(() => { const g = document.querySelector('[data-id="big2"] .body').lastElementChild; const r = g.getBoundingClientRect(); return g.textContent.includes("END-OF-ANSWER") && r.top < innerHeight; }), "the end is drawn on screen");
  await page.close();
});

test("a conversation opened at its end shows the end of its long last answer", async () => {
  await open();
  const long = uneven(500000);
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "问题"), record("a1", "assistant", long)] });
  await drawn();
  assert.ok(await page.evaluate(() => [...document.querySelectorAll('[data-id="a1"] .chunk')].some((c) => c.textContent.includes("END-OF-ANSWER") && c.getBoundingClientRect().top < innerHeight)), "the end on screen");
  await page.waitForFunction(() => !document.querySelector(".lazy, .rest"), { timeout: 60000 });
  await drawn();
  assert.ok((await gap()) <= 48);
  await page.close();
});

// The reader's Ctrl+A, Ctrl+C in the page; the copy's messages since `from`.
async function selectAllAndCopy(from = 0) {
  await page.mouse.click(300, 300);
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyA");
  await page.keyboard.press("KeyC");
  await page.keyboard.up("Control");
  return (await posted()).slice(from).filter((m) => /^copy/.test(m.kind));
}
const joined = (parts) => parts.map((m) => m.text).join("");

test("select all and copy send every message's text in parts, long answers whole; a click ends the selection", async () => {
  await open();
  const long = uneven(700000);
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "第一个问题"), record("a1", "assistant", long), record("u2", "user", "第二个问题")] });
  const parts = await selectAllAndCopy();
  assert.ok(parts.length > 1, "a long text comes in parts");
  assert.deepEqual(parts.map((m) => m.kind), [...Array(parts.length - 1).fill("copy-part"), "copy-end"]);
  assert.ok(parts.every((m) => m.text.length <= 2 * (1 << 18)), "no part holds the whole text");
  const text = joined(parts);
  assert.ok(text.startsWith("第一个问题\n\n第 0 节"), text.slice(0, 40));
  assert.ok(text.endsWith("END-OF-ANSWER\n\n第二个问题"), text.slice(-40));
  assert.equal(text.split("第 ").length, long.split("## 第 ").length, "every section");
  assert.ok(!text.includes("## ") && !text.includes("⧉"), "the shown text, without the buttons: " + text.slice(0, 300));
  await page.mouse.click(300, 300);
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyC");
  await page.keyboard.up("Control");
  assert.equal((await posted()).filter((m) => /^copy/.test(m.kind)).length, parts.length, "nothing is copied once the selection ended");
  await page.close();
});

test("blocks far from a still page give their nodes back, are made again where the reader goes, and copy as before", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "问题"), record("a1", "assistant", uneven(600000))] });
  await page.waitForFunction(() => !document.querySelector(".lazy, .rest"), { timeout: 60000 });
  const before = joined(await selectAllAndCopy());
  await page.waitForFunction(() => document.querySelectorAll('[data-id="a1"] .released').length > 3, { timeout: 30000 });
  const first = () => page.evaluate(() => {
    const g = document.querySelector('[data-id="a1"] .group');
    const held = g.frag || g;
    return { released: g.classList.contains("released"), boxes: held.querySelectorAll(".chunk").length, inside: held.querySelectorAll(".chunk *").length, text: g.textContent.slice(0, 20) };
  });
  const far = await first();
  assert.equal(far.released, true);
  assert.ok(far.boxes > 0);
  assert.equal(far.inside, 0, "a released block keeps no nodes");
  const count = (await posted()).length;
  const after = joined(await selectAllAndCopy(count));
  assert.equal(after, before, "a copy reads released blocks as they were shown");
  await send({ kind: "scroll-to", top: 0 });
  await page.waitForFunction(() => !document.querySelector('[data-id="a1"] .group').frag, { timeout: 30000 });
  const back = await first();
  assert.equal(back.released, false);
  assert.ok(back.inside > 0 && back.text.startsWith("第 0 节"), JSON.stringify(back));
  assert.deepEqual(await page.evaluate(() => {
    const g = document.querySelector('[data-id="a1"] .group');
    return [g.querySelector("h2")?.textContent, g.querySelectorAll("pre > button.copy").length > 0, g.querySelectorAll("table").length > 0];
  }), ["第 0 节", true, true], "made again as Markdown, with the code's copy buttons");
  await page.close();
});

test("a data: picture is held to a web picture's bounds", async () => {
  await open();
  const png = fs.readFileSync(path.join(assets, "pavo_send_button.png")).toString("base64");
  const big = "A".repeat(Math.ceil(20 * 1024 * 1024 / 3) * 4 + 100);
  await send({ kind: "reset", sessionId: "s", scrollToBottom: false, messages: [record("a1", "assistant", `![小图](data:image/png;base64,${png})\n\n![太大](data:image/png;base64,${big})`)] });
  await page.waitForFunction(() => [...document.images].some((i) => i.alt === "小图" && i.naturalWidth > 0), { timeout: 20000 });
  // On a busy machine the oversized picture's stand-in can show after the small picture has loaded.
  await page
    .waitForFunction(() => document.querySelector('[data-id="a1"]')?.textContent.includes("🖼️ [太大]"), { timeout: 20000 })
    .catch(() => {});
  assert.ok(await page.$eval('[data-id="a1"]', (e) => e.textContent.includes("🖼️ [太大]")));
  await page.close();
});

test("a windowed text shows its head, the note of what it left out and its end; the note and the copy button ask the program for the whole", async () => {
  await open();
  const mark = "\n\n<!--pavo-omitted-->\n\n";
  const head = "## 开头\n\n" + "前面的文字。".repeat(200) + "\n\n", end = "    缩进的一行\n\n结尾 END-OF-ANSWER\n";
  const row = { id: "row-1", type: "agentMessage", text: "流式" + mark + "最新的一段", status: "inProgress", omitted: 4321 };
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [
    record("u1", "user", "很长的问题开头" + mark + "很长的问题结尾", { omitted: 77 }),
    record("a1", "assistant", head + mark + end, { omitted: 1234567 }),
    record("a2", "assistant", "", { running: true, events: [row] })] });
  await drawn();
  const notes = await page.$$eval(".omitted", (all) => all.map((n) => ({
    id: n.closest("[data-id]").dataset.id,
    text: n.textContent.replace("打开全文", "") .replace(/\s+/g, " "),
    count: getComputedStyle(n.querySelector(".omitted-count"), "::before").content,
    button: n.querySelector("button").textContent })));
  assert.deepEqual(notes.map((n) => [n.id, n.count, n.button]),
    [["u1", '" 77 字"', "打开全文"], ["a1", '" 1,234,567 字"', "打开全文"], ["a2", '"部分"', "打开全文"]]);
  assert.match(notes[1].text, /回答过长，中间未在此显示/);
  assert.equal(await page.$eval('[data-id="a1"] h2', (e) => e.textContent), "开头");
  assert.match(await page.$eval('[data-id="a1"] .body', (e) => e.textContent), /缩进的一行\s*结尾 END-OF-ANSWER\s*$/);
  assert.equal(await page.$eval('[data-id="u1"] .body', (e) => e.firstChild.textContent), "很长的问题开头");
  assert.ok(!(await page.$eval("#conversation", (e) => e.innerHTML)).includes("pavo-omitted"), "the mark is never shown");
  // A text still streaming says "部分"; finished, its count.
  await send({ kind: "upsert", message: record("a2", "assistant", "", { running: true, events: [{ ...row, omitted: 5000, text: row.text + "，又来一段" }] }), scrollToBottom: false });
  await drawn();
  assert.equal(await page.$eval('[data-id="a2"] .omitted-count', (e) => getComputedStyle(e, "::before").content), '"部分"');
  // The buttons are pressed as the page's own (a mouse click waits for a
  // laid-out box, which a loaded machine may not have drawn yet).
  for (const id of ["u1", "a1", "a2"]) await page.$eval(`[data-id="${id}"] .omitted button`, (b) => b.click());
  await page.$eval('[data-id="a1"] .foot button.copy', (b) => b.click());
  const asked = (await posted()).filter((m) => m.kind === "open-text" || m.kind === "copy-whole" || m.kind === "copy");
  assert.deepEqual(asked, [
    { kind: "open-text", messageId: "u1", row: "" }, { kind: "open-text", messageId: "a1", row: "" },
    { kind: "open-text", messageId: "a2", row: "row-1" }, { kind: "copy-whole", messageId: "a1" }]);
  // Select all and copy take what the page shows, the note's count with it.
  const text = joined(await selectAllAndCopy());
  assert.match(text, /开头\n前面的文字。/);
  assert.match(text, /…… 回答过长，中间 1,234,567 字未在此显示 ……/);
  assert.match(text, /结尾 END-OF-ANSWER/);
  await page.close();
});

test("an answer streamed in pieces cut anywhere shows what the same text sent whole shows", async () => {
  await open();
  const section = (i) => `## 第 ${i} 节\n\n文字 ${i}，一段较长的文字。\n\n- 列表项 ${i}\n- 第二项\n\n\`\`\`js\nconst a${i} = ${i};\n\n// 空行在代码里\n\`\`\`\n\n`;
  const text = Array.from({ length: 60 }, (_, i) => section(i)).join("") + "END-OF-ANSWER\n";
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "写长一点")] });
  // Pieces of uneven lengths: cut mid-line, inside fences and at blank lines.
  let sent = 0;
  for (let i = 0; sent < text.length; i++) {
    const piece = text.slice(sent, sent + 7 + (i * 37) % 190);
    await send({ kind: "upsert", scrollToBottom: false, ack: i + 1, message: record("a1", "assistant", piece,
      { running: true, contentFrom: i ? sent : undefined }) });
    sent += piece.length;
    if (i % 8 === 0) await frame();
  }
  const shown = async () => {
    await page.waitForFunction(() => document.querySelectorAll('[data-id="a1"] .body h2').length === 60 &&
      document.querySelector('[data-id="a1"] .body').textContent.includes("END-OF-ANSWER"));
    await drawn();
    return page.$eval('[data-id="a1"] .body', (e) => ({
    headings: Array.from(e.querySelectorAll("h2"), (h) => h.textContent),
    code: Array.from(e.querySelectorAll("pre"), (c) => c.textContent),
    items: e.querySelectorAll("li").length,
    text: e.textContent.replace(/\s+/g, " ") }));
  };
  const streamed = await shown();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true,
    messages: [record("u1", "user", "写长一点"), record("a1", "assistant", text, { running: true })] });
  const whole = await shown();
  assert.equal(streamed.headings.length, 60);
  assert.ok(streamed.text.includes("END-OF-ANSWER"));
  assert.deepEqual(streamed, whole);
  await page.close();
});

test("a windowed answer streamed in its row and then finished stays at its end", async () => {
  await open();
  const mark = "\n\n<!--pavo-omitted-->\n\n";
  const head = uneven(128000).replace("END-OF-ANSWER\n", "");
  let text = head + mark;
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "写长一点")] });
  for (let i = 0; i < 40; i++) {
    const piece = uneven(20000).replace("END-OF-ANSWER\n", "").replace(/第 (\d+) 节/g, `第 $1-${i} 节`);
    const from = text.length;
    text += piece;
    await send({ kind: "upsert", scrollToBottom: false, ack: i + 1, message: record("a1", "assistant", "", { running: true,
      events: [{ id: "row", type: "agentMessage", status: "inProgress", text: i ? piece : text, textFrom: i ? from : undefined }] }) });
    await frame();
  }
  await send({ kind: "upsert", scrollToBottom: false, message: record("a1", "assistant", text + "\n\nEND-OF-ANSWER\n", { omitted: 5000000 }) });
  await page.waitForFunction(() => document.querySelector('[data-id="a1"] .body') && document.querySelector('[data-id="a1"] .body').textContent.includes("END-OF-ANSWER"));
  for (let i = 0; i < 30; i++) await frame();
  const at = await page.evaluate(() => { const el = document.scrollingElement; return { top: el.scrollTop, bottom: el.scrollHeight - el.scrollTop - el.clientHeight }; });
  assert.ok(at.bottom <= 48, "not at the end: " + JSON.stringify(at));
  await page.close();
});

test("a windowed answer whose end moves on shows each of its blocks once and in order, repeated ones too", async () => {
  await open();
  const mark = "\n\n<!--pavo-omitted-->\n\n";
  const list = "- 列表第一项\n- 列表第二项\n\n";
  const sections = (a, b) => Array.from({ length: b - a }, (_, i) => `## 第 ${a + i} 节\n\n文字 ${a + i}\n\n` + list).join("");
  const headings = (a, b) => Array.from({ length: b - a }, (_, i) => `第 ${a + i} 节`);
  const row = (text, running) => record("a1", "assistant", "", { running,
    events: [{ id: "row", type: "agentMessage", status: running ? "inProgress" : "completed", text }] });
  const shown = () => page.$eval('[data-id="a1"] .event', (e) => ({
    headings: Array.from(e.querySelectorAll("h2"), (h) => h.textContent),
    lists: e.querySelectorAll("ul").length,
    notes: e.querySelectorAll(".omitted").length,
    text: e.textContent.replace(/\s+/g, " ") }));
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "写长一点")] });
  await send({ kind: "upsert", scrollToBottom: false, message: row(sections(0, 100), true) });
  await drawn();
  // The text windowed (its head, the note, its end), then its end moved on
  // by a part of a section and by whole ones; last, the finished text.
  const steps = [
    [sections(0, 20) + mark + sections(40, 100), [...headings(0, 20), ...headings(40, 100)], 80],
    [sections(0, 20) + mark + "文字 49\n\n" + list + sections(50, 110), [...headings(0, 20), ...headings(50, 110)], 81],
    [sections(0, 20) + mark + sections(60, 120), [...headings(0, 20), ...headings(60, 120)], 80],
  ];
  for (const [i, [text, expected, lists]] of steps.entries()) {
    await send({ kind: "upsert", scrollToBottom: false, message: row(text, i < steps.length - 1) });
    await drawn();
    const now = await shown();
    assert.deepEqual([now.headings, now.lists, now.notes], [expected, lists, 1], "step " + i + " shows " + now.text.slice(0, 300));
  }
  await page.close();
});

test("an answer streaming in its row is drawn whole while it streams, and its groups may be skipped off screen once it is finished", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "写长一点")] });
  const text = uneven(200000).replace("END-OF-ANSWER\n", "");
  const row = (status, running) => record("a1", "assistant", "", { running,
    events: [{ id: "row", type: "agentMessage", status, text }] });
  await send({ kind: "upsert", scrollToBottom: true, message: row("inProgress", true) });
  await page.waitForFunction(() => document.querySelectorAll('[data-id="a1"] .event .group').length > 3);
  await drawn();
  // Groups the engine skips as off screen came into view empty, the row showing only its rule.
  const skipped = () => page.evaluate(() => Array.from(document.querySelectorAll('[data-id="a1"] .event .group'))
    .filter((g) => g.firstElementChild && !g.firstElementChild.checkVisibility({ contentVisibilityAuto: true })).length);
  assert.equal(await skipped(), 0, "a group of the streaming row is left to be skipped");
  // Finished, the groups under the reader are drawn whole until the engine
  // has judged them (it showed them empty for a frame): looked at in the
  // update's own task, before any frame.
  const underReader = await page.evaluate((m) => {
    window.__pavoDeliver(m);
    return [...document.querySelectorAll('[data-id="a1"] .event .group')].filter((g) => {
      const r = g.getBoundingClientRect();
      return r.bottom > 0 && r.top < innerHeight;
    }).map((g) => getComputedStyle(g).contentVisibility);
  }, { kind: "upsert", scrollToBottom: false, message: row("completed", false) });
  assert.ok(underReader.length > 0 && underReader.every((v) => v === "visible"), "under the reader: " + underReader);
  for (let i = 0; i < 10 && !(await skipped()); i++) await drawn();
  assert.ok(await skipped() > 0, "the finished row's groups far above the screen are skipped");
  await page.close();
});

test("a long answer streaming in its row keeps only what is near the screen drawn, and once finished its text keeps the blocks it drew", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "写长一点")] });
  let text = "", i = 0;
  const update = async () => {
    const piece = uneven(12000).replace("END-OF-ANSWER\n", "").replace(/第 (\d+) 节/g, `第 $1-${i} 节`);
    const from = text.length;
    text += piece;
    await send({ kind: "upsert", scrollToBottom: false, ack: i + 1, message: record("a1", "assistant", "", { running: true,
      events: [{ id: "row", type: "agentMessage", status: "inProgress", text: i ? piece : text, textFrom: i ? from : undefined }] }) });
    i++;
    await frame();
  };
  // The stream never stops for long: the page is never still while it lasts.
  const releasedInRow = () => page.evaluate(() => document.querySelectorAll('[data-id="a1"] .event .group.released').length);
  while (i < 20) await update();
  while (i < 200 && !(await releasedInRow())) await update();
  assert.ok(await releasedInRow() > 0, "no group of the streaming row was given back while it streamed");
  const shown = await page.evaluate(() => {
    const el = document.scrollingElement, groups = document.querySelectorAll('[data-id="a1"] .event .group');
    const last = groups[groups.length - 1];
    // A block the finished text still holds as it was (the last may grow).
    const drawn = document.querySelectorAll('[data-id="a1"] .event .group:not(.released) .chunk');
    drawn[drawn.length - 2].pavoMark = true;
    const box = last.lastElementChild.getBoundingClientRect();
    return { bottom: el.scrollHeight - el.scrollTop - el.clientHeight, released: last.classList.contains("released"),
      onScreen: box.bottom > 0 && box.top < innerHeight, drawn: last.lastElementChild.childElementCount > 0 };
  });
  assert.deepEqual(shown, { bottom: shown.bottom, released: false, onScreen: true, drawn: true }, "the streamed end is not on the screen");
  assert.ok(shown.bottom <= 48, "not at the end: " + shown.bottom);
  const count = (await posted()).length;
  await send({ kind: "upsert", scrollToBottom: false, message: record("a1", "assistant", text + "\n\nEND-OF-ANSWER\n") });
  await page.waitForFunction(() => document.querySelector('[data-id="a1"] .body')?.textContent.includes("END-OF-ANSWER"));
  const finished = await page.evaluate(() => ({
    rows: document.querySelectorAll('[data-id="a1"] .event').length,
    kept: Array.from(document.querySelectorAll('[data-id="a1"] .body .chunk')).some((b) => b.pavoMark),
  }));
  assert.deepEqual(finished, { rows: 0, kept: true }, "the finished text drew the streamed blocks anew");
  const copied = joined(await selectAllAndCopy(count));
  const headings = (t) => t.match(/第 \d+-\d+ 节/g);
  assert.deepEqual(headings(copied), headings(text), "a copy reads every block the stream gave back");
  assert.ok(copied.endsWith("END-OF-ANSWER"));
  await page.close();
});

import os from "node:os";

test("a library whose text holds a script end in capitals runs whole in the page the program assembles", async (t) => {
  // A build of a library may carry the text of a closing script tag in any
  // letter case: the HTML parser ends a script at each of them.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pavo-assets-"));
  t.after(() => { fs.rmSync(dir, { recursive: true, force: true }); page?.close().catch(() => {}); });
  for (const name of fs.readdirSync(assets)) fs.copyFileSync(path.join(assets, name), path.join(dir, name));
  fs.appendFileSync(path.join(dir, "marked.umd.js"), '\n;window.__pavoTail = "</SCRIPT><b>" + "</Script>";\n');
  const doc = execFileSync(process.env.PAVO_PRINT_PAGE, [dir, "9", "tok"], { maxBuffer: 1 << 26 }).toString();
  page = await browser.newPage();
  await page.evaluateOnNewDocument(shim);
  await page.goto("about:blank");
  await page.setContent(doc, { waitUntil: "load" });
  await page.waitForFunction(() => window.__posted.some((m) => m.kind === "ready"));
  assert.equal(await page.evaluate(() => window.__pavoTail), "</SCRIPT><b></Script>");
  await send({ kind: "reset", sessionId: "s", messages: [record("a1", "assistant", "## 标题")], scrollToBottom: false });
  await page.waitForFunction(() => document.querySelector('[data-id="a1"] h2')?.textContent === "标题");
  await page.close();
});

test("an answer the turn's end brings again in a row of its own shows once, keeps the blocks its stream drew and its end on the screen", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "写长一点")] });
  let text = "", ack = 0;
  const row = (status, piece, from) => ({ id: "msg_1", type: "agentMessage", status, text: piece, textFrom: from });
  for (let i = 0; i < 12; i++) {
    const piece = uneven(12000).replace("END-OF-ANSWER\n", "").replace(/第 (\d+) 节/g, `第 $1-${i} 节`) + (i === 11 ? "最后一行 END-OF-ANSWER\n" : "");
    const from = text.length;
    text += piece;
    await send({ kind: "upsert", scrollToBottom: false, ack: ++ack, message: record("a1", "assistant", "", { running: true,
      events: [row("inProgress", i ? piece : text, i ? from : undefined)] }) });
    await frame();
  }
  await page.waitForFunction(() => document.querySelector('[data-id="a1"] .event')?.textContent.includes("END-OF-ANSWER"));
  await page.evaluate(() => { [...document.querySelectorAll('[data-id="a1"] .event .chunk')].pop().pavoMark = true; });
  // The turn ends: the streamed row finished, the whole answer again beside it.
  await send({ kind: "upsert", scrollToBottom: false, ack: ++ack, message: record("a1", "assistant", "", { running: true,
    events: [row("completed", "", text.length), { id: "agent.completed:1", type: "agentMessage", status: "completed", text }] }) });
  for (let i = 0; i < 5; i++) await drawn();
  const shown = () => page.evaluate(() => {
    const el = document.scrollingElement, box = document.querySelector('[data-id="a1"]');
    const texts = [...box.querySelectorAll(".event.agentMessage:not([hidden]), .body")].map((e) => e.textContent);
    const end = [...box.querySelectorAll(".event:not([hidden]) .chunk, .body .chunk")].pop();
    const r = end.getBoundingClientRect();
    return { ends: texts.join("").split("END-OF-ANSWER").length - 1, kept: !!end.pavoMark,
      onScreen: r.bottom > 0 && r.top < innerHeight, atEnd: el.scrollHeight - el.scrollTop - el.clientHeight <= 48 };
  });
  assert.deepEqual(await shown(), { ends: 1, kept: true, onScreen: true, atEnd: true }, "the repeated answer");
  await send({ kind: "upsert", scrollToBottom: false, message: record("a1", "assistant", text) });
  await page.waitForFunction(() => document.querySelector('[data-id="a1"] .body')?.textContent.includes("END-OF-ANSWER"));
  for (let i = 0; i < 10; i++) await drawn();
  assert.deepEqual(await shown(), { ends: 1, kept: true, onScreen: true, atEnd: true }, "the finished answer");
  await page.close();
});

test("a finished answer's text that comes again unchanged leaves its end drawn where it is, on the screen, while the rest comes in steps", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "写长一点")] });
  // A long answer (as long as a windowed one) that streamed in its row
  // faster than the page drew it: the page's thread as slow as the helper's
  // interpreted scripts make it.
  await page.emulateCPUThrottling(6);
  const text = uneven(250000);
  const message = (status, piece, from) => record("a1", "assistant", "", { running: true, events: [
    { id: "think", type: "reasoning", status, text: "想" },
    { id: "msg_1", type: "agentMessage", status: from == null ? "inProgress" : "completed", text: piece, textFrom: from }] });
  await send({ kind: "upsert", scrollToBottom: false, ack: 1, message: message("inProgress", text) });
  // Its row finished (the end is drawn first); then the turn's other rows
  // change, each update bringing the answer's text again with nothing gained.
  await send({ kind: "upsert", scrollToBottom: false, ack: 2, message: message("inProgress", "", text.length) });
  const endBlock = () => page.evaluate(() => {
    const end = [...document.querySelectorAll('[data-id="a1"] .chunk')].find((c) => c.textContent.includes("END-OF-ANSWER"));
    if (!end) return { connected: false };
    const r = end.getBoundingClientRect(), first = !end.closest(".group").pavoMark;
    end.closest(".group").pavoMark = true;
    return { connected: true, first, onScreen: r.bottom > 0 && r.top < innerHeight };
  });
  await drawn();
  assert.deepEqual(await endBlock(), { connected: true, first: true, onScreen: true }, "the finished row's end is not drawn first");
  const seen = [];
  for (let ack = 3; ack < 40 && (await page.evaluate(() => !!document.querySelector('[data-id="a1"] .rest, [data-id="a1"] .lazy')) || ack < 6); ack++) {
    await send({ kind: "upsert", scrollToBottom: false, ack, message: message(ack % 2 ? "completed" : "inProgress", "", text.length) });
    await drawn();
    seen.push(await endBlock());
  }
  const moved = seen.map((s, i) => (s.connected && !s.first && s.onScreen ? -1 : i)).filter((i) => i >= 0);
  assert.deepEqual(moved, [], `the end was drawn anew or left the screen: ${JSON.stringify(moved.map((i) => seen[i]))}`);
  await page.close();
});

test("a streamed answer is parsed on the page's own thread while it streams and once finished; a long text that comes whole goes to the workers", async () => {
  await open(() => {
    const Real = window.Worker;
    window.__workers = 0;
    window.Worker = function (url) { window.__workers++; return new Real(url); };
  });
  await send({ kind: "reset", sessionId: "s", scrollToBottom: true, messages: [record("u1", "user", "写长一点")] });
  let text = "";
  for (let i = 0; i < 6; i++) {
    const piece = uneven(60000).replace("END-OF-ANSWER\n", "").replace(/第 (\d+) 节/g, `第 $1-${i} 节`) + (i === 5 ? "最后一行 END-OF-ANSWER\n" : "");
    const from = text.length;
    text += piece;
    await send({ kind: "upsert", scrollToBottom: false, ack: i + 1, message: record("a1", "assistant", "", { running: true,
      events: [{ id: "row", type: "agentMessage", status: "inProgress", text: i ? piece : text, textFrom: i ? from : undefined }] }) });
    await frame();
  }
  await send({ kind: "upsert", scrollToBottom: false, message: record("a1", "assistant", text) });
  await page.waitForFunction(() => !document.querySelector(".lazy, .rest") &&
    [...document.querySelectorAll('[data-id="a1"] .body .chunk')].pop()?.textContent.includes("END-OF-ANSWER"), { timeout: 60000 });
  for (let i = 0; i < 10; i++) await frame();
  const end = await page.evaluate(() => {
    const el = document.scrollingElement, r = [...document.querySelectorAll('[data-id="a1"] .body .chunk')].pop().getBoundingClientRect();
    return { workers: window.__workers, onScreen: r.bottom > 0 && r.top < innerHeight, atEnd: el.scrollHeight - el.scrollTop - el.clientHeight <= 48 };
  });
  assert.deepEqual(end, { workers: 0, onScreen: true, atEnd: true });
  await send({ kind: "reset", sessionId: "t", scrollToBottom: true, messages: [record("a2", "assistant", uneven(200000))] });
  await page.waitForFunction(() => window.__workers > 0, { timeout: 30000 });
  await page.close();
});
