// The event road under a long answer: 20,000 answer deltas of 4 to 40
// characters (about 200 KB) with 2,000 tool items, in a conversation of 500
// messages, relayed by the runtime manager from an agent thread. Reports the
// median and 99th percentile cost of one event and the redraw requests that
// reached the window per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_host.h"
#include "tests/support/quiet_conversation_app.h"

namespace {

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// Posted work runs at once on the posting thread: the events are applied and
// the redraws asked for there (the redraw itself is the window's cost, not
// the relay's).
class Window : public AgentWindow {
public:
    // Calling fn before returning means that whatever the manager posts is finished when post
    // returns, and its cost falls on the caller.
    bool post(std::function<void()> fn) override {
        fn();
        return true;
    }
    // A timer comes due at once: what the relay costs is measured, not the wait.
    void post_after(std::chrono::milliseconds, std::function<void()> fn) override { fn(); }
    bool toast(const std::string&) override { return true; }
    void set_switch_controls(bool) override {}
    void refresh_agent_controls(const std::string&, const std::string&) override {}
    void open_install_dialog(const std::string&, std::function<void()>) override {}
    Presented show_permission_banner(const Dict&, std::function<void()>, std::function<void()>) override {
        return Presented::unavailable;
    }
};

class App : public test_support::QuietConversationApp {
public:
    // Atomic so that it can be raised on whichever thread applies an event and read by the
    // benchmark afterwards.
    std::atomic<int> redraws{0};
    void message_changed(const pavo_state::MessageRef&, MessageChange change) override {
        // Counts only the changes caused by streaming; other message changes are not redraws of
        // the growing answer.
        if (change == MessageChange::stream) ++redraws;
    }
};

// A provider that reports success and does nothing. It fills the manager's table, while the events
// come from the benchmark loop.
class Idle : public AgentProvider {
public:
    Idle(ConversationApp& app, std::string id) : AgentProvider(app), id_(std::move(id)) {}
    // The view points into id_, so it is valid only as long as the provider lives.
    std::string_view agent_id() const override { return id_; }
    std::string_view display_name() const override { return id_; }
    bool is_installed() override { return true; }
    std::pair<bool, std::string> start(const pavo_runtime::core::TurnContext&) override { return {true, ""}; }
    void stop() override {}
    std::string create_or_restore_session(const std::string&, const pavo_runtime::core::TurnContext&) override {
        return "";
    }
    AgentResult send_message(const std::string&, const std::string&, const TurnRequest&, AgentEventCallback) override {
        return {true, "", ""};
    }
    bool abort(const std::string&) override { return true; }
    bool health_check() override { return true; }
    pavo_runtime::core::AgentRuntimeInfo get_runtime_info() override { return {.agent_id = id_}; }

private:
    std::string id_;
};

void BM_EventRelay(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        App app;
        Window window;
        List messages;
        // 499 finished messages; the running one appended below makes 500.
        for (int i = 0; i < 499; ++i)
            messages.push_back(Dict{{"role", i % 2 ? "assistant" : "user"},
                                    {"content", std::string(300, 'x')},
                                    {"message_id", "m" + std::to_string(i)},
                                    {"run_id", "old-" + std::to_string(i)}});
        // Assigned before the append, because replacing the state afterwards would discard the
        // running message.
        app.state = Dict{{"active_session_id", "c"}, {"sessions", List{Dict{{"id", "c"}, {"messages", messages}}}}};
        // This reference is kept for the whole iteration: the token is made from it, and the
        // finished answer is read through it at the end.
        const pavo_state::MessageRef running =
            app.messages().append(pavo_state::MessageRef(Dict{{"role", "assistant"},
                                                              {"content", ""},
                                                              {"message_id", "r"},
                                                              {"run_id", "run"},
                                                              {"conversation_id", "c"},
                                                              {"_running", true}}));
        AgentRuntimeManager::Providers providers{{"codex", std::make_shared<Idle>(app, "codex")},
                                                 {"opencode", std::make_shared<Idle>(app, "opencode")},
                                                 {"hermes", std::make_shared<Idle>(app, "hermes")}};
        auto manager = AgentRuntimeManager::create(app, window, providers);
        // A fixed seed gives each iteration the same delta lengths, so runs can be compared.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> len(4, 40);
        std::vector<AgentEvent> events;
        // Every fourth delta has 4 to 40 characters and the others 4 to 11, about 11 on average.
        for (int i = 0; i < 20000; ++i) {
            std::string delta;
            // Mostly short tokens with some long ones: about 200 KB in all.
            const int n = i % 4 == 0 ? len(rng) : 4 + static_cast<int>(rng() % 8);
            // k * 13 modulo 26 is 0 or 13, so a delta alternates between two letters: i = 1 gives
            // "huhu...".
            for (int k = 0; k < n; ++k) delta.push_back(static_cast<char>('a' + (i * 7 + k * 13) % 26));
            events.push_back(AgentEvent::message(delta));
            // True for 5, 15, 25 up to 19995, which adds 2,000 tool events, half started and half
            // finished, for 22,000 events in all.
            if (i % 10 == 5) {
                const std::string call = "call-" + std::to_string(i / 10);
                events.push_back(
                    AgentEvent::of(i % 20 == 5 ? AgentEventKind::tool_started : AgentEventKind::tool_finished,
                                   Dict{{"call_id", call}}));
            }
        }
        std::vector<double> costs;
        // Avoids reallocating in the timed loop.
        costs.reserve(events.size());
        st.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        const pavo_runtime::core::RunningMessage token = pavo_runtime::core::running_message_of(running);
        for (auto& event : events) {
            const auto t0 = std::chrono::steady_clock::now();
            // The event is moved out, which is fine because the list is built anew for each
            // iteration.
            manager->emit(token, std::move(event));
            // Covers the time until emit returns. Work left for later shows up only in the total,
            // which ends after wait_idle.
            costs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        // Must come before the total time, the redraw count and the answer are read, or work still
        // pending would be missed.
        manager->wait_idle();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        st.PauseTiming();
        std::sort(costs.begin(), costs.end());
        // With 22,000 samples the median is index 11000 and the 99th percentile index 21780.
        st.counters["median_us"] = costs[costs.size() / 2];
        st.counters["p99_us"] = costs[costs.size() * 99 / 100];
        st.counters["events"] = static_cast<double>(costs.size());
        // Read back from the message itself, so a size far below the text sent would show that
        // deltas were lost.
        st.counters["answer_kb"] = static_cast<double>(running.text(&pavo_state::Message::content).size()) / 1024.0;
        st.counters["redraws_per_s"] = app.redraws.load() / seconds;
        st.ResumeTiming();
    }
}
BENCHMARK(BM_EventRelay)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
