// A database this process holds open keeps SQLite's locks on its files
// whatever else the process does with them meanwhile (open the file again,
// watch it for commits, read a snapshot, let those go). Another program's
// connection then sees the database in use: it never removes the log nor
// starts the index over under brindle's open connections, whose reads go on.
// Closing any descriptor of a file drops every POSIX lock the process holds
// on it, so one stray open and close of the file is enough to lose them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "database/database.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::Database;

namespace {

// Whether a lock is held on `len` bytes at `start` of `file` by a process
// other than the asking one (so the test asks from a child).
bool locked_by_other(const std::filesystem::path& file, off_t start, off_t len) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// The locks SQLite's unix files keep while a connection is open in WAL mode:
// the shared range of the database file and the index's "in use" byte.
struct Held {
    bool database = false, index = false;
};
Held locks_seen_from_another_process(const std::filesystem::path& db) {
    constexpr off_t kSharedFirst = 0x40000000 + 2, kSharedSize = 510; // past SQLite's pending byte
    constexpr off_t kIndexInUse = 128;                                // after the eight index locks
    const pid_t child = ::fork();
    if (child == 0) {
        const bool database = locked_by_other(db, kSharedFirst, kSharedSize);
        const bool index = locked_by_other(db.string() + "-shm", kIndexInUse, 1);
        ::_exit((database ? 1 : 0) | (index ? 2 : 0));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const int bits = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return {(bits & 1) != 0, (bits & 2) != 0};
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> meanwhile;
};

} // namespace

TEST(HeldDatabaseLocks, WhatTheProcessDoesBesideAnOpenConnectionLeavesItsLocksAndLog) {
    const Case cases[] = {
        {"another connection opened and closed",
         [](const std::filesystem::path& file) { ASSERT_TRUE(Database::init_at(file)); }},
        {"another connection that watched for commits, closed",
         [](const std::filesystem::path& file) {
             auto other = Database::init_at(file);
             ASSERT_TRUE(other);
             ASSERT_TRUE((*other)->change_stamp());
             dbtest::exec(**other, "INSERT INTO t VALUES (2)");
             ASSERT_TRUE((*other)->change_stamp());
         }},
        {"a read-only snapshot read and closed",
         [](const std::filesystem::path& file) {
             auto snapshot = Database::open_read_only_at(file);
             ASSERT_TRUE(snapshot);
             EXPECT_GE(dbtest::integer(**snapshot, "SELECT count(*) FROM t"), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir;
        const auto file = dir.path() / "brindle.db";
        auto held = Database::init_at(file);
        ASSERT_TRUE(held);
        dbtest::exec(**held, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
        ASSERT_TRUE((*held)->change_stamp()); // its own watch of the index, too
        const Held before = locks_seen_from_another_process(file);
        ASSERT_TRUE(before.database && before.index);

        c.meanwhile(file);

        const Held after = locks_seen_from_another_process(file);
        EXPECT_TRUE(after.database) << "the database file's shared lock was let go";
        EXPECT_TRUE(after.index) << "the index's in-use lock was let go";
        // Another program reads and closes: it must take the database as in use.
        EXPECT_NE(run("sqlite3 '" + file.string() + "' 'SELECT count(*) FROM t;' 2>&1"), "");
        EXPECT_TRUE(std::filesystem::exists(file.string() + "-wal")) << "the log was removed under the connection";
        dbtest::exec(**held, "INSERT INTO t VALUES (3)");
        EXPECT_GE(dbtest::integer(**held, "SELECT count(*) FROM t"), 2);
    }
}
