// The terminal UI's tests drive the real brindle inside a tmux server of
// their own: one server per driver (its socket name unique to the process),
// a session "t" whose pane runs the command, and polls of the pane's text.
// The server, and with it everything the pane started, is killed when the
// driver goes away. No time limit is asserted: a poll gives up after a while
// and reports what the screen showed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tmux_test {

// The output of a shell command.
inline std::string sh(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Runs a shell command that a test's set-up depends on. One that exits
// non-zero is a test failure naming the command, with what it printed, so
// a set-up that went wrong is never mistaken for the program's fault (or
// for a pass).
inline bool setup_sh(const std::string& cmd) {
    const std::string out = sh("{ " + cmd + "\n} 2>&1; echo \"set-up rc=$?\"");
    const auto at = out.rfind("set-up rc=");
    const bool ok = at != std::string::npos && out.compare(at, std::string::npos, "set-up rc=0\n") == 0;
    if (!ok) ADD_FAILURE() << "set-up command failed: " << cmd << "\n" << out;
    return ok;
}

// The same for a brindle command run as a child (`r` has `status.code`,
// `out` and `err`): true when it exited 0, else a failure naming it.
template <class Result>
bool setup_done(const Result& r, const std::vector<std::string>& args) {
    if (r.status.code == 0) return true;
    std::string cmd = "brindle";
    for (const auto& a : args) cmd += " " + a;
    ADD_FAILURE() << "set-up command failed (exit " << r.status.code << "): " << cmd << "\n" << r.out << r.err;
    return false;
}

// One word for the shell, quoted.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class TmuxDriver {
public:
    explicit TmuxDriver(std::string prefix) : prefix_(std::move(prefix)) { new_socket(); }
    ~TmuxDriver() { kill_server(); }
    TmuxDriver(const TmuxDriver&) = delete;
    TmuxDriver& operator=(const TmuxDriver&) = delete;

    std::string tmux() const { return "tmux -L " + socket_; }
    // Starts the session "t" of `w`×`h` cells running `command` (in `cwd` when given).
    // The program is asked to name in the pane's title how many bytes of
    // input it has read and acted on (see settled()).
    void open_pane(const std::string& command, int w, int h, const std::string& cwd = {}) const {
        sent_ = 0;
        counted_ = true;
        setup_sh(tmux() + " -f /dev/null new-session -d -s t -e BRINDLE_TUI_TEST_INPUT_MARK=1" +
                 (cwd.empty() ? std::string() : " -c " + quote(cwd)) + " -x " + std::to_string(w) + " -y " +
                 std::to_string(h) + " " + quote(command));
    }
    // Ends this tmux server and what its pane runs. A test class whose
    // members (a temporary HOME) the pane uses calls it in its destructor,
    // before those members go.
    void kill_server() const { sh(tmux() + " kill-server 2>/dev/null"); }
    // Ends this tmux server; the next pane runs on a server of its own.
    void restart_server() {
        kill_server();
        new_socket();
        sent_ = 0;
        counted_ = true;
    }

    std::string capture(bool escapes = false) const {
        return sh(tmux() + " capture-pane -p " + (escapes ? "-e " : "") + "-t t");
    }
    // Keys in tmux's names ("Down Enter", "C-c"). A one-time question on
    // screen is answered first, so the keys reach what the test meant.
    void keys(const std::string& k) const {
        answer_questions(capture());
        count_keys(k);
        sh(tmux() + " send-keys -t t " + k);
    }
    // Text typed as it is.
    void type(const std::string& text) const {
        answer_questions(capture());
        sent_ += text.size();
        sh(tmux() + " send-keys -t t -l -- " + quote(text));
    }
    // The program asks two questions once on a fresh HOME: whether the
    // visible apps follow what is installed (answered no: the apps stay as a
    // fresh device shows them) and the "About Common Config" notice over the
    // first provider form (acknowledged). Tests of the questions themselves
    // turn this off.
    void set_answer_questions(bool on) { answer_questions_ = on; }
    // Answers the question on screen now, if any (after the loading notice).
    void answer_question_shown() const { answer_questions(capture()); }
    void resize(int w, int h) const {
        setup_sh(tmux() + " resize-window -t t -x " + std::to_string(w) + " -y " + std::to_string(h));
    }

    bool wait_for(const std::string& text, bool escapes = false) const {
        for (int i = 0; i < kPolls; ++i) {
            const std::string shown = capture(escapes);
            if (shown.find(text) == std::string::npos && answer_questions(shown)) continue;
            if (shown.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "never shown: " << text << "\n" << capture();
        return false;
    }
    // Waits until `text` is off the screen; a text that stays fails the test.
    bool wait_gone(const std::string& text) const {
        for (int i = 0; i < kPolls; ++i) {
            if (capture().find(text) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "still shown: " << text << "\n" << capture();
        return false;
    }
    // The screen once the program has acted on every key sent to it: brindle
    // names in the pane's title how many bytes of input it has read, after
    // it has handled their keys and written the frame that shows them, so
    // a title that counts every byte sent means the screen shows what the
    // keys did (what they started on a worker may come later: wait for its
    // text). A program that names no count (another one, or brindle gone)
    // is read as before: until three captures in a row, 250 ms apart, agree.
    // A one-time question that comes up is answered, and the screen settles
    // again.
    std::string settled() const {
        for (int round = 0; round < 8; ++round) {
            const auto read = input_read();
            if (!read || !counted_) return settled_by_time();
            if (*read >= sent_) {
                const std::string now = capture();
                if (!answer_questions(now)) return now;
                continue;
            }
            bool done = false;
            for (int i = 0; i < kPolls && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const auto again = input_read();
                if (!again) return settled_by_time();
                done = *again >= sent_;
            }
            if (!done) {
                ADD_FAILURE() << "the program never acted on every key: " << sent_ << " bytes sent, "
                              << input_read().value_or(0) << " read\n"
                              << capture();
                return capture();
            }
        }
        return capture();
    }
    // Waits until three captures in a row, 250 ms apart, agree.
    std::string settled_by_time() const {
        std::string last = capture();
        int same = 0;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            std::string now = capture();
            same = now == last ? same + 1 : 0;
            if (same >= 2) {
                if (!answer_questions(now)) return now;
                now = capture();
                same = 0;
            }
            last = now;
        }
        return last;
    }
    // Waits until brindle shows its first data: keys sent behind the
    // loading notice are dropped, and a screen caught halfway through its
    // first frame may show neither the notice nor the data yet. brindle names
    // its input count in the pane's title only once that frame is written.
    // A program that has ended is not waited for.
    bool wait_data_shown() const {
        for (int i = 0; i < kPolls; ++i) {
            const std::string out = sh(tmux() + " display-message -p -t t '#{pane_current_command} #{pane_title}'");
            if (!out.starts_with("brindle ") || out.starts_with("brindle brindle-input:")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "brindle never showed its data\n" << capture();
        return false;
    }
    // Waits for a condition on something outside the screen; one that never
    // comes true fails with the first screens the program showed meanwhile
    // (a toast that came and went tells why).
    template <class F>
    bool eventually(F f) const {
        std::vector<std::string> shown;
        for (int i = 0; i < kPolls; ++i) {
            if (f()) return true;
            if (shown.size() < 8)
                if (std::string now = capture(); shown.empty() || shown.back() != now) shown.push_back(std::move(now));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string screens;
        for (const auto& s : shown) screens += s + "\n";
        ADD_FAILURE() << "the condition never came true; the screens meanwhile:\n" << screens;
        return false;
    }
    // The pane's cursor as the terminal shows it: whether it is visible and
    // the cell it stands on.
    struct Cursor {
        bool shown = false;
        int x = -1, y = -1;
        bool operator==(const Cursor&) const = default;
    };
    Cursor cursor() const {
        const std::string out = sh(tmux() + " display-message -p -t t '#{cursor_flag} #{cursor_x} #{cursor_y}'");
        Cursor c;
        int flag = 0;
        if (std::sscanf(out.c_str(), "%d %d %d", &flag, &c.x, &c.y) == 3) c.shown = flag != 0;
        return c;
    }
    // Waits until the cursor is shown at (x, y), or hidden when `want.shown`
    // is false (wherever it stands then); one that never gets there fails.
    bool wait_cursor(Cursor want) const {
        Cursor now;
        for (int i = 0; i < kPolls; ++i) {
            now = cursor();
            if (now.shown == want.shown && (!want.shown || now == want)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "cursor never "
                      << (want.shown ? "at " + std::to_string(want.x) + "," + std::to_string(want.y) : "hidden")
                      << ": it is " << (now.shown ? "at " : "hidden, at ") << now.x << "," << now.y << "\n"
                      << capture();
        return false;
    }
    // Waits for a toast, then lets it go so the next one is told apart.
    void toast(const std::string& text) const {
        wait_for(text);
        wait_gone(text);
    }

private:
    static constexpr int kPolls = 400;

    // How many bytes of input the program in the pane names as read, while
    // brindle runs there and names them.
    std::optional<std::uint64_t> input_read() const {
        const std::string out = sh(tmux() + " display-message -p -t t '#{pane_current_command} #{pane_title}'");
        const std::string prefix = "brindle brindle-input:";
        if (!out.starts_with(prefix)) return std::nullopt;
        return std::strtoull(out.c_str() + prefix.size(), nullptr, 10);
    }
    // The bytes a terminal sends for each key of `k` (tmux's names, as its
    // pane writes them); a name not known here leaves the count unknown, and
    // the screen is read as settled by time until the next pane.
    void count_keys(const std::string& k) const {
        static const std::pair<std::string_view, std::size_t> kSizes[] = {
            {"Enter", 1},  {"Escape", 1},   {"Tab", 1},    {"Space", 1}, {"BSpace", 1}, {"BTab", 3},
            {"Up", 3},     {"Down", 3},     {"Left", 3},   {"Right", 3}, {"Home", 4},   {"End", 4},
            {"Delete", 4}, {"DC", 4},       {"Insert", 4}, {"IC", 4},    {"PageUp", 4}, {"PPage", 4},
            {"PgUp", 4},   {"PageDown", 4}, {"NPage", 4},  {"PgDn", 4},  {"F1", 3},     {"F2", 3},
            {"F3", 3},     {"F4", 3},       {"F5", 5},     {"F6", 5},    {"F7", 5},     {"F8", 5},
            {"F9", 5},     {"F10", 5},      {"F11", 5},    {"F12", 5},   {"C-Home", 6}, {"C-End", 6}};
        std::size_t at = 0;
        while (at < k.size()) {
            const std::size_t end = std::min(k.find(' ', at), k.size());
            const std::string_view word = std::string_view(k).substr(at, end - at);
            at = end + 1;
            if (word.empty()) continue;
            bool known = false;
            for (const auto& [name, size] : kSizes)
                if (word == name) {
                    sent_ += size;
                    known = true;
                }
            if (known) continue;
            const auto code_points = [](std::string_view w) {
                std::size_t n = 0;
                for (char c : w) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                return n;
            };
            if (code_points(word) == 1) sent_ += word.size(); // one character, as its UTF-8 bytes
            else if (word.size() == 3 && word.starts_with("C-")) sent_ += 1;
            else if (word.starts_with("M-") && code_points(word.substr(2)) == 1) sent_ += 1 + word.size() - 2;
            else counted_ = false;
        }
    }
    mutable std::uint64_t sent_ = 0;
    mutable bool counted_ = true;

    // True when a question was on screen and is answered now.
    bool answer_questions(const std::string& shown) const {
        if (!answer_questions_) return false;
        struct Question {
            const char* title;
            const char* answer;
            const char* toast; // what the answer shows for a moment, or null
        };
        static constexpr Question kQuestions[] = {
            {"Visible App Auto Detection", "n", "Visible apps mode set to manual."},
            {"可见应用自动检测", "n", "可见应用模式已设为手动。"},
            {"About Common Config", "Enter", nullptr},
            {"关于通用配置", "Enter", nullptr}};
        for (const auto& q : kQuestions) {
            if (shown.find(q.title) == std::string::npos) continue;
            count_keys(q.answer);
            sh(tmux() + " send-keys -t t " + q.answer);
            for (int i = 0; i < kPolls && capture().find(q.title) != std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The screen the test looks at next is the one without the answer's toast.
            for (int i = 0; q.toast && i < kPolls && capture().find(q.toast) != std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        }
        return false;
    }
    bool answer_questions_ = true;

    void new_socket() {
        static int counter = 0;
        socket_ = prefix_ + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    }

    std::string prefix_;
    std::string socket_;
};

} // namespace tmux_test
