// brindle.db hot paths: opening an up-to-date file, a usage query over 200,000
// request-log rows, rolling up and pruning 1,000,000 old rows, exporting 100,000
// rows, and a file backup while another connection keeps writing (the copy that
// used to be paced in small steps restarted on every foreign write).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "database/backup.h"
#include "database/dao/usage.h"
#include "database/database.h"

namespace fs = std::filesystem;
using brindle::database::Database;

namespace {

// Keep the migration and seed log lines out of the figures.
const int kQuiet = (spdlog::set_level(spdlog::level::warn), 0);

// The process id keeps simultaneous runs apart. Leftovers are removed first, since the library may
// call a benchmark function several times in one process and each call expects an empty folder.
fs::path fresh_dir(const std::string& name) {
    fs::path p = fs::temp_directory_path() / ("brindle-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Aborts on a failed lock or statement, so no figure is ever taken from a half-filled database.
// The lock is released on return.
void exec(Database& db, const std::string& sql) {
    auto g = db.lock();
    if (!g || !g->conn().exec(sql)) std::abort();
}

// n request-log rows spread over the given number of days before `end`.
void fill_logs(Database& db, int n, std::int64_t end, int days) {
    // One INSERT fed by a recursive counter from 0 to n - 1, so the rows are the same on every run
    // apart from their times. Row 40 gets provider p5, model-7, latency 140 and, as a multiple of
    // 20, status 500. Row i lies i seconds before `end`, wrapping after `days` days: 200,000 rows
    // reach back about 2.3 days, inside a limit of 7.
    exec(db,
         "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n - 1) +
             ") INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
             "input_tokens, output_tokens, total_cost_usd, latency_ms, status_code, created_at) SELECT 'r' || i, "
             "'p' || (i % 7), CASE i % 3 WHEN 0 THEN 'claude' WHEN 1 THEN 'codex' ELSE 'gemini' END, 'model-' || "
             "(i % 11), NULL, i % 1000, i % 500, '0.01', 100 + i % 50, CASE WHEN i % 20 = 0 THEN 500 ELSE 200 END, " +
             std::to_string(end) + " - (i % (" + std::to_string(days) + " * 86400)) FROM c");
}

void BM_OpenUpToDateDatabase(benchmark::State& state) {
    fs::path dir = fresh_dir("open");
    (void)Database::init_at(dir / "brindle.db");
    for (auto _ : state) {
        // The file already exists by now, so creating it is not measured. The handle is dropped at
        // the end of each round, which puts closing into the figure as well.
        auto db = Database::init_at(dir / "brindle.db");
        if (!db) std::abort();
        benchmark::DoNotOptimize(db);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_OpenUpToDateDatabase)->Unit(benchmark::kMillisecond);

void BM_UsageSummaryOver200kRows(benchmark::State& state) {
    fs::path dir = fresh_dir("query");
    auto db = *Database::init_at(dir / "brindle.db");
    std::int64_t now = std::time(nullptr);
    fill_logs(*db, 200000, now, 7);
    const std::string sql =
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(l.input_tokens + l.output_tokens), 0), COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0.0), "
        "AVG(CASE WHEN l.latency_ms > 0 THEN l.latency_ms END) FROM proxy_request_logs l WHERE l.app_type = ?1 AND "
        "l.created_at >= ?2 AND l.created_at <= ?3 AND " +
        brindle::database::dao::usage::session_log_dedup_filter_sql();
    for (auto _ : state) {
        auto g = db->lock();
        auto st = g->conn().cached(sql);
        (void)(*st)->bind_all("claude", now - 30 * 86400, now);
        // One step is enough, because an aggregate without GROUP BY yields exactly one row. The
        // time bounds span 30 days and so take in all the rows; app_type keeps about a third of
        // them.
        auto r = (*st)->step();
        benchmark::DoNotOptimize(r);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_UsageSummaryOver200kRows)->Unit(benchmark::kMillisecond);

// The rollup uses up its input, so each round needs a new database, which is filled while the
// timer is paused.
void BM_RollupAndPrune1MOldRows(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dir = fresh_dir("rollup");
        auto db = *Database::init_at(dir / "brindle.db");
        // Even the newest row is 40 days old, past the 30 days kept, so all 1,000,000 must be
        // handled. The exact count is checked below, and any other number aborts the run.
        fill_logs(*db, 1000000, std::time(nullptr) - 40 * 86400, 300);
        state.ResumeTiming();
        auto n = brindle::database::dao::usage::rollup_and_prune(*db, 30);
        if (!n || *n != 1000000) std::abort();
        state.PauseTiming();
        // Closes the database before its folder is deleted.
        db.reset();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RollupAndPrune1MOldRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Export100kRows(benchmark::State& state) {
    fs::path dir = fresh_dir("export");
    auto db = *Database::init_at(dir / "brindle.db");
    fill_logs(*db, 100000, std::time(nullptr), 7);
    // Exporting leaves the rows in place, so one filled database serves all rounds.
    for (auto _ : state) {
        auto text = brindle::database::backup::export_sql_string(*db);
        if (!text) std::abort();
        benchmark::DoNotOptimize(text);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Export100kRows)->Unit(benchmark::kMillisecond);

// The copy as it used to be: 5 pages per step with 25 ms pauses. Reports
// whether it finished within 10 s while another connection writes.
double paced_copy_seconds(sqlite3* src, const fs::path& target, bool& finished) {
    sqlite3* dst = nullptr;
    sqlite3_open(target.c_str(), &dst);
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    auto start = std::chrono::steady_clock::now();
    int rc;
    finished = false;
    // SQLITE_OK means that pages remain, while busy and locked are passing states worth another
    // try; SQLITE_DONE or a real error ends the loop. Five pages per 25 ms pause are at most 200 a
    // second, so about 2,000 pages fit into the ten seconds.
    while ((rc = sqlite3_backup_step(b, 5)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) break;
        sqlite3_sleep(25);
    }
    // After a timeout rc still holds OK, BUSY or LOCKED, so only a complete copy counts as
    // finished.
    finished = rc == SQLITE_DONE;
    // The backup handle has to be finished before the target connection is closed. The source
    // belongs to the caller, which closes it.
    sqlite3_backup_finish(b);
    sqlite3_close(dst);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BackupUnderConcurrentWriter(benchmark::State& state) {
    // Argument 1 runs the paced copy and 0 the program's own create_db_backup, each against the
    // same kind of writer.
    const bool paced = state.range(0) == 1;
    fs::path dir = fresh_dir(paced ? "paced" : "oneshot");
    auto db = *Database::init_at(dir / "brindle.db");
    fill_logs(*db, 50000, std::time(nullptr), 7);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The writer needs a connection of its own: SQLite carries writes made through the
        // backup's source connection into the copy, but restarts the copy after writes from
        // another one.
        sqlite3* w = nullptr;
        sqlite3_open((dir / "brindle.db").c_str(), &w);
        sqlite3_busy_timeout(w, 5000);
        for (int i = 0; !stop.load(); ++i) {
            // A new key each time, and no surrounding transaction, so every successful insert is a
            // commit of its own. A failed insert is passed over.
            std::string sql = "INSERT INTO settings VALUES ('w" + std::to_string(i) + "', 'x')";
            sqlite3_exec(w, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_close(w);
    });
    int finished_count = 0;
    for (auto _ : state) {
        if (paced) {
            sqlite3* src = nullptr;
            sqlite3_open((dir / "brindle.db").c_str(), &src);
            bool finished = false;
            paced_copy_seconds(src, dir / "paced-copy.db", finished);
            finished_count += finished;
            sqlite3_close(src);
        } else {
            auto b = brindle::database::backup::create_db_backup(*db);
            // Counts a backup only when the call succeeded and its result is itself set.
            finished_count += b && *b;
        }
    }
    stop = true;
    // The thread uses stop and dir by reference and holds the file open, so it must end before the
    // folder is removed and these locals go away.
    writer.join();
    state.counters["finished"] = finished_count;
    fs::remove_all(dir);
}
BENCHMARK(BM_BackupUnderConcurrentWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
