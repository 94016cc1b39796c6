// The request log writer's CPU per row, as the proxy feeds it: rows of the 4 KB
// Anthropic answer (a random session id each, as clients that send none get)
// arrive at a steady rate from other threads (the lanes), into a log that already
// holds rows, and the writer commits them in its batches. The figures are the
// process's CPU time (the writer's work; the feeding is a small part) per row,
// the writer thread's share of it in user and system time and the checkpointer's, the
// rows the writer dropped, how long the last rows waited after the feed ended (a
// writer that keeps up at the rate is done within its interval and a batch) and
// the WAL's size then; at the writer's defaults, and for smaller batch bounds
// beside them (BENCH_REQUEST_LOG_WITHOUT_INDEX=<name>: without one of the log's
// indexes).
//
// A second row grows the log from empty to 10 million rows (a log of months) at
// 60,000 rows a second, the writer at its defaults, and counts every row kept
// (its rows carry the session ids of clients' sessions, as Claude Code and Codex
// send them, and beside it a fresh id each row, the session index's worst case):
// the rows the table holds at the end against the rows fed, the rows dropped and
// lost, the WAL's largest size seen, and the writer's CPU a row (its thread's, its system time beside, and the
// checkpointer's) over each stretch of the growth, named by the rows the log held
// when the stretch began
// (BENCH_REQUEST_LOG_WITHOUT_INDEX as above; BENCH_REQUEST_LOG_GROW_ROWS=<rows>
// grows it to fewer; the full growth needs some 5 GB of free disk in the
// temporary folder, TMPDIR when set, and takes three minutes a row).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <atomic>
#include <map>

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

// The session id of a lane's next request as the clients send them: Claude Code
// and Codex send their session's id with every request of it, so a lane's rows
// come from a few sessions open at once, each of some hundreds of requests (a
// session's rows then go in at its end of the session index), and a finished
// session's place is taken by a new one.
std::string session_of_next_request() {
    constexpr int kOpen = 8, kRequests = 400;
    struct Session {
        std::string id;
        int left = 0;
    };
    static thread_local Session open[kOpen];
    static thread_local unsigned turn = 0;
    Session& s = open[turn++ % kOpen];
    if (s.left == 0) {
        s.id = random_id();
        // Sessions end at different times, as a user's do.
        s.left = kRequests / 2 + static_cast<int>(std::hash<std::string>{}(s.id) % kRequests);
    }
    --s.left;
    return s.id;
}

// How a row's session id is made: a client's session (the ids its requests
// share), or a fresh one each row (a client that sends none gets one made by the
// proxy: the session index's worst case).
enum class Sessions { Shared, FreshEachRow };

// One row as a lane logs the bench's answer.
void log_one(brindle::database::BatchWriter& writer, const brindle::core::Provider& provider,
             Sessions sessions = Sessions::FreshEachRow) {
    brindle::proxy::usage::UsageLogContext ctx{.provider = &provider,
                                               .request_model = "claude-sonnet-4-5",
                                               .session_id = sessions == Sessions::Shared ? session_of_next_request()
                                                                                          : random_id(),
                                               .start = Clock::now(),
                                               .app_type = "claude"};
    brindle::proxy::usage::log_buffered_response(writer, true, ctx, proxybench::kAnthropicAnswer, 200);
}

// One lane's rows at `per_second`, each counted in `sent` once handed to the writer.
void feed_lane(brindle::database::BatchWriter& writer, const brindle::core::Provider& provider, std::int64_t rows,
               double per_second, std::atomic<std::int64_t>* sent = nullptr,
               Sessions sessions = Sessions::FreshEachRow) {
    const auto step = std::chrono::duration<double>(1.0 / per_second);
    auto next = Clock::now();
    for (std::int64_t i = 0; i < rows; ++i) {
        log_one(writer, provider, sessions);
        if (sent) sent->fetch_add(1, std::memory_order_relaxed);
        next += std::chrono::duration_cast<Clock::duration>(step);
        if ((i & 15) == 15) std::this_thread::sleep_until(next);
    }
}

// A fresh database in a temporary folder named after `prefix`; none (and the run
// skipped) when it cannot be made.
brindle::database::DatabasePtr fresh_log(const char* prefix, fs::path& dir, benchmark::State& state) {
    // In TMPDIR when set (the full growth needs some 5 GB), else /tmp.
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    dir = ::mkdtemp(tmpl.data());
    auto db = brindle::database::Database::init_at(dir / "brindle.db");
    if (!db) {
        state.SkipWithError("cannot create the database");
        return nullptr;
    }
    // BENCH_REQUEST_LOG_WITHOUT_INDEX names an index of the log the run goes without, so that
    // each index's share of a row's cost can be read off one run beside another.
    if (const char* index = std::getenv("BENCH_REQUEST_LOG_WITHOUT_INDEX")) {
        auto guard = (*db)->lock();
        if (!guard || !guard->conn().exec(std::string("DROP INDEX ") + index)) {
            state.SkipWithError("cannot drop that index");
            return nullptr;
        }
    }
    return *db;
}

// Args: the writer's max_batch (0: its default), rows a second, rows already in the log, seconds of feed.
void BM_RequestLogRows(benchmark::State& state) {
    fs::path dir;
    auto db = fresh_log("request-log-bench", dir, state);
    if (!db) return;
    brindle::core::Provider provider;
    provider.id = provider.name = "bench";
    const auto per_second = static_cast<double>(state.range(1));
    // Two feeders (the proxy's two lanes), each at half the rate; the time from the
    // feed's end to the last row committed is the writer's lag.
    double lag_seconds = 0;
    auto feed = [&](brindle::database::BatchWriter& writer, std::int64_t rows) {
        std::thread other([&] { feed_lane(writer, provider, rows / 2, per_second / 2); });
        feed_lane(writer, provider, rows - rows / 2, per_second / 2);
        other.join();
        const auto fed = Clock::now();
        writer.flush();
        lag_seconds += std::chrono::duration<double>(Clock::now() - fed).count();
    };
    {
        // The log as a running proxy has it after a while.
        brindle::database::BatchWriter fill(db, {.interval = std::chrono::milliseconds(250), .max_batch = 8192});
        for (std::int64_t i = 0; i < state.range(2); ++i) {
            log_one(fill, provider);
            if (i % 20000 == 19999) fill.flush(); // never more waiting than the writer keeps
        }
        fill.flush();
    }
    brindle::database::BatchWriter::Options options;
    if (state.range(0) > 0) options.max_batch = static_cast<std::size_t>(state.range(0));
    brindle::database::BatchWriter writer(db, options);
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
// default and smaller batch bounds at the earlier bench's rate, over a log of
// 200,000 rows.
BENCHMARK(BM_RequestLogRows)
    ->Args({0, 60000, 200000, 10})
    ->Args({0, 7000, 200000, 3})
    ->Args({2048, 7000, 200000, 3})
    ->Args({8192, 7000, 200000, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_RequestLogGrowth(benchmark::State& state) {
    std::int64_t target = 10'000'000;
    if (const char* rows = std::getenv("BENCH_REQUEST_LOG_GROW_ROWS"))
        target = std::max<std::int64_t>(1, std::atoll(rows));
    const double per_second = 60000;
    fs::path dir;
    auto db = fresh_log("request-log-growth", dir, state);
    if (!db) return;
    brindle::core::Provider provider;
    provider.id = provider.name = "bench";
    // The stretches' starts: 0, 1, 5 and 10 million rows, and each tenth of a smaller growth.
    std::vector<std::int64_t> marks;
    if (target >= 10'000'000) marks = {0, 1'000'000, 2'000'000, 5'000'000, 9'000'000, target};
    else
        for (int i = 0; i <= 10; ++i) marks.push_back(target * i / 10);
    // Stretch start -> the writer's (user, system) and the checkpointer's µs a row over it.
    std::map<std::int64_t, WriterTimes> cpu_per_row;
    std::int64_t fed = 0, dropped = 0, lost = 0, kept = 0;
    std::uintmax_t wal_peak = 0; // the WAL's largest size seen during the growth
    for (auto _ : state) {
        brindle::database::BatchWriter writer(db);
        std::atomic<std::int64_t> sent{0};
        const Sessions sessions = state.range(0) == 0 ? Sessions::Shared : Sessions::FreshEachRow;
        std::thread a([&] { feed_lane(writer, provider, target / 2, per_second / 2, &sent, sessions); });
        std::thread b([&] { feed_lane(writer, provider, target - target / 2, per_second / 2, &sent, sessions); });
        // The stretches are read off the rows the writer has run (a row is run once it
        // is in the log's pages), sampled as the feed goes on.
        std::size_t next_mark = 1;
        std::int64_t mark_rows = 0;
        auto mark_cpu = writer_times();
        auto sample = [&](bool last) {
            const auto run = static_cast<std::int64_t>(writer.jobs_run());
            while (next_mark < marks.size() && (run >= marks[next_mark] || last)) {
                const auto cpu = writer_times();
                if (run > mark_rows) {
                    const double rows = static_cast<double>(run - mark_rows);
                    cpu_per_row[marks[next_mark - 1]] = {
                        .writer_user = (cpu.writer_user - mark_cpu.writer_user) * 1e6 / rows,
                        .writer_system = (cpu.writer_system - mark_cpu.writer_system) * 1e6 / rows,
                        .checkpointer = (cpu.checkpointer - mark_cpu.checkpointer) * 1e6 / rows};
                }
                mark_rows = run;
                mark_cpu = cpu;
                ++next_mark;
                if (last) break;
            }
        };
        while (sent.load(std::memory_order_relaxed) < target) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sample(false);
            std::error_code wal_error;
            const auto wal = fs::file_size(dir / "brindle.db-wal", wal_error);
            if (!wal_error) wal_peak = std::max(wal_peak, wal);
        }
        a.join();
        b.join();
        writer.flush();
        sample(true);
        fed = sent.load();
        dropped = static_cast<std::int64_t>(writer.jobs_dropped());
        lost = static_cast<std::int64_t>(writer.jobs_lost());
    }
    {
        auto guard = db->lock();
        if (guard)
            if (auto st = guard->conn().prepare("SELECT COUNT(*) FROM proxy_request_logs");
                st && st->step().value_or(false))
                kept = st->int_or_zero(0);
    }
    // Named by the log's size at the stretch's start, in millions ("writer_us_at_01.5M").
    for (const auto& [from, us] : cpu_per_row) {
        char name[32];
        std::snprintf(name, sizeof name, "writer_us_at_%04.1fM", static_cast<double>(from) / 1e6);
        state.counters[name] = us.writer_user + us.writer_system;
        std::snprintf(name, sizeof name, "writer_sys_us_at_%04.1fM", static_cast<double>(from) / 1e6);
        state.counters[name] = us.writer_system;
        std::snprintf(name, sizeof name, "ckpt_us_at_%04.1fM", static_cast<double>(from) / 1e6);
        state.counters[name] = us.checkpointer;
    }
    state.counters["fed"] = static_cast<double>(fed);
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["lost"] = static_cast<double>(lost);
    std::error_code size_error;
    const auto size = fs::file_size(dir / "brindle.db", size_error);
    state.counters["db_mb"] = size_error ? 0.0 : static_cast<double>(size) / (1 << 20);
    state.counters["wal_peak_mb"] = static_cast<double>(wal_peak) / (1 << 20);
    std::error_code ec;
    fs::remove_all(dir, ec);
    // Every row fed is in the log, or the run says how many are not.
    state.SetLabel(kept == fed ? "every row kept"
                               : "ROWS MISSING: the log kept " + std::to_string(kept) + " of " + std::to_string(fed));
}

// Arg: 0, the session ids of clients' sessions; 1, a fresh one each row.
BENCHMARK(BM_RequestLogGrowth)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
