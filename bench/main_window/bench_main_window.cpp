#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>
#include <optional>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/look/window_size.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/message_model.h"
#include "bench/main_window/shown_window.h"
#include "bench/webview/process_memory.h"
#include "pavo_base/loopback.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

// Xlib's macros (Bool, True, ...) come after every header that names such words.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <tcl.h>

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_app::window_state::account_key;
using pavo_app::window_state::serialize_state;
using pavo_app::window_state::StatePaths;
using pavo_app::window_state::write_state_text;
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

// The program measured: this build's, or the one PAVO_BENCH_PROGRAM names
// (another build's, for the figures before a change beside those after it).
std::string pavo_program() {
    const char* other = std::getenv("PAVO_BENCH_PROGRAM");
    return other && *other ? std::string(other) : std::string(PAVO_BIN_DIR) + "/pavo";
}

void pump_until_revealed(App& app) {
    for (int i = 0; i < 1000 && !app.chrome().revealed(); ++i) tk::pump(2);
}

// What the budgets of the window are checked against, printed as one table
// once every benchmark has run.
struct BudgetRow {
    std::string what, figure, budget;
    bool met;
};
std::vector<BudgetRow>& budget_rows() {
    static std::vector<BudgetRow> rows;
    return rows;
}
void add_budget(std::string what, double figure, const char* unit, double budget, bool higher_is_worse = true) {
    budget_rows().push_back({std::move(what), fmt::format("{:.1f} {}", figure, unit),
                             fmt::format("{} {:.1f} {}", higher_is_worse ? "<=" : ">=", budget, unit),
                             higher_is_worse ? figure <= budget : figure >= budget});
}
} // namespace

// The states a user starts `pavo` with, and what each may cost.
struct StartCase {
    const char* name;
    int sessions, messages;
    double time_budget_over_wish; // 0: no start-time budget of its own
    double idle_rss_budget_mb;
    bool burners = false; // every core kept busy by another process meanwhile
};
constexpr StartCase kStartCases[] = {
    {"empty", 1, 0, 0, 0}, // its time: BM_ColdStart_DrawnWindowOverWish
    {"200x50", 200, 50, 2.5, 80},
    {"10000 open", 1, 10000, 0, 150},
    {"100000 open", 1, 100000, 0, 0},
    {"empty, CPU burners on every core", 1, 0, 2.0, 0, true},
};

// One busy loop a core, ended with the object.
struct CpuBurners {
    std::vector<std::unique_ptr<testing_support::ChildProcess>> loops;
    explicit CpuBurners(bool on) {
        if (!on) return;
        for (long i = 0, n = ::sysconf(_SC_NPROCESSORS_ONLN); i < n; ++i)
            loops.push_back(std::make_unique<testing_support::ChildProcess>(
                testing_support::ChildOptions{.argv = {"sh", "-c", "while :; do :; done"}}));
    }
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
    const int width = std::min(look::DEFAULT_WINDOW_WIDTH, 1280), height = std::min(look::DEFAULT_WINDOW_HEIGHT, 800);
    const std::string pavo = pavo_program();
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
    const CpuBurners burners(c.burners);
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
        add_budget(fmt::format("start {}: revealed window / wish ({:.0f} ms / {:.0f} ms)", c.name, pavo_total / runs,
                               wish_total / runs),
                   pavo_total / wish_total, "x", c.time_budget_over_wish);
        state.counters["budget_over_wish"] = c.time_budget_over_wish;
        state.counters["time_met"] = pavo_total / wish_total <= c.time_budget_over_wish ? 1 : 0;
    }
    if (c.idle_rss_budget_mb > 0) {
        add_budget(fmt::format("start {}: resident memory idle", c.name), idle_total / runs, "MB",
                   c.idle_rss_budget_mb);
        state.counters["rss_budget_mb"] = c.idle_rss_budget_mb;
        state.counters["rss_met"] = idle_total / runs <= c.idle_rss_budget_mb ? 1 : 0;
    }
}
BENCHMARK(BM_ColdStart_ProcessToRevealedWindow)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

namespace {
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
} // namespace

// A user starting `pavo` with a fresh HOME, signed out, as the first frame
// they see: exec to the window shown and drawn at its place, against a bare
// `wish` window of the same size on the same display, six starts each,
// alternating, the medians compared. On a bare X server (0) and under openbox
// (1), each on a display of its own.
static void BM_ColdStart_DrawnWindowOverWish(benchmark::State& state) {
    const bool managed = state.range(0) == 1;
    state.SetLabel(managed ? "openbox" : "bare X server");
    testing_support::XvfbDisplay own(true); // DISPLAY names it meanwhile
    std::optional<testing_support::WindowManager> manager;
    if (managed) manager.emplace();
    const int width = std::min(look::DEFAULT_WINDOW_WIDTH, 1280), height = std::min(look::DEFAULT_WINDOW_HEIGHT, 800);
    const std::string pavo = pavo_program();
    std::vector<double> pavo_ms, wish_ms;
    for (auto _ : state) {
        for (int round = 0; round < 6; ++round) {
            testing_support::TempHome home;
            const auto script = home.home() / "window.tcl";
            testing_support::write_file(script, fmt::format("wm geometry . {}x{}+0+0\n"
                                                            ". configure -background #2B2B2D\n"
                                                            "after 1500 exit\n",
                                                            width, height));
            try {
                pavo_ms.push_back(start_to_drawn_ms(
                    own.display(),
                    {.argv = {pavo}, .env = {{"DISPLAY", own.display()}, {"PAVO_GUI_SMOKE_TEST_MS", "1500"}}}, width,
                    height));
                wish_ms.push_back(start_to_drawn_ms(
                    own.display(), {.argv = {"wish", script.string()}, .env = {{"DISPLAY", own.display()}}}, width,
                    height));
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                break;
            }
        }
        state.SetIterationTime(median(pavo_ms) / 1000.0);
    }
    manager.reset();
    if (pavo_ms.empty() || wish_ms.empty()) return;
    const double ratio = median(pavo_ms) / median(wish_ms);
    state.counters["pavo_ms"] = median(pavo_ms);
    state.counters["wish_ms"] = median(wish_ms);
    state.counters["over_wish"] = ratio;
    add_budget(fmt::format("start, fresh HOME ({}): drawn window / wish ({:.0f} ms / {:.0f} ms, medians of {})",
                           managed ? "openbox" : "bare X", median(pavo_ms), median(wish_ms), pavo_ms.size()),
               ratio, "x", 1.75);
}
BENCHMARK(BM_ColdStart_DrawnWindowOverWish)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Processes named `pavo` that are not in `tree`: another instance shares
// its pages with the one measured and makes its PSS look smaller.
int other_instances(pid_t root) {
    int n = 0;
    for (pid_t p : bench_memory::processes()) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string command;
        std::getline(comm, command);
        if (command != "pavo" && command != "pavo-webview") continue;
        bool ours = false;
        for (pid_t at = p; at > 1 && !ours; at = bench_memory::parent_of(at)) ours = at == root;
        if (!ours) ++n;
    }
    return n;
}

namespace {
// A fresh HOME, signed out. Its account service refuses every connection, so
// that the start-up's requests fail at once, offline, as in the other starts.
struct SignedOutHome {
    testing_support::TempHome home;
    SignedOutHome() {
        billing_client::reload_data_paths();
        testing_support::write_file(
            pavo_data::PavoDataPaths::defaults().settings / "billing_settings.json",
            fmt::format(R"({{"billing_api_url": "http://127.0.0.1:{}"}})", pavo_base::free_loopback_port()));
    }
};

// The largest PSS of `root`'s whole tree sampled every second from `from` to
// `to` seconds after `start`, with the parts of the largest sample.
struct TreeSample {
    double worst_mb = 0;
    std::string parts;
    int others = 0;
    double once_mb = -1;    // the tree's pages counted once at the end (whoever else maps them)
    std::string page_holds; // the page process's largest mappings at the largest sample
};
TreeSample sample_tree(pid_t root, std::chrono::steady_clock::time_point start, int from, int to) {
    TreeSample s;
    for (int at = from; at <= to; ++at) {
        std::this_thread::sleep_until(start + std::chrono::seconds(at));
        const double mb = static_cast<double>(bench_memory::tree_pss_kb(root)) / 1024.0;
        s.others = std::max(s.others, other_instances(root));
        if (mb > s.worst_mb) {
            s.parts = bench_memory::tree_pss_parts(root);
            s.page_holds.clear();
            for (pid_t p : bench_memory::tree_of(root)) {
                std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
                std::string name;
                std::getline(comm, name);
                if (name == "WebKitWebProces") s.page_holds = bench_memory::largest_mappings(p, 8);
            }
        }
        s.worst_mb = std::max(s.worst_mb, mb);
    }
    if (const long once = bench_memory::tree_resident_once_kb(root); once >= 0)
        s.once_mb = static_cast<double>(once) / 1024.0;
    return s;
}

std::string beside_others(int others) {
    return others ? fmt::format(" (MEASURED BESIDE {} OTHER INSTANCE PROCESSES: too low)", others) : "";
}

// Two conversations: "s0" empty, "s1" of `messages` messages of some 200
// characters; `active` is the one shown at start. A returning user's: the
// first start's sample conversation was made before (it would be shown).
Dict two_conversations(int messages, const char* active) {
    List msgs;
    for (int m = 0; m < messages; ++m)
        msgs.push_back(Dict{{"role", m % 2 ? "assistant" : "user"},
                            {"content", fmt::format("第 {} 条消息：{}", m, std::string(180, 'x'))},
                            {"message_id", fmt::format("s1-m{}", m)},
                            {"ts", 1.0 * m}});
    return Dict{{"active_session_id", active},
                {"media_display_demo_v1_created", true},
                {"sessions", List{Dict{{"id", "s0"}, {"title", "空任务"}, {"updated_at", 2.0}, {"messages", List()}},
                                  Dict{{"id", "s1"}, {"title", "长对话"}, {"updated_at", 1.0}, {"messages", msgs}},
                                  Dict{{"id", "pavo-media-display-demo-v1"},
                                       {"title", "图片与视频显示测试"},
                                       {"updated_at", 0.5},
                                       {"messages", List()}}}}};
}

// True once the X keyboard focus is inside a top-level of the process `pid`
// (its _NET_WM_PID), waiting at most 20 s.
bool focus_in_process(Display* dpy, pid_t pid) {
    const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        for (Window w = focus; w && w != PointerRoot;) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                data) {
                const long owner = count ? *reinterpret_cast<long*>(data) : 0;
                XFree(data);
                if (owner == pid) return true;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            if (parent == root) break;
            w = parent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
} // namespace

// A user starting `pavo` with default settings, a fresh HOME, signed out:
// the proportional memory (PSS) of the whole process tree (the program and
// whatever it started) sampled every second from 10 s to 40 s after the
// start, the largest sample being the figure.
static void BM_IdleTreeMemory_RealStart(benchmark::State& state) {
    display();
    SignedOutHome home;
    const std::string pavo = pavo_program();
    TreeSample idle;
    double once_worst = -1;
    for (auto _ : state) {
        testing_support::ChildProcess p(
            {.argv = {pavo}, .env = {{"DISPLAY", display().display()}, {"PAVO_GUI_SMOKE_TEST_MS", "42000"}}});
        const auto start = std::chrono::steady_clock::now();
        idle = sample_tree(p.pid(), start, 10, 40);
        if (const long once = bench_memory::tree_resident_once_kb(p.pid()); once >= 0)
            once_worst = static_cast<double>(once) / 1024.0;
        state.SetIterationTime(40);
        p.wait(std::chrono::seconds(20));
    }
    state.counters["worst_mb"] = idle.worst_mb;
    state.counters["other_instances"] = idle.others;
    if (once_worst >= 0) state.counters["resident_once_mb"] = once_worst;
    add_budget("idle memory, fresh HOME signed out: PSS of the whole tree 10-40 s after start" +
                   beside_others(idle.others),
               idle.worst_mb, "MB", 60);
    std::printf("idle memory at its largest: %s\n", idle.parts.c_str());
    // Beside other instances PSS is too low; this is not (and a little high).
    if (once_worst >= 0) std::printf("idle memory, resident pages counted once: %.1f MB\n", once_worst);
}
BENCHMARK(BM_IdleTreeMemory_RealStart)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// A signed-in user's conversations as real starts: first with an empty task
// shown (the figure before the long conversation is opened), then with the
// conversation of 50 messages shown (the web view's helper and WebKit's
// processes come up with it), and 15 s after 新建任务 (Ctrl+N, sent through
// XTest once the window has the keyboard) in that same start. The tree's PSS,
// the largest of the samples of each stretch.
static void BM_ConversationTreeMemory_RealStart(benchmark::State& state) {
    display();
    const std::string pavo = pavo_program();
    TreeSample before, open, emptied;
    bool key_landed = false;
    for (auto _ : state) {
        {
            SignedInHome home(two_conversations(50, "s0"));
            testing_support::ChildProcess p(
                {.argv = {pavo}, .env = {{"DISPLAY", display().display()}, {"PAVO_GUI_SMOKE_TEST_MS", "22000"}}});
            before = sample_tree(p.pid(), std::chrono::steady_clock::now(), 10, 20);
            p.wait(std::chrono::seconds(20));
        }
        SignedInHome home(two_conversations(50, "s1"));
        testing_support::ChildProcess p(
            {.argv = {pavo}, .env = {{"DISPLAY", display().display()}, {"PAVO_GUI_SMOKE_TEST_MS", "60000"}}});
        open = sample_tree(p.pid(), std::chrono::steady_clock::now(), 10, 20);
        Display* input = XOpenDisplay(display().display().c_str());
        if (input && focus_in_process(input, p.pid())) {
            key_landed = true;
            const KeyCode control = XKeysymToKeycode(input, XK_Control_L), n = XKeysymToKeycode(input, XK_n);
            XTestFakeKeyEvent(input, control, True, CurrentTime);
            XTestFakeKeyEvent(input, n, True, CurrentTime);
            XTestFakeKeyEvent(input, n, False, CurrentTime);
            XTestFakeKeyEvent(input, control, False, CurrentTime);
            XFlush(input);
        }
        if (input) XCloseDisplay(input);
        const auto pressed = std::chrono::steady_clock::now();
        emptied = sample_tree(p.pid(), pressed, 15, 15);
        state.SetIterationTime(60);
        p.kill(SIGTERM);
        p.wait(std::chrono::seconds(20));
    }
    state.counters["before_mb"] = before.worst_mb;
    state.counters["open_mb"] = open.worst_mb;
    state.counters["new_task_mb"] = emptied.worst_mb;
    add_budget("memory, a 50-message conversation open: PSS of the tree" + beside_others(open.others), open.worst_mb,
               "MB", 190);
    add_budget(fmt::format("memory 15 s after 新建任务 / before it was opened ({:.0f} MB / {:.0f} MB){}{}",
                           emptied.worst_mb, before.worst_mb, key_landed ? "" : " (THE KEY FOUND NO FOCUS)",
                           beside_others(emptied.others)),
               before.worst_mb > 0 ? emptied.worst_mb / before.worst_mb : 0, "x", 1.2);
    std::printf("before it was opened: %s\nopen: %s\n15 s after 新建任务: %s\n", before.parts.c_str(),
                open.parts.c_str(), emptied.parts.c_str());
    std::printf("resident pages counted once: before %.1f MB, open %.1f MB, 15 s after 新建任务 %.1f MB\n",
                before.once_mb, open.once_mb, emptied.once_mb);
    if (!open.page_holds.empty()) std::printf("the page's process holds most in: %s\n", open.page_holds.c_str());
}
BENCHMARK(BM_ConversationTreeMemory_RealStart)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

static void BM_SessionListRebuild_200Rows(benchmark::State& state) {
    display();
    SignedInHome home(big_state(200, 1, 20));
    tk::Interp interp;
    App app(home.options());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
    app.build();
    pump_until_revealed(app);
    for (auto _ : state) {
        app.sidebar().render_sessions();
        tk::update_idletasks();
    }
    state.counters["rows"] = static_cast<double>(app.sidebar().row_count());
    app.destroy();
}
BENCHMARK(BM_SessionListRebuild_200Rows)->Unit(benchmark::kMillisecond)->Iterations(10);

// The window thread's share of a save: the snapshot taken under the state lock.
// Serialising and writing happen on the writer thread.
static void BM_SaveState10MB_WindowThreadBlocked(benchmark::State& state) {
    double worst = 0;
    display();
    SignedInHome home(big_state(100, 20, 5000));
    tk::Interp interp;
    App app(home.options());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
    app.build();
    // Saves asked for before the window is shown wait for it.
    pump_until_revealed(app);
    state.counters["state_MB"] =
        static_cast<double>(serialize_state(Value(app.conversation().app_state().tree())).size()) / 1e6;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        app.conversation().save_state();
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        app.conversation().flush_saves();
        state.ResumeTiming();
    }
    add_budget("save of a 10 MB state: window thread blocked (worst)", worst, "ms", 20);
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
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
    app.build();
    pump_until_revealed(app);
    tk::settle();
    for (auto _ : state) {
        state.PauseTiming();
        app.sessions().select("s1");
        tk::settle();
        state.ResumeTiming();
        app.sessions().select("s0");
        tk::update_idletasks();
    }
    state.counters["drawn"] = static_cast<double>(app.chat_page().drawn_keys().size());
    app.destroy();
}
BENCHMARK(BM_ChatView_ShowConversation)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

namespace {
// The sidebar row that shows `title` (a label of it, which the row's click reaches).
std::string sidebar_row_label(const std::string& title) {
    tk::call({"eval", R"(proc ::bench_find {w t} {
        foreach c [winfo children $w] {
            if {![catch {$c cget -text} x] && $x eq $t && [winfo ismapped $c]} { return $c }
            set r [::bench_find $c $t]
            if {$r ne ""} { return $r }
        }
        return ""
    })"});
    std::string path = tk::call({"::bench_find", ".", title}).str();
    if (path.empty()) throw std::runtime_error("no sidebar row shows " + title);
    return path;
}

// A real click of the pointer on `widget`, sent to the X server as input
// from another client, as a user's mouse would.
void click(Display* input, const std::string& widget) {
    const int x = static_cast<int>(tk::call({"winfo", "rootx", widget}).to_int() +
                                   tk::call({"winfo", "width", widget}).to_int() / 2);
    const int y = static_cast<int>(tk::call({"winfo", "rooty", widget}).to_int() +
                                   tk::call({"winfo", "height", widget}).to_int() / 2);
    XTestFakeMotionEvent(input, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(input, 1, True, CurrentTime);
    XTestFakeButtonEvent(input, 1, False, CurrentTime);
    XFlush(input);
}

struct OpenTiming {
    double drawn_ms = -1;  // click to the conversation's last message painted
    double longest_ms = 0; // the longest single event the window's thread handled meanwhile and after
};

// Runs the window's event loop one event at a time from the click on. Once
// `drawn` holds, the pending idle work (Tk's layout and painting) runs before
// anything else, and the time at which none is left is the first screen's.
// The loop goes on for `tail_ms` after that (the rest of the conversation's
// page, a save) and until nothing is left to do.
template <class Drawn>
OpenTiming run_until_drawn(Drawn drawn, double tail_ms) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    OpenTiming t;
    auto ms_since = [](clock::time_point from) {
        return std::chrono::duration<double, std::milli>(clock::now() - from).count();
    };
    auto one = [&](int flags) {
        const auto before = clock::now();
        const int handled = Tcl_DoOneEvent(flags | TCL_DONT_WAIT);
        t.longest_ms = std::max(t.longest_ms, ms_since(before));
        return handled != 0;
    };
    while (ms_since(start) < 10000) {
        const bool handled = one(TCL_ALL_EVENTS);
        if (t.drawn_ms < 0 && drawn()) {
            while (one(TCL_IDLE_EVENTS)) {}
            t.drawn_ms = ms_since(start);
        }
        if (handled) continue;
        if (t.drawn_ms >= 0 && ms_since(start) > t.drawn_ms + tail_ms) break;
        usleep(200);
    }
    return t;
}

} // namespace

// A user opening a conversation from the session list: a real click on its
// row, from a conversation of 20 messages. Timed from the click to its last
// message drawn with the event loop idle; beside it the longest time the
// window's thread was busy with one event (the longest it could not answer
// the user), and the process's resident memory before, with the
// conversation open, and once another one is shown again.
static void BM_OpenConversation_ByClick(benchmark::State& state) {
    display();
    const int messages = static_cast<int>(state.range(0));
    List sessions;
    for (int s = 0; s < 3; ++s) {
        List msgs;
        const int count = s == 1 ? messages : 20;
        for (int m = 0; m < count; ++m)
            msgs.push_back(
                Dict{{"role", m % 2 ? "assistant" : "user"},
                     {"content", fmt::format("第 {} 条消息：这是一段用于测试的消息内容 with some ascii.", m)},
                     {"message_id", fmt::format("s{}-m{}", s, m)},
                     {"ts", 1.0 * m}});
        sessions.push_back(Dict{{"id", fmt::format("s{}", s)},
                                {"title", fmt::format("会话 {}", s)},
                                {"updated_at", 10.0 - s},
                                {"messages", msgs}});
    }
    SignedInHome home(Dict{{"active_session_id", "s0"}, {"sessions", sessions}});
    tk::Interp interp;
    App app(home.options());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
    app.build();
    pump_until_revealed(app);
    tk::settle();
    Display* input = XOpenDisplay(display().display().c_str());
    if (!input) {
        state.SkipWithError("no X display for the input");
        return;
    }
    auto shows = [&app](const std::string& last_key) {
        return [&app, last_key] {
            const auto keys = app.chat_page().drawn_keys();
            return !keys.empty() && keys.back() == last_key;
        };
    };
    double drawn_total = 0, drawn_worst = 0, longest = 0, rss_before = 0, rss_open = 0, rss_closed = 0;
    for (auto _ : state) {
        rss_before = std::max(rss_before, resident_mb(getpid()).value_or(0));
        click(input, sidebar_row_label("会话 1")); // the list is redrawn on every selection
        const OpenTiming open = run_until_drawn(shows(fmt::format("s1-m{}", messages - 1)), 300);
        if (open.drawn_ms < 0) {
            state.SkipWithError("the conversation was not drawn within 10 s");
            break;
        }
        state.SetIterationTime(open.drawn_ms / 1000.0);
        drawn_total += open.drawn_ms;
        drawn_worst = std::max(drawn_worst, open.drawn_ms);
        longest = std::max(longest, open.longest_ms);
        rss_open = std::max(rss_open, resident_mb(getpid()).value_or(0));
        state.PauseTiming();
        click(input, sidebar_row_label("会话 0"));
        run_until_drawn(shows("s0-m19"), 300);
        app.conversation().flush_saves();
        rss_closed = std::max(rss_closed, resident_mb(getpid()).value_or(0));
        state.ResumeTiming();
    }
    XCloseDisplay(input);
    app.destroy();
    const auto runs = static_cast<double>(state.iterations());
    if (runs == 0) return;
    state.counters["drawn_worst_ms"] = drawn_worst;
    state.counters["longest_busy_ms"] = longest;
    state.counters["rss_before_mb"] = rss_before;
    state.counters["rss_open_mb"] = rss_open;
    state.counters["rss_closed_mb"] = rss_closed;
    const std::string name = fmt::format("open {} messages by a click", messages);
    add_budget(name + ": first screen drawn (worst)", drawn_worst, "ms", 150);
    add_budget(name + ": longest busy (unresponsive)", longest, "ms", 50);
    // The resident memory of a real process with it open is the start-up
    // case's; here, in one process, what closing it gives back.
    if (messages == 10000)
        add_budget(name + ": memory kept after closing it", rss_closed - rss_before, "MB",
                   std::max(2.0, 0.1 * (rss_open - rss_before)));
}
BENCHMARK(BM_OpenConversation_ByClick)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// One batch of older messages drawn above, the top message kept in place.
static void BM_ChatView_LoadOlderPage(benchmark::State& state) {
    display();
    SignedInHome home(big_state(1, 1000, 200));
    tk::Interp interp;
    App app(home.options());
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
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
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
    app.build();
    pump_until_revealed(app);
    Dict answer = pavo_runtime::core::message_model::new_message("assistant", "", "s0").tree();
    {
        answer.set("message_id", "live");
        answer.set("_running", true);
        answer.set("run_id", "run");
        app.conversation()
            .session()
            .ensure_rows(&pavo_state::Conversation::messages)
            .append(pavo_state::MessageRef::adopt(Dict(answer)));
    }
    pavo_runtime::core::tell_list_changed(app.conversation().view());
    tk::settle();
    ChatPage& chat = app.chat_page();
    const std::size_t before = chat.stream_redraws();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 300; ++i) {
            answer.set("content", answer.get("content").as_string() + "流式输出的文字 ");
            app.conversation().view().message_changed(pavo_state::MessageRef(answer),
                                                      pavo_runtime::core::MessageChange::stream);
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
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces()); // the composer the program shows
    app.build();
    pump_until_revealed(app);
    for (auto _ : state) {
        app.extensions().slots.ingest_chat_paths(files);
        state.PauseTiming();
        app.wait_turns();
        tk::settle();
        std::vector<std::string> ids;
        for (const pavo_state::AttachmentRef r : app.sessions().attachments())
            ids.push_back(r.text(&pavo_state::Attachment::file_id));
        for (const std::string& id : ids) app.sessions().delete_attachment(id);
        app.wait_turns();
        tk::settle();
        state.ResumeTiming();
    }
    app.destroy();
}
BENCHMARK(BM_ChatView_TenDroppedFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (budget_rows().empty()) return 0;
    std::size_t width = 0;
    for (const auto& r : budget_rows()) width = std::max(width, r.what.size());
    std::printf("\n%-*s  %12s  %14s  %s\n", static_cast<int>(width), "budget (default settings)", "figure", "budget",
                "");
    for (const auto& r : budget_rows())
        std::printf("%-*s  %12s  %14s  %s\n", static_cast<int>(width), r.what.c_str(), r.figure.c_str(),
                    r.budget.c_str(), r.met ? "met" : "MISSED");
    return 0;
}
