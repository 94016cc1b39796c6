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

function pageHtml() {
  let doc = fs.readFileSync(path.join(assets, "marked_chat.html"), "utf8");
  const css = fs.readFileSync(path.join(assets, "github-dark.min.css"), "utf8");
  doc = doc.split('<link rel="stylesheet" href="github-dark.min.css">').join("<style>" + css + "</style>");
  for (const name of ["marked.umd.js", "purify.min.js", "highlight.min.js"]) {
    const js = fs.readFileSync(path.join(assets, name), "utf8").split("</script").join("<\\/script");
    doc = doc.split(`<script src="${name}"></script>`).join("<script>" + js + "</script>");
  }
  return doc;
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
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
});
after(async () => { await browser?.close(); });

async function open() {
  page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  await page.evaluateOnNewDocument(shim);
  await page.goto("about:blank");
  await page.setContent(html, { waitUntil: "load" });
  await page.waitForFunction(() => window.__posted.some((m) => m.kind === "ready"));
  return page;
}
const send = (m) => page.evaluate((x) => window.__pavoDeliver(x), m);
const posted = () => page.evaluate(() => window.__posted);
const record = (id, role, content, extra = {}) => ({ id, role, content, ts: 1, running: false, events: [], approval: null, tokens: "", media: [], ...extra });
const frame = () => new Promise((r) => setTimeout(r, 60));

test("reset, upsert and remove change what the page shows", async () => {
  await open();
  await send({ kind: "reset", sessionId: "s", messages: [record("u1", "user", "你好"), record("a1", "assistant", "## 标题\n\n**粗体**")], scrollToBottom: false });
  assert.equal(await page.$$eval(".msg", (e) => e.length), 2);
  assert.equal(await page.$eval('[data-id="a1"] h2', (e) => e.textContent), "标题");
  await send({ kind: "upsert", message: record("a1", "assistant", "改过的回答"), scrollToBottom: false });
  await send({ kind: "upsert", message: record("a2", "assistant", "新的", { tokens: "42" }), scrollToBottom: false });
  const texts = await page.$$eval(".msg", (e) => e.map((x) => { const c = x.cloneNode(true); c.querySelectorAll("button").forEach((b) => b.remove()); return c.textContent.trim(); }));
  assert.deepEqual(texts.slice(0, 2), ["你好", "改过的回答"]);
  assert.match(texts[2], /tokens 42/);
  await send({ kind: "remove", messageId: "a2" });
  assert.equal(await page.$$eval(".msg", (e) => e.length), 2);
  await send({ kind: "reset", sessionId: "t", messages: [], scrollToBottom: false });
  assert.equal(await page.$$eval(".msg", (e) => e.length), 0);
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
