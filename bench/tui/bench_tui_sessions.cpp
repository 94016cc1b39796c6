// The real brindle in a pseudo-terminal (120x36) with 6,000 Claude session
// logs: the time from Enter on the Sessions entry to the first list on
// screen, and how fast key presses are answered while the list loads (a
// frame that waits longer than 16 ms means the UI thread was blocked).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    Pty t = start(home);
    if (!t.wait_for("brindle ") || !t.wait_for("Home")) {
        std::fprintf(stderr, "no first frame\n");
        t.stop();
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
    // While the list loads: ? opens the help overlay (timed: its frame is the
    // answer) and Esc closes it again (not timed: a lone Esc waits for the gap
    // that tells it from a key sequence).
    std::vector<double> answers;
    auto answered = [&](const std::string& k, int limit_ms) {
        const std::size_t before = t.seen.size();
        const auto k0 = Clock::now();
        t.key(k);
        while (t.seen.size() == before && Clock::now() - k0 < std::chrono::milliseconds(limit_ms)) t.read_some(1);
        t.read_some(5); // the rest of the frame
        return t.seen.size() > before ? std::optional<double>(ms(Clock::now() - k0)) : std::nullopt;
    };
    while (t.seen.find(done) == std::string::npos && Clock::now() - entered < std::chrono::seconds(60)) {
        if (auto a = answered("?", 5000)) answers.push_back(*a);
        (void)answered("\x1b", 1000);
    }
    const double first_list = ms(Clock::now() - entered);
    const bool listed = t.seen.find(done) != std::string::npos;
    t.stop();
    if (!listed) {
        std::fprintf(stderr, "the list of %d sessions never appeared\n", kSessions);
        return 1;
    }
    std::printf("brindle Sessions page in a pseudo-terminal, 120x36, %d Claude session logs, %zu key presses while "
                "loading\n",
                kSessions, answers.size());
    report("Sessions: Enter to first list", first_list, 300);
    const double worst = answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
    report("Sessions: key press to frame while loading (max)", worst, 16);
    return 0;
}
