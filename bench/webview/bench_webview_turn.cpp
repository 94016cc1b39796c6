// Enter to the answer on the page, in the whole window with the web view (its
// default settings) under Xvfb: a signed-in account against a loopback
// service, the real Codex CLI (scripts/install-deps' pinned npm package)
// talking to a loopback Responses server that answers at once. For each turn
// the question is typed with xdotool and Return pressed; the steps are timed
// from that key: the model's request, the answer's text in the conversation
// (the Codex stream's item), the turn's end, the finished message's arrival
// in the page and its drawing there (the page's own probe, a copy of the
// page with a listener in its head, posts both through the bridge). The
// median of each step over the measured turns is printed (the first turn
// warms up and is left out), then the memory (PSS) of pavo's own process
// beside the view's helper and its WebKit processes. PAVO_TURN_BENCH_LOG=1
// prints every turn's steps.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/model_process.h"
#include "bench/webview/process_memory.h"
#include "pavo_app/web_chat/web_chat.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/view.h"
#include "testing/child_process.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/runtime_codex_window.h"
#include "tk/tk.h"
#include "pavo_runtime/codex_route/operator_gateway.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTurns = 6; // the first one warms up
constexpr double kTargetMs = 1300;

// In the page's head, before the page's own listener: a finished message
// carrying a bench mark is reported on arrival and once the page shows its
// text (the frame after the text is in the document).
constexpr const char* kProbe = R"(<script>
(function () {
  var host = window.chrome && window.chrome.webview;
  if (!host) return;
  var drawn = {};
  host.addEventListener("message", function (e) {
    var m = e.data;
    if (!m || m.kind !== "upsert" || !m.message) return;
    var found = JSON.stringify(m.message).match(/BENCH-ANSWER-[0-9]+/);
    if (!found) return;
    var mark = found[0], running = !!m.message.running, key = mark + (running ? ":r" : ":f");
    if (drawn[key]) return;
    drawn[key] = true;
    var t0 = performance.now();
    if (!running) host.postMessage({ kind: "bench-arrived", mark: mark });
    var box = '[data-id="' + CSS.escape(String(m.message.id)) + '"]';
    (function look() {
      var el = document.querySelector(box);
      if (!el || el.textContent.indexOf(mark) < 0) { setTimeout(look, 1); return; }
      requestAnimationFrame(function () {
        host.postMessage({ kind: "bench-drawn", mark: mark, running: running, pageMs: performance.now() - t0 });
      });
    })();
  });
})();
</script>)";

double ms_between(std::optional<Clock::time_point> from, std::optional<Clock::time_point> to) {
    if (!from || !to) return -1;
    return std::chrono::duration<double, std::milli>(*to - *from).count();
}

double median(std::vector<double> v) {
    std::erase_if(v, [](double x) { return x < 0; });
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What one turn went through, each step's moment.
struct Turn {
    std::string mark;
    std::optional<Clock::time_point> enter, request, answer_text, turn_end, arrived, drawn_streamed, drawn;
    double page_ms = -1; // the page's own time from the finished message's arrival to its drawing
};

// The conversation's messages as the window's view hears of them.
struct TurnWatch final : pavo_runtime::core::ConversationObserver {
    Turn* turn = nullptr;
    bool log = false;
    Clock::time_point since;

    void note(const char* what, const Dict& message, const char* change) {
        if (!turn) return;
        const auto now = Clock::now();
        const std::string text = pavo_base::to_json(Value(message));
        const bool has_answer = text.find(turn->mark) != std::string::npos;
        const bool running = pavo_base::truthy(message.get("_running"));
        const bool assistant = message.get("role") == Value("assistant");
        if (log && turn->enter)
            std::printf("  +%7.1f ms %s (%s) %s%s%s\n", ms_between(turn->enter, now), what, change,
                        pavo_base::text_form(message.get("role")).c_str(), running ? " running" : "",
                        has_answer ? " with the answer" : "");
        if (has_answer && !turn->answer_text) turn->answer_text = now;
        if (assistant && has_answer && !running && !turn->turn_end) turn->turn_end = now;
    }
    void message_added(const pavo_state::MessageRef& message) override { note("added", message.tree(), "new"); }
    void message_changed(const pavo_state::MessageRef& message, pavo_runtime::core::MessageChange change) override {
        const char* name = change == pavo_runtime::core::MessageChange::content  ? "content"
                           : change == pavo_runtime::core::MessageChange::stream ? "stream"
                                                                                 : "list";
        if (change == pavo_runtime::core::MessageChange::list) {
            if (log && turn && turn->enter)
                std::printf("  +%7.1f ms the list changed\n", ms_between(turn->enter, Clock::now()));
            return;
        }
        note("changed", message.tree(), name);
    }
    void turn_state_changed(const pavo_runtime::core::TurnState& state) override {
        if (log && turn && turn->enter && state.change == pavo_runtime::core::TurnChange::running)
            std::printf("  +%7.1f ms turn %s\n", ms_between(turn->enter, Clock::now()),
                        state.running ? "running" : "ended");
    }
};

// A copy of the page files whose template carries the probe, and the helper beside it.
fs::path probed_program(const fs::path& bin, const fs::path& into, const char* probe = kProbe) {
    const fs::path assets = into / "pavo_ui" / "web_markdown_assets";
    fs::create_directories(assets);
    for (const auto& entry : fs::directory_iterator(bin / "pavo_ui" / "web_markdown_assets"))
        fs::copy_file(entry.path(), assets / entry.path().filename(), fs::copy_options::overwrite_existing);
    std::ifstream in(assets / "marked_chat.html", std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    const std::size_t head = text.find("</head>");
    text.insert(head == std::string::npos ? 0 : head, std::string(probe) + "\n");
    std::ofstream(assets / "marked_chat.html", std::ios::binary | std::ios::trunc) << text;
    fs::create_symlink(bin / "pavo-webview", into / "pavo-webview");
    return into;
}

class TurnBench : public runtime_window::CodexWindowTest {};

// The window built with its extensions, once its web view's page said
// "ready" (null when it never did).
// The PSS of the view's helper and WebKit's processes; 0 while none runs.
long view_pss_kb(pavo_ui::web_view::MarkedConversationView& view) {
    const pid_t helper = view.helper_pid();
    return helper > 0 ? bench_memory::tree_pss_kb(helper) : 0;
}

pavo_app::web_chat::WebChat* built_with_web_view(pavo_app::main_window::App& app) {
    pavo_app::main_window::install_extensions(app.faces());
    app.build();
    auto* chat = dynamic_cast<pavo_app::web_chat::WebChat*>(app.extensions().component(pavo_app::web_chat::COMPONENT));
    if (!chat) return nullptr;
    // An empty task starts no page: the first question does.
    const bool ready = test_support::gui::wait_until(
        [&] {
            return app.accounts().bootstrap_started() && app.chrome().revealed() && chat->view() &&
                   (chat->view()->bridge().ready() ||
                    app.conversation().session().rows(&pavo_state::Conversation::messages).empty());
        },
        std::chrono::seconds(60));
    return ready ? chat : nullptr;
}

// For long answers: a finished message whose text ends in a bench mark is
// reported when a frame first shows its text in the middle of the screen
// ("bench-first", the page's time from its arrival) and when a frame shows
// its last block on screen ("bench-end"). Looks are cheap: the end is the
// last block of the body's last group.
constexpr const char* kLongProbe = R"(<script>
(function () {
  var host = window.chrome && window.chrome.webview;
  if (!host) return;
  host.addEventListener("message", function (e) {
    var m = e.data;
    if (!m || m.kind !== "upsert" || !m.message || m.message.running) return;
    var content = String(m.message.content || ""), at = content.lastIndexOf("BENCH-LONG-"), mark = "";
    if (at >= 0 && at >= content.length - 40) mark = content.slice(at).trim();
    // An answer the chat-bridge cut at its limit (its failure and the limit's
    // note first) ends where the cut fell: its last block is its end.
    else if (content.indexOf("没有完整收到") < 0) return;
    var t0 = performance.now(), first = false;
    host.postMessage({ kind: "bench-arrived", mark: mark });
    var box = '[data-id="' + CSS.escape(String(m.message.id)) + '"]';
    (function look() {
      requestAnimationFrame(function () { setTimeout(function () {
        var el = document.querySelector(box), hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
        if (!first && el && hit && hit.closest(box + " .chunk")) {
          first = true;
          host.postMessage({ kind: "bench-first", mark: mark, pageMs: performance.now() - t0 });
        }
        var group = el && el.querySelector(".body") && el.querySelector(".body").lastElementChild;
        var last = group && group.lastElementChild;
        if (last && (mark ? last.textContent.indexOf(mark) >= 0 : last.textContent.trim() !== "")) {
          var r = last.getBoundingClientRect();
          if (r.top < innerHeight && r.bottom > 0) {
            host.postMessage({ kind: "bench-end", mark: mark, pageMs: performance.now() - t0 });
            return;
          }
        }
        look();
      }, 0); });
    })();
  });
})();
</script>)";

std::string mixed_block(int i) {
    const std::string n = std::to_string(i);
    return "## 第 " + n + " 节\n\n这是一段**粗体**文字，含有 `code span` 和 [链接](https://example.com/" + n +
           ")，还有更多的普通文字。Plain English words follow here.\n\n- 列表项 " + n + ".1 带 *斜体*\n- 列表项 " + n +
           ".2\n\n| 列 A | 列 B |\n|---|---|\n| " + n + " | 值 **b** |\n\n```python\ndef f_" + n +
           "(x):\n    return x * " + n + "\n```\n\n";
}

std::string long_answer(std::size_t bytes, const std::string& mark) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += mixed_block(i);
    return text + mark;
}

// A CPU burner on every core for the object's lifetime.
struct Burners {
    std::vector<std::unique_ptr<testing_support::ChildProcess>> children;
    Burners() {
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < cores; ++i)
            children.push_back(std::make_unique<testing_support::ChildProcess>(
                testing_support::ChildOptions{.argv = {"sh", "-c", "while :; do :; done"}}));
    }
};

double mb(long kb) {
    return kb / 1024.0;
}

} // namespace

TEST_F(TurnBench, EnterToTheAnswerOnThePage) {
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path() / ".." / ".." / "bin";
    if (!fs::exists(bin / "pavo_ui" / "web_markdown_assets" / "marked.umd.js"))
        GTEST_SKIP() << "the page's npm assets are not installed (scripts/install-deps)";
    const fs::path probed = probed_program(bin, home.home() / "bench-program");
    const bool log = std::getenv("PAVO_TURN_BENCH_LOG") != nullptr;

    std::mutex turn_lock;
    Turn* current = nullptr;
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses", [&](const testing_support::RecordedRequest&) {
        std::lock_guard lock(turn_lock);
        std::string mark = "BENCH-ANSWER-0";
        if (current) {
            if (!current->request) current->request = Clock::now();
            mark = current->mark;
        }
        return peer_model::responses_streamed_answer("答案 " + mark);
    });
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-bench", .base_url = upstream.url("/v1")});

    tk::Interp interp;
    pavo_app::main_window::App::Options app_options = options();
    app_options.program_folder = probed;
    pavo_app::main_window::App app(std::move(app_options));
    auto* chat = built_with_web_view(app);
    ASSERT_NE(chat, nullptr) << "the window's web view did not say ready";
    tk::settle();
    auto* view = chat->view();
    view->bridge().set_page_listener([&](const Dict& message) {
        const std::string kind = pavo_base::text_form(message.get("kind"));
        if (!current || pavo_base::text_form(message.get("mark")) != current->mark) return;
        const auto now = Clock::now();
        if (kind == "bench-arrived" && !current->arrived) current->arrived = now;
        if (kind != "bench-drawn") return;
        if (pavo_base::truthy(message.get("running"))) {
            if (!current->drawn_streamed) current->drawn_streamed = now;
        } else if (!current->drawn) {
            current->drawn = now;
            const Value page_ms = message.get("pageMs");
            current->page_ms = page_ms.is_number() ? page_ms.as_double() : -1;
        }
        if (log)
            std::printf("  +%7.1f ms the page drew the %s message\n", ms_between(current->enter, now),
                        pavo_base::truthy(message.get("running")) ? "running" : "finished");
    });
    TurnWatch watch;
    watch.log = log;
    app.conversation().view().subscribe(watch);

    const long empty_view_kb = view_pss_kb(*view);
    std::vector<Turn> turns(kTurns);
    for (int k = 0; k < kTurns; ++k) {
        Turn& turn = turns[static_cast<std::size_t>(k)];
        turn.mark = "BENCH-ANSWER-" + std::to_string(k + 1);
        ASSERT_NO_FATAL_FAILURE(runtime_window::type_into_composer(app, "bench question " + std::to_string(k + 1)));
        {
            std::lock_guard lock(turn_lock);
            current = &turn;
        }
        watch.turn = &turn;
        if (log) std::printf("turn %d\n", k + 1);
        turn.enter = Clock::now();
        test_support::gui::xdotool({"key", "Return"});
        ASSERT_TRUE(runtime_window::wait_for_turn([&] { return turn.drawn && turn.turn_end; }))
            << "turn " << k + 1 << " did not reach the page";
        // The window settles (the turn's saves, the composer) before the next question.
        ASSERT_TRUE(test_support::gui::wait_until([&] { return app.composer().action_state() == "send"; }));
        tk::pump(300);
    }
    const long view_kb = view_pss_kb(*view);
    const long own_kb = bench_memory::pss_kb(::getpid());
    app.conversation().view().unsubscribe(watch);
    {
        std::lock_guard lock(turn_lock);
        current = nullptr;
    }

    std::vector<double> request, answer, end, arrived, drawn, streamed, page, end_to_drawn;
    std::lock_guard lock(turn_lock); // the model's request times were written on the server's thread
    for (std::size_t k = 1; k < turns.size(); ++k) {
        const Turn& t = turns[k];
        request.push_back(ms_between(t.enter, t.request));
        answer.push_back(ms_between(t.enter, t.answer_text));
        end.push_back(ms_between(t.enter, t.turn_end));
        arrived.push_back(ms_between(t.enter, t.arrived));
        drawn.push_back(ms_between(t.enter, t.drawn));
        streamed.push_back(ms_between(t.enter, t.drawn_streamed));
        page.push_back(t.page_ms);
        end_to_drawn.push_back(ms_between(t.turn_end, t.drawn));
        if (log)
            std::printf("turn %zu: request %.0f, answer text %.0f, turn end %.0f, on the page %.0f ms\n", k + 1,
                        request.back(), answer.back(), end.back(), drawn.back());
    }
    const double total = median(drawn);
    std::printf("Enter to the answer on the page, real Codex CLI, instant loopback model, web view (median of %d "
                "turns):\n",
                kTurns - 1);
    std::printf("  the model's request        %7.0f ms\n", median(request));
    std::printf("  the answer's text arrives  %7.0f ms\n", median(answer));
    std::printf("  the running answer drawn   %7.0f ms\n", median(streamed));
    std::printf("  the turn's end             %7.0f ms\n", median(end));
    std::printf("  finished message in page   %7.0f ms\n", median(arrived));
    std::printf("  finished message drawn     %7.0f ms (< %.0f) %s\n", total, kTargetMs,
                total >= 0 && total < kTargetMs ? "met" : "MISSED");
    std::printf("  turn's end to drawn        %7.0f ms (the page's own part %.1f ms)\n", median(end_to_drawn),
                median(page));
    std::printf("memory (PSS): pavo's own process %.0f MB, the view (pavo-webview and its WebKit processes) %.0f MB "
                "empty, %.0f MB after %d turns\n",
                own_kb / 1024.0, empty_view_kb / 1024.0, view_kb / 1024.0, kTurns);
    app.destroy();
    app.wait_turns();
}

// Long finished answers from the real Codex CLI in the whole window, Enter to
// the answer's end on screen, quiet and with a CPU burner on every core; the
// first frame with the answer's text on screen; and the memory (PSS) of the
// program (this process) and of the view's helper with WebKit's processes:
// the empty window 10 s after start, after a 1 MB answer, and around an answer
// with a 20 MB data: picture.
TEST_F(TurnBench, LongAnswersEndOnScreenAfterEnterAndTheViewsMemory) {
    const auto started = Clock::now();
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path() / ".." / ".." / "bin";
    if (!fs::exists(bin / "pavo_ui" / "web_markdown_assets" / "marked.umd.js"))
        GTEST_SKIP() << "the page's npm assets are not installed (scripts/install-deps)";
    const fs::path probed = probed_program(bin, home.home() / "bench-program", kLongProbe);
    std::mutex answer_lock;
    std::string answer = "短回答 BENCH-LONG-0";
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses", [&](const testing_support::RecordedRequest&) {
        std::lock_guard lock(answer_lock);
        return peer_model::responses_streamed_answer(answer);
    });
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-bench", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    pavo_app::main_window::App::Options app_options = options();
    app_options.program_folder = probed;
    pavo_app::main_window::App app(std::move(app_options));
    auto* chat = built_with_web_view(app);
    ASSERT_NE(chat, nullptr) << "the window's web view did not say ready";
    auto* view = chat->view();
    std::string want;
    std::optional<Clock::time_point> end_at, arrived_at;
    double first_ms = -1, end_page_ms = -1;
    view->bridge().set_page_listener([&](const Dict& message) {
        const std::string kind = pavo_base::text_form(message.get("kind"));
        if (pavo_base::text_form(message.get("mark")) != want) return;
        const Value page_ms = message.get("pageMs");
        if (kind == "bench-arrived" && !arrived_at) arrived_at = Clock::now();
        if (kind == "bench-first" && first_ms < 0) first_ms = page_ms.is_number() ? page_ms.as_double() : -1;
        if (kind == "bench-end" && !end_at) {
            end_at = Clock::now();
            end_page_ms = page_ms.is_number() ? page_ms.as_double() : -1;
        }
    });
    while (Clock::now() < started + std::chrono::seconds(10)) tk::pump(100);
    const long empty_own = bench_memory::pss_kb(::getpid()), empty_view = view_pss_kb(*view);
    struct Figure {
        double enter_to_end = -1, first = -1, page_end = -1, arrived = -1;
    };
    int turn = 0;
    auto run_turn = [&](std::size_t bytes) {
        Figure f;
        want = "BENCH-LONG-" + std::to_string(++turn);
        {
            std::lock_guard lock(answer_lock);
            answer = long_answer(bytes, want);
        }
        end_at.reset();
        arrived_at.reset();
        first_ms = end_page_ms = -1;
        EXPECT_NO_FATAL_FAILURE(runtime_window::type_into_composer(app, "bench question " + want));
        const auto enter = Clock::now();
        test_support::gui::xdotool({"key", "Return"});
        const bool seen = test_support::gui::wait_until([&] { return end_at.has_value(); }, std::chrono::seconds(120));
        EXPECT_TRUE(seen) << want << " never showed its end";
        if (seen) {
            f.enter_to_end = std::chrono::duration<double, std::milli>(*end_at - enter).count();
            if (arrived_at) f.arrived = std::chrono::duration<double, std::milli>(*arrived_at - enter).count();
            f.first = first_ms;
            f.page_end = end_page_ms;
        }
        test_support::gui::wait_until([&] { return app.composer().action_state() == "send"; });
        tk::pump(500);
        return f;
    };
    auto row = [](const char* what, const Figure& f, double budget) {
        std::printf("  %-30s Enter to its end on screen %6.0f ms (< %.0f) %s; in the page at %6.0f ms, its end drawn "
                    "%4.0f ms and first screen %4.0f ms after it came\n",
                    what, f.enter_to_end, budget, f.enter_to_end >= 0 && f.enter_to_end < budget ? "met" : "MISSED",
                    f.arrived, f.page_end, f.first);
    };
    run_turn(1000); // warms the CLI and the page up
    std::printf("Long answers, real Codex CLI, instant loopback model, web view (default settings):\n");
    const Figure quiet_47k = run_turn(47'000);
    row("47 KB, quiet", quiet_47k, 2000);
    const Figure quiet_1m = run_turn(1'000'000);
    row("1 MB, quiet", quiet_1m, 2000);
    tk::pump(10000); // the page draws the rest and gives back what is far from the screen
    const long after_own = bench_memory::pss_kb(::getpid()), after_view = view_pss_kb(*view);
    const Figure quiet_5m = run_turn(5'000'000);
    row("5 MB, quiet", quiet_5m, 8000);
    {
        Burners burners;
        std::printf("  (CPU burners on all %zu cores)\n", burners.children.size());
        const Figure busy_1m = run_turn(1'000'000);
        row("1 MB, burners on every core", busy_1m, 6000);
    }
    // Last, a 20 MB picture in a data: address, in an answer the conversation
    // gets: the conversation keeps it, and the rows above are not its.
    std::string png = "\x89PNG\r\n\x1a\n";
    {
        std::ifstream in(bin / "pavo_ui" / "web_markdown_assets" / "pavo_send_button.png", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        png = bytes.str();
    }
    std::string padded = png;
    while (padded.size() < 20'000'000) padded += std::string(4096, '\0'); // after IEND: still the same picture
    const long before = bench_memory::pss_kb(::getpid()) + view_pss_kb(*view);
    Dict message{{"role", "assistant"},
                 {"message_id", "data-picture"},
                 {"content", "图：\n\n![大图](data:image/png;base64," + pavo_ui::web_view::base64(padded) + ")\n\n完"}};
    app.conversation()
        .session()
        .ensure_rows(&pavo_state::Conversation::messages)
        .append(pavo_state::MessageRef::adopt(Dict(message)));
    app.conversation().view().message_added(pavo_state::MessageRef(message));
    long peak = 0;
    for (int i = 0; i < 20; ++i) {
        tk::pump(500);
        peak = std::max(peak, bench_memory::pss_kb(::getpid()) + view_pss_kb(*view));
    }
    const long after_own_data = bench_memory::pss_kb(::getpid()), after_view_data = view_pss_kb(*view);
    const long after = after_own_data + after_view_data;
    const double first_worst = std::max({quiet_47k.first, quiet_1m.first, quiet_5m.first});
    std::printf("  first screen after the answer came (quiet, worst of 47 KB, 1 MB, 5 MB) %.0f ms (< 300) %s\n",
                first_worst, first_worst >= 0 && first_worst < 300 ? "met" : "MISSED");
    std::printf("Memory (PSS), this process (the window) + the view (pavo-webview and WebKit's processes):\n");
    std::printf("  empty window 10 s after start   %6.0f MB (%.0f + %.0f) (<= 150) %s\n", mb(empty_own + empty_view),
                mb(empty_own), mb(empty_view), mb(empty_own + empty_view) <= 150 ? "met" : "MISSED");
    std::printf("  10 s after a 1 MB answer        %6.0f MB (%.0f + %.0f) (<= 350) %s\n", mb(after_own + after_view),
                mb(after_own), mb(after_view), mb(after_own + after_view) <= 350 ? "met" : "MISSED");
    std::printf("  20 MB data: picture             %6.0f MB before, %.0f MB at most, %.0f MB 10 s after (the window "
                "%.0f, the view %.0f) (back within 50 MB) %s\n",
                mb(before), mb(peak), mb(after), mb(after_own_data), mb(after_view_data),
                mb(after - before) <= 50 ? "met" : "MISSED");
    app.destroy();
    app.wait_turns();
}

namespace {

long web_program_pss_kb() {
    return bench_memory::tree_pss_kb_without(::getpid(), {"Xvfb", "openbox", bench_model::kProcessName});
}

} // namespace

// 70 MB streamed through the program's chat-bridge (the real Codex CLI, a
// loopback Chat Completions model in a process of its own, 1,000 deltas 9 ms
// apart), past the bridge's 64 MiB limit: from the turn's end to the limit's
// note at the answer's end on the screen, and the highest PSS of the whole
// tree (the window, the view's helper and WebKit's processes, the CLI and the
// bridge) from Enter on and 10 s after.
TEST_F(TurnBench, SeventyMegabytesPastTheBridgesLimitEndOnScreenAfterTheStream) {
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path() / ".." / ".." / "bin";
    if (!fs::exists(bin / "pavo_ui" / "web_markdown_assets" / "marked.umd.js"))
        GTEST_SKIP() << "the page's npm assets are not installed (scripts/install-deps)";
    const fs::path probed = probed_program(bin, home.home() / "bench-program", kLongProbe);
    std::optional<bench_model::ModelProcess> model;
    {
        const std::string text = long_answer(std::size_t{70} << 20, "BENCH-LONG-70");
        model.emplace(home.home() / "bench-model", bench_model::chat_completion_events(text, true, 1000), 9);
    }
    ::malloc_trim(0);
    ASSERT_TRUE(model->started()) << "the bench's model did not start";
    env.set("PAVO_BRINDLE_SUB2API_BASE_URL", model->base_url());
    pavo_runtime::codex_route::load_operator_gateway(); // as a process started with it reads it
    route_every_turn({.model = "kimi-k3", .key = "sk-bench", .base_url = "https://gw.example.com/v1"});
    tk::Interp interp;
    pavo_app::main_window::App::Options app_options = options();
    app_options.program_folder = probed;
    pavo_app::main_window::App app(std::move(app_options));
    auto* chat = built_with_web_view(app);
    ASSERT_NE(chat, nullptr) << "the window's web view did not say ready";
    tk::pump(2000);
    std::optional<Clock::time_point> end_at;
    chat->view()->bridge().set_page_listener([&](const Dict& message) {
        if (pavo_base::text_form(message.get("kind")) == "bench-end" && !end_at) end_at = Clock::now();
    });
    const long idle_kb = web_program_pss_kb();
    const std::size_t before = runtime_window::message_count(app);
    ASSERT_NO_FATAL_FAILURE(runtime_window::type_into_composer(app, "写长一点"));
    const auto enter = Clock::now();
    std::optional<Clock::time_point> finished_at;
    bench_memory::PeakSampler peak(web_program_pss_kb);
    test_support::gui::xdotool({"key", "Return"});
    const bool seen = test_support::gui::wait_until(
        [&] {
            if (!finished_at && runtime_window::finished(app, before)) finished_at = Clock::now();
            return end_at && finished_at;
        },
        std::chrono::minutes(3), 1);
    const long peak_kb = std::max(peak.stop(), web_program_pss_kb());
    tk::pump(10000);
    const long after_kb = web_program_pss_kb();
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::printf("70 MB past the chat-bridge's 64 MiB limit, real Codex CLI, streamed, web view (default settings):\n");
    if (!seen) {
        std::printf("  its end never on screen within 3 min MISSED\n");
    } else {
        const double after_stream = ms(*finished_at, *end_at);
        std::printf("  Enter to the answer's end on screen %6.0f ms; the turn's end to it %5.0f ms (<= 2000) %s\n",
                    ms(enter, *end_at), after_stream, after_stream <= 2000 ? "met" : "MISSED");
    }
    std::printf("  PSS of the program's tree: idle %.0f MB; at most %.0f MB (<= 700) %s; 10 s after %.0f MB; %s\n",
                idle_kb / 1024.0, peak_kb / 1024.0, peak_kb <= 700 * 1024 ? "met" : "MISSED", after_kb / 1024.0,
                bench_memory::tree_pss_parts(::getpid()).c_str());
    if (const int others = bench_memory::other_page_processes(::getpid()))
        std::printf("  (%d other WebKit page processes ran on the machine: rerun alone)\n", others);
    app.destroy();
    app.wait_turns();
}
