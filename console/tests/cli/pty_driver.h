// Runs a program on a pseudo-terminal so tests can answer interactive prompts
// the way a user does: send keys, wait for a text to appear, read the exit
// status. The screen text is kept with terminal control sequences removed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli_test {

// Control sequences removed; carriage returns dropped.
inline std::string strip_terminal_codes(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\x1b' && i + 1 < raw.size()) {
            char n = raw[i + 1];
            if (n == '[') {
                i += 2;
                while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7E)) ++i;
                continue;
            }
            if (n == ']') {
                i += 2;
                while (i < raw.size() && raw[i] != '\a') ++i;
                continue;
            }
            ++i;
            continue;
        }
        if (c == '\r') continue;
        out.push_back(c);
    }
    return out;
}

namespace keys {
inline constexpr const char* kUp = "\x1b[A";
inline constexpr const char* kDown = "\x1b[B";
inline constexpr const char* kEnter = "\r";
inline constexpr const char* kEscape = "\x1b";
inline constexpr const char* kCtrlC = "\x03";
inline constexpr const char* kCtrlU = "\x15";
inline constexpr const char* kBackspace = "\x7f";
} // namespace keys

class PtyProcess {
public:
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

    PtyProcess(const std::vector<std::string>& argv, const Env& env, const std::filesystem::path& cwd) {
        winsize ws{};
        ws.ws_row = 50;
        ws.ws_col = 200;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            for (auto& [k, v] : env) {
                if (v) setenv(k.c_str(), v->c_str(), 1);
                else unsetenv(k.c_str());
            }
            if (chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~PtyProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        if (master_ >= 0) close(master_);
    }
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool started() const { return pid_ > 0; }

    void send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = write(master_, data.data(), data.size());
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // A key, then a short pause so the program sees a lone Escape as a key of its own.
    void key(std::string_view k) {
        send(k);
        pump(150);
    }
    void line(std::string_view text) {
        send(text);
        send(keys::kEnter);
    }

    // Waits until `text` shows after the previous match; false when the
    // program ends or the generous guard against hangs runs out first.
    bool expect(std::string_view text, int guard_ms = 15000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
        for (;;) {
            std::string screen = strip_terminal_codes(raw_);
            auto pos = screen.find(text, cursor_);
            if (pos != std::string::npos) {
                cursor_ = pos + text.size();
                return true;
            }
            if (closed_ || std::chrono::steady_clock::now() > deadline) return false;
            pump(100);
        }
    }

    // Waits for whichever of `texts` shows first after the previous match;
    // its index, or -1 when the program ends or the guard runs out.
    int expect_any(const std::vector<std::string>& texts, int guard_ms = 15000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
        for (;;) {
            std::string screen = strip_terminal_codes(raw_);
            std::size_t best = std::string::npos;
            int which = -1;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                auto pos = screen.find(texts[i], cursor_);
                if (pos != std::string::npos && pos < best) {
                    best = pos;
                    which = static_cast<int>(i);
                }
            }
            if (which >= 0) {
                cursor_ = best + texts[static_cast<std::size_t>(which)].size();
                return which;
            }
            if (closed_ || std::chrono::steady_clock::now() > deadline) return -1;
            pump(100);
        }
    }

    // Exit status (or 128 + signal); reads output until the program ends.
    int wait(int guard_ms = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
        while (!closed_ && std::chrono::steady_clock::now() < deadline) pump(100);
        if (!status_) {
            int st = 0;
            if (!closed_) kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return *status_;
    }

    std::string screen() const { return strip_terminal_codes(raw_); }
    const std::string& raw() const { return raw_; }

private:
    void pump(int timeout_ms) {
        if (closed_) return;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) closed_ = true;
        else raw_.append(buf, static_cast<std::size_t>(n));
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool closed_ = false;
    std::optional<int> status_;
    std::string raw_;
    std::size_t cursor_ = 0;
};

} // namespace cli_test
