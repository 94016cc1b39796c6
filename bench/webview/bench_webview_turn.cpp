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

#include "bench/webview/process_memory.h"
#include "pavo_app/web_chat/web_chat.h"
#include "pavo_app/startup.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_ui/web_view/view.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/runtime_codex_window.h"
#include "tk/tk.h"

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
struct TurnWatch final : pavo_runtime::ConversationObserver {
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
    void message_added(const Dict& message) override { note("added", message, "new"); }
    void message_changed(const Dict& message, pavo_runtime::MessageChange change) override {
        const char* name = change == pavo_runtime::MessageChange::content  ? "content"
                           : change == pavo_runtime::MessageChange::stream ? "stream"
                                                                           : "list";
        if (change == pavo_runtime::MessageChange::list) {
            if (log && turn && turn->enter)
                std::printf("  +%7.1f ms the list changed\n", ms_between(turn->enter, Clock::now()));
            return;
        }
        note("changed", message, name);
    }
    void turn_state_changed(const pavo_runtime::TurnState& state) override {
        if (log && turn && turn->enter && state.change == pavo_runtime::TurnChange::running)
            std::printf("  +%7.1f ms turn %s\n", ms_between(turn->enter, Clock::now()),
                        state.running ? "running" : "ended");
    }
};

// A copy of the page files whose template carries the probe, and the helper beside it.
fs::path probed_program(const fs::path& bin, const fs::path& into) {
    const fs::path assets = into / "pavo_ui" / "web_markdown_assets";
    fs::create_directories(assets);
    for (const auto& entry : fs::directory_iterator(bin / "pavo_ui" / "web_markdown_assets"))
        fs::copy_file(entry.path(), assets / entry.path().filename(), fs::copy_options::overwrite_existing);
    std::ifstream in(assets / "marked_chat.html", std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    const std::size_t head = text.find("</head>");
    text.insert(head == std::string::npos ? 0 : head, std::string(kProbe) + "\n");
    std::ofstream(assets / "marked_chat.html", std::ios::binary | std::ios::trunc) << text;
    fs::create_symlink(bin / "pavo-webview", into / "pavo-webview");
    return into;
}

class TurnBench : public runtime_window::CodexWindowTest {};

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
    pavo_app::App::Options app_options = options();
    app_options.program_folder = probed;
    pavo_app::App app(std::move(app_options));
    pavo_app::install_extensions(app);
    app.build();
    auto* chat = dynamic_cast<pavo_app::web_chat::WebChat*>(app.component(pavo_app::web_chat::COMPONENT));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(test_support::gui::wait_until(
        [&] {
            return app.agent_bootstrap_started() && app.revealed() && chat->view() && chat->view()->bridge().ready();
        },
        std::chrono::seconds(60)));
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
    app.view().subscribe(watch);

    const long empty_view_kb = bench_memory::tree_pss_kb(view->helper_pid());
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
    const long view_kb = bench_memory::tree_pss_kb(view->helper_pid());
    const long own_kb = bench_memory::pss_kb(::getpid());
    app.view().unsubscribe(watch);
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
