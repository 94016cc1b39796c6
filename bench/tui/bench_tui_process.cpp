// The real brindle in a pseudo-terminal (120x40, 256 colours): the time from
// starting the process to its first frame and to the first frame with data,
// and from a key press to the flushed answer on the terminal. Each figure is
// printed beside its target.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/temp_env.h"

#include "pty_session.h"
#include "seed_providers.h"

using namespace brindle;
using bench_tui::Clock;
using bench_tui::ms;
using bench_tui::Pty;

namespace {

Pty start(const testing_support::TempDir& dir) {
    Pty t;
    winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 40;
    t.pid = forkpty(&t.fd, nullptr, nullptr, &ws);
    if (t.pid == 0) {
        const std::string home = dir.path().string();
        setenv("HOME", home.c_str(), 1);
        setenv("BRINDLE_CONFIG_DIR", (home + "/.brindle").c_str(), 1);
        setenv("TERM", "xterm-256color", 1);
        setenv("PATH", (home + "/bin").c_str(), 1);
        unsetenv("NO_COLOR");
        unsetenv("COLORTERM");
        execl(BRINDLE_BIN, BRINDLE_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    return t;
}

void seed(const testing_support::TempDir& dir) {
    std::filesystem::create_directories(dir.path() / ".brindle");
    std::filesystem::create_directories(dir.path() / "bin");
    auto db = database::Database::init_at(dir.path() / ".brindle" / "brindle.db");
    if (!db) return;
    seed_relay_providers(**db, 50);
    (void)database::dao::providers::set_current_provider(**db, "claude", "p7");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void report(const char* name, double value, double target) {
    std::printf("%-44s %9.2f ms   target < %6.1f ms   %s\n", name, value, target, value < target ? "met" : "MISSED");
}

} // namespace

int main() {
    spdlog::set_level(spdlog::level::off); // the seeding's migration notes
    testing_support::TempDir dir;
    seed(dir);
    constexpr int kStarts = 10;
    std::vector<double> first_frame, data_frame;
    for (int i = 0; i < kStarts; ++i) {
        const auto t0 = Clock::now();
        Pty t = start(dir);
        // The first frame carries the title row; the data frame the providers.
        if (!t.wait_for("brindle ")) {
            std::fprintf(stderr, "no first frame:\n%s\n", t.seen.c_str());
            t.stop();
            return 1;
        }
        first_frame.push_back(ms(Clock::now() - t0));
        if (!t.wait_for("Relay 7")) {
            std::fprintf(stderr, "no data frame:\n%s\n", t.seen.c_str());
            t.stop();
            return 1;
        }
        data_frame.push_back(ms(Clock::now() - t0));
        t.stop();
    }

    // Key presses on the provider list: each moves the selection, so each
    // is answered by one frame.
    Pty t = start(dir);
    if (!t.wait_for("Relay 7")) {
        t.stop();
        return 1;
    }
    t.settle(400);
    const std::string down = "\x1b[B", up = "\x1b[A";
    (void)!write(t.fd, down.data(), down.size()); // to Providers
    t.settle(300);
    (void)!write(t.fd, "\r", 1);
    t.wait_for("API URL");
    t.settle(400);
    std::vector<double> key;
    for (int i = 0; i < 60; ++i) {
        const std::string& k = (i / 20) % 2 == 0 ? down : up;
        const auto t0 = Clock::now();
        (void)!write(t.fd, k.data(), k.size());
        if (!t.read_some(2000)) continue;
        key.push_back(ms(Clock::now() - t0));
        t.settle(60); // the rest of the frame, then quiet
    }
    t.stop();

    std::printf("brindle in a pseudo-terminal, 120x40, 50 providers, %d starts, %zu key presses\n", kStarts,
                key.size());
    report("start to first frame (median)", median(first_frame), 100);
    report("start to first frame (max)", *std::max_element(first_frame.begin(), first_frame.end()), 100);
    report("start to first data frame (median)", median(data_frame), 100);
    report("key press to flushed output (median)", median(key), 16);
    report("key press to flushed output (p90)", percentile(key, 0.9), 16);
    report("key press to flushed output (max)", key.empty() ? 0 : *std::max_element(key.begin(), key.end()), 16);
    return 0;
}
