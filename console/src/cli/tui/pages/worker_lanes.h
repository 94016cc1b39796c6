// The run loop's workers, each on a thread of its own: the local-environment
// check, the session lists and messages, the quota queries of the current
// provider and the app-data loads.
// A worker whose thread cannot be started stays absent for the whole run with
// a warning toast; the features it serves say so when used. While the lanes
// live, the app-data worker and the page loads take part in the release
// barrier (`cached_state_holders`).
#pragma once

#include <memory>

#include "cli/tui/navigation/app.h"
#include "cli/tui/data/data.h"
#include "cli/tui/work/data_workers.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/pages/pages.h"

namespace brindle::cli::tui::pages {

class WorkerLanes {
public:
    // `load` is what the app-data worker runs for each request; the named
    // workers of `jobs` start with the lanes. `jobs` ends before the lanes
    // go (its jobs release the app-data worker).
    WorkerLanes(navigation::App& app, work::Jobs& jobs, work::workers::AppDataLoader load);
    // Waits for the request each worker has in progress.
    ~WorkerLanes();
    WorkerLanes(const WorkerLanes&) = delete;
    WorkerLanes& operator=(const WorkerLanes&) = delete;

    // Asks for the local tools' versions; the answer lands in the App.
    // False, with nothing asked, when the worker could not be started.
    bool request_local_env_check(navigation::App& app);
    // The automatic quota query of the current provider: sent when the
    // provider or its query changed, when no entry exists yet, or 1500 ticks
    // after the last.
    void queue_quota(navigation::App& app, data::UiData& current);
    // The quota refresh the user asked for, of the provider `provider_id` (a
    // toast tells its start and its end).
    void refresh_quota(navigation::App& app, data::UiData& current, const std::string& provider_id);
    // Applies the answers that arrived: the local check's to the App, the
    // quota answers to the shown snapshot and to the kept ones.
    void drain(navigation::App& app, data::UiData& current, work::workers::DataRefreshState& refresh);

    // Sends to the sessions worker; none when its thread could not be started.
    pages::sessions::Sender sessions_sender();
    // Asks for the Sessions page's list when it is shown and not loaded.
    void ensure_sessions_loaded(navigation::App& app);

    // The workers that keep the database open, for the release barrier before it is replaced.
    std::vector<work::workers::CachedStateHolder> cached_state_holders() const;

    // The app-data worker, or none when its thread could not be started.
    work::workers::AppDataWorker* app_data() { return app_data_.get(); }

private:
    struct Impl;
    work::Jobs& jobs_;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<work::workers::AppDataWorker> app_data_;
};

namespace lanes {

// The actions the workers carry out (the quota refresh).
void add_to(navigation::ModuleTable& t);

} // namespace lanes

} // namespace brindle::cli::tui::pages
