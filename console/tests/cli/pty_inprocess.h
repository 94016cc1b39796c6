// Runs the prompt layer in this process against a pseudo-terminal pair: keys
// go in on the master side once the prompt has drawn, the drawn screen is
// collected for checks.
#pragma once

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/ui/prompt.h"
#include "pty_driver.h"

namespace cli_test {

namespace ui = brindle::cli::ui;

// Points this process's standard input and standard error, where the prompts
// read and draw, at `in` and `err` until it goes.
class PromptStreams {
public:
    PromptStreams(int in, int err) : saved_in_(::dup(0)), saved_err_(::dup(2)) {
        ::dup2(in, 0);
        ::dup2(err, 2);
    }
    ~PromptStreams() {
        ::dup2(saved_in_, 0);
        ::dup2(saved_err_, 2);
        ::close(saved_in_);
        ::close(saved_err_);
    }
    PromptStreams(const PromptStreams&) = delete;
    PromptStreams& operator=(const PromptStreams&) = delete;

private:
    int saved_in_;
    int saved_err_;
};

// Runs `prompt` with the prompt layer on the slave side; sends each key once
// the prompt has drawn itself, and collects what was drawn.
template <class F>
auto drive(const std::vector<std::string>& keys, F prompt, std::string* drawn = nullptr) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 120;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    std::optional<PromptStreams> streams(std::in_place, slave, slave);

    std::mutex m;
    std::string out;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[4096];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard lock(m);
            out.append(buf, static_cast<std::size_t>(n));
        }
    });
    std::thread feeder([&] {
        // Keys go out only after the first frame, when the terminal is raw.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(m);
                if (out.find('?') != std::string::npos) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (auto& k : keys) {
            if (write(master, k.data(), k.size()) < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
    });
    auto result = prompt();
    feeder.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    reader.join();
    streams.reset();
    close(slave);
    close(master);
    if (drawn) *drawn = cli_test::strip_terminal_codes(out);
    return result;
}

} // namespace cli_test
