// Work off the UI thread whose result is applied on the UI thread: `work`
// runs on its own thread and returns what the loop then calls with the App.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::data {
class PageLoads; // cli/tui/data/usage_data.h
}

namespace brindle::cli::tui::work {

using JobResult = std::function<void(navigation::App&)>;

// The long-lived workers, each one named thread that does its jobs one at a
// time, so that work of one kind never overlaps (two WebDAV transfers, two
// proxy switches). A worker started at the first job it gets; one whose
// thread cannot be started stays absent for the run.
enum class Worker { Speedtest, StreamCheck, Skills, Proxy, WebDav, Update, ModelFetch, ManagedAuth, UsagePricing };
// Whether a job queued behind an unstarted one of the same worker replaces
// it: never, always, or when both were sent with the same merge key.
enum class Queueing { AllInOrder, NewestOnly, NewestPerKey };
// What became of a job handed to a worker: queued, refused because the
// worker is absent, or refused because its queue has closed (the UI is
// ending), in which case `kClosedChannel` tells why.
enum class Sent { Queued, Absent, Closed };
inline constexpr const char* kClosedChannel = "sending on a closed channel";

// The text telling that `worker` is absent in this session.
std::string worker_unavailable_text(Worker worker);
// Tests make thread starts fail: BRINDLE_TUI_TEST_FAIL_SPAWN names the threads
// (comma separated; "brindle-job" for the jobs) whose start is refused.
bool spawn_refused_for_test(std::string_view thread_name);

// The run loop's work off the UI thread: the one-off jobs, the named
// workers' queues and threads, the custom usage ranges' lane and the usage
// loads that hold the database. Made by the run loop (a test makes its own)
// and handed to the App, through which the pages reach it. Its end stops
// the usage loads that can be stopped, lets every other job run to its end,
// and joins every thread it started: no job outlives what it uses.
class Jobs {
public:
    Jobs();
    ~Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // A job on a thread of its own ("brindle-job"); when none can be
    // started the user is told and nothing runs.
    void spawn(std::function<JobResult()> work);
    // `merge_key` matters to a worker that keeps the newest job per key (the
    // usage/pricing loads, keyed by app and range).
    Sent send(Worker worker, std::function<JobResult()> work, std::string merge_key = {});
    // Queues `work` on the worker; false when the worker is absent (nothing runs).
    bool run_on(Worker worker, std::function<JobResult()> work);
    // Whether the worker's thread runs (it was started, or starts now).
    bool present(Worker worker);
    // Starts the worker's thread (the run loop does, before the first load);
    // the start-up warning when it cannot be started.
    std::optional<std::string> start_named(Worker worker);
    // `run_on`; when the worker is absent the box waiting for the job is
    // closed and a toast says so.
    bool start_on(navigation::App& app, Worker worker, std::function<JobResult()> work);

    // The usage loads of a custom date range, each on a thread of its own
    // ("brindle-usage-custom"), one at a time: a load asked for while one runs
    // waits, and only the newest waits (the caller stops the running one). The
    // error text when no thread could be started.
    std::optional<std::string> run_custom_usage_load(std::function<JobResult()> work);
    // Forgets the custom-range load waiting for its turn (the database is about to be replaced).
    void drop_waiting_custom_usage_load();
    // The usage/pricing worker lets go of the database before it is replaced:
    // the release waits in the worker's queue behind the loads asked for before
    // it, and every load asked for after it waits for it; it forgets the custom
    // range waiting, stops the one running, and is done once that one ended.
    std::optional<std::future<void>> release_usage_pricing();
    // The usage loads that hold a ticket: a ticket made for them is stopped
    // by a release and by the end of the jobs.
    data::PageLoads& page_loads();

    // Applies the results that arrived; the run loop calls it every turn.
    void drain(navigation::App& app);
    // Waits for every job sent so far, queued ones too (tests and
    // benchmarks that drive the pages without the loop).
    void wait();
    // The end: later jobs are refused, the stoppable usage loads are
    // stopped, every other job runs to its end, every thread is joined and
    // the results not applied are dropped. The destructor does it too.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace brindle::cli::tui::work
