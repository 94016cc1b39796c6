// Answers streamed to the conversation page as the view sends them (its
// bridge and media server in this process, the real helper on its own Xvfb,
// the runtime's pace: the newest text at most every 16 ms): a 1 MB answer in
// 500 deltas over 4.5 s and a 5 MB one in 1,000 over 9 s, as the Codex route
// streams them (the answer in its event row), the same answers at once, and
// an answer with a 20 MB data: picture streamed in 400 deltas and at once,
// and 64 MiB of an answer streamed in 700 deltas that ends with the note of
// the limit it went over (the page shows its head, its end and that note).
// For each: the longest time the screen went without a newer update while it
// streamed (at most 1 s), the page's longest task meanwhile (a key waits no
// longer; at most 100 ms), the end on screen after the stream's end (at most
// 2 s; a picture's stand-in under 3 s), and the memory (PSS) of the whole
// tree (the helper, WebKit's processes and this process, which holds what
// the program holds of the view) after it, after the copy of a 5 MB answer,
// and 15 s after the reader opened an empty task, against the empty page's.
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/webview/helper_process.h"
#include "bench/webview/page_bench.h"
#include "bench/webview/process_memory.h"
#include "pavo_base/json.h"
#include "pavo_ui/web_view/bridge.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/web_view/page_document.h"
#include "testing/png_bytes.h"

namespace bench_webview {
namespace {

// Measures in the page: a heartbeat whose longest gap is the longest task, the
// frames after the running answer's updates (a listener after the page's own),
// and when a finished answer's end (or its picture's stand-in) is drawn.
constexpr const char* kProbe = R"(<script>
(function () {
  var host = window.chrome.webview, last = 0, maxTask = 0, beating = false, lastDrawn = 0, maxDrawnGap = 0, drawn = 0;
  var t0 = 0, maxUpdate = 0, endMark = "END-OF-ANSWER";
  var prof = window.__pavoProfile, work = "";
  function beat() {
    var t = performance.now();
    if (last && t - last > maxTask) {
      maxTask = t - last;
      if (prof) {
        var ran = prof.since.slice().sort(function (a, b) { return b[0] - a[0]; }), sum = 0;
        ran.forEach(function (r) { sum += r[0]; });
        work = "scripts " + Math.round(sum) + " ms: " + ran.slice(0, 4).map(function (r) { return Math.round(r[0]) + " ms " + r[1]; }).join("; ");
        var fns = Object.keys(prof.inner).map(function (k) { return [prof.inner[k], k]; }).sort(function (a, b) { return b[0] - a[0]; });
        if (fns.length) work += " [inside: " + fns.slice(0, 8).map(function (r) { return Math.round(r[0]) + " ms " + r[1]; }).join(", ") + "]";
      }
    }
    if (prof) { prof.since = []; prof.inner = {}; }
    last = t;
    if (beating) setTimeout(beat, 0);
  }
  host.addEventListener("message", function (e) {
    var m = e.data;
    t0 = performance.now();
    if (m.kind === "bench-start") {
      maxTask = 0; last = 0; work = ""; beating = true; maxDrawnGap = 0; drawn = 0; maxUpdate = 0; lastDrawn = performance.now(); setTimeout(beat, 0);
      return;
    }
    if (m.kind === "bench-stop") {
      var t = performance.now(); if (t - lastDrawn > maxDrawnGap) maxDrawnGap = t - lastDrawn;
      beating = false;
      host.postMessage({ kind: "bench-stream", maxTask: maxTask, maxDrawnGap: maxDrawnGap, drawn: drawn, maxUpdate: maxUpdate, work: work });
      return;
    }
    if (m.kind === "bench-mark") { endMark = m.text; return; }
    if (m.kind === "bench-copy") {
      ["a", "c"].forEach(function (key) { window.dispatchEvent(new KeyboardEvent("keydown", { key: key, ctrlKey: true })); });
      return;
    }
    if (m.kind !== "upsert" || m.message.running || m.message.role !== "assistant") return;
    var came = performance.now(), id = m.message.id;
    (function poll() {
      var box = document.querySelector('[data-id="' + id + '"]');
      var stand = box && box.querySelector(".oversized");
      var body = box && box.querySelector(".body"), end = body && body.lastElementChild;
      var text = end ? (end.frag ? end.frag.textContent : end.textContent) : "";
      if (!stand && text.indexOf(endMark) < 0) { setTimeout(poll, 2); return; }
      requestAnimationFrame(function () {
        var note = box.querySelector(".omitted");
        host.postMessage({ kind: "bench-end", ms: performance.now() - came, standIn: !!stand,
                           omitted: note ? note.textContent + " " + getComputedStyle(note.querySelector(".omitted-count"), "::before").content : "" });
      });
    })();
  });
  document.addEventListener("DOMContentLoaded", function () {
    host.addEventListener("message", function (e) {
      var m = e.data;
      if (m.kind !== "upsert" || !m.message.running) return;
      if (performance.now() - t0 > maxUpdate) maxUpdate = performance.now() - t0;
      requestAnimationFrame(function () {
        var t = performance.now(); if (t - lastDrawn > maxDrawnGap) maxDrawnGap = t - lastDrawn; lastDrawn = t; drawn++;
      });
    });
  });
})();
</script>)";

// With PAVO_PAGE_PROFILE set, before the probe: every callback of the page
// (timers, frames, idle work, observers, events, the program's messages) is
// timed, and the longest task of a stream is reported with the callbacks
// that ran in it and their times (what is left of it is the engine's own
// style, layout and paint).
constexpr const char* kProfiler = R"(<script>
(function () {
  var prof = window.__pavoProfile = { since: [] };
  function wrap(label, fn) {
    if (typeof fn !== "function" || fn.__timed) return fn;
    var name = label + " " + (fn.name || String(fn).slice(0, 60).replace(/\s+/g, " "));
    var timed = function () {
      var t = performance.now();
      try { return fn.apply(this, arguments); } finally { prof.since.push([performance.now() - t, name]); }
    };
    timed.__timed = true;
    return timed;
  }
  var st = window.setTimeout; window.setTimeout = function (fn, ms) { return st.call(window, wrap("timer", fn), ms); };
  var raf = window.requestAnimationFrame; window.requestAnimationFrame = function (fn) { return raf.call(window, wrap("frame", fn)); };
  var ric = window.requestIdleCallback;
  if (ric) window.requestIdleCallback = function (fn, o) { return ric.call(window, wrap("idle", fn), o); };
  ["ResizeObserver", "IntersectionObserver", "MutationObserver"].forEach(function (k) {
    var C = window[k]; if (!C) return;
    var W = function (cb, o) { return new C(wrap(k, cb), o); }; W.prototype = C.prototype; window[k] = W;
  });
  var ael = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (t, fn, o) { return ael.call(this, t, wrap("on " + t, fn), o); };
  var host = window.chrome && window.chrome.webview, hel = host && host.addEventListener;
  if (hel) host.addEventListener = function (t, fn) { return hel.call(host, t, wrap("program's " + t, fn)); };
  // Once the page's scripts stand: each of their functions (they share the
  // window's top level) timed as well, summed by name within a task.
  prof.inner = {};
  function inner(name, fn) {
    return function () {
      var t = performance.now();
      try { return fn.apply(this, arguments); } finally { prof.inner[name] = (prof.inner[name] || 0) + performance.now() - t; }
    };
  }
  document.addEventListener("DOMContentLoaded", function () {
    Object.getOwnPropertyNames(window).forEach(function (k) {
      var d = Object.getOwnPropertyDescriptor(window, k), f = d && d.value;
      if (typeof f !== "function" || !d.writable || /^[A-Z_]/.test(k) || k === "makeRenderer" || k === "now" || f.__timed) return;
      if (/\[native code\]/.test(Function.prototype.toString.call(f))) return;
      window[k] = inner(k, f);
    });
    if (window.MarkdownState) Object.keys(MarkdownState.prototype).forEach(function (k) {
      MarkdownState.prototype[k] = inner("MarkdownState." + k, MarkdownState.prototype[k]);
    });
  });
})();
</script>)";

std::string section(int i) {
    const std::string n = std::to_string(i);
    return section_opening(i) + ".2\n\n```python\ndef f_" + n + "(x):\n    return x * " + n + "\n```\n\n";
}

std::string answer_of(std::size_t bytes) {
    return bench_webview::answer_of(bytes, section);
}

// The helper with the page, and the view's bridge and media server before it.
class View {
public:
    View(const fs::path& bin, const fs::path& assets) : helper_(bin / "pavo-webview") {
        const std::string probe = std::string(std::getenv("PAVO_PAGE_PROFILE") ? kProfiler : "") + kProbe;
        const std::string page = page_with_media(assets, probe.c_str(), server_);
        // The answer streams in its event row, as the Codex route's does.
        mc::EventRows rows = [](pavo_state::MessageRef m) {
            if (!m.flag(&pavo_state::Message::_running)) return List();
            return List{Dict{{"id", "answer"},
                             {"type", "agentMessage"},
                             {"text", m.text(&pavo_state::Message::content)},
                             {"status", "inProgress"}}};
        };
        mc::Bridge::Host host{
            .deliver = [this](const std::string& text) { return send("P " + text); },
            .to_ui =
                [](std::function<void()> fn) {
                    fn();
                    return true;
                },
            .on_ui_thread = [] { return true; },
            .after_idle = [](std::function<void()> fn) { fn(); },
            .copy_text = [this](const std::string& text) { copied_ = text.size(); },
            // What the view does with the program's heap after a long message.
            .long_message_sent = [this] { trim_at_ = Clock::now() + std::chrono::seconds(2); },
            .after =
                [this](int ms, std::function<void()> fn) {
                    timers_.emplace_back(Clock::now() + std::chrono::milliseconds(ms), fn);
                },
        };
        bridge_ = std::make_shared<mc::Bridge>(std::move(host), server_, rows);
        send("L " + pavo_base::to_json(Value(page), {.ensure_ascii = true}));
    }
    mc::Bridge& bridge() { return *bridge_; }
    bool send(const std::string& line) { return helper_.send(line); }
    void probe(const char* kind) { send("P " + mc::encode_bridge(Value(Dict{{"kind", kind}}))); }
    // Hands the page's messages to the bridge and runs the timers due, for
    // `ms`; the bench's own messages of `kind` are kept.
    std::optional<Dict> pump(int ms, const std::string& kind = "") {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind("M ", 0) != 0) continue;
                bridge_->on_page_message(line.substr(2));
                auto parsed = pavo_base::parse_json(line.substr(2));
                if (!kind.empty() && parsed && parsed->is_dict() && pavo_base::text_form(parsed->get("kind")) == kind)
                    return parsed->as_dict();
            }
            for (std::size_t i = 0; i < timers_.size();)
                if (timers_[i].first <= Clock::now()) {
                    auto fn = std::move(timers_[i].second);
                    timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
                    fn();
                } else {
                    ++i;
                }
            if (trim_at_ && *trim_at_ <= Clock::now()) {
                trim_at_.reset();
                ::malloc_trim(0);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            if (!helper_.read_some(static_cast<int>(std::min<long>(left, 5)), buffer_)) return std::nullopt;
        }
    }
    // Whole tree: the helper's processes and this one.
    long pss_kb() const { return bench_memory::tree_pss_kb(helper_.pid()) + bench_memory::pss_kb(::getpid()); }
    // Each process's share, and what holds the largest ones.
    std::string parts() const {
        std::string out = bench_memory::tree_pss_parts(helper_.pid()) + ", this process " +
                          std::to_string(bench_memory::pss_kb(::getpid()) / 1024) + " MB";
        if (const int others = bench_memory::other_page_processes(helper_.pid()))
            out += " (" + std::to_string(others) +
                   " other WebKit page processes ran on the machine: what they share "
                   "lowers these figures)";
        for (pid_t p : bench_memory::tree_of(helper_.pid())) {
            std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "pavo-webview" || name == "WebKitWebProces")
                out += "; " + name + ": " + bench_memory::largest_mappings(p);
        }
        return out;
    }
    std::size_t copied() const { return copied_; }

private:
    bench_webview::HelperProcess helper_;
    mc::LocalMediaServer server_;
    std::shared_ptr<mc::Bridge> bridge_;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> timers_;
    std::string buffer_;
    std::size_t copied_ = 0;
    std::optional<Clock::time_point> trim_at_;
};

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

int next_id = 0;

// The text whose drawing ends an answer for the probe.
void send_mark(View& view, const std::string& text) {
    view.send("P " + mc::encode_bridge(Value(Dict{{"kind", "bench-mark"}, {"text", text}})));
}

// Streams `answer` in `deltas` over `seconds`, then finishes it; prints the
// row. The time from the finished message to its end on screen.
bool stream(View& view, const std::string& name, const std::string& answer, int deltas, double seconds,
            double end_target_ms, const std::string& finished_text = "") {
    pavo_state::MessageRef message(Dict{{"role", "assistant"},
                                        {"message_id", "streamed-" + std::to_string(++next_id)},
                                        {"_running", true},
                                        {"content", ""}});
    view.probe("bench-start");
    const auto start = Clock::now();
    for (int k = 0; k < deltas;) {
        const double at = std::chrono::duration<double>(Clock::now() - start).count();
        const int until = std::clamp(static_cast<int>(at / seconds * deltas), k + 1, deltas);
        k = until;
        message.set(&pavo_state::Message::content,
                    answer.substr(0, answer.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(deltas)));
        view.bridge().upsert_message(message);
        view.pump(16);
    }
    const double streamed_s = std::chrono::duration<double>(Clock::now() - start).count();
    view.probe("bench-stop");
    const auto during = view.pump(10000, "bench-stream");
    message.set(&pavo_state::Message::_running, false);
    if (!finished_text.empty()) message.set(&pavo_state::Message::content, finished_text);
    const auto finished = Clock::now();
    view.bridge().upsert_message(message);
    const auto end = view.pump(60000, "bench-end");
    const double end_ms = std::chrono::duration<double, std::milli>(Clock::now() - finished).count();
    if (!during || !end) {
        std::printf("%s streamed: %s MISSED\n", name.c_str(), during ? "its end not shown within 60 s" : "no report");
        return false;
    }
    const bool picture = pavo_base::truthy(end->get("standIn"));
    if (const std::string work = pavo_base::text_form(during->get("work")); !work.empty())
        std::printf("  the longest page task: %.0f ms, %s\n", num(*during, "maxTask"), work.c_str());
    if (const std::string note = pavo_base::text_form(end->get("omitted")); !note.empty())
        std::printf("  the page's note: %s\n", note.c_str());
    const bool met = num(*during, "maxDrawnGap") <= 1000 && num(*during, "maxTask") <= 100 && end_ms <= end_target_ms;
    std::printf("%s streamed in %d deltas over %.1f s: %.0f updates drawn, longest without a newer one %.0f ms (<= "
                "1000), longest page task %.0f ms (<= 100; the page's own handling of an update %.0f ms at most), %s "
                "on screen %.0f ms after the stream's end (<= %.0f) %s\n",
                name.c_str(), deltas, streamed_s, num(*during, "drawn"), num(*during, "maxDrawnGap"),
                num(*during, "maxTask"), num(*during, "maxUpdate"), picture ? "its stand-in" : "its end", end_ms,
                end_target_ms, verdict(met));
    return met;
}

bool at_once(View& view, const std::string& name, const std::string& answer, double end_target_ms) {
    pavo_state::MessageRef message(
        Dict{{"role", "assistant"}, {"message_id", "whole-" + std::to_string(++next_id)}, {"content", answer}});
    const auto start = Clock::now();
    view.bridge().upsert_message(message);
    const auto end = view.pump(60000, "bench-end");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!end) {
        std::printf("%s at once: its end not shown within 60 s MISSED\n", name.c_str());
        return false;
    }
    std::printf("%s at once: %s on screen in %.0f ms (<= %.0f) %s\n", name.c_str(),
                pavo_base::truthy(end->get("standIn")) ? "its stand-in" : "its end", ms, end_target_ms,
                verdict(ms <= end_target_ms));
    return ms <= end_target_ms;
}

// The tree's memory `settle_s` after the last answer, against `limit_mb`.
bool memory_after(View& view, const std::string& what, double limit_mb, int settle_s = 5) {
    ::malloc_trim(0); // the bench's own text of the answer, just dropped
    view.pump(settle_s * 1000);
    const double mb = static_cast<double>(view.pss_kb()) / 1024.0;
    std::printf("  memory after %s: %.0f MB (<= %.0f) %s; %s\n", what.c_str(), mb, limit_mb, verdict(mb <= limit_mb),
                view.parts().c_str());
    return mb <= limit_mb;
}

// The reader opens an empty task: the tree's memory, each second for 15 s,
// until it is within 1.3 times the empty page's. A page started afresh for
// it is counted once it says "ready": before that its process has not been
// started yet, and the tree looks smaller than the reader's will be.
bool back_to_idle(View& view, double idle_mb) {
    const auto opened = Clock::now();
    view.bridge().set_messages(pavo_state::ConversationRef(Dict{{"id", "empty-" + std::to_string(++next_id)}}));
    for (int i = 0; i < 200 && !view.bridge().ready(); ++i) view.pump(100);
    view.pump(500);
    double mb = 0, seconds = 0;
    while (true) {
        mb = static_cast<double>(view.pss_kb()) / 1024.0;
        seconds = std::chrono::duration<double>(Clock::now() - opened).count();
        if (mb <= idle_mb * 1.3 || seconds >= 15) break;
        view.pump(1000);
    }
    const bool met = view.bridge().ready() && mb <= idle_mb * 1.3;
    view.pump(1000);
    std::printf("  an empty task opened: %.0f MB after %.1f s (<= 1.3 x %.0f within 15 s) %s; %s\n", mb, seconds,
                idle_mb, verdict(met), met ? "" : view.parts().c_str());
    return met;
}

int run() {
    const PageBench bench;
    if (!bench.runnable("webview stream bench")) return 0;
    const fs::path& bin = bench.bin();
    const fs::path& assets = bench.assets();
    View view(bin, assets);
    if (!view.pump(30000, "ready")) {
        std::printf("webview stream bench: the page did not say ready MISSED\n");
        return 1;
    }
    view.bridge().set_messages(pavo_state::ConversationRef(Dict{{"id", "empty"}}));
    view.pump(3000);
    const double idle_mb = static_cast<double>(view.pss_kb()) / 1024.0;
    bool ok = idle_mb <= 150;
    std::printf("empty page: %.0f MB (<= 150) %s; %s\n", idle_mb, verdict(idle_mb <= 150), view.parts().c_str());

    // Each case's text is made for it and dropped before the memory is read:
    // what this process holds then is what the view holds (its bridge and
    // media server), never the bench's own copy of an answer.
    const auto one = [] { return answer_of(1'000'000); };
    const auto five = [] { return answer_of(5'000'000); };
    ok &= stream(view, "1 MB answer", one(), 500, 4.5, 2000);
    ok &= memory_after(view, "it", 350);
    ok &= back_to_idle(view, idle_mb);
    ok &= at_once(view, "1 MB answer", one(), 2000);
    ok &= memory_after(view, "it", 350);
    ok &= back_to_idle(view, idle_mb);

    for (const bool streamed : {true, false}) {
        ok &= streamed ? stream(view, "5 MB answer", five(), 1000, 9.0, 2000)
                       : at_once(view, "5 MB answer", five(), 2000);
        view.pump(2000);
        view.probe("bench-copy");
        view.pump(120000, "copy-end");
        std::printf("  select all + copy: %.1f MB on the clipboard\n", static_cast<double>(view.copied()) / 1e6);
        ok &= memory_after(view, "it and its copy", 700);
        ok &= back_to_idle(view, idle_mb);
    }

    const auto picture = [] {
        return "大图如下：\n\n![巨幅](data:image/png;base64," +
               mc::base64(testing_support::large_png(5000, 4000, 20'000'000)) + ")\n\n图后的一段\n";
    };
    ok &= stream(view, "answer with a 20 MB data: picture", picture(), 400, 8.0, 3000);
    ok &= memory_after(view, "it", 500);
    ok &= back_to_idle(view, idle_mb);
    ok &= at_once(view, "answer with a 20 MB data: picture", picture(), 3000);
    ok &= memory_after(view, "it", 500);
    ok &= back_to_idle(view, idle_mb);

    // An answer past the bridge's limit: 64 MiB of it streamed, then kept
    // with the limit named after it. The page shows its head, its end and
    // the note of what it left out.
    {
        std::string partial = answer_of(64u << 20);
        partial.resize(partial.size() - std::string("END-OF-ANSWER\n").size());
        const std::string limit = "模型的回答超过了本地模型转发服务的上限（64 MiB），没有完整收到。";
        send_mark(view, "没有完整收到");
        ok &= stream(view, "64 MiB answer over the limit", partial, 700, 10.0, 2000, partial + "\n\n" + limit);
    }
    ok &= memory_after(view, "it", 700);
    return ok ? 0 : 1;
}

} // namespace
} // namespace bench_webview

int main() {
    return bench_webview::run();
}
