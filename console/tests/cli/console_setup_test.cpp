/*
 * Checks that bracketed paste is switched off at most once per process, and that the one attempt
 * counts even when standard error is not a terminal. Each test runs the calls in a forked child
 * whose standard error is a pseudo-terminal or a file. The parent waits for the child and then
 * reads what reached the terminal or the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/base/console_setup.h"
#include "testing/temp_env.h"

namespace {

// Holds the master end and the slave's name; the child opens the slave by that name. An empty name
// means the setup failed.
struct Pty {
    int master = -1;
    std::string slave_name;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave_name = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    // What the child wrote, read after it ended.
    std::string drain() const {
        std::string out;
        char buf[256];
        pollfd p{master, POLLIN, 0};
        // Reading ends when nothing arrives for 100 ms or the terminal reports no more input, so
        // an empty result costs a short wait instead of blocking for good.
        while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Runs `body` in a child process whose standard error is `stderr_path`.
int in_child(const std::string& stderr_path, void (*body)(const char*), const char* arg) {
    // The parent never makes the call itself, so each child starts with its one call unspent.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(stderr_path.c_str(), O_RDWR | O_CREAT, 0600);
        // Code 3 tells a failed redirection from a body that ran, which ends with 0.
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(3);
        body(arg);
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // program.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(ConsoleSetup, BracketedPasteIsSwitchedOffOnceOnATerminal) {
    Pty pty;
    ASSERT_FALSE(pty.slave_name.empty());
    // The body is a plain function pointer, so the lambda can capture nothing; what it needs comes
    // through the argument.
    ASSERT_EQ(in_child(
                  pty.slave_name,
                  [](const char*) {
                      brindle::cli::base::console_setup::disable_bracketed_paste_once();
                      brindle::cli::base::console_setup::disable_bracketed_paste_once();
                  },
                  nullptr),
              0);
    // One sequence is expected from two calls; a second write would double the text.
    EXPECT_EQ(pty.drain(), "\x1b[?2004l");
}

TEST(ConsoleSetup, NothingIsWrittenToAFileAndNothingRetriedLater) {
    testing_support::TempDir dir;
    Pty pty;
    ASSERT_FALSE(pty.slave_name.empty());
    const std::string file = (dir.path() / "stderr.txt").string();
    ASSERT_EQ(in_child(
                  file,
                  [](const char* tty) {
                      // Standard error is a regular file here, so this call writes nothing yet
                      // still uses up the attempt.
                      brindle::cli::base::console_setup::disable_bracketed_paste_once();
                      // Standard error becomes a terminal: the one call is spent.
                      int fd = open(tty, O_RDWR | O_NOCTTY);
                      dup2(fd, STDERR_FILENO);
                      brindle::cli::base::console_setup::disable_bracketed_paste_once();
                  },
                  pty.slave_name.c_str()),
              0);
    EXPECT_EQ(testing_support::read_file(file), "");
    EXPECT_EQ(pty.drain(), "");
}
