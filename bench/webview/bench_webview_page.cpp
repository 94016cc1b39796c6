// The conversation page in the real helper (pavo-webview, WebKitGTK) on its
// own Xvfb: a finished answer of 47 KB, 100 KB, 243 KB and 1 MB of mixed
// Markdown (first screen, whole answer drawn to its end, longest page task
// until every block is in the document, and when that is), a 200 KB answer
// streamed at 50 updates a second (page time per update), and the proportional
// memory (PSS) of the helper and its WebKit processes, empty and after 1 MB;
// then 5 MB finished, select all and copy of the whole conversation, and an
// answer holding a 20 MB data: picture (through the view's media server, as
// the view sends it). Every record is made as the view makes it: a text past
// what the page holds comes as its head and its end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/webview/helper_process.h"
#include "bench/webview/page_bench.h"
#include "bench/webview/process_memory.h"
#include "pavo_base/json.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/web_view/page_records.h"
#include "pavo_ui/web_view/page_document.h"
#include "testing/png_bytes.h"

namespace bench_webview {
namespace {

// Measures in the page itself: a listener before the page's own (set in the
// head) and one after it (added once the page's script ran), a heartbeat
// whose longest gap is the longest task, and the answer's end marker.
constexpr const char* kProbe = R"(<script>
(function () {
  var host = window.chrome.webview, t0 = 0, last = 0, maxGap = 0, beating = false, n = 0, sum = 0, worst = 0;
  function beat() { var t = performance.now(); if (last && t - last > maxGap) maxGap = t - last; last = t; if (beating) setTimeout(beat, 0); }
  host.addEventListener("message", function (e) {
    var m = e.data; t0 = performance.now();
    if (m.kind === "bench-copy") { // the reader's Ctrl+A and Ctrl+C, as the page hears them
      ["a", "c"].forEach(function (key) { window.dispatchEvent(new KeyboardEvent("keydown", { key: key, ctrlKey: true })); });
      return;
    }
    if (m.kind !== "upsert" || m.message.running) return;
    if (m.message.role === "user") { // the next message after the answers: until shown, and the longest task of the second after
      maxGap = 0; last = 0; beating = true; setTimeout(beat, 0);
      (function shown() {
        if (!document.querySelector('[data-id="' + m.message.id + '"] .body')) { setTimeout(shown, 2); return; }
        requestAnimationFrame(function () {
          var at = performance.now() - t0;
          setTimeout(function () { beating = false; host.postMessage({ kind: "bench-next", shown: at, maxTask: maxGap }); }, 1000);
        });
      })();
      return;
    }
    maxGap = 0; last = 0; beating = true; setTimeout(beat, 0);
    var first = 0;
    setTimeout(function () { requestAnimationFrame(function () { first = performance.now() - t0; }); }, 0);
    // Whole: the answer's last block is made and placed (in the document, or
    // in a group that takes its blocks in as it nears the screen); then until
    // every block is in the document.
    (function poll() {
      var body = document.querySelector('[data-id="' + m.message.id + '"] .body');
      var end = body && body.lastElementChild;
      var text = end ? (end.frag ? end.frag.textContent : end.textContent) : "";
      if (!first || text.indexOf("END-OF-ANSWER") < 0) { setTimeout(poll, 2); return; }
      requestAnimationFrame(function () {
        var whole = performance.now() - t0;
        (function settle() {
          if (body.querySelector(".lazy")) { setTimeout(settle, 5); return; }
          requestAnimationFrame(function () {
            beating = false;
            host.postMessage({ kind: "bench", first: first, whole: whole, settled: performance.now() - t0, maxTask: maxGap,
                              standIn: !!document.querySelector(".oversized") });
          });
        })();
      });
    })();
  });
  document.addEventListener("DOMContentLoaded", function () {
    host.addEventListener("message", function (e) {
      var m = e.data;
      if (m.kind === "upsert" && m.message.running) {
        var d = performance.now() - t0; n++; sum += d; if (d > worst) worst = d;
        host.postMessage({ kind: "bench-update", n: n, avg: sum / n, max: worst });
      }
    });
  });
})();
</script>)";

std::string mixed_block(int i) {
    const std::string n = std::to_string(i);
    return section_opening(i) + ".2 带 `代码`\n- 列表项 " + n + ".3\n\n| 列 A | 列 B | 列 C |\n|---|---|---|\n| " + n +
           " | 值 **b** | c |\n| " + std::to_string(i + 1) + " | 值 | `c` |\n\n```python\ndef f_" + n +
           "(x):\n    return x * " + n + "  # 注释\n```\n\n";
}

std::string answer_of(std::size_t bytes) {
    return bench_webview::answer_of(bytes, mixed_block);
}

class Helper {
public:
    explicit Helper(const fs::path& program) : process_(program) {}
    void send(const std::string& line) {
        if (!process_.send(line)) throw std::runtime_error("helper gone");
    }
    // The next page message of `kind`, within `seconds`.
    std::optional<Dict> wait(const std::string& kind, double seconds) { return wait_any({kind}, seconds); }
    // The next page message of one of `kinds`, within `seconds`.
    std::optional<Dict> wait_any(const std::vector<std::string>& kinds, double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind("M ", 0) != 0) continue;
                auto parsed = pavo_base::parse_json(line.substr(2));
                if (!parsed || !parsed->is_dict()) continue;
                const std::string kind = pavo_base::text_form(parsed->get("kind"));
                if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return parsed->as_dict();
            }
            if (!process_.read_some(50, buffer_)) return std::nullopt;
        }
        return std::nullopt;
    }
    pid_t pid() const { return process_.pid(); }

private:
    bench_webview::HelperProcess process_;
    std::string buffer_;
};

// The page record of an answer as the view makes it (a long text windowed
// to its head and its end).
std::string upsert(const std::string& id, const std::string& content, bool running) {
    static mc::LocalMediaServer server;
    static const mc::EventRows events;
    std::map<std::string, std::vector<pavo_state::MediaItemRef>> media;
    mc::RecordContext context{server, events, media};
    const Dict record = mc::serialize_message(
        pavo_state::MessageRef(
            Dict{{"role", "assistant"}, {"message_id", id}, {"content", content}, {"_running", running}}),
        0, context);
    return "P " + mc::encode_bridge(Value(Dict{{"kind", "upsert"}, {"message", record}, {"scrollToBottom", false}}));
}

// An answer holding a 20 MB data: picture, its record made as the view makes
// it (with the view's media server) in a fresh helper: the time from the
// record's making until the page shows the answer's end, and the memory then
// of the helper's tree and of this process (which holds the server).
int picture_row(const fs::path& bin, const fs::path& assets) {
    mc::LocalMediaServer server;
    // The page of a view whose media server is this one (its address prefix;
    // the stand-in never loads the picture, so the policy may name no origin).
    const std::string page = page_with_media(assets, kProbe, server);
    Helper helper(bin / "pavo-webview");
    helper.send("L " + pavo_base::to_json(Value(page), {.ensure_ascii = true}));
    if (!helper.wait("ready", 30)) {
        std::printf("20 MB picture: the page did not say ready MISSED\n");
        return 1;
    }
    std::string picture = testing_support::large_png(5000, 4000, 20'000'000);
    const std::string content =
        "大图如下：\n\n![巨幅](data:image/png;base64," + mc::base64(picture) + ")\n\nEND-OF-ANSWER\n";
    picture = std::string();
    const auto start = Clock::now();
    mc::EventRows events;
    std::map<std::string, std::vector<pavo_state::MediaItemRef>> media;
    mc::RecordContext context{server, events, media};
    Dict record = mc::serialize_message(
        pavo_state::MessageRef(Dict{{"role", "assistant"}, {"message_id", "picture"}, {"content", content}}), 0,
        context);
    helper.send("P " +
                mc::encode_bridge(Value(Dict{{"kind", "upsert"}, {"message", record}, {"scrollToBottom", true}})));
    const auto shown = helper.wait("bench", 60);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const long tree = bench_memory::tree_pss_kb(helper.pid()), self = bench_memory::pss_kb(::getpid());
    if (!shown) {
        std::printf("20 MB picture: the answer's end not shown within 60 s MISSED\n");
        return 1;
    }
    const bool met = ms < 3000 && tree + self <= 500 * 1024 && pavo_base::truthy(shown->get("standIn"));
    std::printf("answer with a 20 MB data: picture: shown in %.0f ms (< 3000) as %s; helper tree %.0f MB + this "
                "process %.0f MB (<= 500) %s\n",
                ms, pavo_base::truthy(shown->get("standIn")) ? "its stand-in" : "the picture", tree / 1024.0,
                self / 1024.0, met ? "met" : "MISSED");
    return met ? 0 : 1;
}

int run() {
    const PageBench bench;
    if (!bench.runnable("webview page bench")) return 0;
    const fs::path& bin = bench.bin();
    const fs::path& assets = bench.assets();
    // The page as a view loads it, with the probe first in its head.
    int status = picture_row(bin, assets);
    const std::string doc = mc::page_html_with_head(assets, kProbe);
    Helper helper(bin / "pavo-webview");
    helper.send("L " + pavo_base::to_json(Value(doc), {.ensure_ascii = true}));
    if (!helper.wait("ready", 30)) {
        std::printf("webview page bench: the page did not say ready MISSED\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long empty_pss = bench_memory::tree_pss_kb(helper.pid());
    struct Target {
        std::size_t bytes;
        const char* name;
        double first, whole;
    };
    for (const Target& t : {Target{47'000, "47 KB", 300, 2000}, Target{100'000, "100 KB", 300, 200},
                            Target{243'000, "243 KB", 300, 2000}, Target{1'000'000, "1 MB", 300, 2000}}) {
        helper.send(upsert("answer-" + std::string(t.name), answer_of(t.bytes), false));
        auto r = helper.wait("bench", 120);
        if (!r) {
            std::printf("finished answer of %s: not whole within 120 s MISSED\n", t.name);
            status = 1;
            continue;
        }
        const bool met = num(*r, "first") < t.first && num(*r, "whole") < t.whole && num(*r, "maxTask") <= 100;
        std::printf("finished answer of %s: first screen %.0f ms (< %.0f), whole %.0f ms (< %.0f), longest page task "
                    "%.0f ms (<= 100) %s; every block in the document at %.0f ms\n",
                    t.name, num(*r, "first"), t.first, num(*r, "whole"), t.whole, num(*r, "maxTask"),
                    met ? "met" : "MISSED", num(*r, "settled"));
    }
    // A message of the user's after them: the page's stall when the long
    // answers stop being the last message.
    {
        std::string line = upsert("next", "下一个问题", false);
        const std::string from = R"("role":"assistant")", to = R"("role":"user")";
        line.replace(line.find(from), from.size(), to);
        helper.send(line);
        if (auto r = helper.wait("bench-next", 30))
            std::printf("the next message after them: shown in %.0f ms, longest page task %.0f ms (<= 100) %s\n",
                        num(*r, "shown"), num(*r, "maxTask"), num(*r, "maxTask") <= 100 ? "met" : "MISSED");
        else std::printf("the next message after them: not shown within 30 s MISSED\n");
    }
    // Memory once the page has been idle a moment (its collector has run).
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long after_pss = bench_memory::tree_pss_kb(helper.pid());
    const std::string after_parts = bench_memory::tree_pss_parts(helper.pid());
    // 200 KB streamed in 500 updates at 50 a second; the page's time per
    // update, and the round trip of each update (delivery included).
    const std::string streamed = answer_of(200'000);
    double round_sum = 0, round_max = 0;
    std::optional<Dict> last;
    const int updates = 500;
    auto next = Clock::now();
    for (int k = 1; k <= updates; ++k) {
        const auto sent = Clock::now();
        helper.send(upsert("stream", streamed.substr(0, streamed.size() * k / updates), true));
        last = helper.wait("bench-update", 10);
        const double round = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        round_sum += round;
        round_max = std::max(round_max, round);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    if (last) {
        const double avg = num(*last, "avg");
        std::printf("streamed 200 KB at 50 updates/s: page %.1f ms per update on average (< 16), worst %.0f ms; "
                    "round trip with delivery %.1f ms on average, worst %.0f ms %s\n",
                    avg, num(*last, "max"), round_sum / updates, round_max, avg < 16 ? "met" : "MISSED");
    } else {
        std::printf("streamed 200 KB at 50 updates/s: no answer from the page MISSED\n");
        status = 1;
    }
    std::printf("view memory (PSS of pavo-webview and its WebKit processes): %.0f MB empty, %.0f MB with the four "
                "answers above on the page, 1.4 MB of Markdown (cache model: document viewer): %s\n",
                empty_pss / 1024.0, after_pss / 1024.0, after_parts.c_str());
    // 5 MB more, then the reader's select all and copy of everything.
    helper.send(upsert("answer-5 MB", answer_of(5'000'000), false));
    if (auto r = helper.wait("bench", 300))
        std::printf("finished answer of 5 MB: first screen %.0f ms, whole %.0f ms, longest page task %.0f ms; every "
                    "block in the document at %.0f ms\n",
                    num(*r, "first"), num(*r, "whole"), num(*r, "maxTask"), num(*r, "settled"));
    else std::printf("finished answer of 5 MB: not whole within 300 s MISSED\n");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long five_pss = bench_memory::tree_pss_kb(helper.pid());
    const auto copy_start = Clock::now();
    helper.send("P " + mc::encode_bridge(Value(Dict{{"kind", "bench-copy"}})));
    // The page sends the copy in parts; the program joins them.
    std::optional<std::string> copied;
    std::size_t parts = 0;
    for (std::string text; auto part = helper.wait_any({"copy-part", "copy-end"}, 120);) {
        text += pavo_base::text_form(part->get("text"));
        ++parts;
        if (pavo_base::text_form(part->get("kind")) == "copy-end") {
            copied = std::move(text);
            break;
        }
    }
    const double copy_ms = std::chrono::duration<double, std::milli>(Clock::now() - copy_start).count();
    const long copy_pss = bench_memory::tree_pss_kb(helper.pid());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long copy_after_pss = bench_memory::tree_pss_kb(helper.pid());
    const std::string copy_after_parts = bench_memory::tree_pss_parts(helper.pid());
    if (copied)
        std::printf("select all + copy of 6.4 MB of answers: %.1f MB of text in %zu parts in %.0f ms\n",
                    static_cast<double>(copied->size()) / 1e6, parts, copy_ms);
    else std::printf("select all + copy: no text within 120 s MISSED\n");
    std::printf("view memory after 5 MB more: %.0f MB; right after its copy %.0f MB, 5 s later %.0f MB (%s) (<= 700 "
                "with the program's own share) %s\n",
                five_pss / 1024.0, copy_pss / 1024.0, copy_after_pss / 1024.0, copy_after_parts.c_str(),
                std::max(copy_pss, copy_after_pss) <= 700 * 1024 ? "met" : "MISSED");
    return status;
}

} // namespace
} // namespace bench_webview

int main() {
    return bench_webview::run();
}
