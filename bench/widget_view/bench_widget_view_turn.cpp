// A long answer in the widget conversation view (the view a user gets when
// the web view cannot start), from Enter to its last line on the screen, the
// memory of the whole process tree after it, and the user opening an empty
// task afterwards: the whole window with its default settings under Xvfb and
// openbox, a signed-in account against a loopback service, the real Codex
// CLI (scripts/install-deps' pinned npm package) on the program's own
// chat-bridge (brindle) to a loopback Chat Completions server that answers
// 47 KB, 1 MB, 5 MB or 70 MB of Markdown, at once (one delta) or streamed
// (1,000 deltas 9 ms apart; 70 MB goes over the chat-bridge's 64 MiB limit,
// and the answer ends with the note that names it). Each case runs in a process of its own, started afresh,
// so that one answer's memory is not counted in the next; its PSS is that
// process with everything it started (the Codex CLI, the bridge; not the
// bench's X server and window manager): idle before
// the question, 10 s after the answer's end was on the screen, and 15 s
// after a click on "新建任务" (with the longest single event of the window
// from the click on: the longest it could not answer), with the highest PSS
// seen from Enter to the answer's end on the screen.
#include <gtest/gtest.h>

#include <tcl.h>

#include <fmt/format.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/model_process.h"
#include "bench/webview/process_memory.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/long_answers.h"
#include "tests/support/runtime_codex_window.h"
#include "tk/tk.h"
#include "pavo_runtime/codex_route/operator_gateway.h"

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
    std::size_t deltas = 1000;   // when streamed
    bool inline_picture = false; // a picture of `bytes` inside its data: address
    // Its end is the text's own last line; an answer cut at the limit ends
    // where the cut fell (the failure and the limit's note stand first).
    bool cut = false;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"47 KB at once", 47 * 1024, false, 0, 350},
        {"47 KB streamed", 47 * 1024, true, 0, 350},
        {"1 MB at once", 1 << 20, false, 0, 350},
        {"1 MB streamed", 1 << 20, true, 0, 350},
        {"5 MB at once", 5 << 20, false, 15000, 700},
        {"5 MB streamed", 5 << 20, true, 15000, 700},
        // Its stand-in after the stream's end; it holds no more than the tree may.
        {"20 MB picture at once", 20 << 20, false, 3000, 500, 1, true},
        {"20 MB picture streamed", 20 << 20, true, 3000, 500, 400, true},
        // Shown as the web view shows it: its head, the note of what is left
        // out, 打开全文 and its end (the limit's note).
        {"70 MB streamed", std::size_t{70} << 20, true, 2000, 700, 1000, false, true},
    };
    return all;
}

constexpr long kIdleTargetMb = 150;
constexpr double kEmptyTaskRatio = 1.3;
constexpr double kLongestEventTargetMs = 100;

// The PSS of this process (the window) and everything it started, but for
// the bench's own X server, window manager and model (a user's are not the
// program's): the agent CLI, the bridge, their guardians.
long program_pss_kb() {
    return bench_memory::tree_pss_kb_without(::getpid(), {"Xvfb", "openbox", bench_model::kProcessName});
}

// The sidebar's "新建任务" entry (the empty page's title shows the same words).
std::string new_task_entry(pavo_app::main_window::App& app) {
    const std::string page = app.chat_page().messages_frame()->path();
    for (const auto& label : test_support::gui::widgets_in<ctk::CTkLabel>(app.chrome().root()->path()))
        if (label->text() == "新建任务" && label->path().rfind(page, 0) != 0) return label->path();
    return {};
}

// Whether the last character of the Tk text `text` that is not blank is on
// the screen (for an answer whose last words are not known ahead).
bool text_end_on_screen(pavo_app::main_window::App& app, const std::string& text) {
    if (text.empty() || !tk::call({"winfo", "exists", text}).to_bool()) return false;
    const std::string at = tk::call({text, "search", "-backwards", "-regexp", "--", "\\S", "end"}).str();
    if (at.empty()) return false;
    auto box = tk::call({text, "bbox", at}).list();
    if (box.size() != 4) return false;
    namespace gui = test_support::gui;
    const std::string canvas = app.chat_page().messages_frame()->parent_canvas_path();
    const long y = gui::root_y(text) + box[1].to_int();
    return box[1].to_int() >= 0 && y >= gui::root_y(canvas) &&
           y + box[3].to_int() <= gui::root_y(canvas) + gui::height(canvas);
}

class WidgetViewTurnBench : public runtime_window::CodexWindowTest {};

} // namespace

// One case, in this process (started by the row below with the case's index).
TEST_F(WidgetViewTurnBench, DISABLED_OneAnswer) {
    const char* which = std::getenv(kCaseVariable);
    ASSERT_NE(which, nullptr);
    const Case& c = cases().at(static_cast<std::size_t>(std::atoi(which)));
    testing_support::WindowManager manager;
    // The model's answer, streamed by a process of its own: this one holds
    // no copy of it.
    std::optional<bench_model::ModelProcess> model;
    {
        const std::string text = c.inline_picture ? la::inline_picture_answer(c.bytes) : la::long_answer(c.bytes);
        model.emplace(home.home() / "bench-model", bench_model::chat_completion_events(text, c.streamed, c.deltas),
                      c.streamed ? 9 : 0);
    }
    ::malloc_trim(0);
    ASSERT_TRUE(model->started()) << "the bench's model did not start";
    env.set("PAVO_BRINDLE_SUB2API_BASE_URL", model->base_url());
    pavo_runtime::codex_route::load_operator_gateway(); // as a process started with it reads it
    route_every_turn({.model = "kimi-k3", .key = "sk-bench", .base_url = "https://gw.example.com/v1"});
    tk::Interp interp;
    pavo_app::main_window::App app(options());
    pavo_app::main_window::install_extensions(app.faces());
    app.build();
    ASSERT_TRUE(test_support::gui::wait_until(
        [&] { return app.accounts().bootstrap_started() && app.chrome().revealed(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(app.chat_page().messages_frame() == nullptr) << "the widget view shows the conversation";
    tk::pump(2000);
    const long idle_kb = program_pss_kb();
    const std::size_t before = runtime_window::message_count(app);
    ASSERT_NO_FATAL_FAILURE(runtime_window::type_into_composer(app, "写长一点"));
    const auto enter = Clock::now();
    test_support::gui::xdotool({"key", "Return"});
    std::optional<Clock::time_point> finished_at;
    bench_memory::PeakSampler peak(program_pss_kb);
    auto end_on_screen = [&] {
        if (!finished_at && runtime_window::finished(app, before)) finished_at = Clock::now();
        if (runtime_window::message_count(app) < before + 2) return false;
        const std::string id = runtime_window::last_message_record(app).text(&pavo_state::Message::message_id);
        const std::string end = app.chat_page().message_end_text_path(id);
        return runtime_window::finished(app, before) &&
               (c.cut ? text_end_on_screen(app, end) : la::line_on_screen(app, end, la::kLastLine));
    };
    const bool seen = test_support::gui::wait_until(end_on_screen, std::chrono::minutes(3), 1);
    const auto end_at = Clock::now();
    const long peak_kb = std::max(peak.stop(), program_pss_kb());
    // What the answer says when its end never showed (a failure's text), on one line.
    std::string said;
    if (!seen && runtime_window::message_count(app) > before)
        said = runtime_window::last_message_record(app).text(&pavo_state::Message::content).substr(0, 160);
    std::replace(said.begin(), said.end(), '\n', ' ');
    tk::pump(10000);
    const long pss_kb = program_pss_kb();
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    // An empty task opened by a click, as a user does; the window's loop one
    // event at a time from then on.
    double shown_ms = -1, longest_ms = 0;
    long empty_kb = 0;
    if (const std::string entry = new_task_entry(app); !entry.empty()) {
        const test_support::gui::Point at = test_support::gui::centre(entry);
        testing_support::ChildProcess click(
            {.argv = {"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}});
        const auto clicked = Clock::now();
        auto empty_shown = [&] {
            const auto inner = app.chat_page().messages_frame()->inner_path();
            return app.chat_page().drawn_keys().empty() &&
                   test_support::gui::tk_label_texts(inner).find("新建任务") != std::string::npos;
        };
        while (ms(clicked, Clock::now()) < 15000) {
            const auto one = Clock::now();
            const bool handled = Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0;
            longest_ms = std::max(longest_ms, ms(one, Clock::now()));
            if (shown_ms < 0 && empty_shown()) shown_ms = ms(clicked, Clock::now());
            if (!handled) usleep(500);
        }
        click.wait(std::chrono::seconds(10));
        empty_kb = program_pss_kb();
        // What of the window's own heap is in use then, and what it keeps free.
        const struct mallinfo2 heap = ::mallinfo2();
        std::printf("HEAP %zu %zu\n", (heap.uordblks + heap.hblkhd) >> 20, heap.fordblks >> 20);
    }
    if (!seen) {
        std::printf("RESULT never on screen after 3 min (the answer: \"%s\"); PSS %ld\n", said.c_str(), pss_kb);
    } else {
        std::printf("RESULT %.0f %.0f %ld %ld %.0f %.0f %ld %ld\n", ms(enter, end_at),
                    finished_at ? ms(*finished_at, end_at) : -1.0, pss_kb, idle_kb, shown_ms, longest_ms, empty_kb,
                    peak_kb);
        std::printf("PARTS %s\n", bench_memory::tree_pss_parts(::getpid()).c_str());
    }
    std::fflush(stdout);
    app.destroy();
    app.wait_turns();
}

// Every case in a fresh process of its own; one line each, against its targets.
TEST(WidgetViewTurnRows, EnterToTheEndOnScreenAndTheTreesMemory) {
    if (!fs::exists(peer_cli::codex())) GTEST_SKIP() << "scripts/install-deps installs the Codex CLI";
    std::printf("Widget view, real Codex CLI on the chat-bridge, loopback Chat Completions model, default settings, "
                "a fresh process each, under openbox:\n");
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
        double enter_ms = -1, after_ms = -1, shown_ms = -1, longest_ms = -1;
        long kb = 0, idle_kb = 0, empty_kb = 0, peak_kb = 0;
        if (at == std::string::npos ||
            std::sscanf(out.c_str() + at, "RESULT %lf %lf %ld %ld %lf %lf %ld %ld", &enter_ms, &after_ms, &kb, &idle_kb,
                        &shown_ms, &longest_ms, &empty_kb, &peak_kb) != 8) {
            std::printf("  %-22s no figure: %s\n", c.name,
                        at == std::string::npos ? "the case did not finish" : out.substr(at).c_str());
            continue;
        }
        const double mb = kb / 1024.0, idle_mb = idle_kb / 1024.0, empty_mb = empty_kb / 1024.0,
                     peak_mb = peak_kb / 1024.0;
        std::string target = "(no target)";
        if (c.end_target_ms > 0)
            target = fmt::format("(< {:.0f}) {}", c.end_target_ms,
                                 after_ms >= 0 && after_ms < c.end_target_ms ? "met" : "MISSED");
        auto met = [](bool ok) { return ok ? "met" : "MISSED"; };
        std::printf("  %-22s Enter to its last line on screen %6.0f ms; the finished answer to it %6.0f ms %s\n"
                    "  %-22s PSS of the program's tree: idle %4.0f MB (<= %ld) %s; at most %5.0f MB (<= %ld) %s; 10 s "
                    "after the "
                    "answer %5.0f MB (<= %ld) %s; 15 s after opening an empty task %5.0f MB (<= %.0f, %.1fx idle) %s\n"
                    "  %-22s empty task: click to its page %5.0f ms, the longest event from the click on %5.0f ms "
                    "(<= %.0f) %s\n",
                    c.name, enter_ms, after_ms, target.c_str(), "", idle_mb, kIdleTargetMb,
                    met(idle_mb <= static_cast<double>(kIdleTargetMb)), peak_mb, c.pss_target_mb,
                    met(peak_mb <= static_cast<double>(c.pss_target_mb)), mb, c.pss_target_mb,
                    met(mb <= static_cast<double>(c.pss_target_mb)), empty_mb, kEmptyTaskRatio * idle_mb,
                    kEmptyTaskRatio, met(empty_mb <= kEmptyTaskRatio * idle_mb), "", shown_ms, longest_ms,
                    kLongestEventTargetMs, met(shown_ms >= 0 && longest_ms <= kLongestEventTargetMs));
        if (const std::size_t parts = out.find("PARTS "); parts != std::string::npos)
            std::printf("  %-22s what holds it after the empty task: %s\n", "",
                        out.substr(parts + 6, out.find('\n', parts) - parts - 6).c_str());
        if (std::size_t used = 0, kept = 0;
            out.find("HEAP ") != std::string::npos &&
            std::sscanf(out.c_str() + out.find("HEAP "), "HEAP %zu %zu", &used, &kept) == 2)
            std::printf("  %-22s the window's heap then: %zu MB in use, %zu MB free but kept by the allocator\n", "",
                        used, kept);
        std::fflush(stdout);
    }
}
