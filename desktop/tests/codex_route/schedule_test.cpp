// Route preparation scheduling: the newest request's outcome only, errors to
// the waiters, the requesting conversation's binding on the worker.
#include "pavo_runtime/codex_route_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "pavo_runtime/conversation_state.h"
#include "testing/temp_env.h"

namespace cr = pavo_runtime::codex_route;

TEST(CodexKeyText, OnlyAPrefixWithKeyCharactersIsAKey) {
    // At the start of the text, after blanks and quotes, one key character behind the prefix is
    // enough: "sk-abc # note" gives sk-abc. Inside a sentence a short match such as sk-short is
    // passed over and only a long one is taken. The prefix is case-sensitive.
    const std::pair<const char*, const char*> cases[] = {
        {"sk-abc", "sk-abc"},
        {"  \"'sk-abc123'\"  ", "sk-abc123"},
        {"sk-", ""},
        {"sk- comment", ""},
        {"sk-abc # note", "sk-abc"},
        {"key is sk-0123456789abcdefghij_- here", "sk-0123456789abcdefghij_-"},
        {"key is sk-short", ""},
        {"SK-abcdef", ""},
        {"", ""},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(cr::extract_sk(text), key) << text;
}

TEST(CodexRouteSchedule, OnlyTheNewestRequestPublishes) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> calls{0};
    // The preparation function fills the list on a worker thread while the test reads it from its
    // own, hence the lock on both sides.
    std::mutex seen_mutex;
    std::vector<std::string> seen;
    cr::RoutePreparation prep([&](const std::string& model) {
        {
            std::lock_guard lock(seen_mutex);
            seen.push_back(model);
        }
        // calls++ yields the old value, so only the first preparation waits at the gate.
        if (calls++ == 0) gate.wait();
        return cr::PreparedRoute{
            .ok = model != "bad", .detail = model == "bad" ? "no route for bad" : "", .reused = false, .base_url = {}};
    });

    prep.schedule("first", "agent-start"); // holds the lock until released
    while (calls.load() == 0) std::this_thread::yield();
    // The loop above has seen "first" start. Without that wait these requests could replace it
    // before it ran, and it would be missing from the list.
    prep.schedule("a", "model-switch");
    prep.schedule("b", "model-switch");
    prep.schedule("c", "model-switch");
    release.set_value();
    EXPECT_EQ(prep.wait("c", 60), std::make_pair(true, std::string()));
    // The outcome is kept, so a second wait needs no time at all.
    EXPECT_EQ(prep.wait("c", 0), std::make_pair(true, std::string()));
    // "a" was overtaken, so its waiter gets the general not-ready text and not an outcome of its
    // own.
    EXPECT_EQ(prep.wait("a", 60), std::make_pair(false, std::string("当前模型的 Codex 路由尚未配置完成。")));
    {
        std::lock_guard lock(seen_mutex);
        // "a" and "b" never reached the function: "c" had replaced them by the time "first" was
        // done.
        EXPECT_EQ(seen, (std::vector<std::string>{"first", "c"}));
    }

    prep.schedule("bad", "agent-start");
    EXPECT_EQ(prep.wait("bad", 60), std::make_pair(false, std::string("no route for bad")));
    // A failed preparation leaves no prepared model, although "c" had succeeded before it.
    EXPECT_EQ(prep.prepared_model(), "");
}

TEST(CodexRouteSchedule, UnexpectedErrorsReachTheWaitersAndWorkersSeeTheirConversation) {
    testing_support::TempHome home;
    auto conversation = pavo_runtime::make_state(home.home() / "conv");
    std::filesystem::path worker_home;
    cr::RoutePreparation prep([&](const std::string& model) -> cr::PreparedRoute {
        // Evaluated on the worker, so it shows which conversation that thread is bound to.
        worker_home = pavo_runtime::state()->values().CODEX_HOME;
        if (model == "boom") throw std::runtime_error("disk full");
        return {.ok = true, .detail = {}, .reused = false, .base_url = {}};
    });
    {
        // The scope ends right after the request, perhaps before the worker runs, so the binding
        // has to be taken when schedule is called.
        pavo_runtime::ConversationScope scope(conversation);
        prep.schedule("m1", "agent-start");
    }
    ASSERT_TRUE(prep.wait("m1", 60).first);
    // Read after wait has returned, because the worker writes this variable without a lock.
    EXPECT_EQ(worker_home, home.home() / "conv" / "codex-home");

    prep.schedule("boom", "agent-start");
    const auto [ok, detail] = prep.wait("boom", 60);
    // The exception does not leave the worker; it becomes a failed result whose detail holds its
    // text.
    EXPECT_FALSE(ok);
    EXPECT_NE(detail.find("disk full"), std::string::npos) << detail;
}
