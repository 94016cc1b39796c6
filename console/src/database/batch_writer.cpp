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
    // The options' interval and max_batch, or longer ones while batches are long (see batch_bounds).
    std::chrono::milliseconds interval{};
    std::size_t max_batch = 0;
    bool long_batches = false; // the writer's thread only
    std::uint64_t submitted = 0;
    std::uint64_t finished = 0;
    std::uint64_t dropped = 0;            // over the whole run
    std::uint64_t dropped_unreported = 0; // since the writer last named them
    int flushing = 0;
    bool stop = false;
    std::atomic<std::uint64_t> run{0};
    std::atomic<std::uint64_t> lost{0}; // rows of batches that could not be written
    // The WAL's checkpoints, off the writer's thread (run_checkpoints).
    // The WAL's length after the writer's last commit, and the pages that commit
    // added to it (the writer's thread only).
    int wal_frames = 0;
    int commit_frames = 0;
    std::mutex checkpoint_mutex;
    std::condition_variable checkpoint_wake; // the writer asks for a checkpoint
    std::condition_variable checkpoint_done; // the checkpointer has done it
    bool checkpoint_asked = false;           // a pass is wanted (kept while one runs: another follows it)
    std::uint64_t checkpoint_begun = 0;      // passes begun, each after the commits asking for it
    std::uint64_t checkpoint_ended = 0;      // passes ended
    bool checkpoint_failed = false;          // the last pass could copy nothing
    int checkpoint_whole = -1;               // the WAL's length when the last pass copied all of it, else -1
    bool wait_left = false;                  // the writer left its last wait for a copy (checkpoint_step)
    bool checkpoint_stop = false;
    threads::Thread checkpointer;
    threads::Thread worker;
};

namespace {

// The writer's own connection to the file; none for an in-memory database or
// when it cannot be opened (the shared connection is used instead).
std::optional<sqlite::Connection> open_own_connection(const Database& db) {
    if (!db.path()) return std::nullopt;
    auto conn = sqlite::Connection::open(db.path()->string(), sqlite::kReadWrite | sqlite::kNoMutex);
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
// checkpoint would do on the writer's thread), while the writer goes on.
constexpr int kCheckpointPages = 8000;

// The WAL starts over from its head only at a commit that finds it wholly in the
// file, which a writer that goes on committing while the checkpointer copies
// never does. Once it holds this many pages (40 MB) besides the last commit's,
// the writer waits until the checkpointer has copied all of it, so that its next
// commit starts the WAL over (and cuts the file back to journal_size_limit): the
// WAL holds some two batches' pages at most, three when the writer left a wait
// (rows_pile_up). Meanwhile rows wait in the queue;
// the wait is the copy of the last commit's pages, the earlier ones being copied
// while the writer went on.
constexpr int kWalPagesBound = 10000;

// Told after each of the writer's commits how long the WAL has grown.
int wal_grown(void* state, sqlite3*, const char*, int frames) {
    auto& st = *static_cast<BatchWriter::State*>(state);
    // A shorter WAL has started over with this commit (wal_frames is 0 when it
    // was known to be wholly copied before the batch began).
    st.commit_frames = frames > st.wal_frames ? frames - st.wal_frames : frames;
    st.wal_frames = frames;
    return SQLITE_OK;
}

struct Copied {
    int frames = -1; // the WAL's length
    int copied = -1; // its frames in the file after the checkpoint; -1: none could be copied
};

// A passive checkpoint on `conn`; an error (not another connection checkpointing) is said.
Copied copy_wal(sqlite::Connection& conn) {
    Copied c;
    if (int rc = sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &c.frames, &c.copied);
        rc != SQLITE_OK && rc != SQLITE_BUSY)
        spdlog::warn("request log writer: checkpoint failed: {}", sqlite3_errmsg(conn.raw()));
    return c;
}

// Before a batch: a WAL the checkpointer has wholly copied since the writer's
// last commit starts over with this batch's commit (unless a reader still
// reads it; its length then looks shorter, and the wait comes a commit late).
void note_wal_copied(BatchWriter::State& st) {
    std::lock_guard lk(st.checkpoint_mutex);
    if (st.checkpoint_whole >= 0 && st.checkpoint_whole == st.wal_frames) st.wal_frames = 0;
}

// While the writer waits for a copy, rows gather; once half of max_waiting do,
// it leaves the wait once and goes on (the WAL then holds a batch more), so that
// a copy slower than the rows come does not drop them. How often it looks.
constexpr auto kWaitingRowsLook = std::chrono::milliseconds(10);

bool rows_pile_up(BatchWriter::State& st) {
    std::lock_guard lk(st.mutex);
    return st.queue.size() >= st.options.max_waiting / 2;
}

// Between two batches: once the writer's commits have grown the WAL past
// kCheckpointPages, the checkpointer is asked to copy it (a pass begun after
// these commits; the writer does not wait for it). Past kWalPagesBound the
// writer waits for such a pass (see kWaitingRowsLook), and copies the WAL itself
// when the checkpointer could copy none of it.
void checkpoint_step(BatchWriter::State& st, sqlite::Connection& conn) {
    if (st.wal_frames < kCheckpointPages) return;
    const bool wait = st.wal_frames - st.commit_frames >= kWalPagesBound;
    std::unique_lock lk(st.checkpoint_mutex);
    st.checkpoint_asked = true;
    st.checkpoint_wake.notify_one();
    if (!wait) return;
    const std::uint64_t pass = st.checkpoint_begun + 1;
    const bool may_leave = !std::exchange(st.wait_left, false);
    while (!st.checkpoint_done.wait_for(lk, kWaitingRowsLook, [&] { return st.checkpoint_ended >= pass; }))
        if (may_leave && rows_pile_up(st)) {
            st.wait_left = true;
            return;
        }
    if (!st.checkpoint_failed) return;
    lk.unlock();
    const Copied c = copy_wal(conn);
    lk.lock();
    st.checkpoint_whole = c.copied >= 0 && c.copied == c.frames ? c.frames : -1;
}

// Rows of a large log land at random places of its id index, each on a page of
// its own once the index has more pages than a batch has rows: each page then
// goes to the WAL and is copied by the checkpointer for a row or two. A busy
// writer whose commit wrote a page for every few rows gathers the next batches
// for kLongBatch times the interval (and rows), so that more of them share the
// pages; a process killed outright then loses up to that much. It goes back
// once its commits write a page for fewer rows than a long batch would still
// need to share (a log cut back, a quieter proxy).
constexpr int kLongBatch = 4;
constexpr std::size_t kBusyBatchRows = 4096; // fewer rows do not make a writer busy

void batch_bounds(BatchWriter::State& st, std::size_t rows) {
    const auto pages = static_cast<std::size_t>(st.commit_frames);
    bool long_batches = st.long_batches;
    if (!long_batches && rows >= kBusyBatchRows && pages * 4 > rows) long_batches = true;
    else if (long_batches && (rows < kBusyBatchRows || pages * 16 < rows)) long_batches = false;
    if (long_batches == st.long_batches) return;
    st.long_batches = long_batches;
    std::lock_guard lk(st.mutex);
    st.interval = long_batches ? st.options.interval * kLongBatch : st.options.interval;
    st.max_batch = long_batches ? st.options.max_batch * kLongBatch : st.options.max_batch;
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
            st.checkpoint_asked = false;
            ++st.checkpoint_begun;
        }
        if (!conn) {
            auto opened = sqlite::Connection::open(db.path()->string(), sqlite::kReadWrite | sqlite::kNoMutex);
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
        const Copied copied = conn ? copy_wal(*conn) : Copied{};
        {
            std::lock_guard lk(st.checkpoint_mutex);
            st.checkpoint_failed = copied.copied < 0;
            st.checkpoint_whole = copied.copied >= 0 && copied.copied == copied.frames ? copied.frames : -1;
            ++st.checkpoint_ended;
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
    state_->interval = options.interval;
    state_->max_batch = options.max_batch;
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
                    if (state->stop || state->flushing > 0 || state->queue.size() >= state->max_batch ||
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
                note_wal_copied(*state);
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
            if (own) {
                batch_bounds(*state, batch.size());
                checkpoint_step(*state, *own);
            }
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
            state_->due = std::chrono::steady_clock::now() + state_->interval;
            wake = true;
        }
        state_->queue.push_back(std::move(job));
        ++state_->submitted;
        if (state_->queue.size() >= state_->max_batch) wake = true;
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
