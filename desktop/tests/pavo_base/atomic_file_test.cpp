#include "pavo_base/atomic_file.h"

#include <sys/stat.h>
#include <csignal>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace pb = pavo_base;

namespace {
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The temporary the next save of `target` on this thread stages in. A child
// forked now carries this thread's counter and random state, so the name it
// draws next is the one this process draws next, but for the process id.
fs::path next_temporary(const fs::path& target) {
    (void)pb::unique_temp_name(target); // the random state is seeded at its first use: seeded here, before the fork
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string name = pb::unique_temp_name(target);
        const ssize_t written = ::write(out[1], name.data(), name.size());
        ::_exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string name;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) name.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // "<name>.<pid>.<n>.<hex>.tmp": the child's pid becomes ours.
    const std::string prefix = target.filename().string() + "." + std::to_string(child) + ".";
    if (!name.starts_with(prefix)) return {};
    return target.parent_path() /
           (target.filename().string() + "." + std::to_string(::getpid()) + "." + name.substr(prefix.size()));
}

// Sets the process's umask for its lifetime.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};
} // namespace

TEST(AtomicFile, ReplacesContentWithMode0600AndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "state.json";
    pb::atomic_write_file(target, "first");
    pb::atomic_write_file(target, "second", {.sync = true});
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, ModeAndBackupOfPreviousContent) {
    TempDir dir;
    const fs::path target = dir / "s.json";
    write_file(target, "old");
    ::chmod(target.c_str(), 0640);
    const fs::file_time_type old_time = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(target, old_time);
    pb::atomic_write_file(target, "new", {.mode = fs::perms(0644), .backup = dir / "s.json.backup"});
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(read_file(dir / "s.json.backup"), "old");
    EXPECT_EQ(mode_of(dir / "s.json.backup"), 0640u);
    EXPECT_EQ(fs::last_write_time(dir / "s.json.backup"), old_time);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"s.json", "s.json.backup"}));
}

// The temporary is the write's own: one left by an interrupted write of an
// earlier program, under the name older editions used, is neither written
// into nor taken over; a failed write takes its own temporary with it.
TEST(AtomicFile, AFailedWriteKeepsTheTargetAndRemovesItsOwnTemporaryOnly) {
    TempDir dir;
    const fs::path target = dir / "device.json";
    write_file(dir / "device.json.tmp", "another writer's");
    fs::create_directories(target / "inside"); // a folder in the way: rename must fail
    EXPECT_THROW(pb::atomic_write_file(target, "x"), fs::filesystem_error);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"device.json", "device.json.tmp"}));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    fs::remove_all(target);
    pb::atomic_write_file(target, "y");
    EXPECT_EQ(read_file(target), "y");
    EXPECT_EQ(read_file(dir / "device.json.tmp"), "another writer's");
}

// Whatever lies under the name the save draws for its temporary (left by
// another writer, or planted) is never written through: the save stages in
// a file it made itself, and what was there keeps its bytes.
TEST(AtomicFile, WhatLiesUnderTheTemporarysNameIsNeverWrittenThrough) {
    struct Case {
        const char* what;
        void (*plant)(const fs::path& victim, const fs::path& name);
    };
    const Case cases[] = {
        {"a file of another writer",
         [](const fs::path&, const fs::path& name) { write_file(name, "another writer's"); }},
        {"a hard link to another file",
         [](const fs::path& victim, const fs::path& name) { fs::create_hard_link(victim, name); }},
        {"a symbolic link to another file",
         [](const fs::path& victim, const fs::path& name) { fs::create_symlink(victim, name); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "pavo_shell_state.json", victim = dir / "victim.txt";
        write_file(target, "old state");
        write_file(victim, "another writer's");
        const fs::path planted = next_temporary(target);
        ASSERT_FALSE(planted.empty());
        c.plant(victim, planted);
        pb::atomic_write_file(target, "new state");
        EXPECT_EQ(read_file(target), "new state");
        EXPECT_EQ(read_file(victim), "another writer's");
        EXPECT_EQ(read_file(planted), "another writer's");
    }
}

// The mode asked is the file's, whatever the umask: a save under umask 077
// that asks 0644 (or keeps a 0644 file in its backup) gives 0644.
TEST(AtomicFile, TheModeAskedHoldsUnderANarrowUmask) {
    TempDir dir;
    const fs::path target = dir / "shared.json";
    write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    const ScopedUmask narrow(077);
    pb::atomic_write_file(dir / "new.json", "fresh", {.mode = fs::perms(0644)});
    pb::atomic_write_file(target, "new", {.mode = fs::perms(0644), .backup = dir / "shared.json.backup"});
    EXPECT_EQ(mode_of(dir / "new.json"), 0644u);
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(mode_of(dir / "shared.json.backup"), 0644u);
    EXPECT_EQ(read_file(dir / "shared.json.backup"), "old");
}

// A process id no process has: a child's, once it ended and was reaped.
long ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// At start the temporaries of saves whose process ended before the rename
// go; the live ones (this process's, another running process's), other
// files, files under a folder left out and linked folders stay.
TEST(AtomicFile, TheTemporariesOfEndedProcessesAreRemovedAndNoOthers) {
    TempDir dir, outside;
    const long gone = ended_process();
    const std::string own = std::to_string(::getpid()), dead = std::to_string(gone), other = "1"; // init runs
    const fs::path accounts = dir / "data" / "accounts" / "abc";
    fs::create_directories(accounts);
    fs::create_directories(dir / "projects");
    const std::vector<fs::path> dead_ones = {
        accounts / ("pavo_shell_state.json." + dead + ".2.fc7f9a6b.tmp"),
        dir / ("settings.json." + dead + ".11.0000abcd.tmp"),
    };
    const std::vector<fs::path> kept = {
        accounts / ("pavo_shell_state.json." + own + ".1.fc7f9a6b.tmp"),
        accounts / ("pavo_shell_state.json." + other + ".1.fc7f9a6b.tmp"),
        accounts / "pavo_shell_state.json",
        accounts / "pavo_shell_state.json.tmp",
        accounts / ("notes." + dead + ".tmp"),
        accounts / ("notes." + dead + ".2.fc7f9a6.tmp"),
        accounts / ("notes." + dead + ".x.fc7f9a6b.tmp"),
        dir / "projects" / ("report.docx." + dead + ".1.0badf00d.tmp"),
        outside / ("file." + dead + ".1.0badf00d.tmp"),
    };
    for (const fs::path& p : dead_ones) write_file(p, "a whole newer state");
    for (const fs::path& p : kept) write_file(p, "kept");
    fs::create_directory_symlink(outside.path(), accounts / "linked");
    const std::vector<fs::path> removed = pb::remove_abandoned_temporaries(dir.path(), {dir / "projects"});
    std::vector<fs::path> expected = dead_ones;
    std::vector<fs::path> got = removed;
    std::ranges::sort(expected);
    std::ranges::sort(got);
    EXPECT_EQ(got, expected);
    for (const fs::path& p : dead_ones) EXPECT_FALSE(fs::exists(p)) << p;
    for (const fs::path& p : kept) EXPECT_EQ(read_file(p), "kept") << p;
    EXPECT_EQ(pb::temporary_owner("pavo_shell_state.json." + dead + ".2.fc7f9a6b.tmp"), gone);
    EXPECT_EQ(pb::temporary_owner("v1.2.json.3.4.0123abcd.tmp"), 3);
    EXPECT_EQ(pb::temporary_owner(".3.4.0123abcd.tmp"), std::nullopt);
}

// A file of the data folder kept elsewhere through a link is saved beside
// the file it leads to: a killed save's temporary there goes too, and
// nothing else of that folder (it is the user's).
TEST(AtomicFile, ADeadSavesTemporaryBesideALinkedFilesTargetIsRemoved) {
    TempDir dir, dotfiles;
    const std::string dead = std::to_string(ended_process());
    write_file(dotfiles / "billing.json", "{}");
    fs::create_directories(dir / "settings");
    fs::create_symlink(dotfiles / "billing.json", dir / "settings" / "billing_settings.json");
    const fs::path left = dotfiles / ("billing.json." + dead + ".3.0badf00d.tmp");
    const fs::path other = dotfiles / ("notes.txt." + dead + ".3.0badf00d.tmp");
    write_file(left, "a killed save's");
    write_file(other, "the user's");
    const std::vector<fs::path> removed = pb::remove_abandoned_temporaries(dir.path());
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front().filename(), left.filename());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_file(other), "the user's");
    EXPECT_EQ(read_file(dotfiles / "billing.json"), "{}");
}

TEST(AtomicFile, UniqueTemporaryNamesDifferPerCall) {
    const fs::path t = "/x/secret.dpapi";
    const std::string a = pb::unique_temp_name(t), b = pb::unique_temp_name(t);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with("secret.dpapi.") && a.ends_with(".tmp")) << a;
}

TEST(AtomicFile, ReadFileBytesReportsMissingAndFolders) {
    TempDir dir;
    write_file(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(*pb::read_file_bytes(dir / "f"), std::string("a\0b", 3));
    EXPECT_EQ(pb::read_file_bytes(dir / "none").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(pb::read_file_bytes(dir.path()).error(), std::errc::is_a_directory);
}

// A pipe under the name is refused at once (nothing ever writes into it):
// the read ends, in a child that is given ten seconds.
TEST(AtomicFile, APipeIsRefusedAtOnce) {
    TempDir dir;
    const fs::path pipe = dir / "billing_settings.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto read = pb::read_file_bytes(pipe);
        ::_exit(!read && read.error() == std::errc::invalid_argument ? 0 : 1);
    }
    int status = -1;
    for (int i = 0; i < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the read waited for a writer";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
