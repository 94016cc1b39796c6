// The memory the Codex chat bridges and their guardians hold after ten
// conversations, in the whole window (default settings, web view included)
// under Xvfb: a signed-in account against a loopback service, the real Codex
// CLI and the real brindle bridge, a loopback Chat Completions model that
// answers every question with a streamed 1 MB answer (what grows a window).
// Each conversation is a new task, its question typed with xdotool. Then the
// PSS of each guardian (target: 5 MB at the most), of the bridges, of pavo's
// own process and of the whole tree is printed, beside the baseline measured
// in the same run: a fork of the grown window, which is what each guardian
// was before it became a program of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/webview/process_memory.h"
#include "tests/support/long_answers.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/runtime_codex_window.h"
#include "tk/tk.h"
#include "pavo_runtime/codex_route/operator_gateway.h"

namespace fs = std::filesystem;

namespace {

constexpr int kConversations = 10;
constexpr double kGuardianTargetMb = 5.0;

std::string exe_name(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
}

// The PSS of a fork of this process that only waits: what a guardian forked
// from the window cost.
long forked_copy_kb() {
    const pid_t copy = ::fork();
    if (copy == 0) {
        ::pause();
        ::_exit(0);
    }
    ::usleep(200'000);
    const long kb = bench_memory::pss_kb(copy);
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
    return kb;
}

double mb(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

class GuardianBench : public runtime_window::CodexWindowTest {};

} // namespace

TEST_F(GuardianBench, TenConversationsThroughTheBridge) {
    const std::string answer = test_support::long_answers::long_answer(1u << 20);
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/chat/completions", peer_model::chat_answer(answer, 200));
    env.set("PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1"));
    pavo_runtime::codex_route::load_operator_gateway(); // as a process started with it reads it
    route_every_turn({.model = "kimi-k3", .key = "sk-bench", .base_url = "https://gw.example.com/v1"});
    tk::Interp interp;
    pavo_app::main_window::App app(options());
    ASSERT_NO_FATAL_FAILURE(runtime_window::build_as_the_program_does(app));
    app.conversation().model_changed("kimi-k3");
    app.conversation().agent_runtime()->wait_idle();
    for (int k = 0; k < kConversations; ++k) {
        if (k > 0) app.sessions().new_task();
        const std::size_t before = runtime_window::message_count(app);
        ASSERT_NO_FATAL_FAILURE(runtime_window::type_and_send(app, "bench question " + std::to_string(k + 1)));
        ASSERT_TRUE(runtime_window::wait_for_turn([&] { return runtime_window::finished(app, before); }))
            << "conversation " << k + 1;
        ASSERT_TRUE(test_support::gui::wait_until([&] { return app.composer().action_state() == "send"; }));
        tk::pump(300);
    }
    tk::pump(3000); // the bridges nobody uses end off the window

    std::vector<long> guardians;
    long bridges_kb = 0, others_kb = 0;
    int bridges = 0, zombies = 0;
    const pid_t self = ::getpid();
    for (pid_t p : bench_memory::tree_of(self)) {
        if (p == self) continue;
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        std::getline(stat, line);
        if (const auto close = line.rfind(')'); close != std::string::npos && line[close + 2] == 'Z') ++zombies;
        const long kb = bench_memory::pss_kb(p);
        if (exe_name(p) == "pavo-guardian") {
            guardians.push_back(kb);
        } else if (command_line(p).find(" proxy serve --takeover codex ") != std::string::npos) {
            ++bridges;
            bridges_kb += kb;
        } else {
            others_kb += kb;
        }
    }
    const long own_kb = bench_memory::pss_kb(self);
    const long tree_kb = bench_memory::tree_pss_kb(self);
    const long copy_kb = forked_copy_kb();
    const long worst = guardians.empty() ? 0 : *std::max_element(guardians.begin(), guardians.end());
    long all_guardians = 0;
    for (long g : guardians) all_guardians += g;
    std::printf("After %d conversations through the chat bridge (1 MB streamed answers, default settings):\n",
                kConversations);
    std::printf("  guardians: %zu, each at most %.2f MB PSS (< %.0f MB) %s; all of them %.2f MB\n", guardians.size(),
                mb(worst), kGuardianTargetMb, mb(worst) <= kGuardianTargetMb ? "met" : "MISSED", mb(all_guardians));
    std::printf("  baseline, a fork of the grown window (the guardian before): %.1f MB PSS each\n", mb(copy_kb));
    std::printf("  bridges running: %d (%.1f MB PSS); zombies: %d\n", bridges, mb(bridges_kb), zombies);
    std::printf("  tree: %.1f MB PSS (pavo's own process %.1f MB, the rest %.1f MB)\n", mb(tree_kb), mb(own_kb),
                mb(others_kb));
    std::printf("  (the test harness and Xvfb are in the tree; PSS splits pages with other running instances)\n");
    app.destroy();
    app.wait_turns();
}
