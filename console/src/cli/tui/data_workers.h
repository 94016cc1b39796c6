// Loading the screens' data off the UI thread: the app-data worker and its
// request merging, the bookkeeping that decides which answers are still
// wanted and which snapshots may be kept, the barrier that makes workers let
// go of the database before it is replaced, and the runner of custom-range
// queries that a newer range (or a release) stops inside SQLite.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/tui/data.h"
#include "database/database.h"
#include "settings/errors.h"

namespace brindle::store {
class AppState;
}

namespace brindle::cli::tui::workers {

// Wakes the run loop when an answer is ready (set by the run loop; tests leave it empty).
void set_answer_notifier(std::function<void()> notify);

enum class AppDataKind : std::uint8_t { Initial = 0, SwitchApp = 1, Reload = 2 };

struct AppDataRequest {
    AppDataKind kind = AppDataKind::Initial;
    AppType app = AppType::Claude;
    std::uint64_t id = 0, generation = 0, epoch = 0;
    bool operator==(const AppDataRequest&) const = default;
};

struct AppDataResponse {
    AppDataRequest request;
    std::expected<data::UiData, std::string> result;
};

// The batch after merging: one request per (kind, app), the later one of
// two with the same key winning.
std::vector<AppDataRequest> merge_app_data(const std::vector<AppDataRequest>& batch);

// The kept read-only application state of a worker and the epoch it was opened for.
struct KeptState {
    std::shared_ptr<store::AppState> state;
    std::uint64_t epoch = 0;
};

// Loads one request's snapshot. The default one loads `Initial` and `Reload`
// through a store of its own and `SwitchApp` from the kept read-only state.
using AppDataLoader = std::function<std::expected<data::UiData, std::string>(const AppDataRequest&, KeptState&)>;
std::expected<data::UiData, std::string> load_app_data(const AppDataRequest& request, KeptState& kept);

// The app-data worker: one thread ("brindle-app-data"). Requests queued
// behind a load are merged; a release request waits for the batch in
// progress and everything sent after it waits for the release.
class AppDataWorker {
public:
    explicit AppDataWorker(AppDataLoader loader = load_app_data);
    // Closes the request channel; a load in progress finishes first.
    ~AppDataWorker();
    AppDataWorker(const AppDataWorker&) = delete;
    AppDataWorker& operator=(const AppDataWorker&) = delete;

    bool send(AppDataRequest request);
    // Asks the worker to drop its kept state; the future is ready once it has.
    std::optional<std::future<void>> release();
    std::deque<AppDataResponse> drain();
    // Loads done so far (each answer sent counts one).
    std::size_t loads() const;

private:
    using Item = std::variant<AppDataRequest, std::promise<void>>;
    void loop();
    void answer(const AppDataRequest& r, KeptState& kept);

    AppDataLoader loader_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> channel_;
    std::deque<AppDataResponse> answers_;
    std::size_t loads_ = 0;
    bool closed_ = false;
    std::thread thread_;
};

// What the UI must do after an action changed data.
enum class DataRefreshKind { None = 0, ReloadCurrentApp = 1, CurrentAppReloaded = 2, AfterExternalChange = 3 };

struct PendingAppData {
    AppDataKind kind = AppDataKind::Initial;
    std::uint64_t id = 0, generation = 0, epoch = 0;
};

// Which app-data answers are still wanted and which snapshots may be kept.
struct DataRefreshState {
    std::map<AppType, data::UiData> snapshots;
    std::map<AppType, PendingAppData> pending;
    std::set<AppType> dirty;
    std::uint64_t request_counter = 0, generation = 0, epoch = 0;

    // A new request of `kind` for `app`: it becomes the app's pending one and
    // the app is dirty until it is answered.
    AppDataRequest next_request(AppDataKind kind, AppType app);
    // Takes back a request that could not be sent.
    void forget_request(AppType app);
    // Keeps a copy unless a load for the app is outstanding or it is dirty.
    void cache_snapshot(AppType app, const data::UiData& data);
    const data::UiData* cached(AppType app) const;
    void invalidate_app(AppType app);
    // True (and the pending entry is gone) only for the answer to the app's pending request.
    bool take_matching_request(const AppDataRequest& answer);
    void reset_for_refresh(DataRefreshKind kind, const data::UiData& current);
};

// A worker that keeps the database open between requests; `release` asks it
// to let go and the future is ready once it has (a broken promise counts too).
struct CachedStateHolder {
    std::string name; // "app data", "usage/pricing"
    std::function<std::optional<std::future<void>>()> release;
};

// Other modules' workers that keep the database open join the barrier here.
void register_cached_state_holder(CachedStateHolder holder);
void unregister_cached_state_holder(const std::string& name);
std::vector<CachedStateHolder> cached_state_holders();

inline constexpr std::chrono::milliseconds kReleaseTimeout{10000};

// Sends every holder its release, then waits for all against one deadline;
// fails with "timed out waiting for <name> worker to release cached app state".
error::Status release_barrier(const std::vector<CachedStateHolder>& holders,
                              std::chrono::milliseconds timeout = kReleaseTimeout);

// One custom usage range of an app.
struct CustomRangeRequest {
    AppType app = AppType::Claude;
    std::uint64_t id = 0;
    std::int64_t start = 0, end = 0;
};

// Runs custom-range queries one at a time, each on a thread of its own
// ("brindle-usage-custom") with a read-only database. A newer request stops
// the running query at once (interrupt) or within 1000 SQLite steps (the
// progress check of its cancel flag); only the newest waiting request of an
// app is kept. `T` is what a query answers.
template <class T>
class CustomRangeRunner {
public:
    using Query = std::function<std::expected<T, std::string>(database::Database&, const CustomRangeRequest&)>;
    using Opener = std::function<error::Result<database::DatabasePtr>()>;
    struct Answer {
        CustomRangeRequest request;
        std::expected<T, std::string> result;
    };

    explicit CustomRangeRunner(Query query, Opener open = database::Database::open_read_only)
        : shared_(std::make_shared<Shared>()), query_(std::move(query)), open_(std::move(open)) {}
    ~CustomRangeRunner() {
        {
            std::lock_guard lk(shared_->mu);
            shared_->closing = true;
            shared_->queue.clear();
            cancel_running_locked();
        }
        join_all();
    }
    CustomRangeRunner(const CustomRangeRunner&) = delete;
    CustomRangeRunner& operator=(const CustomRangeRunner&) = delete;

    void request(CustomRangeRequest r) {
        join_finished();
        std::lock_guard lk(shared_->mu);
        if (!shared_->running) {
            start_locked(std::move(r));
            return;
        }
        if (!shared_->running_id || r.id > *shared_->running_id) {
            shared_->cancel_requested = true;
            cancel_running_locked();
        }
        std::erase_if(shared_->queue, [&](const CustomRangeRequest& q) { return q.app == r.app; });
        shared_->queue.push_back(std::move(r));
    }

    // Drops the waiting requests and stops the running one; the future is
    // ready when no query holds the database any more.
    std::future<void> release() {
        std::promise<void> done;
        auto f = done.get_future();
        std::lock_guard lk(shared_->mu);
        shared_->queue.clear();
        if (!shared_->running) {
            done.set_value();
            return f;
        }
        shared_->cancel_requested = true;
        cancel_running_locked();
        shared_->waiting_releases.push_back(std::move(done));
        return f;
    }

    std::deque<Answer> drain() {
        std::lock_guard lk(shared_->mu);
        return std::exchange(shared_->answers, {});
    }
    // Waits until an answer is there (tests).
    bool wait_answer(std::chrono::milliseconds limit) {
        std::unique_lock lk(shared_->mu);
        return shared_->cv.wait_for(lk, limit, [&] { return !shared_->answers.empty(); });
    }
    bool running() const {
        std::lock_guard lk(shared_->mu);
        return shared_->running;
    }

private:
    struct Shared {
        mutable std::mutex mu;
        std::condition_variable cv;
        bool running = false, cancel_requested = false, closing = false;
        std::optional<std::uint64_t> running_id;
        std::deque<CustomRangeRequest> queue;
        std::vector<std::promise<void>> waiting_releases;
        sqlite3* interrupt = nullptr; // the running query's connection
        std::shared_ptr<std::atomic<bool>> cancel;
        std::deque<Answer> answers;
        std::vector<std::thread> threads;
    };

    void cancel_running_locked() {
        if (shared_->cancel) shared_->cancel->store(true);
        if (shared_->interrupt) sqlite3_interrupt(shared_->interrupt);
    }

    void start_locked(CustomRangeRequest r) {
        shared_->running = true;
        shared_->running_id = r.id;
        shared_->cancel_requested = false;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        for (const auto& q : shared_->queue)
            if (q.id > r.id) cancel->store(true);
        shared_->cancel = cancel;
        shared_->threads.emplace_back([shared = shared_, query = query_, open = open_, r, cancel] {
            pthread_setname_np(pthread_self(), "brindle-usage-cus");
            run_one(shared, query, open, r, cancel);
        });
    }

    static int check_cancel(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

    static void run_one(std::shared_ptr<Shared> shared, Query query, Opener open, CustomRangeRequest r,
                        std::shared_ptr<std::atomic<bool>> cancel) {
        std::expected<T, std::string> result = std::unexpected(std::string("not run"));
        {
            auto db = open();
            if (!db) result = std::unexpected(error::error_text(db.error()));
            else {
                sqlite3* raw = nullptr;
                if (auto g = (*db)->lock()) {
                    raw = g->conn().raw();
                    sqlite3_progress_handler(raw, 1000, &check_cancel, cancel.get());
                }
                {
                    std::lock_guard lk(shared->mu);
                    shared->interrupt = raw;
                    if (raw && (shared->cancel_requested || cancel->load())) sqlite3_interrupt(raw);
                }
                try {
                    result = query(**db, r);
                } catch (const std::exception& e) {
                    result = std::unexpected(std::string(e.what()));
                }
                // The handle goes before the connection closes.
                std::lock_guard lk(shared->mu);
                shared->interrupt = nullptr;
            }
        }
        std::lock_guard lk(shared->mu);
        shared->cancel.reset();
        shared->answers.push_back({r, std::move(result)});
        for (auto& p : shared->waiting_releases) p.set_value();
        shared->waiting_releases.clear();
        shared->cv.notify_all();
        notify_answer();
        if (!shared->queue.empty() && !shared->closing) {
            CustomRangeRequest next = shared->queue.back();
            shared->queue.clear();
            // The next query runs on a thread of its own; this one ends.
            shared->running = true;
            shared->running_id = next.id;
            shared->cancel_requested = false;
            auto flag = std::make_shared<std::atomic<bool>>(false);
            shared->cancel = flag;
            shared->threads.emplace_back([shared, query, open, next, flag] {
                pthread_setname_np(pthread_self(), "brindle-usage-cus");
                run_one(shared, query, open, next, flag);
            });
            return;
        }
        shared->running = false;
        shared->running_id.reset();
        shared->cancel_requested = false;
    }

    static void notify_answer();

    // Every thread but the newest has run its query already.
    void join_finished() {
        std::vector<std::thread> done;
        {
            std::lock_guard lk(shared_->mu);
            if (shared_->threads.size() < 2) return;
            std::move(shared_->threads.begin(), shared_->threads.end() - 1, std::back_inserter(done));
            shared_->threads.erase(shared_->threads.begin(), shared_->threads.end() - 1);
        }
        for (auto& t : done)
            if (t.joinable()) t.join();
    }

    void join_all() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lk(shared_->mu);
                threads.swap(shared_->threads);
            }
            if (threads.empty()) return;
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    }

    std::shared_ptr<Shared> shared_;
    Query query_;
    Opener open_;
};

void notify_answer_ready();

template <class T>
void CustomRangeRunner<T>::notify_answer() {
    notify_answer_ready();
}

} // namespace brindle::cli::tui::workers
