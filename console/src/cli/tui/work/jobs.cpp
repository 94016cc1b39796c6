#include "cli/tui/work/jobs.h"

#include "core/test_switch.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include <utility>

#include "cli/base/i18n.h"
#include "cli/tui/terminal/session.h"
#include "cli/tui/terminal/worker_thread.h"
#include "cli/tui/data/usage_data.h"
#include "threads/threads.h"

namespace brindle::cli::tui::work {

using terminal::enter_worker_thread;
using terminal::wake_loop;

namespace {

// The jobs' record: the results waiting for the run loop and the jobs not
// ended yet (queued ones too).
struct Record {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<JobResult> done;
    int running = 0;
    // No job is taken any more (the jobs are ending).
    bool closed = false;
    // The one-off jobs' threads, joined once their job ended (the next job's
    // start, wait) and at the end.
    std::vector<std::thread::id> ended;
    std::vector<threads::Thread> started;
};

// A job's work; one that throws has no result.
JobResult run_guarded(const std::function<JobResult()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        spdlog::error("[brindle::cli::tui] a background job failed, its result is dropped: {}", e.what());
        return nullptr;
    } catch (...) {
        spdlog::error("[brindle::cli::tui] a background job failed with an error of no known type");
        return nullptr;
    }
}

// The handles of the job threads that ended (all of them with `all`), taken
// out under the lock, to be joined outside it.
std::vector<threads::Thread> take_ended(Record& j, bool all) {
    std::vector<threads::Thread> out;
    auto& started = j.started;
    for (auto it = started.begin(); it != started.end();) {
        const bool ended = all || std::find(j.ended.begin(), j.ended.end(), it->get_id()) != j.ended.end();
        if (!ended) {
            ++it;
            continue;
        }
        std::erase(j.ended, it->get_id());
        out.push_back(std::move(*it));
        it = started.erase(it);
    }
    return out;
}

struct WorkerInfo {
    const char* thread_name;
    Queueing queueing;
    const char* unavailable_en;
    const char* unavailable_zh;
    const char* spawn_error; // said at start when the thread cannot be started
    const char* prefix_en;
    const char* prefix_zh;
};

constexpr WorkerInfo kWorkers[] = {
    {"brindle-speedtest", Queueing::NewestOnly, "Speedtest is disabled for this session.", "本次会话测速不可用。",
     "failed to spawn speedtest worker thread", "Speedtest unavailable: ", "测速不可用: "},
    {"brindle-stream-check", Queueing::NewestOnly, "Stream check is disabled for this session.",
     "本次会话健康检查不可用。", "failed to spawn stream check worker thread",
     "Stream check unavailable: ", "健康检查不可用: "},
    {"brindle-skills", Queueing::AllInOrder, "Skills worker unavailable.", "Skills 后台任务不可用。",
     "failed to spawn skills worker thread", "Skills worker unavailable: ", "Skills 后台任务不可用: "},
    {"brindle-proxy", Queueing::AllInOrder, "Proxy worker unavailable.", "代理任务不可用。",
     "failed to spawn proxy worker thread", "Proxy worker unavailable: ", "代理任务不可用："},
    {"brindle-webdav", Queueing::NewestOnly, "WebDAV worker is disabled for this session.",
     "本次会话 WebDAV 后台任务不可用。", "failed to spawn webdav worker thread",
     "WebDAV worker unavailable: ", "WebDAV 后台任务不可用: "},
    {"brindle-update", Queueing::AllInOrder, "Update worker unavailable", "更新服务不可用",
     "failed to spawn update worker thread", "Update check failed: ", "检查更新失败: "},
    {"brindle-modelfetch", Queueing::AllInOrder, "Model fetch worker is disabled for this session.",
     "本次会话模型获取后台任务不可用。", "failed to spawn model fetch worker thread",
     "Model fetch worker unavailable: ", "模型获取后台任务不可用: "},
    {"brindle-managed-auth", Queueing::AllInOrder, "Managed accounts worker unavailable.", "托管账号后台任务不可用。",
     "failed to spawn managed auth worker thread", "Managed accounts worker unavailable: ", "托管账号后台任务不可用: "},
    {"brindle-usage-pricing", Queueing::NewestPerKey, "Usage/pricing worker is not running.",
     "Usage/pricing worker is not running.", "failed to spawn usage/pricing worker thread",
     "Usage/pricing worker unavailable: ", "Usage/pricing worker unavailable: "},
};

// One worker's queue and its thread, which waits on it for work until the
// queue closes at the end of the jobs; it does what was queued before that.
struct WorkerQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::string, std::function<JobResult()>>> waiting; // merge key, work
    bool started = false, absent = false, closing = false;
    threads::Thread thread;
};

// One job at a time on a thread that lives while there is work; only the
// newest of the jobs submitted meanwhile waits for it.
struct Lane {
    const char* thread_name;
    std::mutex mu;
    bool running = false, closed = false;
    std::optional<std::function<JobResult()>> waiting;
    // Releases waiting for the load running to end.
    std::vector<std::promise<void>> released;
    // The lane's thread: the next start joins the one before (it has
    // ended its loop), the end of the jobs the last.
    threads::Thread thread;
};

} // namespace

// Declared in the order they go last to first: the threads end before the
// end of the jobs lets the record go, which every job finishes through.
struct Jobs::Impl {
    Record record;
    data::PageLoads loads;
    std::array<WorkerQueue, std::size(kWorkers)> queues;
    Lane lane{"brindle-usage-custom"};

    // A job ended: its result waits for the run loop, which is woken.
    void finish(JobResult r, bool own_thread = false) {
        {
            std::lock_guard lk(record.mu);
            if (r) record.done.push_back(std::move(r));
            --record.running;
            if (own_thread) record.ended.push_back(std::this_thread::get_id());
        }
        record.cv.notify_all();
        wake_loop();
    }

    void count_jobs(int delta) {
        {
            std::lock_guard lk(record.mu);
            record.running += delta;
        }
        record.cv.notify_all();
    }

    WorkerQueue& queue_of(Worker w) { return queues[static_cast<std::size_t>(w)]; }

    void worker_loop(WorkerQueue& q) {
        for (;;) {
            std::function<JobResult()> work;
            {
                std::unique_lock lk(q.mu);
                q.cv.wait(lk, [&] { return q.closing || !q.waiting.empty(); });
                if (q.waiting.empty()) return;
                work = std::move(q.waiting.front().second);
                q.waiting.pop_front();
            }
            finish(run_guarded(work));
        }
    }

    // Starts the worker's thread once, under its queue's lock; false when it
    // cannot be started, or when the jobs are ending and it never ran.
    bool ensure_started(Worker w, WorkerQueue& q) {
        if (q.started) return true;
        if (q.absent || q.closing) return false;
        const auto& info = kWorkers[static_cast<std::size_t>(w)];
        try {
            if (spawn_refused_for_test(info.thread_name))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            q.thread = threads::start(info.thread_name, [this, &q, name = info.thread_name] {
                enter_worker_thread(name);
                worker_loop(q);
            });
            q.started = true;
        } catch (const std::system_error&) {
            q.absent = true;
        }
        return q.started;
    }

    void lane_loop(std::function<JobResult()> work) {
        for (;;) {
            JobResult result = run_guarded(work);
            std::optional<std::function<JobResult()>> next;
            std::vector<std::promise<void>> released;
            {
                // The lane is idle before the result counts as done, so a load
                // asked for after it starts at once.
                std::lock_guard lk(lane.mu);
                next = std::exchange(lane.waiting, std::nullopt);
                if (!next) lane.running = false;
                released = std::exchange(lane.released, {});
            }
            // The load has closed the database: the releases waiting for it are done.
            for (auto& r : released) r.set_value();
            finish(std::move(result));
            if (!next) return;
            work = std::move(*next);
        }
    }

    // The custom lane lets go of the database: the load waiting is forgotten,
    // the one running is stopped, and the future is ready once it has ended.
    std::future<void> release_custom_lane() {
        std::promise<void> done;
        auto f = done.get_future();
        {
            std::lock_guard lk(lane.mu);
            if (lane.waiting) {
                lane.waiting.reset();
                count_jobs(-1);
            }
            if (lane.running) lane.released.push_back(std::move(done));
            else done.set_value();
        }
        // Stops the running load inside SQLite (its ticket is known once it opened the database).
        (void)loads.release();
        return f;
    }
};

bool spawn_refused_for_test(std::string_view thread_name) {
    const char* names = core::test_switch("BRINDLE_TUI_TEST_FAIL_SPAWN");
    if (!names) return false;
    std::string_view rest = names;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == thread_name) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string worker_unavailable_text(Worker worker) {
    const auto& info = kWorkers[static_cast<std::size_t>(worker)];
    return base::i18n::tr(info.unavailable_en, info.unavailable_zh);
}

Jobs::Jobs() : impl_(std::make_unique<Impl>()) {}

Jobs::~Jobs() {
    stop();
}

void Jobs::spawn(std::function<JobResult()> work) {
    auto& j = impl_->record;
    std::vector<threads::Thread> ended;
    {
        std::lock_guard lk(j.mu);
        // The jobs have ended: nobody applies a result any more.
        if (j.closed) return;
        ++j.running;
        ended = take_ended(j, false);
    }
    for (auto& t : ended) t.join();
    try {
        if (spawn_refused_for_test("brindle-job"))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // Started under the lock: its finish() can only record its end once
        // the handle is listed.
        std::lock_guard lk(j.mu);
        j.started.push_back(threads::start("brindle-job", [this, w = std::move(work)] {
            enter_worker_thread("brindle-job");
            impl_->finish(run_guarded(w), true);
        }));
    } catch (const std::system_error& e) {
        // No thread: the job is not counted (the end would wait for it
        // forever) and the user is told instead.
        std::lock_guard lk(j.mu);
        --j.running;
        j.done.push_back([what = std::string(e.what())](navigation::App& app) {
            app.push_toast(base::i18n::tr("Background task unavailable: ", "后台任务不可用: ") + what,
                           navigation::ToastLevel::Warning);
        });
    }
}

Sent Jobs::send(Worker worker, std::function<JobResult()> work, std::string merge_key) {
    auto& q = impl_->queue_of(worker);
    {
        std::lock_guard lk(q.mu);
        if (!impl_->ensure_started(worker, q)) return q.absent ? Sent::Absent : Sent::Closed;
        if (q.closing) return Sent::Closed;
        // The jobs this one makes pointless go unanswered.
        const std::size_t before = q.waiting.size();
        switch (kWorkers[static_cast<std::size_t>(worker)].queueing) {
            case Queueing::NewestOnly: q.waiting.clear(); break;
            case Queueing::NewestPerKey:
                std::erase_if(q.waiting, [&](const auto& w) { return w.first == merge_key; });
                break;
            case Queueing::AllInOrder: break;
        }
        const int dropped = static_cast<int>(before - q.waiting.size());
        {
            std::lock_guard jl(impl_->record.mu);
            impl_->record.running += 1 - dropped;
        }
        q.waiting.emplace_back(std::move(merge_key), std::move(work));
    }
    impl_->record.cv.notify_all();
    q.cv.notify_all();
    return Sent::Queued;
}

bool Jobs::run_on(Worker worker, std::function<JobResult()> work) {
    return send(worker, std::move(work)) == Sent::Queued;
}

bool Jobs::present(Worker worker) {
    auto& q = impl_->queue_of(worker);
    std::lock_guard lk(q.mu);
    return impl_->ensure_started(worker, q);
}

std::optional<std::string> Jobs::start_named(Worker worker) {
    auto& q = impl_->queue_of(worker);
    std::lock_guard lk(q.mu);
    if (impl_->ensure_started(worker, q)) return std::nullopt;
    const auto& info = kWorkers[static_cast<std::size_t>(worker)];
    return base::i18n::tr(info.prefix_en, info.prefix_zh) + info.spawn_error;
}

bool Jobs::start_on(navigation::App& app, Worker worker, std::function<JobResult()> work) {
    if (run_on(worker, std::move(work))) return true;
    using K = navigation::Overlay::Kind;
    const auto k = app.overlay().kind;
    if (k == K::Loading || k == K::SpeedtestRunning || k == K::StreamCheckRunning || k == K::UpdateProgress)
        app.dismiss_overlay();
    app.push_toast(worker_unavailable_text(worker), navigation::ToastLevel::Warning);
    return false;
}

std::optional<std::string> Jobs::run_custom_usage_load(std::function<JobResult()> work) {
    Lane& lane = impl_->lane;
    std::lock_guard lk(lane.mu);
    if (lane.closed) return std::string("failed to spawn custom usage worker: ") + kClosedChannel;
    if (lane.running) {
        // An older load still waiting is never started.
        if (!lane.waiting) impl_->count_jobs(1);
        lane.waiting = std::move(work);
        return std::nullopt;
    }
    impl_->count_jobs(1);
    try {
        if (spawn_refused_for_test(lane.thread_name))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // The thread before has left its loop (it set `running` false under
        // this lock and needs it no more): joining it here is short.
        lane.thread = threads::start(lane.thread_name, [this, w = std::move(work)]() mutable {
            enter_worker_thread(impl_->lane.thread_name);
            impl_->lane_loop(std::move(w));
        });
    } catch (const std::system_error& e) {
        impl_->count_jobs(-1);
        return std::string("failed to spawn custom usage worker: ") + e.what();
    }
    lane.running = true;
    return std::nullopt;
}

void Jobs::drop_waiting_custom_usage_load() {
    Lane& lane = impl_->lane;
    std::lock_guard lk(lane.mu);
    if (!lane.waiting) return;
    lane.waiting.reset();
    impl_->count_jobs(-1);
}

std::optional<std::future<void>> Jobs::release_usage_pricing() {
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    // Behind the loads already asked for (they run to their end), ahead of
    // every one asked for after it: those wait until the database is back.
    auto release = [this, done]() -> JobResult {
        impl_->release_custom_lane().wait();
        done->set_value();
        return nullptr;
    };
    // Its own merge key (the promise's address, unique while it waits): no
    // later job takes its place.
    const std::string key = "release|" + std::to_string(reinterpret_cast<std::uintptr_t>(done.get()));
    if (send(Worker::UsagePricing, std::move(release), key) == Sent::Queued) return f;
    // No worker holds the database; the custom lane may.
    return impl_->release_custom_lane();
}

data::PageLoads& Jobs::page_loads() {
    return impl_->loads;
}

void Jobs::drain(navigation::App& app) {
    std::deque<JobResult> ready;
    {
        std::lock_guard lk(impl_->record.mu);
        ready.swap(impl_->record.done);
    }
    for (auto& r : ready) r(app);
}

void Jobs::wait() {
    auto& j = impl_->record;
    std::vector<threads::Thread> ended;
    {
        std::unique_lock lk(j.mu);
        j.cv.wait(lk, [&] { return j.running == 0; });
        ended = take_ended(j, false);
    }
    for (auto& t : ended) t.join();
}

void Jobs::stop() {
    auto& m = *impl_;
    {
        std::lock_guard lk(m.record.mu);
        if (m.record.closed) return;
        m.record.closed = true;
    }
    // No worker takes a job any more; each does what it was given before.
    for (auto& q : m.queues) {
        {
            std::lock_guard lk(q.mu);
            q.closing = true;
        }
        q.cv.notify_all();
    }
    // A custom range waiting is never started, the one reading is stopped
    // inside SQLite: a range over the whole log would hold the end up.
    {
        std::lock_guard lk(m.lane.mu);
        m.lane.closed = true;
        if (m.lane.waiting) {
            m.lane.waiting.reset();
            m.count_jobs(-1);
        }
    }
    (void)m.loads.release();
    std::vector<threads::Thread> ended;
    {
        std::unique_lock lk(m.record.mu);
        m.record.cv.wait(lk, [&] { return m.record.running == 0; });
        ended = take_ended(m.record, true);
    }
    for (auto& t : ended) t.join();
    for (auto& q : m.queues) q.thread.join();
    // The lane's thread has left its loop (no load runs).
    threads::Thread lane_thread;
    {
        std::lock_guard lk(m.lane.mu);
        lane_thread = std::move(m.lane.thread);
    }
    lane_thread.join();
    std::deque<JobResult> unapplied;
    {
        std::lock_guard lk(m.record.mu);
        unapplied.swap(m.record.done);
    }
}

} // namespace brindle::cli::tui::work
