// The real brindle in a pseudo-terminal (120x36) with 6,000 Claude session
// logs: the time from Enter on the Sessions entry to the first list on
// screen, and how fast key presses are answered while the list loads (a
// frame that waits longer than 16 ms means the UI thread was blocked).
// BENCH_TUI_BUSY=N measures beside N busy processes, each in a session (and so
// a scheduling group) of its own.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pty_session.h"
#include "testing/temp_env.h"

using bench_tui::Clock;
using bench_tui::ms;
using bench_tui::Pty;
namespace fs = std::filesystem;

namespace {

constexpr int kSessions = 6000;

std::string iso_utc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
}

void seed(const fs::path& home) {
    fs::create_directories(home / ".brindle");
    const fs::path dir = home / ".claude" / "projects" / "-work-bench";
    fs::create_directories(dir);
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < kSessions; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-0000-0000-0000-000000000000", i);
        std::ofstream f(dir / (std::string(id) + ".jsonl"));
        for (int m = 0; m < 4; ++m)
            f << "{\"type\":\"" << (m % 2 ? "assistant" : "user") << "\",\"sessionId\":\"" << id
              << "\",\"cwd\":\"/work/bench\",\"timestamp\":\"" << iso_utc(now - 60 * i - m)
              << "\",\"message\":{\"role\":\"" << (m % 2 ? "assistant" : "user") << "\",\"content\":\"Message " << m
              << " of session " << i << "\"}}\n";
    }
}

Pty start(const fs::path& home) {
    Pty t;
    winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 36;
    t.pid = forkpty(&t.fd, nullptr, nullptr, &ws);
    if (t.pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("BRINDLE_CONFIG_DIR", (home / ".brindle").c_str(), 1);
        setenv("TERM", "xterm-256color", 1);
        unsetenv("NO_COLOR");
        unsetenv("COLORTERM");
        execl(BRINDLE_BIN, BRINDLE_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    return t;
}

// A word of the subtitle of every help overlay (a word: the screen is written
// as changes, and a space that stays may be skipped).
constexpr const char* kHelpMark = "follows";

// Processes that keep a core busy each until they are killed, or until the
// bench ends in any way.
std::vector<pid_t> start_busy(int n) {
    std::vector<pid_t> pids;
    const pid_t bench = getpid();
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != bench) _exit(0);
            setsid(); // a session of its own, as another user's program would be
            std::atomic<unsigned long> spin{0};
            for (;;) spin.fetch_add(1, std::memory_order_relaxed);
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

void stop_busy(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

// A missed target names why where it is known: a loaded machine delays every frame.
void report(const char* name, double value, double target) {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    const bool met = value < target;
    std::printf("%-52s %9.2f ms   target < %6.1f ms   %s", name, value, target, met ? "met" : "MISSED");
    if (!met) std::printf("  (load average %.1f while measured)", load);
    std::printf("\n");
}

} // namespace

int main() {
    testing_support::TempDir dir;
    const fs::path home = dir.path();
    seed(home);
    // A loaded machine on demand: BENCH_TUI_BUSY=N runs N busy processes for
    // the measurement.
    const char* busy_env = std::getenv("BENCH_TUI_BUSY");
    const int busy_count = busy_env ? std::max(0, std::atoi(busy_env)) : 0;
    const std::vector<pid_t> busy = start_busy(busy_count);
    Pty t = start(home);
    if (!t.wait_for("brindle ") || !t.wait_for("Home")) {
        std::fprintf(stderr, "no first frame\n");
        t.stop();
        stop_busy(busy);
        return 1;
    }
    t.settle(1500); // the first snapshot and the start-up import
    // A fresh home is asked once whether the visible apps follow what is
    // installed: the apps stay as they are.
    if (t.seen.find("Visible App Auto Detection") != std::string::npos) {
        t.key("n");
        t.settle(500);
    }
    // Home 0, Providers 1, MCP 2, Skills 3, Sessions 4.
    for (int i = 0; i < 4; ++i) {
        t.key("\x1b[B");
        t.settle(150);
    }
    // The newest session heads the list once it has arrived (the count line is
    // only partly rewritten over the scanning notice, so it is no mark).
    const std::string done = "of session 0";
    t.seen.clear();
    const auto entered = Clock::now();
    t.key("\r");
    // While the list loads, ? opens the help overlay and ? closes it again,
    // each press timed to the frame that answers it: an open is answered by a
    // frame with the overlay's subtitle, a close by the next frame. (Esc is no
    // probe: a lone Esc waits for the gap that tells it from a key sequence,
    // and a key sent inside that gap makes one sequence with it.) A list that
    // arrives under the overlay shows when it closes, a press later.
    std::vector<double> answers;
    bool help_open = false;
    auto answered = [&](int limit_ms) -> std::optional<double> {
        const std::size_t before = t.seen.size();
        const auto k0 = Clock::now();
        t.key("?");
        auto arrived = [&] {
            if (t.seen.size() == before) return false;
            return help_open || t.seen.find(kHelpMark, before) != std::string::npos;
        };
        const auto until = k0 + std::chrono::milliseconds(limit_ms);
        while (!arrived() && Clock::now() < until)
            t.read_some(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count()));
        if (!arrived()) {
            std::fprintf(stderr, "no answer to a key press within %d ms\n", limit_ms);
            return std::nullopt;
        }
        const double took = ms(Clock::now() - k0);
        help_open = !help_open;
        while (t.read_some(5)) {} // the rest of the frame
        return took;
    };
    while (t.seen.find(done) == std::string::npos && Clock::now() - entered < std::chrono::seconds(60)) {
        auto a = answered(5000);
        if (!a) break;
        answers.push_back(*a);
    }
    if (help_open && t.seen.find(done) == std::string::npos) (void)answered(5000);
    const double first_list = ms(Clock::now() - entered);
    const bool listed = t.seen.find(done) != std::string::npos;
    t.stop();
    stop_busy(busy);
    if (!listed) {
        std::fprintf(stderr, "the list of %d sessions never appeared\n", kSessions);
        return 1;
    }
    std::sort(answers.begin(), answers.end());
    std::printf("brindle Sessions page in a pseudo-terminal, 120x36, %d Claude session logs, %zu key presses while "
                "loading, %d busy processes beside it (BENCH_TUI_BUSY)\n",
                kSessions, answers.size(), busy_count);
    report("Sessions: Enter to first list", first_list, 300);
    if (!answers.empty())
        std::printf("%-52s %9.2f ms\n", "Sessions: key press to frame while loading (median)",
                    answers[answers.size() / 2]);
    report("Sessions: key press to frame while loading (max)", answers.empty() ? 0 : answers.back(), 16);
    return 0;
}
