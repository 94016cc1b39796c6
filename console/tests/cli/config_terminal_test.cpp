// The interactive restore on a real terminal: the selection list and the
// confirmation answered with keys through a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "run_brindle.h"

namespace {

using namespace std::chrono_literals;
using cli_test::Sandbox;

// A pseudo-terminal pair that owns both descriptors. If a step of the setup fails, slave stays at
// -1, so a test checks slave before it starts the child.
struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The early return may leave master open and slave at -1; the destructor closes whichever
        // descriptors were opened.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // The assertion needs a function returning void, and its failure leaves this method alone: the
    // calling test goes on to its next wait.
    void type(const std::string& keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
};

// The slave end is handed over as descriptor 0, so the child's input is a terminal while its
// output and error texts are still collected apart. The terminal must outlive the child's use of
// it.
std::unique_ptr<testing_support::ChildProcess> start_on(const Sandbox& box, const Terminal& tty,
                                                        std::vector<std::string> args) {
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"HOME", box.home().string()},
             {"BRINDLE_CONFIG_DIR", box.config().string()},
             {"BRINDLE_LOG", std::nullopt},
             {"NO_COLOR", "1"},
             {"TERM", "xterm"}};
    o.cwd = box.dir.path();
    o.pass_fds = {{tty.slave, 0}};
    return std::make_unique<testing_support::ChildProcess>(std::move(o));
}

} // namespace

TEST(ConfigTerminal, RestoreIsChosenFromTheListAndConfirmedWithKeys) {
    Sandbox box;
    ASSERT_EQ(box.run({"config", "backup", "--name", "first"}).status.code, 0);
    Terminal tty;
    ASSERT_GE(tty.slave, 0);
    auto child = start_on(box, tty, {"config", "restore"});
    // Keys are sent once the prompt has appeared, so none arrive before the list is ready to read
    // them. The prompts come on standard error, the result on standard output.
    ASSERT_TRUE(child->wait_for_stderr("Select backup to restore:", 20s)) << child->stderr_text();
    // A terminal's Enter key sends a carriage return, not a newline. The sandbox holds the one
    // backup made above, so Enter takes it without moving the selection.
    tty.type("\r");
    ASSERT_TRUE(child->wait_for_stderr("Continue with restore?", 20s)) << child->stderr_text();
    tty.type("y\r");
    auto status = child->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << child->stderr_text();
    // The text stops at the opening bracket, so what follows the name may vary.
    EXPECT_NE(child->stdout_text().find("✓ Configuration restored from: first ("), std::string::npos)
        << child->stdout_text();
}

TEST(ConfigTerminal, EscapeInTheListCancelsTheRestore) {
    Sandbox box;
    // A backup must exist for the list to have something to offer.
    ASSERT_EQ(box.run({"config", "backup"}).status.code, 0);
    Terminal tty;
    ASSERT_GE(tty.slave, 0);
    auto child = start_on(box, tty, {"config", "restore"});
    ASSERT_TRUE(child->wait_for_stderr("Select backup to restore:", 20s)) << child->stderr_text();
    tty.type("\x1b");
    auto status = child->wait(30s);
    ASSERT_TRUE(status);
    // Cancelling counts as a failure with exit code 1, not as a quiet success.
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(child->stderr_text().find("Error: Selection cancelled\n"), std::string::npos) << child->stderr_text();
}
