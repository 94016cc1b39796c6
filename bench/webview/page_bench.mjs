// The conversation page in headless chromium: a reset of 1,000 records
// rendered (target < 500 ms) and one upsert of a 20 KB answer (< 8 ms),
// each until the next frame is laid out; medians of several runs.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const [assets, npmDir] = [process.env.PAVO_ASSET_DIR, process.env.PAVO_WEBVIEW_NPM_DIR];
const require = createRequire(path.join(npmDir, "node_modules", "x.js"));
const puppeteer = require("puppeteer-core");
// Every style sheet and script the template names, inlined from the asset folder.
const read = (name) => fs.readFileSync(path.join(assets, name), "utf8");
const doc = read("marked_chat.html")
  .replace(/<link rel="stylesheet" href="([^"]+)">/g, (_, name) => "<style>" + read(name) + "</style>")
  .replace(/<script src="([^"]+)"><\/script>/g, (_, name) => "<script>" + read(name).split("</script").join("<\\/script") + "</script>");

const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage();
await page.setViewport({ width: 900, height: 640 });
await page.evaluateOnNewDocument(() => {
  const ls = [];
  window.__ready = false;
  window.chrome = { webview: { postMessage: (m) => { if (m.kind === "ready") window.__ready = true; }, addEventListener: (t, f) => ls.push(f) } };
  window.__deliver = (d) => ls.forEach((f) => f({ data: d }));
});
await page.goto("about:blank");
await page.setContent(doc, { waitUntil: "load" });
await page.waitForFunction(() => window.__ready);
const times = await page.evaluate(() => {
  const rec = (i, n) => ({ id: "m" + i, role: i % 2 ? "assistant" : "user", content: ("第 " + i + " 段 **粗体** `code`\n\n").repeat(n), ts: 1, running: false, events: [], approval: null, tokens: "12", media: [] });
  const msgs = Array.from({ length: 1000 }, (_, i) => rec(i, 8));
  const median = (a) => a.sort((x, y) => x - y)[a.length >> 1];
  const measure = (fn) => { const t0 = performance.now(); fn(); document.body.offsetHeight; return performance.now() - t0; };
  const resets = [], upserts = [];
  for (let r = 0; r < 5; ++r) resets.push(measure(() => window.__deliver({ kind: "reset", sessionId: "s", messages: msgs, scrollToBottom: true })));
  // A running 20 KB answer that grows at its end, as a stream does.
  const base = rec(999, 660); // about 20 KB of UTF-8
  for (let r = 0; r < 30; ++r)
    upserts.push(measure(() => window.__deliver({ kind: "upsert", message: { ...base, running: true, content: base.content + "新的一句 " + r }, scrollToBottom: false })));
  return { reset: median(resets), upsert: median(upserts) };
});
await browser.close();
const line = (name, v, target) => console.log(`${name}: ${v.toFixed(1)} ms (target < ${target} ms) ${v < target ? "met" : "MISSED"}`);
line("page reset of 1,000 records", times.reset, 500);
line("page upsert of a 20 KB answer", times.upsert, 8);
