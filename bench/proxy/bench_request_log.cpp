// The request log writer's CPU per row, as the proxy feeds it: rows of the 4 KB
// Anthropic answer (a random session id each, as clients that send none get)
// arrive at a steady rate from other threads (the lanes), into a log that already
// holds rows, and the writer commits them in its batches. The figures are the
// process's CPU time (the writer's work; the feeding is a small part) per row,
// the writer thread's share of it in user and system time and the checkpointer's, the
// rows the writer dropped, how long the last rows waited after the feed ended (a
// writer that keeps up at the rate is done within its interval and a batch) and
// the WAL's size then; at the writer's defaults, and for larger batch bounds
// beside them (BENCH_REQUEST_LOG_WITHOUT_INDEX=<name>: without one of the log's
// indexes).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/provider.h"
#include "database/batch_writer.h"
#include "database/database.h"
#include "payloads.h"
#include "process.h"
#include "proxy/usage/logger.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system seconds of this process's writer thread and its checkpointer.
struct WriterTimes {
    double writer_user = 0, writer_system = 0, checkpointer = 0;
};

WriterTimes writer_times() {
    WriterTimes t;
    for (const auto& thread : proxybench::thread_times(0)) {
        if (thread.name == "brindle-writer") {
            t.writer_user += thread.user;
            t.writer_system += thread.system;
        } else if (thread.name == "brindle-ckpt") {
            t.checkpointer += thread.user + thread.system;
        }
    }
    return t;
}

std::string random_id() {
    static thread_local std::uint64_t x = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(::getpid()) ^
                                          std::hash<std::thread::id>{}(std::this_thread::get_id());
    std::string s;
    for (int i = 0; i < 2; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        char part[17];
        std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(x));
        s += part;
    }
    return s;
}

// Args: the writer's max_batch (0: its default), rows a second, rows already in the log, seconds of feed.
void BM_RequestLogRows(benchmark::State& state) {
    char tmpl[] = "/tmp/request-log-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    auto db = brindle::database::Database::init_at(dir / "brindle.db");
    if (!db) {
        state.SkipWithError("cannot create the database");
        return;
    }
    // BENCH_REQUEST_LOG_WITHOUT_INDEX names an index of the log the run goes without, so that
    // each index's share of a row's cost can be read off one run beside another.
    if (const char* index = std::getenv("BENCH_REQUEST_LOG_WITHOUT_INDEX")) {
        auto guard = (*db)->lock();
        if (!guard || !guard->conn().exec(std::string("DROP INDEX ") + index)) {
            state.SkipWithError("cannot drop that index");
            return;
        }
    }
    brindle::core::Provider provider;
    provider.id = provider.name = "bench";
    const auto per_second = static_cast<double>(state.range(1));
    auto log_one = [&](brindle::database::BatchWriter& writer) {
        brindle::proxy::usage::UsageLogContext ctx{.provider = &provider,
                                                   .request_model = "claude-sonnet-4-5",
                                                   .session_id = random_id(),
                                                   .start = Clock::now(),
                                                   .app_type = "claude"};
        brindle::proxy::usage::log_buffered_response(writer, true, ctx, proxybench::kAnthropicAnswer, 200);
    };
    // Two feeders (the proxy's two lanes), each at half the rate; the time from the
    // feed's end to the last row committed is the writer's lag.
    double lag_seconds = 0;
    auto feed = [&](brindle::database::BatchWriter& writer, std::int64_t rows) {
        auto one_lane = [&](std::int64_t lane_rows) {
            const auto step = std::chrono::duration<double>(2.0 / per_second);
            auto next = Clock::now();
            for (std::int64_t i = 0; i < lane_rows; ++i) {
                log_one(writer);
                next += std::chrono::duration_cast<Clock::duration>(step);
                if ((i & 15) == 15) std::this_thread::sleep_until(next);
            }
        };
        std::thread other([&] { one_lane(rows / 2); });
        one_lane(rows - rows / 2);
        other.join();
        const auto fed = Clock::now();
        writer.flush();
        lag_seconds += std::chrono::duration<double>(Clock::now() - fed).count();
    };
    {
        // The log as a running proxy has it after a while.
        brindle::database::BatchWriter fill(*db, {.interval = std::chrono::milliseconds(250), .max_batch = 8192});
        for (std::int64_t i = 0; i < state.range(2); ++i) {
            log_one(fill);
            if (i % 20000 == 19999) fill.flush(); // never more waiting than the writer keeps
        }
        fill.flush();
    }
    brindle::database::BatchWriter::Options options;
    if (state.range(0) > 0) options.max_batch = static_cast<std::size_t>(state.range(0));
    brindle::database::BatchWriter writer(*db, options);
    const std::int64_t rows = static_cast<std::int64_t>(per_second * static_cast<double>(state.range(3)));
    double cpu = 0;
    WriterTimes threads;
    std::int64_t written = 0;
    for (auto _ : state) {
        const double before = cpu_seconds();
        const WriterTimes threads_before = writer_times();
        feed(writer, rows);
        cpu += cpu_seconds() - before;
        const WriterTimes threads_after = writer_times();
        threads.writer_user += threads_after.writer_user - threads_before.writer_user;
        threads.writer_system += threads_after.writer_system - threads_before.writer_system;
        threads.checkpointer += threads_after.checkpointer - threads_before.checkpointer;
        written += rows;
    }
    const double per_row = 1e6 / static_cast<double>(written);
    state.counters["cpu_us_per_row"] = cpu * per_row;
    state.counters["writer_user_us"] = threads.writer_user * per_row;
    state.counters["writer_sys_us"] = threads.writer_system * per_row;
    state.counters["ckpt_us"] = threads.checkpointer * per_row;
    state.counters["rows"] = static_cast<double>(written);
    state.counters["dropped"] = static_cast<double>(writer.jobs_dropped());
    state.counters["lag_ms"] = lag_seconds * 1e3;
    // The WAL as the run left it: checkpoints that keep up keep it near their threshold.
    std::error_code wal_error;
    const auto wal = fs::file_size(dir / "brindle.db-wal", wal_error);
    state.counters["wal_mb"] = wal_error ? 0.0 : static_cast<double>(wal) / (1 << 20);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The writer's defaults at the rate two busy lanes give (60,000 rows a second for
// 10 s: a writer slower than that drops rows, or lags by seconds), then the
// default and larger batch bounds at the earlier bench's rate, over a log of
// 200,000 rows.
BENCHMARK(BM_RequestLogRows)
    ->Args({0, 60000, 200000, 10})
    ->Args({0, 7000, 200000, 3})
    ->Args({2048, 7000, 200000, 3})
    ->Args({8192, 7000, 200000, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
