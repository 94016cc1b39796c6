// The data workers: merging of queued loads, which answers are wanted, the
// release barrier, and the usage page's loads stopped inside SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/tui/data/data.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/work/data_workers.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/pages_data.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "database/database.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;
using work::workers::AppDataKind;
using work::workers::AppDataRequest;

namespace {

constexpr auto kLimit = std::chrono::seconds(60);

// A loader that blocks every load until the test opens the gate, and
// records what it loaded.
struct GatedLoader {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    std::vector<AppDataRequest> loaded;
    std::function<void(const AppDataRequest&)> on_load;

    work::workers::AppDataLoader loader() {
        return [this](const AppDataRequest& r, work::workers::KeptState&) -> std::expected<data::UiData, std::string> {
            std::unique_lock lk(mu);
            ++entered;
            cv.notify_all();
            cv.wait(lk, [&] { return open; });
            loaded.push_back(r);
            if (on_load) on_load(r);
            data::UiData d;
            d.app = r.app;
            return d;
        };
    }
    void wait_entered(int n) {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, kLimit, [&] { return entered >= n; }));
    }
    void release() {
        std::lock_guard lk(mu);
        open = true;
        cv.notify_all();
    }
};

std::vector<work::workers::AppDataResponse> collect(work::workers::AppDataWorker& w, std::size_t n) {
    std::vector<work::workers::AppDataResponse> out;
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
        for (auto& a : w.drain()) out.push_back(std::move(a));
        if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
}

AppDataRequest req(AppDataKind kind, core::AppType app, std::uint64_t id, std::uint64_t gen = 0,
                   std::uint64_t epoch = 0) {
    return {kind, app, id, gen, epoch};
}

} // namespace

TEST(AppDataMerge, LaterRequestsReplaceEarlierOnesOfTheSameKindAndApp) {
    using K = AppDataKind;
    struct Case {
        const char* name;
        std::vector<AppDataRequest> in;
        std::vector<std::uint64_t> kept_ids; // in the merged order
    } cases[] = {
        {"empty", {}, {}},
        {"one", {req(K::Reload, core::AppType::Claude, 1)}, {1}},
        {"two reloads of one app",
         {req(K::Reload, core::AppType::Claude, 1), req(K::Reload, core::AppType::Claude, 2)},
         {2}},
        {"kinds differ",
         {req(K::Reload, core::AppType::Claude, 1), req(K::SwitchApp, core::AppType::Claude, 2)},
         {2, 1}},
        {"apps differ", {req(K::Reload, core::AppType::Codex, 1), req(K::Reload, core::AppType::Claude, 2)}, {2, 1}},
        {"three then one other",
         {req(K::Reload, core::AppType::Gemini, 1), req(K::Reload, core::AppType::Gemini, 2),
          req(K::Initial, core::AppType::Claude, 3), req(K::Reload, core::AppType::Gemini, 4)},
         {3, 4}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint64_t> ids;
        for (const auto& r : work::workers::merge_app_data(c.in)) ids.push_back(r.id);
        EXPECT_EQ(ids, c.kept_ids) << c.name;
    }
}

TEST(AppDataWorker, RequestsQueuedBehindASlowLoadAreMergedIntoOneLoadEach) {
    GatedLoader gate;
    work::workers::AppDataWorker w(gate.loader());
    ASSERT_TRUE(w.send(req(AppDataKind::Initial, core::AppType::Claude, 1)));
    gate.wait_entered(1);
    // Queued while the first load runs.
    for (std::uint64_t id : {2, 3, 4}) w.send(req(AppDataKind::Reload, core::AppType::Codex, id));
    w.send(req(AppDataKind::SwitchApp, core::AppType::Codex, 5));
    w.send(req(AppDataKind::Reload, core::AppType::Claude, 6));
    gate.release();
    auto answers = collect(w, 4);
    ASSERT_EQ(answers.size(), 4u);
    std::set<std::uint64_t> ids;
    for (const auto& a : answers) {
        ids.insert(a.request.id);
        ASSERT_TRUE(a.result.has_value());
        EXPECT_EQ(a.result->app, a.request.app);
    }
    EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 4, 5, 6}));
    EXPECT_EQ(w.loads(), 4u);
    EXPECT_TRUE(w.drain().empty());
}

TEST(AppDataWorker, AReleaseWaitsForTheBatchAndLaterLoadsWaitForTheRelease) {
    GatedLoader gate;
    std::shared_future<void> released;
    std::vector<bool> release_done_at_load;
    gate.on_load = [&](const AppDataRequest&) {
        release_done_at_load.push_back(released.valid() &&
                                       released.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    };
    work::workers::AppDataWorker w(gate.loader());
    w.send(req(AppDataKind::Reload, core::AppType::Claude, 1));
    gate.wait_entered(1);
    {
        auto f = w.release();
        ASSERT_TRUE(f.has_value());
        released = f->share();
    }
    w.send(req(AppDataKind::Reload, core::AppType::Claude, 2));
    EXPECT_EQ(released.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.release();
    ASSERT_EQ(released.wait_for(kLimit), std::future_status::ready);
    auto answers = collect(w, 2);
    ASSERT_EQ(answers.size(), 2u);
    // The load sent after the release ran after it (and was not merged into the first batch).
    EXPECT_EQ(release_done_at_load, (std::vector<bool>{false, true}));
}

TEST(ReleaseBarrier, SucceedsWhenEveryHolderLetsGoAndTimesOutOnAStuckOne) {
    GatedLoader stuck_gate;
    work::workers::AppDataWorker stuck(stuck_gate.loader());
    stuck.send(req(AppDataKind::Reload, core::AppType::Claude, 1));
    stuck_gate.wait_entered(1);
    work::workers::AppDataWorker idle([](const AppDataRequest& r, work::workers::KeptState&) {
        data::UiData d;
        d.app = r.app;
        return std::expected<data::UiData, std::string>(d);
    });
    auto idle_holder = [&](std::string name) {
        return work::workers::CachedStateHolder{std::move(name), [&] { return idle.release(); }};
    };
    auto stuck_holder = [&](std::string name) {
        return work::workers::CachedStateHolder{std::move(name), [&] { return stuck.release(); }};
    };
    const work::workers::CachedStateHolder closed{"closed", [] { return std::optional<std::future<void>>(); }};
    const work::workers::CachedStateHolder dropped{"dropped", [] {
                                                       std::promise<void> p;
                                                       return std::optional(p.get_future());
                                                   }};
    struct Case {
        const char* name;
        std::vector<work::workers::CachedStateHolder> holders;
        std::string error; // empty: released
    } cases[] = {
        {"no holders", {}, ""},
        {"idle worker", {idle_holder("app data")}, ""},
        {"closed channel and dropped acknowledgement", {closed, dropped}, ""},
        {"worker inside a load",
         {stuck_holder("app data")},
         "timed out waiting for app data worker to release cached app state"},
        {"second of two stuck",
         {idle_holder("app data"), stuck_holder("usage/pricing")},
         "timed out waiting for usage/pricing worker to release cached app state"},
    };
    for (const auto& c : cases) {
        // Holders that let go answer at once; only the stuck cases wait out the deadline.
        const auto timeout = c.error.empty() ? std::chrono::milliseconds(kLimit) : std::chrono::milliseconds(200);
        auto st = work::workers::release_barrier(c.holders, timeout);
        if (c.error.empty()) EXPECT_TRUE(st.has_value()) << c.name << ": " << error::error_text(st.error());
        else {
            ASSERT_FALSE(st.has_value()) << c.name;
            EXPECT_EQ(st.error().to_english_string(), c.error) << c.name;
        }
    }
    stuck_gate.release();
}

TEST(DataRefreshState, OnlyThePendingRequestsAnswerIsTakenAndDirtyAppsAreNotCached) {
    using K = AppDataKind;
    work::workers::DataRefreshState s;
    const auto first = s.next_request(K::Initial, core::AppType::Claude);
    EXPECT_EQ(first.id, 1u);
    data::UiData claude;
    claude.app = core::AppType::Claude;
    s.cache_snapshot(core::AppType::Claude, claude);
    EXPECT_EQ(s.cached(core::AppType::Claude), nullptr) << "a load is outstanding";
    struct Case {
        const char* name;
        AppDataRequest answer;
        bool taken;
    } cases[] = {
        {"other kind", req(K::Reload, core::AppType::Claude, 1), false},
        {"other id", req(K::Initial, core::AppType::Claude, 2), false},
        {"other generation", req(K::Initial, core::AppType::Claude, 1, 1), false},
        {"other epoch", req(K::Initial, core::AppType::Claude, 1, 0, 1), false},
        {"other app", req(K::Initial, core::AppType::Codex, 1), false},
        {"the one", req(K::Initial, core::AppType::Claude, 1), true},
        {"the one again", req(K::Initial, core::AppType::Claude, 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(s.take_matching_request(c.answer), c.taken) << c.name;
    s.cache_snapshot(core::AppType::Claude, claude);
    EXPECT_EQ(s.cached(core::AppType::Claude), nullptr) << "still dirty until the answer is installed";
    s.dirty.erase(core::AppType::Claude);
    s.cache_snapshot(core::AppType::Claude, claude);
    EXPECT_NE(s.cached(core::AppType::Claude), nullptr);

    // A newer request replaces the pending one: the older answer is dropped.
    const auto r1 = s.next_request(K::SwitchApp, core::AppType::Codex);
    const auto r2 = s.next_request(K::SwitchApp, core::AppType::Codex);
    EXPECT_FALSE(s.take_matching_request(r1));
    EXPECT_TRUE(s.take_matching_request(r2));

    // A refresh after another change forgets everything but the shown app.
    const auto pending = s.next_request(K::Reload, core::AppType::Gemini);
    data::UiData codex;
    codex.app = core::AppType::Codex;
    s.dirty.erase(core::AppType::Codex);
    s.cache_snapshot(core::AppType::Codex, codex);
    s.reset_for_refresh(work::workers::DataRefreshKind::ReloadCurrentApp, claude);
    EXPECT_NE(s.cached(core::AppType::Codex), nullptr);
    s.reset_for_refresh(work::workers::DataRefreshKind::AfterExternalChange, claude);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.epoch, 1u);
    EXPECT_EQ(s.cached(core::AppType::Codex), nullptr);
    EXPECT_NE(s.cached(core::AppType::Claude), nullptr);
    EXPECT_FALSE(s.take_matching_request(pending));
    s.reset_for_refresh(work::workers::DataRefreshKind::CurrentAppReloaded, claude);
    EXPECT_EQ(s.generation, 2u);
    EXPECT_EQ(s.epoch, 1u);
    const auto next = s.next_request(K::Reload, core::AppType::Claude);
    EXPECT_EQ(next.generation, 2u);
    EXPECT_EQ(next.epoch, 1u);
    s.invalidate_app(core::AppType::Claude);
    EXPECT_EQ(s.cached(core::AppType::Claude), nullptr);
    EXPECT_FALSE(s.take_matching_request(next));
}

// A real usage database of one million request rows, read by the usage page's loads.
class MillionRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir();
        auto db = database::Database::init_at(dir_->path() / "brindle.db");
        ASSERT_TRUE(db.has_value()) << error::error_text(db.error());
        auto g = (*db)->lock();
        ASSERT_TRUE(g.has_value());
        auto st = g->conn().exec(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "latency_ms, status_code, created_at) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
            "SELECT 'r' || i, 'p' || (i % 7), 'claude', 'model-' || (i % 13), 10, 20, 100, 200, 1700000000 + i "
            "FROM n");
        ASSERT_TRUE(st.has_value());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", dir_->path().string());
        device_settings::reset_for_tests();
    }
    void TearDown() override { device_settings::reset_for_tests(); }

    static constexpr std::int64_t kStart = 1700000000, kEnd = 1700000000 + 2000000;

    // A usage load of the whole log on a thread of its own, once it reads inside SQLite.
    struct RunningLoad {
        data::PageLoadTicket ticket;
        std::future<error::Result<data::UsageData>> result;
        explicit RunningLoad(data::PageLoads* loads = nullptr, core::AppType app = core::AppType::Claude)
            : ticket(loads) {
            result = std::async(std::launch::async, [this, app] {
                return data::load_usage(app, data::UsageRangeKind::Custom, kStart, kEnd, &ticket);
            });
            while (!ticket.reading() && result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {}
        }
    };

    testing_support::ScopedEnv env_;
    static inline testing_support::TempDir* dir_ = nullptr;
};

TEST_F(MillionRows, ANewerLoadStopsTheRunningOneInsideSQLiteAndTheNewerRuns) {
    RunningLoad older;
    ASSERT_TRUE(older.ticket.reading()) << "the load ended before it could be stopped";
    // The page's newer range cancels the older load: its query is interrupted.
    older.ticket.cancel();
    data::PageLoadTicket newer;
    auto week = std::async(std::launch::async, [&] {
        return data::load_usage(core::AppType::Claude, data::UsageRangeKind::Custom, kStart, kStart + 500000, &newer);
    });
    ASSERT_EQ(older.result.wait_for(kLimit), std::future_status::ready);
    auto stopped = older.result.get();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_NE(error::error_text(stopped.error()).find("interrupt"), std::string::npos)
        << error::error_text(stopped.error());
    EXPECT_FALSE(older.ticket.reading());
    ASSERT_EQ(week.wait_for(kLimit), std::future_status::ready);
    auto got = week.get();
    ASSERT_TRUE(got.has_value()) << error::error_text(got.error());
    EXPECT_EQ(got->totals.requests, 500000u);

    // A load cancelled before it opened the database does not read at all.
    data::PageLoadTicket cancelled;
    cancelled.cancel();
    EXPECT_FALSE(data::load_usage(core::AppType::Claude, data::UsageRangeKind::Custom, kStart, kEnd, &cancelled));
}

TEST_F(MillionRows, ANewerCustomRangeOnThePageInterruptsTheRunningOneAndOnlyTheNewestIsShown) {
    work::Jobs jobs;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    a.navigate({navigation::RouteKind::Usage});
    data::UiData shown;
    shown.app = core::AppType::Claude;
    auto& s = test_part<data::UsagePageState>(a);
    auto choose = [&](std::int64_t start, std::int64_t end) {
        pages::usage::set_custom_range(a, start, end);
        pages::prepare(a, shown);
    };
    choose(kStart, kEnd);
    const auto whole = s.loading;
    ASSERT_TRUE(whole);
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!whole->reading() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(whole->reading()) << "the first load never read";
    // Two newer ranges while the first reads: the first is stopped inside
    // SQLite, the middle one never runs, the last one is what the page shows.
    choose(kStart, kStart + 300000);
    const auto middle = s.loading;
    choose(kStart, kStart + 500000);
    EXPECT_TRUE(whole->cancelled());
    EXPECT_TRUE(middle->cancelled());
    pages::wait_page_load(a, shown);
    const auto* custom = shown.usage.of(data::UsageRangeKind::Custom, kStart, kStart + 500000);
    ASSERT_TRUE(custom) << (a.toast ? a.toast->message : std::string("no answer"));
    EXPECT_EQ(custom->totals.requests, 500000u);
    EXPECT_FALSE(s.loading);
    EXPECT_FALSE(a.toast.has_value()) << a.toast->message;
}

// The loop ends while the Usage page's custom range reads the whole log:
// the end stops the load inside SQLite, waits for it to close the database,
// and its answer reaches no page.
TEST_F(MillionRows, TheEndOfTheJobsStopsTheCustomRangeReadingAndWaitsForIt) {
    auto jobs = std::make_unique<work::Jobs>();
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table(), jobs.get());
    a.navigate({navigation::RouteKind::Usage});
    data::UiData shown;
    shown.app = core::AppType::Claude;
    pages::usage::set_custom_range(a, kStart, kEnd);
    pages::prepare(a, shown);
    const auto whole = test_part<data::UsagePageState>(a).loading;
    ASSERT_TRUE(whole);
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!whole->reading() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(whole->reading()) << "the load never read";
    jobs.reset();
    EXPECT_TRUE(whole->cancelled());
    EXPECT_FALSE(whole->reading()) << "the load still had the database open after the end";
    EXPECT_TRUE(test_part<data::UsagePageState>(a).answers.empty());
}

TEST_F(MillionRows, TheReleaseBarrierStopsTheRunningLoadAndWaitsUntilItClosedTheDatabase) {
    data::PageLoads loads;
    const std::vector<work::workers::CachedStateHolder> holders = {
        {"usage/pricing", [&loads] { return std::optional<std::future<void>>(loads.release()); }}};

    // Nothing running: the release is done at once.
    EXPECT_EQ(loads.release().wait_for(std::chrono::seconds(0)), std::future_status::ready);

    RunningLoad running(&loads);
    ASSERT_TRUE(running.ticket.reading()) << "the load ended before it could be stopped";
    auto released = work::workers::release_barrier(holders, kLimit);
    ASSERT_TRUE(released.has_value()) << error::error_text(released.error());
    EXPECT_TRUE(running.ticket.cancelled());
    EXPECT_FALSE(running.ticket.reading());
    ASSERT_EQ(running.result.wait_for(kLimit), std::future_status::ready);
    EXPECT_FALSE(running.result.get().has_value());

    // A load started after the release reads the whole range to its end.
    data::PageLoadTicket after(&loads);
    auto all = data::load_usage(core::AppType::Claude, data::UsageRangeKind::Custom, kStart, kEnd, &after);
    ASSERT_TRUE(all.has_value()) << error::error_text(all.error());
    EXPECT_EQ(all->totals.requests, 1000000u);
    EXPECT_EQ(all->row_count, 1000000u);
}

TEST(Jobs, AJobWhoseThreadCannotStartIsToldAndNotWaitedFor) {
    testing_support::ScopedEnv env;
    env.set("BRINDLE_TUI_TEST_FAIL_SPAWN", "brindle-skills,brindle-job");
    bool ran = false;
    work::Jobs jobs;
    jobs.spawn([&]() -> work::JobResult {
        ran = true;
        return nullptr;
    });
    jobs.wait(); // returns at once: the job that never started is not counted
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    jobs.drain(a);
    EXPECT_FALSE(ran);
    ASSERT_TRUE(a.toast.has_value());
    EXPECT_EQ(a.toast->message.rfind("Background task unavailable: ", 0), 0u) << a.toast->message;
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Warning);
}

TEST(Jobs, CustomRangeLoadsRunBesideTheUsageWorkerOneAtATimeAndOnlyTheNewestWaits) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false, started = false;
    std::vector<int> ran;
    work::Jobs jobs;
    auto job = [&](int n, bool gated) {
        return [&, n, gated]() -> work::JobResult {
            std::unique_lock lk(mu);
            started = true;
            cv.notify_all();
            if (gated) cv.wait(lk, [&] { return open; });
            ran.push_back(n);
            return nullptr;
        };
    };
    ASSERT_FALSE(jobs.run_custom_usage_load(job(1, true)).has_value());
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, kLimit, [&] { return started; }));
    }
    // The usage/pricing worker answers while the custom range still reads.
    std::promise<void> fixed_done;
    ASSERT_TRUE(jobs.run_on(work::Worker::UsagePricing, [&]() -> work::JobResult {
        fixed_done.set_value();
        return nullptr;
    }));
    EXPECT_EQ(fixed_done.get_future().wait_for(kLimit), std::future_status::ready);
    // Two more ranges while the first runs: only the newest waits for its turn.
    ASSERT_FALSE(jobs.run_custom_usage_load(job(2, false)).has_value());
    ASSERT_FALSE(jobs.run_custom_usage_load(job(3, false)).has_value());
    {
        std::lock_guard lk(mu);
        open = true;
    }
    cv.notify_all();
    jobs.wait();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));

    // A release drops the one waiting.
    ran.clear();
    open = false;
    ASSERT_FALSE(jobs.run_custom_usage_load(job(4, true)).has_value());
    ASSERT_FALSE(jobs.run_custom_usage_load(job(5, false)).has_value());
    jobs.drop_waiting_custom_usage_load();
    {
        std::lock_guard lk(mu);
        open = true;
    }
    cv.notify_all();
    jobs.wait();
    EXPECT_EQ(ran, (std::vector<int>{4}));
}

// A gate a job waits at until the test opens it.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    void pass() {
        std::unique_lock lk(mu);
        ++entered;
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
    }
    bool wait_entered(int n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, kLimit, [&] { return entered >= n; });
    }
    void release() {
        {
            std::lock_guard lk(mu);
            open = true;
        }
        cv.notify_all();
    }
};

// The usage/pricing worker's release waits behind the load it is doing, and
// the loads asked for after it wait for the release: none of them opens the
// database while it is being replaced.
TEST(Jobs, TheUsageReleaseWaitsForTheLoadInProgressAndHoldsBackTheLaterOnes) {
    Gate gate;
    // Ends first: it waits for the jobs that pass the gate.
    work::Jobs jobs;
    ASSERT_TRUE(jobs.run_on(work::Worker::UsagePricing, [&]() -> work::JobResult {
        gate.pass();
        return nullptr;
    }));
    ASSERT_TRUE(gate.wait_entered(1));
    auto released = jobs.release_usage_pricing();
    ASSERT_TRUE(released.has_value());
    std::shared_future<void> done = released->share();
    std::atomic<bool> later_ran_after_release{false};
    ASSERT_EQ(jobs.send(
                  work::Worker::UsagePricing,
                  [&]() -> work::JobResult {
                      later_ran_after_release = done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                      return nullptr;
                  },
                  "fixed|later"),
              work::Sent::Queued);
    // The load in progress runs to its end: the release is not done before it.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    gate.release();
    EXPECT_EQ(done.wait_for(kLimit), std::future_status::ready);
    jobs.wait();
    EXPECT_TRUE(later_ran_after_release);
}

// A release while a custom range loads is done once that load ended; the
// custom range waiting behind it never runs.
TEST(Jobs, TheUsageReleaseWaitsForTheCustomLoadRunningAndDropsTheOneWaiting) {
    Gate gate;
    // Ends first: it waits for the jobs that pass the gate.
    work::Jobs jobs;
    std::atomic<bool> waiting_ran{false};
    ASSERT_FALSE(jobs.run_custom_usage_load([&]() -> work::JobResult {
                         gate.pass();
                         return nullptr;
                     })
                     .has_value());
    ASSERT_TRUE(gate.wait_entered(1));
    // The waiting load holds the only other reference to `alive`: once the
    // release has dropped it, `alive` is gone.
    auto alive = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = alive;
    ASSERT_FALSE(jobs.run_custom_usage_load([&, alive]() -> work::JobResult {
                         waiting_ran = true;
                         return nullptr;
                     })
                     .has_value());
    alive.reset();
    auto released = jobs.release_usage_pricing();
    ASSERT_TRUE(released.has_value());
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!watch.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(watch.expired()) << "the release never dropped the waiting load";
    // The load running is still reading: the release is not done before it ends.
    EXPECT_EQ(released->wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    gate.release();
    EXPECT_EQ(released->wait_for(kLimit), std::future_status::ready);
    jobs.wait();
    EXPECT_FALSE(waiting_ran);
}

namespace {

// The threads of this process.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

} // namespace

// The end of the jobs while each kind of job still runs: it waits for the
// job (and for the one queued behind it on the same worker), joins every
// thread it started, applies no result, and refuses what is asked after it.
TEST(Jobs, TheEndWaitsForTheJobsRunningJoinsTheirThreadsAndRefusesLaterOnes) {
    enum class Kind { OneOff, Worker, CustomLane };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {{"a one-off job", Kind::OneOff},
                 {"a named worker's job", Kind::Worker},
                 {"a custom range's load", Kind::CustomLane}};
    // A thread started and joined before the counts: a helper thread of the
    // runtime's own that the first start brings (the thread checker's) is
    // there before them, not counted as the jobs'.
    std::thread([] {}).join();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t threads_before = thread_count();
        Gate gate;
        std::atomic<int> ran{0};
        std::atomic<bool> applied{false};
        auto job = [&](bool gated) {
            return [&, gated]() -> work::JobResult {
                if (gated) gate.pass();
                ++ran;
                return [&](navigation::App&) { applied = true; };
            };
        };
        auto jobs = std::make_unique<work::Jobs>();
        switch (c.kind) {
            case Kind::OneOff: jobs->spawn(job(true)); break;
            case Kind::Worker:
                ASSERT_EQ(jobs->send(work::Worker::Proxy, job(true)), work::Sent::Queued);
                ASSERT_EQ(jobs->send(work::Worker::Proxy, job(false)), work::Sent::Queued);
                break;
            case Kind::CustomLane: ASSERT_FALSE(jobs->run_custom_usage_load(job(true)).has_value()); break;
        }
        ASSERT_TRUE(gate.wait_entered(1));
        auto ending = std::async(std::launch::async, [&] { jobs->stop(); });
        // The job still runs: the end waits for it.
        EXPECT_EQ(ending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        gate.release();
        ASSERT_EQ(ending.wait_for(kLimit), std::future_status::ready);
        EXPECT_EQ(ran.load(), c.kind == Kind::Worker ? 2 : 1) << "a job queued before the end runs to its end";
        EXPECT_EQ(thread_count(), threads_before) << "a thread of the jobs outlived their end";
        // Later work is refused: nothing runs and nothing starts a thread.
        jobs->spawn(job(false));
        EXPECT_EQ(jobs->send(work::Worker::Proxy, job(false)), work::Sent::Closed);
        EXPECT_EQ(jobs->send(work::Worker::Skills, job(false)), work::Sent::Closed)
            << "a worker never started stays so";
        EXPECT_FALSE(jobs->present(work::Worker::Skills));
        const auto refused = jobs->run_custom_usage_load(job(false));
        ASSERT_TRUE(refused.has_value());
        EXPECT_NE(refused->find(work::kClosedChannel), std::string::npos) << *refused;
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table(), jobs.get());
        jobs->drain(a);
        jobs.reset();
        EXPECT_EQ(ran.load(), c.kind == Kind::Worker ? 2 : 1);
        EXPECT_FALSE(applied) << "a result was applied after the end";
        EXPECT_EQ(thread_count(), threads_before);
    }
}

// The OpenClaw sections as the pages get them: the env rows sorted by their
// keys in Unicode lower case, and a section that does not parse a finding in
// the reader's own words, with no kind's prefix before them.
TEST(OpenClawSections, EnvRowsSortByUnicodeLowerCaseAndABadSectionIsNamedInTheReadersWords) {
    testing_support::TempHome home;
    std::filesystem::create_directories(home.home() / ".openclaw");
    std::ofstream(home.home() / ".openclaw" / "openclaw.json") << R"({"env": {"Äb": "3", "B": "1", "äa": "2"}})";
    auto sections = data::load_openclaw_sections();
    ASSERT_TRUE(sections) << brindle::error::error_text(sections.error());
    std::vector<std::string> keys;
    for (const auto& [k, v] : sections->env) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "äa", "Äb"}));

    std::ofstream(home.home() / ".openclaw" / "openclaw.json") << R"({"env": [1, 2]})";
    sections = data::load_openclaw_sections();
    ASSERT_TRUE(sections) << brindle::error::error_text(sections.error());
    const auto found = std::find_if(sections->warnings.begin(), sections->warnings.end(),
                                    [](const auto& w) { return w.code == "config_parse_failed"; });
    ASSERT_NE(found, sections->warnings.end());
    EXPECT_TRUE(found->message.starts_with("Failed to parse env config: ")) << found->message;
}
