// Rows written on every proxied request (the request log, provider health) go
// through one writer thread instead of the request path: it collects them and
// commits each batch in one transaction, at the latest `interval` after the
// first row of the batch arrived or as soon as `max_batch` rows wait (four times
// both while a busy writer's commits over a large log write a page for every few
// rows, so that more rows share the pages). A request therefore never waits for a
// disk sync; the price is that a process killed outright loses the rows of the
// batch it had not committed yet. Rows that
// arrive faster than the file takes them wait up to `max_waiting`; past that
// they are dropped and counted (a flood of requests cannot grow the proxy's
// memory without end), and the writer names how many at error level. A database
// that stays busy (another program holding its write lock) is waited for: the
// batch's BEGIN and COMMIT are tried `busy_attempts` times, each waiting the
// connection's busy timeout; a batch that still cannot be written is lost,
// counted, and said at error level.
//
// The writer has its own connection to the database file, so its commits never
// hold the shared connection's lock; an in-memory database (tests) has only the
// one connection, which the writer then takes under its lock for each batch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "database/database.h"

namespace brindle::database {

class BatchWriter {
public:
    // One row's work, run on the writer's connection inside the batch's
    // transaction. It reports its own failures; one failing job does not undo the others.
    using Job = std::function<void(sqlite::Connection&)>;

    struct Options {
        std::chrono::milliseconds interval{250};
        // Near what two busy lanes log in an interval (60,000 rows a second): a
        // batch's rows share the pages they change in the log's indexes, each
        // written once a commit.
        std::size_t max_batch = 16384;
        std::size_t max_waiting = 100'000;
        std::size_t busy_attempts = 3;
    };

    explicit BatchWriter(DatabasePtr db);
    BatchWriter(DatabasePtr db, Options options);
    // Commits what is queued, then ends the thread.
    ~BatchWriter();
    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    void submit(Job job);
    // Returns once every job submitted before the call is committed.
    void flush();

    Database& database() { return *db_; }
    // On the writer thread while a batch runs in its one transaction: a number
    // naming that batch (never reused), else 0. The batch holds the write lock,
    // so what a job reads stays true for the other jobs of the same batch.
    static std::uint64_t current_batch();
    // While a batch runs (current_batch() != 0): `finish` runs once after the
    // batch's jobs, before its commit, so jobs may gather rows and write them
    // together. False, and nothing kept, outside a batch.
    static bool at_batch_end(Job finish);
    // Jobs run so far (committed or not), for tests and the benchmark.
    std::uint64_t jobs_run() const;
    // Jobs dropped so far because `max_waiting` were already waiting.
    std::uint64_t jobs_dropped() const;
    // Jobs lost so far because their batch could not be written.
    std::uint64_t jobs_lost() const;
    // The bytes that queued jobs hold besides themselves (an answer a job is
    // still to read), kept by the jobs' makers so that they can bound them.
    // Shared: a job may outlive this handle.
    const std::shared_ptr<std::atomic<std::size_t>>& held_bytes() const { return held_bytes_; }

    struct State; // the writer's queue and threads, shared with them

private:
    DatabasePtr db_;
    std::shared_ptr<State> state_;
    std::shared_ptr<std::atomic<std::size_t>> held_bytes_ = std::make_shared<std::atomic<std::size_t>>(0);
};

using BatchWriterPtr = std::shared_ptr<BatchWriter>;

} // namespace brindle::database
