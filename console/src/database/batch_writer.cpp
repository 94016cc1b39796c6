#include "database/batch_writer.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "threads/threads.h"

namespace brindle::database {

struct BatchWriter::State {
    Options options;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    std::vector<Job> queue;
    std::optional<std::chrono::steady_clock::time_point> due; // when the waiting batch must be committed
    std::uint64_t submitted = 0;
    std::uint64_t finished = 0;
    std::uint64_t dropped = 0;            // over the whole run
    std::uint64_t dropped_unreported = 0; // since the writer last named them
    int flushing = 0;
    bool stop = false;
    std::atomic<std::uint64_t> run{0};
    std::atomic<std::uint64_t> lost{0}; // rows of batches that could not be written
    // The WAL's checkpoints, off the writer's thread (run_checkpoints).
    int wal_frames = 0; // the WAL's length after the writer's last commit (the writer's thread only)
    std::mutex checkpoint_mutex;
    std::condition_variable checkpoint_wake; // the writer asks for a checkpoint
    std::condition_variable checkpoint_done; // the checkpointer has done it
    bool checkpoint_asked = false;
    int checkpoint_copied = 0; // the WAL's frames in the file after it; -1: none could be copied
    bool checkpoint_stop = false;
    threads::Thread checkpointer;
    threads::Thread worker;
};

namespace {

// The writer's own connection to the file; none for an in-memory database or
// when it cannot be opened (the shared connection is used instead).
std::optional<sqlite::Connection> open_own_connection(const Database& db) {
    if (!db.path()) return std::nullopt;
    auto conn =
        sqlite::Connection::open(db.path()->string(), sqlite::kReadWrite | sqlite::kNoFollow | sqlite::kNoMutex);
    if (!conn) {
        spdlog::warn("request log writer: open {} failed, sharing the main connection: {}", db.path_text(),
                     conn.error().message);
        return std::nullopt;
    }
    (void)conn->busy_timeout(kBusyTimeoutMs);
    (void)enable_foreign_keys(*conn);
    // Rows land at random places of the log's id index (and of its session index
    // for requests that came without a session): a page cache that holds the id
    // index of a large log (some 65 MB a million rows, so 10 million rows' with
    // the pages the other indexes add to at their ends) spares a read of the file,
    // and a write of a page spilled before its commit, for most rows. It grows with
    // the log only as far as that: 768 MB at most, reached at some 2 million rows.
    (void)conn->exec("PRAGMA cache_size = -786432");
    // Its commits hold only log and health rows, which no request waits for: they
    // are not synced one by one (a checkpoint syncs them). A power loss may take the
    // last commits' rows with it, as it takes the batch not yet committed; the file
    // stays whole, and every other connection keeps its own setting.
    (void)conn->exec("PRAGMA synchronous = NORMAL");
    // A WAL that grew past this while a checkpoint waited is cut back to it when
    // it starts over.
    (void)conn->exec("PRAGMA journal_size_limit = 67108864");
    // Each row's insert keeps the pages it changes (the table's and its indexes')
    // in a statement journal until it is done, so that a failed row leaves the
    // batch as it was: held in memory rather than in a temporary file, that is a
    // copy instead of two writes a page, about a dozen pages a row.
    (void)conn->exec("PRAGMA temp_store = MEMORY");
    return std::move(*conn);
}

// Once the writer's commits have added this many pages to the WAL, the
// checkpointer copies them into the database file (what SQLite's own automatic
// checkpoint would do on the writer's thread).
constexpr int kCheckpointPages = 8000;

// Told after each of the writer's commits how long the WAL has grown.
int wal_grown(void* state, sqlite3*, const char*, int frames) {
    static_cast<BatchWriter::State*>(state)->wal_frames = frames;
    return SQLITE_OK;
}

// A passive checkpoint on `conn`: the WAL's frames in the file after it, or -1
// when none could be copied (another connection was checkpointing, or an error,
// which is said).
int copy_wal(sqlite::Connection& conn) {
    int frames = -1, copied = -1;
    if (int rc = sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
        rc != SQLITE_OK && rc != SQLITE_BUSY)
        spdlog::warn("request log writer: checkpoint failed: {}", sqlite3_errmsg(conn.raw()));
    return copied;
}

// Between two batches, once the writer's commits have grown the WAL past
// kCheckpointPages: the checkpointer copies the whole WAL into the file while the
// writer waits (the writer copies it itself when the checkpointer could not), so
// that the next commit starts the WAL over from its head. Copied while the writer
// went on committing, the WAL would never be wholly in the file, and it can start
// over only then: it would grow without end, or each page the writer changed
// meanwhile would be copied twice.
void checkpoint_step(BatchWriter::State& st, sqlite::Connection& conn) {
    if (st.wal_frames < kCheckpointPages) return;
    st.wal_frames = 0;
    std::unique_lock lk(st.checkpoint_mutex);
    st.checkpoint_asked = true;
    st.checkpoint_wake.notify_one();
    st.checkpoint_done.wait(lk, [&] { return !st.checkpoint_asked; });
    if (st.checkpoint_copied >= 0) return;
    lk.unlock();
    (void)copy_wal(conn);
}

// The checkpointer: a connection of its own that copies the WAL into the file
// when the writer asks, so that the reads, writes and syncs of a checkpoint are
// not the writer's (a passive checkpoint holds no other connection up).
void run_checkpoints(BatchWriter::State& st, const Database& db) {
    std::optional<sqlite::Connection> conn;
    for (;;) {
        {
            std::unique_lock lk(st.checkpoint_mutex);
            st.checkpoint_wake.wait(lk, [&] { return st.checkpoint_asked || st.checkpoint_stop; });
            if (st.checkpoint_stop) return;
        }
        if (!conn) {
            auto opened = sqlite::Connection::open(db.path()->string(),
                                                   sqlite::kReadWrite | sqlite::kNoFollow | sqlite::kNoMutex);
            if (opened) {
                (void)opened->busy_timeout(kBusyTimeoutMs);
                conn = std::move(*opened);
            } else {
                // The writer then copies the WAL itself, as SQLite would.
                spdlog::warn("request log writer: open {} for checkpoints failed: {}", db.path_text(),
                             opened.error().message);
            }
        }
        // A connection finds the WAL once it has read the file: until then its
        // checkpoints copy nothing (the writer would copy the WAL itself).
        if (conn) (void)conn->exec("PRAGMA schema_version");
        const int copied = conn ? copy_wal(*conn) : -1;
        {
            std::lock_guard lk(st.checkpoint_mutex);
            st.checkpoint_copied = copied;
            st.checkpoint_asked = false;
        }
        st.checkpoint_done.notify_one();
    }
}

thread_local std::uint64_t t_batch = 0;
thread_local std::vector<BatchWriter::Job> t_batch_end; // what the running batch's jobs left to its end
std::atomic<std::uint64_t> g_batches{0};

bool busy(const sqlite::SqlError& e) {
    return (e.code & 0xff) == SQLITE_BUSY || (e.code & 0xff) == SQLITE_LOCKED;
}

// `sql` run again while the database answers busy, `attempts` times in all
// (each waits the connection's busy timeout).
sqlite::SqlStatus exec_while_busy(sqlite::Connection& conn, const char* sql, std::size_t attempts) {
    auto r = conn.exec(sql);
    for (std::size_t i = 1; i < attempts && !r && busy(r.error()); ++i) r = conn.exec(sql);
    return r;
}

void lose(BatchWriter::State& st, std::size_t rows, const std::string& why) {
    st.lost.fetch_add(rows, std::memory_order_relaxed);
    spdlog::error("request log writer: {} row(s) lost: {}", rows, why);
}

// `watched` is the database whose readers are told that this commit changed
// nothing they keep (the writer's own connection); none when the rows go
// through the shared connection, which counts them itself.
void run_jobs(sqlite::Connection& conn, std::vector<BatchWriter::Job>& jobs, BatchWriter::State& st,
              Database* watched) {
    auto& run = st.run;
    const bool own_transaction = conn.autocommit();
    if (own_transaction)
        if (auto r = exec_while_busy(conn, "BEGIN IMMEDIATE", st.options.busy_attempts); !r) {
            // Row by row they would each wait for the same lock in vain.
            if (busy(r.error())) {
                lose(st, jobs.size(), "the database stayed busy: " + r.error().message);
                return;
            }
            spdlog::warn("request log writer: begin failed, writing rows one by one: {}", r.error().message);
        }
    Database::UnwatchedCommit before;
    if (watched && !conn.autocommit()) before = watched->begin_unwatched_commit();
    // Inside one transaction holding the write lock nobody else changes what
    // the jobs read, so they may keep it for the rest of the batch.
    t_batch = conn.autocommit() ? 0 : g_batches.fetch_add(1, std::memory_order_relaxed) + 1;
    for (auto& job : jobs) {
        try {
            job(conn);
        } catch (const std::exception& e) {
            spdlog::warn("request log writer: a row failed: {}", e.what());
        }
        run.fetch_add(1, std::memory_order_relaxed);
    }
    // Taken out first: a finishing job that leaves more is not run twice.
    for (std::vector<BatchWriter::Job> finishing; !t_batch_end.empty();) {
        finishing.swap(t_batch_end);
        for (auto& finish : finishing) {
            try {
                finish(conn);
            } catch (const std::exception& e) {
                spdlog::warn("request log writer: the end of a batch failed: {}", e.what());
            }
        }
        finishing.clear();
    }
    t_batch = 0;
    if (own_transaction && !conn.autocommit()) {
        if (auto r = exec_while_busy(conn, "COMMIT", st.options.busy_attempts); !r) {
            (void)conn.exec("ROLLBACK");
            lose(st, jobs.size(), "their commit failed: " + r.error().message);
        } else if (watched) {
            watched->end_unwatched_commit(before);
        }
    }
}

} // namespace

BatchWriter::BatchWriter(DatabasePtr db) : BatchWriter(std::move(db), Options{}) {}

BatchWriter::BatchWriter(DatabasePtr db, Options options) : db_(std::move(db)), state_(std::make_shared<State>()) {
    state_->options = options;
    state_->worker = threads::start("brindle-writer", [state = state_, db = db_] {
        std::optional<sqlite::Connection> own;
        bool opened = false;
        for (;;) {
            std::vector<Job> batch;
            {
                std::unique_lock lk(state->mutex);
                for (;;) {
                    if (state->queue.empty()) {
                        if (state->stop) return;
                        state->wake.wait(lk);
                        continue;
                    }
                    if (state->stop || state->flushing > 0 || state->queue.size() >= state->options.max_batch ||
                        std::chrono::steady_clock::now() >= *state->due)
                        break;
                    state->wake.wait_until(lk, *state->due);
                }
                batch.swap(state->queue);
                state->due.reset();
            }
            if (!opened) {
                own = open_own_connection(*db);
                opened = true;
                // Its commits are checkpointed by the checkpointer instead of on this thread.
                if (own) {
                    sqlite3_wal_hook(own->raw(), &wal_grown, state.get());
                    state->checkpointer = threads::start("brindle-ckpt", [state, db] { run_checkpoints(*state, *db); });
                }
            }
            if (own) {
                run_jobs(*own, batch, *state, db.get());
            } else if (auto guard = db->lock()) {
                // Rows nobody keeps a copy of: they leave the change stamp alone.
                db->write_unwatched(*guard, [&] { run_jobs(guard->conn(), batch, *state, nullptr); });
            } else {
                lose(*state, batch.size(), error::error_text(guard.error()));
            }
            std::uint64_t dropped = 0;
            {
                std::lock_guard lk(state->mutex);
                state->finished += batch.size();
                dropped = std::exchange(state->dropped_unreported, 0);
            }
            state->written.notify_all();
            if (dropped > 0)
                spdlog::error("request log writer: {} row(s) dropped: {} were already waiting to be written", dropped,
                              state->options.max_waiting);
            // After the batch's rows are told written: a flush waits for no checkpoint.
            if (own) checkpoint_step(*state, *own);
        }
    });
}

BatchWriter::~BatchWriter() {
    {
        std::lock_guard lk(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    if (state_->worker.joinable()) state_->worker.join();
    {
        std::lock_guard lk(state_->checkpoint_mutex);
        state_->checkpoint_stop = true;
    }
    state_->checkpoint_wake.notify_all();
    if (state_->checkpointer.joinable()) state_->checkpointer.join();
}

void BatchWriter::submit(Job job) {
    bool wake = false;
    {
        std::lock_guard lk(state_->mutex);
        if (state_->queue.size() >= state_->options.max_waiting) {
            ++state_->dropped;
            ++state_->dropped_unreported;
            return;
        }
        if (state_->queue.empty()) {
            state_->due = std::chrono::steady_clock::now() + state_->options.interval;
            wake = true;
        }
        state_->queue.push_back(std::move(job));
        ++state_->submitted;
        if (state_->queue.size() >= state_->options.max_batch) wake = true;
    }
    if (wake) state_->wake.notify_one();
}

void BatchWriter::flush() {
    std::unique_lock lk(state_->mutex);
    const std::uint64_t target = state_->submitted;
    if (state_->finished >= target) return;
    ++state_->flushing;
    state_->wake.notify_one();
    state_->written.wait(lk, [&] { return state_->finished >= target; });
    --state_->flushing;
}

std::uint64_t BatchWriter::current_batch() {
    return t_batch;
}

bool BatchWriter::at_batch_end(Job finish) {
    if (t_batch == 0) return false;
    t_batch_end.push_back(std::move(finish));
    return true;
}

std::uint64_t BatchWriter::jobs_dropped() const {
    std::lock_guard lk(state_->mutex);
    return state_->dropped;
}

std::uint64_t BatchWriter::jobs_lost() const {
    return state_->lost.load(std::memory_order_relaxed);
}

std::uint64_t BatchWriter::jobs_run() const {
    return state_->run.load(std::memory_order_relaxed);
}

} // namespace brindle::database
