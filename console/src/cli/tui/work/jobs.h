// Work off the UI thread whose result is applied on the UI thread: `work`
// runs on its own thread and returns what the loop then calls with the App.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui {

using JobResult = std::function<void(navigation::App&)>;
void spawn_job(std::function<JobResult()> work);

// The long-lived workers, each one named thread that does its jobs one at a
// time, so that work of one kind never overlaps (two WebDAV transfers, two
// proxy switches). A worker started at the first job it gets; one whose
// thread cannot be started stays absent for the run.
enum class Worker { Speedtest, StreamCheck, Skills, Proxy, WebDav, Update, ModelFetch, ManagedAuth, UsagePricing };
// Whether a job queued behind an unstarted one of the same worker replaces
// it: never, always, or when both were sent with the same merge key.
enum class Queueing { AllInOrder, NewestOnly, NewestPerKey };
// Queues `work` on the worker; false when the worker is absent (nothing runs).
bool run_on_worker(Worker worker, std::function<JobResult()> work);
// Whether the worker's thread runs (it was started, or starts now).
bool worker_present(Worker worker);
// What became of a job handed to a worker: queued, refused because the
// worker is absent, or refused because its queue has closed (the UI is
// ending), in which case `kClosedChannel` tells why.
enum class Sent { Queued, Absent, Closed };
// `merge_key` matters to a worker that keeps the newest job per key (the
// usage/pricing loads, keyed by app and range).
Sent send_to_worker(Worker worker, std::function<JobResult()> work, std::string merge_key = {});
inline constexpr const char* kClosedChannel = "sending on a closed channel";
// Starts the worker's thread (the run loop does, before the first load);
// the start-up warning when it cannot be started.
std::optional<std::string> start_named_worker(Worker worker);
// The text telling that `worker` is absent in this session.
std::string worker_unavailable_text(Worker worker);
// `run_on_worker`; when the worker is absent the box waiting for the job is
// closed and a toast says so.
bool start_on_worker(navigation::App& app, Worker worker, std::function<JobResult()> work);
// Tests make thread starts fail: BRINDLE_TUI_TEST_FAIL_SPAWN names the threads
// (comma separated; "brindle-job" for the jobs) whose start is refused.
bool spawn_refused_for_test(std::string_view thread_name);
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
// Applies the results that arrived; the run loop calls it every turn.
void drain_jobs(navigation::App& app);
// Asks the stoppable jobs to stop, then waits for every running job (tests;
// the run loop before it ends).
void wait_jobs();

} // namespace brindle::cli::tui
