/*
 * Runs each piece of work on its own detached thread and queues the returned callback until
 * drain_jobs runs it on the caller's thread. One mutex guards the queue, the count of running jobs
 * and the stop sources. wait_jobs relies on that count, since a detached thread cannot be joined.
 */
#include "cli/tui/jobs.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/i18n.h"
#include "cli/tui/session.h"

namespace brindle::cli::tui {

namespace {

struct Jobs {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<JobResult> done;
    int running = 0;
    std::list<std::stop_source> stoppable; // of the stoppable jobs still running
};

Jobs& jobs() {
    static Jobs j;
    return j;
}

} // namespace

bool spawn_refused_for_test(std::string_view thread_name) {
    const char* names = std::getenv("BRINDLE_TUI_TEST_FAIL_SPAWN");
    if (!names) return false;
    // Names must match whole, spaces included: with "a,brindle-job" the first pass compares "a",
    // drops two characters, and the second compares "brindle-job".
    std::string_view rest = names;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == thread_name) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

void spawn_job(std::function<JobResult()> work) {
    auto& j = jobs();
    {
        std::lock_guard lk(j.mu);
        // Counted before the thread exists, so wait_jobs cannot see zero while a job is starting.
        ++j.running;
    }
    try {
        if (spawn_refused_for_test("brindle-job"))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread([w = std::move(work)] {
            JobResult r;
            try {
                r = w();
            } catch (...) {
                // A job that throws leaves an empty result: nothing is queued, but the count still
                // drops.
                r = nullptr;
            }
            auto& jj = jobs();
            {
                std::lock_guard lk(jj.mu);
                if (r) jj.done.push_back(std::move(r));
                --jj.running;
            }
            jj.cv.notify_all();
            wake_loop();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread: the job is not counted (the exit would wait for it
        // forever) and the user is told instead.
        std::lock_guard lk(j.mu);
        --j.running;
        j.done.push_back([what = std::string(e.what())](app::App& app) {
            app.push_toast(i18n::tr("Background task unavailable: ", "后台任务不可用: ") + what,
                           app::ToastLevel::Warning);
        });
    }
}

void spawn_stoppable_job(std::function<JobResult(std::stop_token)> work, std::stop_source stop) {
    std::list<std::stop_source>::iterator entry;
    {
        std::lock_guard lk(jobs().mu);
        entry = jobs().stoppable.insert(jobs().stoppable.end(), stop);
    }
    spawn_job([work = std::move(work), stop, entry]() -> JobResult {
        // The destructor takes the entry out even when the work throws, and before spawn_job
        // lowers the count.
        struct Forget {
            std::list<std::stop_source>::iterator entry;
            ~Forget() {
                std::lock_guard lk(jobs().mu);
                jobs().stoppable.erase(entry);
            }
        } forget{entry};
        return work(stop.get_token());
    });
}

void drain_jobs(app::App& app) {
    std::deque<JobResult> ready;
    {
        std::lock_guard lk(jobs().mu);
        // The callbacks run after the lock is released, so one may start another job without
        // deadlocking on the mutex.
        ready.swap(jobs().done);
    }
    for (auto& r : ready) r(app);
}

void wait_jobs() {
    auto& j = jobs();
    std::unique_lock lk(j.mu);
    for (auto& stop : j.stoppable) stop.request_stop();
    // Waiting releases the mutex, which finishing jobs need to queue results and lower the count.
    // Their results stay queued until the next drain_jobs.
    j.cv.wait(lk, [&] { return j.running == 0; });
}

} // namespace brindle::cli::tui
