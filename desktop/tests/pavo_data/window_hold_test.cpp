#include "pavo_data/window_hold.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace pd = pavo_data;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<pd::WindowHold> held(pd::HoldOutcome outcome) {
    return std::move(outcome.hold);
}
bool handed_over(const pd::HoldOutcome& outcome) {
    return outcome.handed_over && !outcome.hold;
}
bool silent(const pd::HoldOutcome& outcome) {
    return !outcome.handed_over && !outcome.hold && !outcome.silent.empty();
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// A later start over a held folder asks the holder to come forward and ends
// handed over, whether it asked before the holder served or after; it writes
// nothing in the folder. A folder too deep for a socket's address is held
// and reached the same way.
TEST(WindowHold, ALaterStartHandsOverToTheHolderAndWritesNothing) {
    TempDir dir;
    const fs::path shallow = dir / "Pavo";
    const fs::path deep = dir / (std::string(60, 'd') + "/" + std::string(60, 'e') + "/Pavo");
    for (const fs::path& folder : {shallow, deep}) {
        SCOPED_TRACE(folder.string());
        std::unique_ptr<pd::WindowHold> hold = held(pd::hold_or_hand_over(folder));
        ASSERT_TRUE(hold);
        const std::vector<std::string> before = names_in(folder);
        EXPECT_EQ(before, (std::vector<std::string>{"pavo.lock", "pavo.sock"}));
        // Asked while the holder is still starting: the answer waits for it.
        auto early = std::async(std::launch::async, [&] { return pd::hold_or_hand_over(folder); });
        std::atomic<int> asked{0};
        hold->serve([&] { ++asked; });
        EXPECT_TRUE(handed_over(early.get()));
        EXPECT_TRUE(handed_over(pd::hold_or_hand_over(folder)));
        EXPECT_EQ(asked.load(), 2);
        EXPECT_EQ(names_in(folder), before);
        hold.reset();
        // Let go: the next start holds it.
        EXPECT_TRUE(held(pd::hold_or_hand_over(folder)));
    }
}

// A holder that never answers is reported as such once the patience is
// spent; one that ends while a later start waits for it leaves the folder
// to that start.
TEST(WindowHold, ASilentHolderIsSaidAndOneThatEndsIsTakenOver) {
    TempDir dir;
    const fs::path folder = dir / "Pavo";
    std::unique_ptr<pd::WindowHold> hold = held(pd::hold_or_hand_over(folder));
    ASSERT_TRUE(hold);
    const pd::HoldOutcome unanswered = pd::hold_or_hand_over(folder, 200ms);
    ASSERT_TRUE(silent(unanswered));
    EXPECT_NE(unanswered.silent.find(folder.string()), std::string::npos);
    auto waiting = std::async(std::launch::async, [&] { return pd::hold_or_hand_over(folder); });
    hold.reset();
    EXPECT_TRUE(held(waiting.get()));
}

// The lock of a holder killed outright goes with it: the next start holds
// the folder at once, its stale socket replaced.
TEST(WindowHold, AKilledHoldersFolderIsTakenAtOnce) {
    TempDir dir;
    const fs::path folder = dir / "Pavo";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        std::unique_ptr<pd::WindowHold> hold = held(pd::hold_or_hand_over(folder));
        const char c = hold ? 'h' : 'x';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(c, 'h');
    EXPECT_TRUE(silent(pd::hold_or_hand_over(folder, 0ms)));
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    std::unique_ptr<pd::WindowHold> hold = held(pd::hold_or_hand_over(folder, 0ms));
    ASSERT_TRUE(hold);
    std::atomic<int> asked{0};
    hold->serve([&] { ++asked; });
    EXPECT_TRUE(handed_over(pd::hold_or_hand_over(folder)));
    EXPECT_EQ(asked.load(), 1);
}
