// The request-log writer on a real database file: rows that arrive while the
// writer is behind wait up to a bound, the rest are dropped and counted, and
// what waited is all written.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "../common/log_capture.h"
#include "database/batch_writer.h"
#include "database/database.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::BatchWriter;
using brindle::database::Database;
namespace sqlite = brindle::database::sqlite;

TEST(BatchWriter, RowsBeyondTheWaitingBoundAreDroppedSaidAsAnErrorAndTheWaitingOnesWritten) {
    testing_support::TempDir dir;
    testsupport::LogCapture log("%l: %v");
    auto db = Database::init_at(dir.path() / "brindle.db");
    ASSERT_TRUE(db);
    dbtest::exec(**db, "CREATE TABLE rows (n INTEGER)");
    BatchWriter writer(*db, BatchWriter::Options{.interval = std::chrono::milliseconds(1), .max_waiting = 3});
    auto insert = [](int n) {
        return [n](sqlite::Connection& c) { (void)c.execute("INSERT INTO rows (n) VALUES (?1)", n); };
    };
    // The first row holds the writer inside its batch until released.
    std::promise<void> started, release;
    auto go = release.get_future().share();
    writer.submit([&, go](sqlite::Connection& c) {
        started.set_value();
        go.wait();
        insert(0)(c);
    });
    started.get_future().wait();
    for (int n = 1; n <= 5; ++n) writer.submit(insert(n));
    EXPECT_EQ(writer.jobs_dropped(), 2u);
    release.set_value();
    writer.flush();
    EXPECT_EQ(dbtest::integer(**db, "SELECT COUNT(*) FROM rows"), 4);
    EXPECT_EQ(dbtest::text(**db, "SELECT group_concat(n) FROM (SELECT n FROM rows ORDER BY n)"), "0,1,2,3");
    // At the level `brindle` shows by default: the user learns the log has gaps.
    EXPECT_NE(log.text().find("error: request log writer: 2 row(s) dropped: 3 were already waiting"), std::string::npos)
        << log.text();
    // Once the writer caught up, rows are taken again.
    writer.submit(insert(6));
    writer.flush();
    EXPECT_EQ(dbtest::integer(**db, "SELECT COUNT(*) FROM rows"), 5);
    EXPECT_EQ(writer.jobs_dropped(), 2u);
}

TEST(BatchWriter, ARowThatFailsHalfWayLeavesNothingOfItselfAndTheBatchCommits) {
    testing_support::TempDir dir;
    auto db = Database::init_at(dir.path() / "brindle.db");
    ASSERT_TRUE(db);
    dbtest::exec(**db, "CREATE TABLE wide (k INTEGER UNIQUE, pad BLOB)");
    BatchWriter writer(*db, BatchWriter::Options{.interval = std::chrono::hours(1), .max_batch = 3});
    auto insert = [](int k) {
        return [k](sqlite::Connection& c) { (void)c.execute("INSERT INTO wide (k) VALUES (?1)", k); };
    };
    writer.submit(insert(-1));
    // Two thousand rows of a kilobyte (megabytes of changed pages), then one that breaks
    // the unique key: the statement is undone whole, inside the batch's transaction.
    writer.submit([](sqlite::Connection& c) {
        auto r = c.exec("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2000) "
                        "INSERT INTO wide (k, pad) SELECT i, randomblob(1000) FROM s UNION ALL SELECT -1, NULL");
        EXPECT_FALSE(r);
    });
    writer.submit(insert(-2));
    writer.flush();
    EXPECT_EQ(dbtest::text(**db, "SELECT group_concat(k) FROM (SELECT k FROM wide ORDER BY k)"), "-2,-1");
}

namespace {

// Another program's connection holding the file's write lock until `release`.
std::thread hold_write_lock(const std::filesystem::path& file, std::chrono::milliseconds hold,
                            std::promise<void>& held) {
    return std::thread([file, hold, &held] {
        auto other = sqlite::Connection::open(file.string(), sqlite::kReadWrite);
        if (!other || !other->exec("BEGIN IMMEDIATE")) {
            held.set_exception(std::make_exception_ptr(std::runtime_error("no write lock")));
            return;
        }
        held.set_value();
        std::this_thread::sleep_for(hold);
        (void)other->exec("COMMIT");
    });
}

} // namespace

// A database busy for longer than one busy timeout is waited for: the rows
// are written once the other program lets go. When it holds on past every
// attempt, the rows are lost, counted and said at error level.
TEST(BatchWriter, ABusyDatabaseIsWaitedForAndRowsStillLostAreCountedAndSaidAsErrors) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "brindle.db";
    auto db = Database::init_at(file);
    ASSERT_TRUE(db);
    dbtest::exec(**db, "CREATE TABLE rows (n INTEGER)");
    auto insert = [](int n) {
        return [n](sqlite::Connection& c) { (void)c.execute("INSERT INTO rows (n) VALUES (?1)", n); };
    };
    const auto beyond_one_wait = std::chrono::milliseconds(brindle::database::kBusyTimeoutMs + 1500);
    // Rows `first` to `last` sent while another connection holds the file busy past one wait.
    auto while_held = [&](BatchWriter& writer, int first, int last) {
        std::promise<void> held;
        auto holder = hold_write_lock(file, beyond_one_wait, held);
        held.get_future().get();
        for (int n = first; n <= last; ++n) writer.submit(insert(n));
        writer.flush();
        holder.join();
    };
    testsupport::LogCapture log("%l: %v");
    {
        BatchWriter writer(*db, BatchWriter::Options{.interval = std::chrono::milliseconds(1)});
        while_held(writer, 1, 3);
        EXPECT_EQ(dbtest::text(**db, "SELECT group_concat(n) FROM (SELECT n FROM rows ORDER BY n)"), "1,2,3");
        EXPECT_EQ(writer.jobs_lost(), 0u);
    }
    EXPECT_EQ(log.text().find("error: "), std::string::npos) << log.text();
    {
        BatchWriter writer(*db, BatchWriter::Options{.interval = std::chrono::milliseconds(1), .busy_attempts = 1});
        while_held(writer, 4, 5);
        EXPECT_EQ(writer.jobs_lost(), 2u);
        // Once the database is free again the next rows are written.
        writer.submit(insert(6));
        writer.flush();
        EXPECT_EQ(writer.jobs_lost(), 2u);
    }
    EXPECT_EQ(dbtest::text(**db, "SELECT group_concat(n) FROM (SELECT n FROM rows ORDER BY n)"), "1,2,3,6");
    EXPECT_NE(log.text().find("error: request log writer: 2 row(s) lost: the database stayed busy"), std::string::npos)
        << log.text();
}

// With the default bound a hundred thousand rows may wait while the writer
// is held inside a batch; the next one is dropped.
TEST(BatchWriter, AHundredThousandRowsWaitByDefault) {
    testing_support::TempDir dir;
    auto db = Database::init_at(dir.path() / "brindle.db");
    ASSERT_TRUE(db);
    dbtest::exec(**db, "CREATE TABLE rows (n INTEGER)");
    BatchWriter writer(*db);
    std::promise<void> started, release;
    auto go = release.get_future().share();
    writer.submit([&, go](sqlite::Connection&) {
        started.set_value();
        go.wait();
    });
    started.get_future().wait();
    auto insert = [](sqlite::Connection& c) { (void)c.exec("INSERT INTO rows (n) VALUES (1)"); };
    for (int n = 0; n < 100'000; ++n) writer.submit(insert);
    EXPECT_EQ(writer.jobs_dropped(), 0u);
    writer.submit(insert);
    EXPECT_EQ(writer.jobs_dropped(), 1u);
    release.set_value();
    writer.flush();
    EXPECT_EQ(dbtest::integer(**db, "SELECT COUNT(*) FROM rows"), 100'000);
}

namespace {

// The WAL's checkpoint sequence number (its header's fourth word): one more each
// time the WAL started over from its head.
std::uint32_t wal_restarts(const std::filesystem::path& wal) {
    std::ifstream in(wal, std::ios::binary);
    unsigned char head[16] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    return static_cast<std::uint32_t>(head[12]) << 24 | static_cast<std::uint32_t>(head[13]) << 16 |
           static_cast<std::uint32_t>(head[14]) << 8 | head[15];
}

// The bytes a thread of this process has read through system calls so far.
std::uint64_t bytes_read_by(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

} // namespace

// A writer that never pauses (small batches, one after another, each adding
// pages to the WAL) still has its WAL start over again and again: it goes on
// while the checkpointer copies, and once the WAL has grown past its bound it
// waits until the checkpointer has copied all of it, so the next commit starts it
// over and the WAL never grows without end. The copying is the checkpointer's: the writer's
// own thread reads nothing back from the WAL, and every row is written.
TEST(BatchWriter, AWriterThatNeverPausesHasItsWalStartOverAndCopiedByTheCheckpointer) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "brindle.db";
    auto db = Database::init_at(file);
    ASSERT_TRUE(db);
    constexpr int kPages = 2000, kUpdates = 40000;
    dbtest::exec(**db, "CREATE TABLE pages (id INTEGER PRIMARY KEY, n INTEGER, pad BLOB)");
    dbtest::exec(**db, "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                           std::to_string(kPages) + ") INSERT INTO pages (id, n, pad) SELECT i, 0, NULL FROM s");
    BatchWriter writer(*db, BatchWriter::Options{.interval = std::chrono::milliseconds(1), .max_batch = 16});
    std::promise<pid_t> writer_tid;
    writer.submit([&](sqlite::Connection&) { writer_tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid))); });
    const pid_t tid = writer_tid.get_future().get();
    writer.flush();
    const auto wal = std::filesystem::path(file.string() + "-wal");
    const std::uint32_t restarts_before = wal_restarts(wal);
    const std::uint64_t read_before = bytes_read_by(tid);
    // Each update rewrites a page of its own (a row of 4,000 bytes), committed 16
    // at a time: 40,000 frames of the WAL, some 160 MB, where the WAL is copied at
    // 8,000 (about 32 MB).
    for (int i = 0; i < kUpdates; ++i) {
        const int id = i * 7919 % kPages + 1;
        writer.submit([id](sqlite::Connection& c) {
            (void)c.execute("UPDATE pages SET n = n + 1, pad = randomblob(4000) WHERE id = ?1", id);
        });
        if (i % 16 == 15) writer.flush();
    }
    writer.flush();
    const std::uint64_t read = bytes_read_by(tid) - read_before;
    EXPECT_EQ(writer.jobs_dropped(), 0u);
    EXPECT_EQ(dbtest::integer(**db, "SELECT SUM(n) FROM pages"), kUpdates);
    EXPECT_GE(wal_restarts(wal) - restarts_before, 3u);
    // It never grew much past the point where it is copied (nor was cut back from
    // past 64 MB).
    EXPECT_LT(std::filesystem::file_size(wal), std::uintmax_t{48} << 20);
    EXPECT_LT(read, std::uint64_t{4} << 20) << "the writer's thread read back " << read << " bytes";
}
