// A long answer in the widget conversation view (the view a user gets when
// the web view cannot start), from Enter to its last line on the screen, and
// the memory of the whole process tree after it: the whole window with its
// default settings under Xvfb and openbox, a signed-in account against a
// loopback service, the real Codex CLI (scripts/install-deps' pinned npm
// package) talking to a loopback Responses server that answers 47 KB, 1 MB or
// 5 MB of Markdown, finished (one delta) or streamed (16 KB deltas 20 ms
// apart). Each case runs in a process of its own, started afresh, so that
// one answer's memory is not counted in the next; its PSS is that process
// with everything it started (the Codex CLI), 10 s after the answer's end was
// on the screen.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/webview/process_memory.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"
#include "tests/support/long_answers.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/runtime_codex_window.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using Clock = std::chrono::steady_clock;
namespace la = test_support::long_answers;

namespace {

constexpr const char* kCaseVariable = "PAVO_WIDGET_VIEW_BENCH_CASE";

struct Case {
    const char* name;
    std::size_t bytes;
    bool streamed;
    double end_target_ms; // from the answer's last byte in the view; 0: none
    long pss_target_mb;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"47 KB finished", 47 * 1024, false, 0, 350},  {"47 KB streamed", 47 * 1024, true, 0, 350},
        {"1 MB finished", 1 << 20, false, 0, 350},     {"1 MB streamed", 1 << 20, true, 0, 350},
        {"5 MB finished", 5 << 20, false, 15000, 600}, {"5 MB streamed", 5 << 20, true, 15000, 600},
    };
    return all;
}

// The answer as the model streams it: one delta, or 16 KB deltas 20 ms apart.
testing_support::ScriptedResponse answer_stream(const std::string& text, bool streamed) {
    if (!streamed) return peer_model::responses_streamed_answer(text);
    Dict empty = peer_model::assistant_text(text);
    empty.set("content", pavo_base::List());
    std::vector<testing_support::BodyChunk> events{
        {peer_model::created("resp_1")},
        {peer_model::sse("response.output_item.added",
                         pavo_base::to_json(Value(
                             Dict{{"type", "response.output_item.added"}, {"output_index", 0}, {"item", empty}})))}};
    constexpr std::size_t kPiece = 16 * 1024;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + kPiece);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        events.push_back({peer_model::sse("response.output_text.delta",
                                          pavo_base::to_json(Value(Dict{{"type", "response.output_text.delta"},
                                                                        {"item_id", "msg_1"},
                                                                        {"output_index", 0},
                                                                        {"content_index", 0},
                                                                        {"delta", text.substr(at, end - at)}}))),
                          std::chrono::milliseconds(20)});
        at = end;
    }
    events.push_back({peer_model::item_done(peer_model::assistant_text(text))});
    events.push_back({peer_model::completed("resp_1")});
    return testing_support::ScriptedResponse::sse(std::move(events));
}

class WidgetViewTurnBench : public runtime_window::CodexWindowTest {};

} // namespace

// One case, in this process (started by the row below with the case's index).
TEST_F(WidgetViewTurnBench, DISABLED_OneAnswer) {
    const char* which = std::getenv(kCaseVariable);
    ASSERT_NE(which, nullptr);
    const Case& c = cases().at(static_cast<std::size_t>(std::atoi(which)));
    testing_support::WindowManager manager;
    const std::string text = la::long_answer(c.bytes);
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses",
                [&](const testing_support::RecordedRequest&) { return answer_stream(text, c.streamed); });
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-bench", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    pavo_app::App app(options());
    pavo_app::install_extensions(app);
    app.build();
    ASSERT_TRUE(test_support::gui::wait_until([&] { return app.accounts().bootstrap_started() && app.chrome().revealed(); },
                                              std::chrono::seconds(60)));
    ASSERT_FALSE(app.chat_page().messages_frame() == nullptr) << "the widget view shows the conversation";
    tk::pump(2000);
    const std::size_t before = runtime_window::message_count(app);
    ASSERT_NO_FATAL_FAILURE(runtime_window::type_into_composer(app, "写长一点"));
    const auto enter = Clock::now();
    test_support::gui::xdotool({"key", "Return"});
    std::optional<Clock::time_point> finished_at;
    auto end_on_screen = [&] {
        if (!finished_at && runtime_window::finished(app, before)) finished_at = Clock::now();
        if (runtime_window::message_count(app) < before + 2) return false;
        const std::string id = pavo_base::text_form(runtime_window::last_message(app).get("message_id"));
        return la::line_on_screen(app, app.chat_page().message_text_path(id), la::kLastLine) &&
               runtime_window::finished(app, before);
    };
    const bool seen = test_support::gui::wait_until(end_on_screen, std::chrono::minutes(3), 1);
    const auto end_at = Clock::now();
    tk::pump(10000);
    const long pss_kb = bench_memory::tree_pss_kb(::getpid());
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    if (!seen) {
        std::printf("RESULT never on screen after 3 min; PSS %ld\n", pss_kb);
    } else {
        std::printf("RESULT %.0f %.0f %ld\n", ms(enter, end_at), finished_at ? ms(*finished_at, end_at) : -1.0, pss_kb);
    }
    std::fflush(stdout);
    app.destroy();
    app.wait_turns();
}

// Every case in a fresh process of its own; one line each, against its targets.
TEST(WidgetViewTurnRows, EnterToTheEndOnScreenAndTheTreesMemory) {
    if (!fs::exists(peer_cli::codex())) GTEST_SKIP() << "scripts/install-deps installs the Codex CLI";
    std::printf("Widget view, real Codex CLI, instant loopback model, default settings, a fresh process each, "
                "under openbox:\n");
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        testing_support::ChildProcess one(
            {.argv = {fs::canonical("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                      "--gtest_filter=WidgetViewTurnBench.DISABLED_OneAnswer"},
             .env = {{kCaseVariable, std::to_string(i)}}});
        one.wait(std::chrono::minutes(6));
        if (one.running()) one.kill_and_wait();
        const std::string out = one.stdout_text();
        const std::size_t at = out.find("RESULT ");
        double enter_ms = -1, after_ms = -1;
        long kb = 0;
        if (at == std::string::npos ||
            std::sscanf(out.c_str() + at, "RESULT %lf %lf %ld", &enter_ms, &after_ms, &kb) != 3) {
            std::printf("  %-15s no figure: %s\n", c.name,
                        at == std::string::npos ? "the case did not finish" : out.substr(at).c_str());
            continue;
        }
        const double mb = kb / 1024.0;
        std::string target = "(no target)";
        if (c.end_target_ms > 0)
            target = fmt::format("(< {:.0f}) {}", c.end_target_ms,
                                 after_ms >= 0 && after_ms < c.end_target_ms ? "met" : "MISSED");
        std::printf("  %-15s Enter to its last line on screen %6.0f ms; the finished answer to it %6.0f ms %s; PSS "
                    "of the tree 10 s later %5.0f MB (<= %ld) %s\n",
                    c.name, enter_ms, after_ms, target.c_str(), mb, c.pss_target_mb,
                    mb <= static_cast<double>(c.pss_target_mb) ? "met" : "MISSED");
        std::fflush(stdout);
    }
}
