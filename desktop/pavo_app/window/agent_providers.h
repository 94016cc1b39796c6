// The agent runtimes the window's managers are built with.
//
// Each agent id of AGENT_DISPLAY ("codex", "opencode", "hermes") gets the
// adapter registered for it; an agent whose adapter is not part of this build
// gets an UnavailableAgentProvider, so the window and its managers behave as
// with an agent that is not installed (start refused with a clear message, no
// turn run, nothing to stop). Adapters register before the window is built.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/media/media_gateway.h"

namespace pavo_app::window {

// Builds the adapter of one agent for a window or a conversation host.
using AgentProviderFactory =
    std::function<std::shared_ptr<pavo_runtime::core::AgentProvider>(pavo_runtime::core::ConversationApp& app)>;

// Registers (or replaces, with an empty factory: removes) the adapter of `agent_id`.
void register_agent_provider(std::string_view agent_id, AgentProviderFactory factory);
bool has_agent_provider(std::string_view agent_id);

// Registers the adapters this build carries (the Codex agent, built with
// `codex`); the program calls it once before its window is built.
void register_builtin_agents(pavo_runtime::codex::CodexOptions codex = {});

// What every manager of the window gets besides its adapters: the skill
// context for the agents other than Codex (Codex adds its own).
// `render_sessions` redraws the window's session list when a chat media
// request changes a conversation (nothing for a background host); the chat's
// media requests wait and read the time on `media_clock`.
pavo_runtime::core::ManagerServices
agent_manager_services(pavo_runtime::core::ConversationApp& app, std::function<void()> render_sessions = {},
                       pavo_runtime::media::generation::MediaClock media_clock = {});

// One provider per agent id of AGENT_DISPLAY, in menu order, built on `app`.
pavo_runtime::core::AgentRuntimeManager::Providers make_agent_providers(pavo_runtime::core::ConversationApp& app);

// Stands in for an agent whose runtime this build does not have.
class UnavailableAgentProvider : public pavo_runtime::core::AgentProvider {
public:
    UnavailableAgentProvider(pavo_runtime::core::ConversationApp& app, std::string agent_id);

    std::string_view agent_id() const override { return agent_id_; }
    std::string_view display_name() const override { return display_; }
    // The text every refused start and turn carries.
    std::string unavailable_message() const;

    bool is_installed() override { return false; }
    std::pair<bool, std::string> start(const pavo_runtime::core::TurnContext&) override {
        return {false, unavailable_message()};
    }
    void stop() override {}
    std::string create_or_restore_session(const std::string&, const pavo_runtime::core::TurnContext&) override {
        return {};
    }
    pavo_runtime::core::AgentResult send_message(const std::string& conversation_id, const std::string& message,
                                                 const pavo_runtime::core::TurnRequest& turn = {},
                                                 pavo_runtime::core::AgentEventCallback emit = {}) override;
    bool abort(const std::string&) override { return false; }
    bool health_check() override { return false; }
    pavo_runtime::core::AgentRuntimeInfo get_runtime_info() override;

private:
    std::string agent_id_, display_;
};

} // namespace pavo_app::window
