#include "pavo_data/window_hold.h"

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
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
        hold->serve([&] {
            ++asked;
            return pd::Forward::Came;
        });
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
    hold->serve([&] {
        ++asked;
        return pd::Forward::Came;
    });
    EXPECT_TRUE(handed_over(pd::hold_or_hand_over(folder)));
    EXPECT_EQ(asked.load(), 1);
}

namespace {

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process (as `uid` when it is not root's, in a
// mount namespace of its own when `read_only` names a folder, which is then
// bound read-only onto itself) and returns what it wrote; "child failed: …"
// when the child could not set itself up.
std::string in_child(uid_t uid, const fs::path& read_only, const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return "child failed: pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        auto say = [&](const std::string& text) {
            if (::write(out[1], text.data(), text.size()) < 0) ::_exit(2);
            ::_exit(0);
        };
        if (!read_only.empty() &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(read_only.c_str(), read_only.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             ::mount(nullptr, read_only.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
            say("child failed: mount");
        if (uid != 0 && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) say("child failed: user");
        try {
            say(body());
        } catch (const std::exception& e) {
            say(std::string("child failed: ") + e.what());
        }
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

std::string outcome_text(const pd::HoldOutcome& outcome) {
    if (outcome.hold) return "held";
    if (outcome.handed_over) return "handed over";
    return outcome.silent;
}

bool chinese(const std::string& text) {
    return text.find("Pavo 无法启动") != std::string::npos || text.find("Pavo 窗口") != std::string::npos;
}

} // namespace

// A data folder that cannot be held is said, never thrown and never
// waited on: in Chinese, naming the file in the way and what to do, and that
// file left as it was. A folder on a read-only disk is held all the same
// (through a descriptor opened for reading), and a later start over it says
// at once that the window there cannot be reached.
TEST(WindowHold, AFolderThatCannotBeHeldIsSaidNamingTheFileInTheWay) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: runs cases as another user and on a read-only mount";
    struct Case {
        std::string name;
        std::function<void(const fs::path& folder)> make;
        uid_t as = 0;
        std::string names; // the file the words name
        std::string says;  // a piece of the words
    };
    const std::vector<Case> cases = {
        {"lock a link", [](const fs::path& f) { fs::create_symlink("/etc/hostname", f / "pavo.lock"); }, 0, "pavo.lock",
         "符号链接"},
        {"lock a dangling link", [](const fs::path& f) { fs::create_symlink(f / "gone", f / "pavo.lock"); }, 0,
         "pavo.lock", "符号链接"},
        {"lock a folder", [](const fs::path& f) { fs::create_directory(f / "pavo.lock"); }, 0, "pavo.lock", "文件夹"},
        {"lock a pipe", [](const fs::path& f) { ::mkfifo((f / "pavo.lock").c_str(), 0600); }, 0, "pavo.lock",
         "不是普通文件"},
        {"lock left by root",
         [](const fs::path& f) {
             write_file(f / "pavo.lock", "");
             fs::permissions(f / "pavo.lock", fs::perms::owner_read | fs::perms::owner_write);
         },
         kNobody, "pavo.lock", "没有权限"},
        {"lock of mode 000",
         [](const fs::path& f) {
             write_file(f / "pavo.lock", "");
             fs::permissions(f / "pavo.lock", fs::perms::none);
             ASSERT_EQ(::chown((f / "pavo.lock").c_str(), kNobody, kNobody), 0);
         },
         kNobody, "pavo.lock", "没有权限"},
        {"socket a folder", [](const fs::path& f) { fs::create_directory(f / "pavo.sock"); }, 0, "pavo.sock",
         "是一个文件夹"},
        {"socket a plain file", [](const fs::path& f) { write_file(f / "pavo.sock", "mine"); }, 0, "pavo.sock",
         "不是 Pavo 的套接字"},
        {"folder in an unreadable folder",
         [](const fs::path& f) {
             ASSERT_EQ(::chown(f.parent_path().c_str(), 0, 0), 0);
             fs::permissions(f.parent_path(), fs::perms::owner_all);
         },
         kNobody, "", "没有权限"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path top = dir / "home", folder = top / "Pavo";
        fs::create_directories(folder);
        ASSERT_EQ(::chown(top.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        fs::permissions(dir.path(), fs::perms::all);
        c.make(folder);
        const fs::path in_the_way = c.names.empty() ? folder : folder / c.names;
        const fs::file_type kind = fs::symlink_status(in_the_way).type();
        const auto started = std::chrono::steady_clock::now();
        const std::string words =
            in_child(c.as, {}, [&] { return outcome_text(pd::hold_or_hand_over(folder, 200ms)); });
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "a start waited on what is in the way";
        EXPECT_TRUE(chinese(words)) << words;
        EXPECT_NE(words.find("“" + in_the_way.string() + "”"), std::string::npos) << words;
        EXPECT_NE(words.find(c.says), std::string::npos) << words;
        fs::permissions(top, fs::perms::all);
        EXPECT_EQ(fs::symlink_status(in_the_way).type(), kind);
    }
    // What is in the way is left as it was: the lock's link still leads
    // where it did, the plain file at the socket's place keeps its bytes.
    TempDir dir;
    fs::create_directories(dir / "Pavo");
    fs::create_symlink(dir / "target", dir / "Pavo" / "pavo.lock");
    write_file(dir / "target", "the user's");
    EXPECT_FALSE(pd::hold_or_hand_over(dir / "Pavo").hold);
    EXPECT_EQ(fs::read_symlink(dir / "Pavo" / "pavo.lock"), dir / "target");
    EXPECT_EQ(read_file(dir / "target"), "the user's");
    write_file(dir / "Pavo" / "pavo.sock", "mine");
    fs::remove(dir / "Pavo" / "pavo.lock");
    EXPECT_FALSE(pd::hold_or_hand_over(dir / "Pavo").hold);
    EXPECT_EQ(read_file(dir / "Pavo" / "pavo.sock"), "mine");
}

TEST(WindowHold, AFolderOnAReadOnlyDiskIsHeldAndALaterStartSaysItCannotReachIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: mounts the folder read-only";
    for (const bool lock_there : {true, false}) {
        SCOPED_TRACE(lock_there ? "the lock made before" : "no lock yet");
        TempDir dir;
        const fs::path folder = dir / "Pavo";
        fs::create_directories(folder);
        if (lock_there) write_file(folder / "pavo.lock", "");
        const std::string text = in_child(0, folder, [&] {
            pd::HoldOutcome first = pd::hold_or_hand_over(folder);
            if (!first.hold) return "first: " + outcome_text(first);
            const auto asked = std::chrono::steady_clock::now();
            const std::string later = outcome_text(pd::hold_or_hand_over(folder));
            if (std::chrono::steady_clock::now() - asked > 20s)
                return std::string("the later start waited out its patience");
            return later;
        });
        EXPECT_NE(text.find("无法联系它"), std::string::npos) << text;
        EXPECT_NE(text.find(folder.string()), std::string::npos) << text;
    }
    // A data folder that would have to be made on a read-only disk.
    TempDir dir;
    fs::create_directories(dir / "home");
    const fs::path folder = dir / "home" / "Pavo";
    const std::string text = in_child(0, dir / "home", [&] { return outcome_text(pd::hold_or_hand_over(folder)); });
    EXPECT_NE(text.find("只读"), std::string::npos) << text;
    EXPECT_NE(text.find(folder.string()), std::string::npos) << text;
}

// A window that took the request but could not come forward is not reported
// as brought forward: the later start says so, naming the window's process.
// One that is closing leaves the folder to the later start once it is gone.
TEST(WindowHold, AWindowThatDidNotComeForwardIsNotReportedAsBroughtForward) {
    TempDir dir;
    const fs::path folder = dir / "Pavo";
    std::unique_ptr<pd::WindowHold> hold = held(pd::hold_or_hand_over(folder));
    ASSERT_TRUE(hold);
    std::atomic<pd::Forward> answer{pd::Forward::Busy};
    hold->serve([&] { return answer.load(); });
    const pd::HoldOutcome busy = pd::hold_or_hand_over(folder);
    ASSERT_TRUE(silent(busy));
    EXPECT_NE(busy.silent.find("没有响应"), std::string::npos) << busy.silent;
    EXPECT_NE(busy.silent.find("进程 " + std::to_string(::getpid())), std::string::npos) << busy.silent;
    answer = pd::Forward::Closing;
    auto waiting = std::async(std::launch::async, [&] { return pd::hold_or_hand_over(folder); });
    std::this_thread::sleep_for(300ms);
    hold.reset();
    EXPECT_TRUE(held(waiting.get()));
}

// A process of another user that reaches the socket gets no answer, and
// the window is not asked to come forward for it.
TEST(WindowHold, AnotherUsersProcessIsNotAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: connects as another user";
    TempDir dir;
    const fs::path folder = dir / "Pavo";
    std::unique_ptr<pd::WindowHold> hold = held(pd::hold_or_hand_over(folder));
    ASSERT_TRUE(hold);
    std::atomic<int> asked{0};
    hold->serve([&] {
        ++asked;
        return pd::Forward::Came;
    });
    // Within its reach: only the server's own check stands in its way.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(folder, fs::perms::all);
    fs::permissions(folder / "pavo.sock", fs::perms::all);
    const std::string answer = in_child(kNobody, {}, [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder / "pavo.sock").string();
        if (path.size() >= sizeof address.sun_path) return std::string("too deep");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return std::string("not connected");
        const std::string request = "pavo come forward\n";
        // The window may close on it before the request is even sent.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return std::string("no answer");
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) return std::string("no answer");
        char got[64] = {};
        const ssize_t n = ::recv(fd, got, sizeof got - 1, 0);
        return n > 0 ? std::string(got, static_cast<std::size_t>(n)) : std::string("no answer");
    });
    EXPECT_EQ(answer, "no answer");
    EXPECT_EQ(asked.load(), 0);
    // The window's own user is answered on the same socket.
    EXPECT_TRUE(handed_over(pd::hold_or_hand_over(folder)));
    EXPECT_EQ(asked.load(), 1);
}
