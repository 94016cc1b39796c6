// The request-log writer on a real database file: rows that arrive while the
// writer is behind wait up to a bound, the rest are dropped and counted, and
// what waited is all written.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "database/batch_writer.h"
#include "database/database.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::BatchWriter;
using brindle::database::Database;
namespace sqlite = brindle::database::sqlite;

TEST(BatchWriter, RowsBeyondTheWaitingBoundAreDroppedAndTheWaitingOnesWritten) {
    testing_support::TempDir dir;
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
