// A window for the manager's tests (application state saved to a real file,
// view's calls recorded) and scripted fake agents.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_host.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/quiet_conversation_app.h"

namespace test_support {

class FakeApp : public QuietConversationApp {
public:
    explicit FakeApp(std::filesystem::path state_file = {}) : state_file_(std::move(state_file)) {}

    std::atomic<int> saves{0};
    bool save_fails = false;
    // The state cannot be read, or the view cannot draw (the window thread's
    // own failures, set by a test between its steps).
    bool state_fails = false;
    bool draw_fails = false;
    std::mutex drawn_mutex;
    std::vector<std::string> drawn;
    std::vector<std::string> refreshed_runs;

    // Like the window: a snapshot under the state lock, written atomically.
    void save_state() override {
        ++saves;
        if (save_fails) throw std::runtime_error("disk full");
        std::string text;
        { text = pavo_base::to_json(state.tree(), pavo_base::kJsonIndent2); }
        if (!state_file_.empty()) pavo_base::atomic_write_file(state_file_, text);
    }

    pavo_state::StateRef app_state() override {
        if (state_fails) throw std::runtime_error("the state is locked");
        return state;
    }
    void draw(std::string what) {
        std::lock_guard lock(drawn_mutex);
        drawn.push_back(std::move(what));
    }
    void message_added(const pavo_state::MessageRef& m) override {
        draw("added:" + pavo_base::to_str(m.tree().get("role")));
    }
    void message_changed(const pavo_state::MessageRef& m, pavo_runtime::core::MessageChange change) override {
        if (draw_fails) throw std::runtime_error("the view went");
        if (change != pavo_runtime::core::MessageChange::stream) return draw(test_support::change_name(change));
        std::lock_guard lock(drawn_mutex);
        refreshed_runs.push_back(pavo_base::to_str(m.tree().get("run_id")));
    }

private:
    std::filesystem::path state_file_;
};

// A gate a fake agent can wait on until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }
    void arrive() {
        std::lock_guard lock(m_);
        ++arrived_;
        cv_.notify_all();
    }
    void wait_arrived(int n) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return arrived_ >= n; });
    }
    bool arrived(int n) {
        std::lock_guard lock(m_);
        return arrived_ >= n;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int arrived_ = 0;
};

struct ScriptedEvent {
    std::string type;
    pavo_base::Value payload;
};

// A scripted agent: every call is logged ("start", "stop", ...).
class FakeProvider : public pavo_runtime::core::AgentProvider {
public:
    FakeProvider(pavo_runtime::core::ConversationApp& app, std::string id, std::string name)
        : AgentProvider(app), id_(std::move(id)), name_(std::move(name)) {}

    std::string_view agent_id() const override { return id_; }
    std::string_view display_name() const override { return name_; }

    bool installed = true;
    bool healthy = false;
    std::deque<std::pair<bool, std::string>> start_results; // default (true, "")
    bool start_throws = false;
    Gate* start_gate = nullptr; // start waits here when set
    std::string native_session = "native-1";
    bool session_throws = false;
    std::vector<ScriptedEvent> script;
    std::string replace_native_session; // written into the event message during the turn
    pavo_runtime::core::AgentResult turn_result{true, "done", "log"};
    pavo_runtime::core::AgentResult steer_result{true, "", ""};
    // When set, steer throws this text instead of answering.
    std::string steer_throws;
    Gate* steer_gate = nullptr; // steer waits here when set
    std::pair<bool, std::string> set_model_result{true, ""};
    Gate* set_model_gate = nullptr;
    Gate* abort_gate = nullptr;
    std::string last_prompt;
    // Runs inside send_message, before the script (does the agent's work).
    std::function<void(const pavo_runtime::core::RunningMessage& event_message)> on_send;

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The chat model of the state's choices each start was handed.
    std::vector<std::string> start_models() {
        std::lock_guard lock(mutex_);
        return start_models_;
    }
    int count(const std::string& call) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
    }

    bool is_installed() override { return installed; }
    std::pair<bool, std::string> start(const pavo_runtime::core::TurnContext& context) override {
        log("start");
        {
            std::lock_guard lock(mutex_);
            start_models_.push_back(context.model);
        }
        if (start_gate) {
            start_gate->arrive();
            start_gate->wait();
        }
        if (start_throws) throw std::runtime_error("spawn failed");
        std::lock_guard lock(mutex_);
        if (start_results.empty()) return {true, ""};
        auto r = start_results.front();
        start_results.pop_front();
        return r;
    }
    void stop() override { log("stop"); }
    std::string create_or_restore_session(const std::string&, const pavo_runtime::core::TurnContext&) override {
        log("session");
        if (session_throws) throw std::runtime_error("no thread");
        return native_session;
    }
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string& message,
                                                 const pavo_runtime::core::TurnRequest& turn,
                                                 pavo_runtime::core::AgentEventCallback emit) override {
        log("send");
        last_prompt = message;
        last_request = turn;
        if (on_send) on_send(turn.message);
        for (const auto& e : script) emit(pavo_runtime::core::AgentEvent::from_wire(e.type, e.payload));
        pavo_runtime::core::AgentResult result = turn_result;
        // An agent that names its own session says so in its answer and its events.
        if (!replace_native_session.empty()) {
            result.session_id = replace_native_session;
            if (emit)
                emit(pavo_runtime::core::AgentEvent::runner(
                    pavo_runtime::core::SessionBound{replace_native_session, {}, {}}));
        }
        return result;
    }
    // What the last turn handed the adapter.
    pavo_runtime::core::TurnRequest last_request;
    pavo_runtime::core::AgentResult steer(const std::string&, const std::string& message) override {
        log("steer:" + message);
        if (steer_gate) {
            steer_gate->arrive();
            steer_gate->wait();
        }
        if (!steer_throws.empty()) throw std::runtime_error(steer_throws);
        return steer_result;
    }
    bool abort(const std::string& conversation_id) override {
        log("abort:" + conversation_id);
        if (abort_gate) abort_gate->wait();
        return true;
    }
    // The session id the conversation's record held when the manager asked.
    bool abort_turn(const std::string& conversation_id, const std::string& stored_session) override {
        if (!stored_session.empty()) log("stored:" + stored_session);
        return abort(conversation_id);
    }
    bool health_check() override { return healthy; }
    pavo_runtime::core::AgentRuntimeInfo get_runtime_info() override { return {.agent_id = id_}; }
    std::pair<bool, std::string> set_model(const std::string& model, const pavo_runtime::core::TurnContext&) override {
        log("set_model:" + model);
        if (set_model_gate) set_model_gate->wait();
        if (set_model_result.first) assign_model(model);
        return set_model_result;
    }

protected:
    void log(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> start_models_;

private:
    std::string id_;
    std::string name_;
};

// A fake agent with the fast stop and (for Codex) the route takeover.
class FastFakeProvider : public FakeProvider,
                         public pavo_runtime::core::FastShutdown,
                         public pavo_runtime::core::RouteTakeover,
                         public pavo_runtime::core::IdleServerRelease {
public:
    using FakeProvider::FakeProvider;
    bool fast_fails = false;
    bool release_fails = false;
    Gate* fast_gate = nullptr; // shutdown_fast waits here when set
    void shutdown_fast() override {
        log("shutdown_fast");
        if (fast_gate) {
            fast_gate->arrive();
            fast_gate->wait();
        }
        if (fast_fails) throw std::runtime_error("kill failed");
    }
    void release_idle_server() override {
        log("release_idle_server");
        if (release_fails) throw std::runtime_error("kill failed");
    }
    void stop_takeover() override { log("stop_takeover"); }
    bool takeover_running() override { return false; }
};

struct Agents {
    std::shared_ptr<FastFakeProvider> codex, opencode, hermes;
    pavo_runtime::core::AgentRuntimeManager::Providers providers() const {
        return {{"codex", codex}, {"opencode", opencode}, {"hermes", hermes}};
    }
};

inline Agents make_agents(pavo_runtime::core::ConversationApp& app) {
    return {std::make_shared<FastFakeProvider>(app, "codex", "Codex"),
            std::make_shared<FastFakeProvider>(app, "opencode", "OpenCode"),
            std::make_shared<FastFakeProvider>(app, "hermes", "Hermes")};
}

} // namespace test_support
