// Process entry of the desktop program: the start-up sequence.
//
//   0. `--help` (or `-h`) prints what the program is and ends with 0; then
//      one window a data folder (not for the auxiliary tasks, which the
//      window starts as children): the data folder is held, or the window
//      that holds it is asked to come forward and this start ends with 0,
//      having written nothing there (window_hold.h); a folder that cannot
//      be held, or a window that did not come forward, is said in a window
//      of its own (start_notice.h) and the start ends with 1
//   1. update-install guard (skipped for the auxiliary tasks)
//   2. UI-thread preparation for the embedded web view (a failure ends with 1)
//   3. auxiliary-task dispatch on the first argument, over the table of the
//      tasks this build runs (no window, no agents)
//   4. the process-wide hooks of the modules wired (startup_wiring.h)
//   5. window extensions installed, in their fixed order, once
//   6. the main window built from its options (the program folder, data
//      folders, dialogs), then the temporaries that saves of ended
//      processes left in the data folder removed in the background;
//      PAVO_GUI_SMOKE_TEST_MS closes it after a delay, once it has written
//      which hooks the program set (outside a packaged build)
//   7. the Tk main loop; status 0 once the window has been closed
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "display_atoms.h"
#include "display_colours.h"
#include "input_method.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/main_window/start_notice.h"
#include "pavo_app/main_window/startup_wiring.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/test_switch.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_data/window_hold.h"
#include "pavo_download/download.h"
#include "pavo_jobs/executor.h"
#include "pavo_update/background.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "pavo_runtime/media/mcp/server.h"
#include "pavo_runtime/media/mcp/worker.h"
#include "pavo_runtime/opencode/opencode_adapter.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_version/pavo_version.h"
#include "platform_window/desktop.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "tk/ui.h"

#include <tk.h>

namespace {

// The shared pool's work ends with the window: the transfers still running
// are ended (each within 50 ms), and the jobs get a moment to return before
// the program's libraries are torn down; then the background loops are
// stopped and joined. A job or loop that waits for something else does not
// keep the program open: it is named and left.
void end_shared_work() {
    pavo_download::end_all_transfers();
    if (!pavo_jobs::Executor::shared().wait_idle_for(std::chrono::seconds(5)))
        std::fprintf(stderr, "pavo: jobs of the shared pool still ran 5 s after the window closed\n");
    pavo_jobs::end_background_for(std::chrono::seconds(2));
}

// Whether the first argument names one of the auxiliary tasks (as
// run_compiled_subprocess reads it: the file name, in any case).
bool auxiliary_task(const std::vector<std::string>& args, const pavo_app::main_window::AuxiliaryTasks& tasks) {
    return args.size() >= 2 && tasks.contains(pavo_base::casefold(std::filesystem::path(args[1]).filename().string()));
}

bool asks_for_help(const std::vector<std::string>& args) {
    return args.size() >= 2 && (args[1] == "--help" || args[1] == "-h");
}

void print_help(const pavo_data::PavoDataPaths& paths) {
    std::printf("用法：pavo [--help]\n"
                "\n"
                "打开 Pavo 桌面工作台：登录后与本机的智能体（Codex、Hermes、OpenCode）对话，\n"
                "使用技能、文档与媒体生成。同一个数据文件夹只打开一个窗口：再次启动会把已打开的窗口带到前台。\n"
                "\n"
                "选项：\n"
                "  -h, --help  显示本帮助并退出，不打开窗口\n"
                "\n"
                "数据文件夹：%s\n",
                paths.root.c_str());
}

// Holds the data folder, or hands over to the window that holds it: nothing
// then (this start has ended), with `status` the process's. What stands in
// the way goes to standard error and into a window.
std::unique_ptr<pavo_data::WindowHold> hold_data_folder(const pavo_data::PavoDataPaths& paths, int& status) {
    pavo_data::HoldOutcome outcome = pavo_data::hold_or_hand_over(paths.root);
    if (outcome.hold) return std::move(outcome.hold);
    status = outcome.handed_over ? 0 : 1;
    if (!outcome.handed_over) {
        std::fprintf(stderr, "pavo: %s\n", outcome.silent.c_str());
        pavo_app::main_window::show_start_notice(outcome.silent);
    }
    return nullptr;
}

// A later start's request: the window comes forward once it is on the
// screen (at once when it is), on the window's thread. Came when it did
// within 10 s; Busy when the window's thread did not get to it by then;
// Closing when the window is going (the later start asks again and holds the
// folder once it is free).
pavo_data::Forward come_forward(pavo_app::main_window::App& app, const std::shared_ptr<bool>& window_alive) {
    using pavo_data::Forward;
    auto came = std::make_shared<std::promise<Forward>>();
    std::future<Forward> done = came->get_future();
    const bool posted = tk::post([&app, window_alive, came] {
        if (!*window_alive || app.chrome().destroy_started()) return came->set_value(Forward::Closing);
        app.chrome().when_shown([&app, window_alive, came] {
            if (!*window_alive) return came->set_value(Forward::Closing);
            platform_window::bring_forward(app.chrome().root()->path());
            came->set_value(Forward::Came);
        });
    });
    if (!posted) return Forward::Closing;
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Forward::Busy;
    return done.get();
}

// Steps 4 to 7: the window over the data folder `hold` holds, until it is
// closed; the process's status.
int run_window(const pavo_data::PavoDataPaths& paths, pavo_data::WindowHold& hold) {
    pavo_app::main_window::wire_process();
    pavo_app::window::register_agent_provider("opencode", [](pavo_runtime::core::ConversationApp& host) {
        return std::make_shared<pavo_runtime::opencode::OpenCodeAgentAdapter>(host);
    });
    pavo_app::window::register_agent_provider("hermes", [](pavo_runtime::core::ConversationApp& host) {
        return std::make_shared<pavo_runtime::hermes::HermesAgentAdapter>(host);
    });
    bool window_built = false;
    try {
        pavo_app::main_window::App::Options options{.paths = paths, .app_dir = pavo_version::app_root()};
        // The web view's helper and page files sit beside this executable.
        options.program_folder = pavo_version::running_program_folder();
        // The display's colours (display_colours.h), the data folders and the
        // state document are read while Tk starts, by workers started once
        // Tk's input method is open (input_method.h).
        app::when_input_method_opened([&options] {
            app::prefetch_display_colours();
            if (!options.disk_start) options.disk_start = pavo_app::main_window::App::read_disk_start(options);
        });
        tk::Interp interp;
        app::run_input_method_step();
        if (Tk_Window main_window = Tk_MainWindow(tk::interp())) app::intern_window_atoms(Tk_Display(main_window));
        pavo_app::window::register_builtin_agents();
        pavo_app::main_window::App app(std::move(options));
        const pavo_app::main_window::WindowHooks window_hooks(app);
        pavo_app::main_window::install_extensions(app.faces());
        app.build();
        window_built = true;
        // A job of the pool, started once Tk has read the input method's
        // compose table (a second thread slows that read: input_method.h).
        pavo_jobs::run([root = paths.root] { pavo_base::remove_abandoned_temporaries(root, {root / "projects"}); });
        const auto window_alive = std::make_shared<bool>(true);
        hold.serve([&app, window_alive] { return come_forward(app, window_alive); });
        // Read by a packaged program too: a window that closes itself after a while.
        if (auto delay = pavo_app::main_window::smoke_test_delay(std::getenv("PAVO_GUI_SMOKE_TEST_MS")))
            tk::after(*delay, [&app] {
                // A test aid outside a packaged build: which process-wide
                // hooks the start-up set, read by the program's own tests.
                if constexpr (pavo_base::kTestAidsBuilt) {
                    std::printf("%s\n",
                                pavo_app::main_window::describe_hooks(pavo_app::main_window::process_hooks()).c_str());
                    std::fflush(stdout);
                }
                app.destroy();
            });
        tk::mainloop();
        // Closed: a later start waits until the folder is free, and holds it then.
        *window_alive = false;
        hold.stop_serving();
        app.destroy();
        app.conversation().flush_saves_at_close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pavo: %s\n", e.what());
        // Before its window a start says why in one of its own.
        if (!window_built) pavo_app::main_window::show_start_notice(pavo_app::main_window::start_failure_words(e));
        end_shared_work();
        return 1;
    }
    end_shared_work();
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    // A long answer's texts (megabytes, copied for every update a view gets
    // of it while it streams) are mapped and unmapped on their own. Freed,
    // they went back to the heap, glibc's threshold grown to their size, and
    // stayed there: the program held 90-104 MB at a streamed 5 MB answer's
    // peak, 63-73 MB with this.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    std::vector<std::string> args(argv, argv + argc);
    const pavo_app::main_window::AuxiliaryTasks tasks{
        {std::string(pavo_app::main_window::kMediaMcpServerTask), pavo_runtime::media::mcp::media_mcp_server_main},
        {std::string(pavo_app::main_window::kMediaWorkerTask), pavo_runtime::media::mcp::media_worker_main},
        {std::string(pavo_app::main_window::kHermesDownloadGatewayTask),
         pavo_runtime::installs::agents::hermes::hermes_download_gateway_main},
    };
    // The window's start holds the data folder before anything reads or
    // writes there; the tasks a window starts as children hold nothing.
    const pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();
    if (asks_for_help(args)) {
        print_help(paths);
        return 0;
    }
    std::unique_ptr<pavo_data::WindowHold> hold;
    if (!auxiliary_task(args, tasks)) {
        int handed_over = 0;
        hold = hold_data_folder(paths, handed_over);
        if (!hold) return handed_over;
    }
    try {
        // An installation under way shows its progress window instead.
        if (pavo_app::main_window::should_run_update_guard(args) &&
            pavo_update::guard_installation(pavo_version::app_root(), pavo_update::BackgroundContext::defaults()))
            return 0;
        pavo_app::main_window::initialize_gui_sta();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // The window's own start says why in a window; a task has none.
        if (hold) pavo_app::main_window::show_start_notice(pavo_app::main_window::start_failure_words(e));
        return 1;
    }
    if (auto status = pavo_app::main_window::run_compiled_subprocess(args, tasks)) return *status;

    return run_window(paths, *hold);
}
