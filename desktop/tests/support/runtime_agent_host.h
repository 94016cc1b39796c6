// A conversation host for the agent adapters' tests (OpenCode, Hermes): its own
// folder tree under a temporary per-user data folder, a workspace, a chat
// model and the model route in the environment (nobody signed in); a recorder of the events
// an adapter sends; and the manager with a window the test pumps in place of
// the UI thread, for turns that go through the manager.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/agent_turns.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/quiet_conversation_app.h"

namespace runtime_agent_host {

// One per-user data folder for the whole test process (the program fixes its
// data root at first use).
inline const std::filesystem::path& data_home() {
    static testing_support::TempDir dir;
    static const bool set = [] {
        ::setenv("LOCALAPPDATA", (dir.path() / "Local").string().c_str(), 1);
        pavo_runtime::core::account_access().load_auth = [] { return pavo_base::Dict(); };
        return true;
    }();
    (void)set;
    return dir.path();
}

class HostApp : public test_support::QuietConversationApp {
public:
    explicit HostApp(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "workspace");
        state = pavo_base::Dict{
            {"workspace_path", (root_ / "workspace").string()},
            {"active_model", "glm-5.3"},
            {"sessions", pavo_base::List{pavo_base::Dict{{"id", "conv-1"}, {"messages", pavo_base::List()}}}}};
    }
    std::optional<std::filesystem::path> conversation_root() const override { return root_ / "conversation"; }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// The host in a fresh folder, with the model route in the environment and no
// media turn left over from the caller's environment.
struct Host {
    Host() {
        data_home();
        env.set("PAVO_API_KEY", "sk-test-secret-key-123");
        env.set("PAVO_MODEL_BASE_URL", "http://127.0.0.1:9/v1");
        env.set("PAVO_AGENT_TIMEOUT", std::nullopt);
        env.set("PAVO_MEDIA_CONTEXT_FILE", std::nullopt);
        env.set("PAVO_MEDIA_TASK_DB", std::nullopt);
        env.set("PAVO_MEDIA_MCP_ROOT", (dir.path() / "media-mcp").string());
        app = std::make_unique<HostApp>(dir.path());
    }
    testing_support::ScopedEnv env;
    testing_support::TempDir dir;
    std::unique_ptr<HostApp> app;
};

// The turn's request for `conversation_id` with its copy of the state taken
// now on the calling thread (the state's), as the window takes one for a turn
// it sends: what the adapter's threads read of the state is that copy.
inline pavo_runtime::core::TurnRequest turn_with_context(pavo_runtime::core::ConversationApp& app,
                                                         const std::string& conversation_id,
                                                         pavo_runtime::core::TurnRequest request = {}) {
    if (request.conversation_id.empty()) request.conversation_id = conversation_id;
    request.context = pavo_runtime::core::turn_context_of(app, conversation_id);
    return request;
}

// The events an adapter sends, each with a copy of its payload as sent.
struct Events {
    std::mutex mutex;
    std::vector<std::pair<std::string, pavo_base::Value>> list;
    // The token count the run's last event carried.
    std::optional<std::int64_t> tokens_used;
    pavo_runtime::core::AgentEventCallback callback() {
        return [this](pavo_runtime::core::AgentEvent event) {
            std::lock_guard lock(mutex);
            if (event.tokens_used) tokens_used = event.tokens_used;
            list.emplace_back(event.type(), pavo_base::Value(event.row_payload()));
        };
    }
    std::vector<std::string> types() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [t, p] : list) out.push_back(t);
        return out;
    }
    std::vector<pavo_base::Value> of(const std::string& type) {
        std::lock_guard lock(mutex);
        std::vector<pavo_base::Value> out;
        for (const auto& [t, p] : list)
            if (t == type) out.push_back(p);
        return out;
    }
    bool has(const std::string& type) {
        std::lock_guard lock(mutex);
        for (const auto& [t, p] : list)
            if (t == type) return true;
        return false;
    }
    std::optional<pavo_base::Value> first(const std::string& type) {
        std::lock_guard lock(mutex);
        for (const auto& [t, p] : list)
            if (t == type) return p;
        return std::nullopt;
    }
};

// The assistant message a turn starts from.
inline pavo_base::Dict turn_message(const std::string& access_mode = "请求批准") {
    return pavo_base::Dict{{"role", "assistant"}, {"access_mode", access_mode}, {"response_language", "en"}};
}

inline bool alive_anywhere(const std::vector<pavo_process::ProcessId>& tree) {
    for (const auto& p : tree)
        if (pavo_process::process_alive(p)) return true;
    return false;
}

// The manager over a test's agents and the window it posts to.
struct ManagerWindow {
    test_support::FakeAgentWindow window;
    std::shared_ptr<pavo_runtime::core::AgentRuntimeManager> manager;

    // Waits until `done` (three minutes at the most) while running the
    // window's work and answering its banner with `approve`.
    void pump_until(const std::function<bool()>& done, std::optional<bool> approve = std::nullopt) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            window.pump();
            if (approve && window.banner.visible()) window.banner.answer(*approve);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // One turn through `via` with a running message in conv-1 of `app`; the
    // result and the message as the turn left it.
    std::pair<pavo_runtime::core::AgentResult, pavo_state::MessageRef>
    turn_through(pavo_runtime::core::AgentRuntimeManager& via, HostApp& app, const std::string& prompt,
                 const std::string& access_mode, std::optional<bool> approve = std::nullopt) {
        app.state.set(&pavo_state::AccountState::active_session_id, "conv-1");
        const pavo_state::MessageRef running =
            app.messages().append(pavo_state::MessageRef(pavo_base::Dict{{"role", "assistant"},
                                                                         {"content", ""},
                                                                         {"message_id", "m-" + prompt},
                                                                         {"conversation_id", "conv-1"},
                                                                         {"_running", true},
                                                                         {"access_mode", access_mode}}));
        pavo_runtime::core::AgentResult result;
        std::atomic<bool> finished{false};
        // The turn's inputs are taken here, on the window's thread; the agent
        // runs on a thread of its own.
        pavo_runtime::core::TurnRequest request =
            pavo_runtime::core::turn_request_of_message("conv-1", prompt, running);
        request.user_text = pavo_runtime::core::turn_user_text(app, running, "");
        request.context = pavo_runtime::core::turn_context_of(app, "conv-1", running);
        std::thread turn([&] {
            result = via.turns().send_message(request);
            finished = true;
        });
        pump_until([&] { return finished.load(); }, approve);
        turn.join();
        via.wait_idle();
        window.pump();
        return {result, running};
    }
};

} // namespace runtime_agent_host
