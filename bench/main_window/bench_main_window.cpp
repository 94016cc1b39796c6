#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/app.h"
#include "pavo_app/palette.h"
#include "pavo_base/json.h"
#include "pavo_runtime/agent_runtime_manager.h"
#include "pavo_runtime/app_state_lock.h"
#include "bench/main_window/shown_window.h"
#include "pavo_base/loopback.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d(true);
    return d;
}

Dict big_state(int sessions, int messages, size_t message_bytes) {
    List list;
    std::string body;
    while (body.size() < message_bytes) body += "这是一段用于测试的消息内容 with some ascii. ";
    for (int s = 0; s < sessions; ++s) {
        List msgs;
        for (int m = 0; m < messages; ++m)
            msgs.push_back(Dict{{"role", m % 2 ? "assistant" : "user"}, {"content", body}, {"ts", 1.0 * m}});
        list.push_back(Dict{{"id", fmt::format("s{}", s)},
                            {"title", fmt::format("会话 {}", s)},
                            {"updated_at", 1.0 * s},
                            {"messages", msgs}});
    }
    return Dict{{"active_session_id", "s0"}, {"sessions", list}};
}

struct SignedInHome {
    testing_support::TempHome home;
    SignedInHome(const Dict& state) {
        billing_client::reload_data_paths(); // this home's, not the previous case's
        billing_client::save_auth(Dict{{"access_token", "token"}, {"user", Dict{{"id", 42}}}});
        auto paths = pavo_data::PavoDataPaths::defaults();
        StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
        auto key = account_key(Value(billing_client::load_auth()));
        write_state_text(*account_state_file(sp, key), serialize_state(state));
        // The account service of this home refuses every connection: the
        // start-up's profile and version requests fail at once, offline.
        testing_support::write_file(
            paths.settings / "billing_settings.json",
            fmt::format(R"({{"billing_api_url": "http://127.0.0.1:{}"}})", pavo_base::free_loopback_port()));
    }
    App::Options options() const {
        App::Options o;
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        return o;
    }
};

void pump_until_revealed(App& app) {
    for (int i = 0; i < 1000 && !app.revealed(); ++i) tk::pump(2);
}

} // namespace

// The states a user starts `pavo` with, and what each may cost.
struct StartCase {
    const char* name;
    int sessions, messages;
    double time_budget_over_wish; // 0: no start-time budget of its own
    double idle_rss_budget_mb;
};
constexpr StartCase kStartCases[] = {
    {"empty", 1, 0, 2.0, 0},
    {"200x50", 200, 50, 2.5, 80},
    {"10000 open", 1, 10000, 0, 150},
    {"100000 open", 1, 100000, 0, 0},
};

// A user starting `pavo`: a new process (libraries loaded, X connection
// opened, state read) until the revealed main window is on the screen, with
// its resident memory once it idles. Beside it, in the same run and
// interleaved, a bare `wish` window of the same size: what any Tk program pays
// before its first window. The big-conversation cases open that conversation
// at start (it is the active one). The process closes itself through its
// smoke-test timer afterwards.
static void BM_ColdStart_ProcessToRevealedWindow(benchmark::State& state) {
    display();
    const StartCase& c = kStartCases[state.range(0)];
    state.SetLabel(c.name);
    SignedInHome home(big_state(c.sessions, c.messages, 200));
    const int width = std::min(DEFAULT_WINDOW_WIDTH, 1280), height = std::min(DEFAULT_WINDOW_HEIGHT, 800);
    const std::string pavo = std::string(PAVO_BIN_DIR) + "/pavo";
    const auto script = home.home.home() / "window.tcl";
    testing_support::write_file(script, fmt::format("wm geometry . {}x{}+0+0\n"
                                                    ". configure -background #2B2B2D\n"
                                                    "after 1500 exit\n",
                                                    width, height));
    testing_support::ChildOptions pavo_start{
        .argv = {pavo}, .env = {{"DISPLAY", display().display()}, {"PAVO_GUI_SMOKE_TEST_MS", "1500"}}};
    testing_support::ChildOptions wish_start{.argv = {"wish", script.string()},
                                             .env = {{"DISPLAY", display().display()}}};
    double wish_total = 0, pavo_total = 0, idle_total = 0, peak = 0;
    for (auto _ : state) {
        ShownStart shown;
        try {
            shown = start_and_show(display().display(), pavo_start, width, height);
            wish_total += start_to_shown_ms(display().display(), wish_start, width, height);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        pavo_total += shown.shown_ms;
        idle_total += shown.idle_rss_mb;
        peak = std::max(peak, shown.peak_rss_mb);
        state.SetIterationTime(shown.shown_ms / 1000.0);
    }
    const auto runs = static_cast<double>(state.iterations());
    if (runs == 0 || wish_total <= 0) return;
    state.counters["wish_ms"] = wish_total / runs;
    state.counters["over_wish"] = pavo_total / wish_total;
    state.counters["idle_rss_mb"] = idle_total / runs;
    state.counters["peak_rss_mb"] = peak;
    if (c.time_budget_over_wish > 0) {
        state.counters["budget_over_wish"] = c.time_budget_over_wish;
        state.counters["time_met"] = pavo_total / wish_total <= c.time_budget_over_wish ? 1 : 0;
    }
    if (c.idle_rss_budget_mb > 0) {
        state.counters["rss_budget_mb"] = c.idle_rss_budget_mb;
        state.counters["rss_met"] = idle_total / runs <= c.idle_rss_budget_mb ? 1 : 0;
    }
}
BENCHMARK(BM_ColdStart_ProcessToRevealedWindow)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

static void BM_SessionListRebuild_200Rows(benchmark::State& state) {
    display();
    SignedInHome home(big_state(200, 1, 20));
    tk::Interp interp;
    App app(home.options());
    app.build();
    pump_until_revealed(app);
    for (auto _ : state) {
        app.render_sessions();
        tk::update_idletasks();
    }
    state.counters["rows"] = static_cast<double>(app.sidebar().row_count());
    app.destroy();
}
BENCHMARK(BM_SessionListRebuild_200Rows)->Unit(benchmark::kMillisecond)->Iterations(10);

// The window thread's share of a save: the snapshot taken under the state lock.
// Serialising and writing happen on the writer thread.
static void BM_SaveState10MB_WindowThreadBlocked(benchmark::State& state) {
    display();
    SignedInHome home(big_state(100, 20, 5000));
    tk::Interp interp;
    App app(home.options());
    app.build();
    state.counters["state_MB"] = static_cast<double>(serialize_state(Value(app.app_state())).size()) / 1e6;
    for (auto _ : state) {
        app.save_state();
        state.PauseTiming();
        app.flush_saves();
        state.ResumeTiming();
    }
    app.destroy();
}
BENCHMARK(BM_SaveState10MB_WindowThreadBlocked)->Unit(benchmark::kMillisecond)->Iterations(10);

// Opening a long conversation from a short one: the paged view draws its last
// page only, so the figure does not follow the history's length.
static void BM_ChatView_ShowConversation(benchmark::State& state) {
    display();
    Dict seeded = big_state(2, static_cast<int>(state.range(0)), 200);
    seeded.at("sessions").as_list()[1].as_dict().set("messages", List());
    SignedInHome home(seeded);
    tk::Interp interp;
    App app(home.options());
    app.build();
    pump_until_revealed(app);
    tk::settle();
    for (auto _ : state) {
        state.PauseTiming();
        app.select_session("s1");
        tk::settle();
        state.ResumeTiming();
        app.select_session("s0");
        tk::update_idletasks();
    }
    state.counters["drawn"] = static_cast<double>(app.chat_page().drawn_keys().size());
    app.destroy();
}
BENCHMARK(BM_ChatView_ShowConversation)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

// One batch of older messages drawn above, the top message kept in place.
static void BM_ChatView_LoadOlderPage(benchmark::State& state) {
    display();
    SignedInHome home(big_state(1, 1000, 200));
    tk::Interp interp;
    App app(home.options());
    app.build();
    pump_until_revealed(app);
    tk::settle();
    ChatPage& chat = app.chat_page();
    double worst_drift = 0;
    for (auto _ : state) {
        state.PauseTiming();
        chat.messages_frame()->yview_moveto(0.0);
        tk::settle();
        const std::string top = chat.drawn_keys().front();
        const auto y = tk::call({"winfo", "rooty", chat.row_path(top)}).to_int();
        state.ResumeTiming();
        chat.load_older();
        tk::update_idletasks();
        state.PauseTiming();
        tk::settle();
        worst_drift = std::max(
            worst_drift, std::abs(static_cast<double>(tk::call({"winfo", "rooty", chat.row_path(top)}).to_int() - y)));
        state.ResumeTiming();
    }
    state.counters["top_drift_px"] = worst_drift;
    app.destroy();
}
BENCHMARK(BM_ChatView_LoadOlderPage)->Unit(benchmark::kMillisecond)->Iterations(10);

// A running answer fed 100 events a second for three seconds: how often it is
// redrawn and how long the longest redraw takes.
static void BM_ChatView_Streaming100Hz(benchmark::State& state) {
    display();
    SignedInHome home(big_state(1, 20, 200));
    tk::Interp interp;
    App app(home.options());
    app.build();
    pump_until_revealed(app);
    Dict answer = pavo_runtime::new_message("assistant", "", "s0");
    {
        pavo_runtime::AppStateLock lock;
        answer.set("message_id", "live");
        answer.set("_running", true);
        answer.set("run_id", "run");
        app.session().get("messages").as_list().push_back(answer);
    }
    app.render_messages();
    tk::settle();
    ChatPage& chat = app.chat_page();
    const std::size_t before = chat.stream_redraws();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 300; ++i) {
            {
                pavo_runtime::AppStateLock lock;
                answer.set("content", answer.get("content").as_string() + "流式输出的文字 ");
            }
            app.refresh_event_stream(answer);
            const auto due = start + std::chrono::milliseconds(10 * (i + 1));
            while (std::chrono::steady_clock::now() < due) tk::pump(1);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double redraws = static_cast<double>(chat.stream_redraws() - before);
    state.counters["redraws"] = redraws;
    state.counters["ms_per_redraw_interval"] = redraws > 0 ? seconds * 1000.0 / redraws : 0;
    state.counters["longest_redraw_ms"] = chat.longest_stream_redraw_ms();
    app.destroy();
}
BENCHMARK(BM_ChatView_Streaming100Hz)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ten dropped files: what the window's thread does before it handles the next
// event (records, chips, a save; documents are parsed on workers).
static void BM_ChatView_TenDroppedFiles(benchmark::State& state) {
    display();
    SignedInHome home(big_state(1, 20, 200));
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i) {
        files.push_back((home.home.home() / fmt::format("doc {}.txt", i)).string());
        testing_support::write_file(files.back(), fmt::format("第 {} 份文档。\n", i));
    }
    tk::Interp interp;
    App app(home.options());
    app.build();
    pump_until_revealed(app);
    for (auto _ : state) {
        app.slots.ingest_chat_paths(files);
        state.PauseTiming();
        app.wait_turns();
        tk::settle();
        std::vector<std::string> ids;
        const List records = app.attachment_records();
        for (const Value& r : records.items()) ids.push_back(r.get("file_id").as_string());
        for (const std::string& id : ids) app.delete_attachment(id);
        app.wait_turns();
        tk::settle();
        state.ResumeTiming();
    }
    app.destroy();
}
BENCHMARK(BM_ChatView_TenDroppedFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
