// Loading the screens' data off the UI thread: the app-data worker and its
// request merging, the bookkeeping that decides which answers are still
// wanted and which snapshots may be kept, the barrier that makes workers let
// go of the database before it is replaced (the usage and pricing page loads
// join it too).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/tui/data/data.h"
#include "error/errors.h"
#include "threads/threads.h"

namespace brindle::app_state {
class AppState;
}

namespace brindle::cli::tui::work::workers {

enum class AppDataKind : std::uint8_t { Initial = 0, SwitchApp = 1, Reload = 2 };

struct AppDataRequest {
    AppDataKind kind = AppDataKind::Initial;
    core::AppType app = core::AppType::Claude;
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
    std::shared_ptr<app_state::AppState> state;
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
    // `on_answer` wakes the run loop when an answer is ready (tests leave it empty).
    explicit AppDataWorker(AppDataLoader loader = load_app_data, std::function<void()> on_answer = {});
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
    std::function<void()> on_answer_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> channel_;
    std::deque<AppDataResponse> answers_;
    std::size_t loads_ = 0;
    bool closed_ = false;
    threads::Thread thread_;
};

// What the UI must do after an action changed data.
enum class DataRefreshKind { None = 0, ReloadCurrentApp = 1, CurrentAppReloaded = 2, AfterExternalChange = 3 };

struct PendingAppData {
    AppDataKind kind = AppDataKind::Initial;
    std::uint64_t id = 0, generation = 0, epoch = 0;
};

// Which app-data answers are still wanted and which snapshots may be kept.
struct DataRefreshState {
    std::map<core::AppType, data::UiData> snapshots;
    std::map<core::AppType, PendingAppData> pending;
    std::set<core::AppType> dirty;
    std::uint64_t request_counter = 0, generation = 0, epoch = 0;

    // A new request of `kind` for `app`: it becomes the app's pending one and
    // the app is dirty until it is answered.
    AppDataRequest next_request(AppDataKind kind, core::AppType app);
    // Takes back a request that could not be sent.
    void forget_request(core::AppType app);
    // Keeps a copy unless a load for the app is outstanding or it is dirty.
    void cache_snapshot(core::AppType app, const data::UiData& data);
    const data::UiData* cached(core::AppType app) const;
    void invalidate_app(core::AppType app);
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

inline constexpr std::chrono::milliseconds kReleaseTimeout{10000};

// Sends every holder its release, then waits for all against one deadline;
// fails with "timed out waiting for <name> worker to release cached app state".
error::Status release_barrier(const std::vector<CachedStateHolder>& holders,
                              std::chrono::milliseconds timeout = kReleaseTimeout);

} // namespace brindle::cli::tui::work::workers
