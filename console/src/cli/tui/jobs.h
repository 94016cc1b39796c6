// Work off the UI thread whose result is applied on the UI thread: `work`
// runs on its own thread and returns what the loop then calls with the App.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "cli/tui/app.h"

namespace brindle::cli::tui {

using JobResult = std::function<void(app::App&)>;
void spawn_job(std::function<JobResult()> work);
// A job that can be called off (a sign-in that waits for the browser): its
// token is asked to stop through `stop`, and by `wait_jobs`, since nobody
// waits on such a job when the UI ends.
void spawn_stoppable_job(std::function<JobResult(std::stop_token)> work, std::stop_source stop);
// Tests make thread starts fail: BRINDLE_TUI_TEST_FAIL_SPAWN names the threads
// (comma separated; "brindle-job" for the jobs) whose start is refused.
bool spawn_refused_for_test(std::string_view thread_name);
// Applies the results that arrived; the run loop calls it every turn.
void drain_jobs(app::App& app);
// Asks the stoppable jobs to stop, then waits for every running job (tests;
// the run loop before it ends).
void wait_jobs();

} // namespace brindle::cli::tui
