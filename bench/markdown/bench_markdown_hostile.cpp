// The assistant Markdown view under replies as an agent may send them, each in
// a child process of its own on a real Tk (a private Xvfb when no display is
// set), at default settings. For each reply: the time to the first screen (the
// view made and drawn once), the longest single busy period of the window's
// thread while the view renders and fits, the total time until it is done, and
// the peak resident memory over the child's idle figure.
// Targets: a 1 MB mixed reply shows its first screen in < 100 ms with no busy
// period over 50 ms; the emphasis, link and heading replies are done in
// < 200 ms each; every hostile reply stays within 256 MB over idle and 5 s.
#include <signal.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_ui/markdown_message.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pavo_ui::markdown_message;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return 0;
}

std::string reply_1mb() {
    std::string s;
    int section = 0;
    while (s.size() < 1000000) {
        ++section;
        s += "## Section " + std::to_string(section) + "\n\n";
        s += "A paragraph with **bold**, *emphasis*, `code` and a [link](https://example.test/" +
             std::to_string(section) + ") that runs on for a while so that it wraps in the window.\n\n";
        for (int i = 0; i < 6; ++i) s += "- item " + std::to_string(i) + " of the list with `a` and **b**\n";
        s += "\n1. first step\n2. second step\n\n";
        s += "| name | value | note |\n|---|---|---|\n";
        for (int r = 0; r < 8; ++r)
            s += "| row " + std::to_string(r) + " | " + std::to_string(r * section) + " | ok |\n";
        s += "\n```python\n";
        for (int i = 0; i < 12; ++i)
            s += "def f" + std::to_string(i) + "(x):\n    return x * " + std::to_string(i) + "\n";
        s += "```\n\n";
    }
    return s;
}

std::string repeat(const std::string& piece, std::size_t n) {
    std::string s;
    s.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

std::string links_line() {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "[l" + std::to_string(i) + "](https://example.test/" + std::to_string(i) + ") ";
    return s;
}

std::string wide_table() {
    std::string head = "|", sep = "|", row = "|";
    for (int c = 0; c < 5000; ++c) {
        head += " c" + std::to_string(c) + " |";
        sep += "---|";
        row += " v |";
    }
    return head + "\n" + sep + "\n" + row + "\n" + row + "\n";
}

std::string long_table() {
    std::string s = "| a | b | c |\n|---|---|---|\n";
    for (int r = 0; r < 20000; ++r) s += "| " + std::to_string(r) + " | x | y |\n";
    return s;
}

struct Case {
    const char* name;
    std::function<std::string()> text;
    double first_target_ms; // 0: no target
    double busy_target_ms;  // 0: no target
    double total_target_ms; // 0: no target
};

struct Figures {
    double first = 0, busiest = 0, total = 0;
    long peak_mb = 0;
    bool done = false;
};

// Runs one reply through the view in this (child) process.
Figures run_case(const std::string& text) {
    tk::Interp interp;
    auto root = ctk::CTk::create();
    root->geometry("1000x800+0+0");
    tk::update();
    const long idle_kib = status_kib("VmRSS:");
    Figures f;
    const auto began = Clock::now();
    // The renderer the chat view picks for the reply.
    const std::string kind = markdown_render_kind(text);
    std::shared_ptr<MarkdownMessageView> view;
    std::shared_ptr<InlineMarkdownMessage> inline_view;
    if (kind == "inline") {
        inline_view = create_inline_markdown_message(root, text);
        inline_view->pack({{"fill", "x"}});
    } else {
        view = create_markdown_message(root, text);
        view->pack({{"fill", "x"}});
    }
    tk::update_idletasks();
    f.first = ms_since(began);
    f.busiest = f.first;
    // The rest of the work: one event at a time, each one busy period.
    auto finished = [&] {
        if (!view) return true; // the inline view is done once made
        return !view->markdown->rendering() && view->markdown->_fit_job == 0 && view->markdown->measurements() > 0;
    };
    while (!finished() && ms_since(began) < 60000) {
        const auto t = Clock::now();
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
        f.busiest = std::max(f.busiest, ms_since(t));
    }
    f.done = finished();
    f.total = ms_since(began);
    f.peak_mb = (status_kib("VmHWM:") - idle_kib) / 1024;
    return f;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main() {
    testing_support::XvfbDisplay display;
    const std::vector<Case> cases = {
        {"1 MB agent reply (headings, lists, tables, code)", reply_1mb, 100, 50, 0},
        {"5,000 links on one line", links_line, 0, 0, 200},
        {"10,000 unclosed \"*a \"", [] { return repeat("*a ", 10000); }, 0, 0, 200},
        {"20,000 unclosed \"*a \"", [] { return repeat("*a ", 20000); }, 0, 0, 0},
        {"10,000 headings", [] { return repeat("# Heading\n", 10000); }, 0, 0, 200},
        {"5,000-column table", wide_table, 0, 0, 0},
        {"20,000-row table", long_table, 0, 0, 0},
        {"a million one-letter lines", [] { return repeat("a\n", 1000000); }, 0, 0, 0},
        {"unclosed 9 MB code block", [] { return "```\n" + repeat("let value = compute(1234567);\n", 9000000 / 30); },
         0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string text = c.text();
        int pipe_fd[2];
        if (pipe(pipe_fd) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fd[0]);
            alarm(180); // a reply that never finishes ends the child
            Figures f = run_case(text);
            dprintf(pipe_fd[1], "%f %f %f %ld %d\n", f.first, f.busiest, f.total, f.peak_mb, f.done ? 1 : 0);
            close(pipe_fd[1]);
            _exit(0);
        }
        close(pipe_fd[1]);
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        close(pipe_fd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        Figures f;
        int done = 0;
        if (std::sscanf(out.c_str(), "%lf %lf %lf %ld %d", &f.first, &f.busiest, &f.total, &f.peak_mb, &done) != 5) {
            std::printf("%-52s (%zu bytes): the child failed (status %d) — MISSED\n", c.name, text.size(), status);
            continue;
        }
        f.done = done != 0;
        std::printf(
            "%-52s (%zu bytes, %s): first screen %.0f ms, longest busy %.0f ms, total %.0f ms%s, peak +%ld MB\n",
            c.name, text.size(), markdown_render_kind(text).c_str(), f.first, f.busiest, f.total,
            f.done ? "" : " (not done after 60 s)", f.peak_mb);
        if (c.first_target_ms > 0)
            std::printf("    first screen < %.0f ms: %s\n", c.first_target_ms, verdict(f.first < c.first_target_ms));
        if (c.busy_target_ms > 0)
            std::printf("    longest busy period <= %.0f ms: %s\n", c.busy_target_ms,
                        verdict(f.busiest <= c.busy_target_ms));
        if (c.total_target_ms > 0)
            std::printf("    done in < %.0f ms: %s\n", c.total_target_ms,
                        verdict(f.done && f.total < c.total_target_ms));
        std::printf("    within 256 MB over idle and 5 s: %s\n",
                    verdict(f.done && f.peak_mb <= 256 && f.total <= 5000));
        std::fflush(stdout);
    }
    return 0;
}
